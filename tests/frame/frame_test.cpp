// The operation frame in this process, where a test can step inside a body and a wait: what reaches
// the host when the work fails or the operator gives up, and that a body ending late touches no
// later operation.
#include "entry/frame.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "client_fixture.hpp"
#include "entry/forms.hpp"
#include "fake_forms.hpp"
#include "settings/settings_store.hpp"
#include "ui/forms/main_form.hpp"
#include "ui/ui.hpp"

namespace quorvel::testing {
namespace {

// A wait that lets the test act on the waiting thread each time a wait really starts.
class ScriptedUi final : public IUserInterface {
 public:
  void ShowInfo(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
  void RunWait(TCompletion& done, int32_t close_after) override {
    if (on_wait) on_wait();
    IUserInterface::RunWait(done, close_after);
  }
  std::function<void()> on_wait;
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_.Start();
    platform::SetClock(clock_);
    SetUserInterface(ui_);
    CreateDM();
    CreateKassaClient();
    KassaClient()->SetScanTargets([] { return std::vector<std::string>(); });
    ASSERT_TRUE(WriteSettings({{setting::URL, emu_.ServiceUrl()},
                               {setting::Password, emu_.MintKassaToken()},
                               {setting::ZNK, "30001234"},
                               {setting::Timeout, "3000"},
                               {setting::Scan, "0"}}));
  }
  void TearDown() override {
    entry::JoinBodies();
    DestroyKassaClient();
    DestroyDM();
    SetUserInterface(nullptr);
    platform::SetClock(nullptr);
    LoginData.Set({});
  }

  static TKassaCheckParam Sale() { return CashSale(); }

  FrameTest() = default;
  explicit FrameTest(bool Terminal) : emu_(Options(Terminal)) {}

  static emulator::Options Options(bool Terminal = false) {
    emulator::Options options;
    options.terminal_enabled = Terminal;
    options.terminal_host = OwnLoopback(3);
    return options;
  }

  TempHome home_;
  emulator::Emulator emu_{Options()};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(system_clock::now());
  std::shared_ptr<ScriptedUi> ui_ = std::make_shared<ScriptedUi>();
};

TEST_F(FrameTest, AFailureRaisedInTheOperationReachesTheHostAsTypeAndMessage) {
  std::unique_ptr<TGeneralKassaReport> report(entry::RunOperationExport<TGeneralKassaReport>(
      entry::kExportRun,
      [](TQuorvel&) -> TGeneralKassaReport { throw TError("EKassaError", "the report broke"); }));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->Status, "Error");
  EXPECT_EQ(report->ErrorMessage, "EKassaError: the report broke");
  // A receipt whose work broke may have been sent already: the host checks before issuing it again.
  std::unique_ptr<TGeneralCheckReport> check(entry::RunOperationExport<TGeneralCheckReport>(
      entry::kReceiptRun,
      [](TQuorvel&) -> TGeneralCheckReport { throw TError("EKassaError", "the receipt broke"); }));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->ErrorMessage, "EKassaError: the receipt broke");
  EXPECT_EQ(check->ErrorCode, "10006");
}

TEST_F(FrameTest, AReceiptLeftInTheBackgroundFinishesWithoutEndingTheNextOperationsWait) {
  emu_.SetPollsBeforeFinal(1);
  std::latch second_wait_started(1);
  // The receipt's body gives up the wait at its first pause between status polls, then holds on
  // until the next operation is waiting.
  bool first_pause = true;
  clock_->OnSleep([&] {
    if (!std::exchange(first_pause, false)) return;
    EXPECT_TRUE(InterruptWait());
    second_wait_started.wait();
  });
  std::unique_ptr<TGeneralCheckReport> receipt(entry::RunOperationExport<TGeneralCheckReport>(
      entry::kReceiptRun, [request = Sale()](TQuorvel& client) { return client.IntMoneyCheck(request); }));
  ASSERT_NE(receipt, nullptr);
  EXPECT_EQ(receipt->Status, "Error");
  EXPECT_EQ(receipt->ErrorMessage, entry::kWaitGivenUp);
  EXPECT_EQ(receipt->ErrorCode, "10006");

  // The report waits behind the receipt, which ends first; only the report's own end ends its wait.
  ui_->on_wait = [&] { second_wait_started.count_down(); };
  std::unique_ptr<TGeneralKassaReport> report(entry::RunOperationExport<TGeneralKassaReport>(
      entry::kExportRun, [](TQuorvel& client) { return client.IntReport('X'); }));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->Status, "Ok") << report->ErrorMessage;
  EXPECT_FALSE(report->Kassa.Shift.empty());

  // The receipt was completed in the background: created once, polled to its final state.
  int created = 0;
  int polled = 0;
  for (const emulator::HttpRequest& r : emu_.Journal(emulator::Role::kService)) {
    created += r.path.rfind(path::kCreate, 0) == 0;
    polled += r.path.rfind(path::kStatus, 0) == 0;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(polled, 2);
}

TEST_F(FrameTest, AStepRunInTheBackgroundGivesItsResultOrTheReason) {
  std::string failure;
  const std::optional<int> value = entry::RunInBackground<int>(
      entry::TRunChoices::TLogIn::kFirst, entry::TRunChoices::TWhenBusy::kQueue, [](TQuorvel&) { return 42; },
      failure);
  EXPECT_EQ(value, 42);
  const std::optional<int> none = entry::RunInBackground<int>(
      entry::TRunChoices::TLogIn::kNever, entry::TRunChoices::TWhenBusy::kQueue,
      [](TQuorvel&) -> int { throw std::out_of_range("no such thing"); }, failure);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(failure, "EConvertError: no such thing");
}

// Every operation runs through one runner; its choices are all that sets one apart from another.
// Each row: the choices, what the run meets, and what the outcome says.
TEST_F(FrameTest, TheRunnersChoicesDecideTheOutcome) {
  using Choices = entry::TRunChoices;
  const Choices refusing{.LogIn = Choices::TLogIn::kNever, .WhenBusy = Choices::TWhenBusy::kRefuse};
  enum class Meets { kNothing, kWorkThrows, kLoginFails, kClientHeld };
  struct Case {
    const char* name;
    Choices choices;
    Meets meets;
    std::optional<int> result;
    std::string failure;  // the start of it
    std::string code;
    bool logged_in;
  };
  const Case cases[] = {
      {"an export: logged in first", entry::kExportRun, Meets::kNothing, 7, "", "", true},
      {"the connection check: no login of the runner's own", entry::kConnectionCheckRun, Meets::kNothing, 7,
       "", "", false},
      {"an export whose work throws", entry::kExportRun, Meets::kWorkThrows, std::nullopt,
       "EKassaError: broke", "", true},
      {"a receipt whose work throws: it may have left", entry::kReceiptRun, Meets::kWorkThrows, std::nullopt,
       "EKassaError: broke", "10006", true},
      {"a receipt whose login fails: it never left", entry::kReceiptRun, Meets::kLoginFails, std::nullopt, "",
       "10005", false},
      {"an export behind a body holding the client: it queues", entry::kExportRun, Meets::kClientHeld, 7, "",
       "", true},
      {"a step that must not queue", refusing, Meets::kClientHeld, std::nullopt,
       std::string(kOperationRunning), "", false},
  };
  const auto shift_lists = [&] {
    size_t n = 0;
    for (const emulator::HttpRequest& r : emu_.Journal(emulator::Role::kService))
      n += r.path.rfind(path::kShiftList, 0) == 0;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteSettings(
        {{setting::URL, c.meets == Meets::kLoginFails ? "http://127.0.0.1:1" : emu_.ServiceUrl()}}));
    LoadSettings();
    KassaClient()->SetTokenBadForTests(true);  // every login asks the service
    const auto gate = std::make_shared<TCompletion>();
    std::thread opener;
    if (c.meets == Meets::kClientHeld) {
      std::latch holding(1);
      entry::StartBody(std::make_shared<TCompletion>(), [gate, &holding] {
        const auto hold = KassaClient()->Acquire();
        holding.count_down();
        gate->WaitUntilSetOrWoken();
      });
      holding.wait();
      if (c.choices.WhenBusy == Choices::TWhenBusy::kQueue)
        opener = std::thread([gate] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          gate->Set();
        });
    }
    const size_t before = shift_lists();
    bool ran = false;
    const entry::TRunOutcome<int> outcome =
        entry::RunOperation<int>(c.choices, [&](TQuorvel&, const TKassaAuthorization&) -> int {
          ran = true;
          if (c.meets == Meets::kWorkThrows) throw TError("EKassaError", "broke");
          return 7;
        });
    gate->Set();
    if (opener.joinable()) opener.join();
    entry::JoinBodies();
    EXPECT_EQ(outcome.Result, c.result);
    EXPECT_EQ(outcome.Failure.substr(0, c.failure.size()), c.failure) << outcome.Failure;
    EXPECT_EQ(outcome.Failure.empty(), c.result.has_value()) << outcome.Failure;
    EXPECT_EQ(outcome.Code, c.code);
    EXPECT_EQ(ran, c.meets != Meets::kLoginFails && !(c.meets == Meets::kClientHeld && !c.result));
    EXPECT_EQ(shift_lists() > before, c.logged_in);
  }
}

// A body that has started but not yet taken the client (no wait open, the client free) still counts
// as a running operation: a step that must not queue is refused and its work never runs.
TEST_F(FrameTest, AStepIsRefusedWhileABodyHasYetToTakeTheClient) {
  const auto gate = std::make_shared<TCompletion>();
  entry::StartBody(std::make_shared<TCompletion>(), [gate] { gate->WaitUntilSetOrWoken(); });
  std::atomic<bool> ran = false;
  std::string failure;
  const std::optional<int> refused = entry::RunInBackground<int>(
      entry::TRunChoices::TLogIn::kNever, entry::TRunChoices::TWhenBusy::kRefuse,
      [&ran](TQuorvel&) {
        ran = true;
        return 1;
      },
      failure);
  gate->Set();
  entry::JoinBodies();
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(failure, kOperationRunning);
  EXPECT_FALSE(ran);
  EXPECT_EQ(entry::RunInBackground<int>(
                entry::TRunChoices::TLogIn::kNever, entry::TRunChoices::TWhenBusy::kRefuse,
                [](TQuorvel&) { return 2; }, failure),
            2);
}

class FrameTerminalTest : public FrameTest {
 protected:
  FrameTerminalTest() : FrameTest(true) {}
};

// The settings window's "Найти терминал", asked for while another operation runs or waits, is refused
// at once with the command export's text, and its device check never goes out later: once the other
// operation is over, the terminal has seen nothing. With nothing else running, the same click finds it.
TEST_F(FrameTerminalTest, ASearchFromTheSettingsWindowRefusedWhileAnotherOperationRunsNeverRunsLater) {
  ASSERT_TRUE(WriteSettings({{setting::Pin, OwnLoopback(3)}}));
  LoadSettings();
  FakeMainView view;
  forms::TMainFormPresenter form(view, forms::ProcessFormClient(), entry::FrameRunner());
  form.FormCreate();
  form.FormShow();
  std::atomic<int> waits = 0;  // waits that really started
  ui_->on_wait = [&waits] { ++waits; };

  enum class Other { InItsWait, WaitGivenUp, HoldsTheClient };
  const std::pair<const char*, Other> cases[] = {
      {"another operation in its wait", Other::InItsWait},
      {"a body whose wait was given up", Other::WaitGivenUp},
      {"the client held by something outside any operation", Other::HoldsTheClient}};
  for (const auto& [name, other] : cases) {
    SCOPED_TRACE(name);
    const auto gate = std::make_shared<TCompletion>();
    std::latch holding(1);
    std::thread waiting;
    std::unique_lock<std::recursive_mutex> held;
    if (other == Other::HoldsTheClient) {
      held = KassaClient()->Acquire();
    } else {
      const int before = waits.load();
      waiting = std::thread([&holding, gate] {
        std::string failure;
        entry::RunInBackground<int>(
            entry::TRunChoices::TLogIn::kNever, entry::TRunChoices::TWhenBusy::kQueue,
            [&holding, gate](TQuorvel&) {
              holding.count_down();
              gate->WaitUntilSetOrWoken();
              return 0;
            },
            failure);
      });
      holding.wait();
      while (waits.load() == before) std::this_thread::yield();
      if (other == Other::WaitGivenUp) {
        EXPECT_TRUE(InterruptWait());
        waiting.join();
      }
    }
    form.btn_FindPosClick();
    ASSERT_FALSE(view.Dialogs.Messages.empty());
    EXPECT_EQ(view.Dialogs.Messages.back(),
              "message: Выполняется другая операция. Повторите, когда она завершится");

    gate->Set();
    if (held.owns_lock()) held.unlock();
    if (waiting.joinable()) waiting.join();
    while (!entry::BodiesIdle()) std::this_thread::yield();
    EXPECT_TRUE(emu_.Journal(emulator::Role::kTerminal).empty()) << "the refused search reached the terminal";
  }

  form.btn_FindPosClick();
  EXPECT_EQ(view.Dialogs.Messages.back().rfind("info: Терминал найден: " + OwnLoopback(3), 0), 0u)
      << view.Dialogs.Messages.back();
  EXPECT_FALSE(emu_.Journal(emulator::Role::kTerminal).empty());
}

}  // namespace
}  // namespace quorvel::testing
