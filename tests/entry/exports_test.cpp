// The exports as a host calls them: libquorvel.so loaded with dlopen, the emulated service behind
// it, results read and freed by the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "emulator.hpp"
#include "log_file.hpp"
#include "model/model_json.hpp"
#include "platform/registry.hpp"
#include "plugin.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"

namespace quorvel::testing {
namespace {

using emulator::Emulator;
using emulator::Role;

constexpr const char* kDefaultFailure = "Ошибка соединения!";
// The line a receipt that never left ends with.
constexpr const char* kNotSent = "Чек не отправлен.\r\n";
constexpr const char* kGivenUp =
    "Ожидание прервано. Операция могла завершиться в фоне - проверьте состояние в настройках плагина";

TKassaCheckParam Sale(int lines = 1) {
  TKassaCheckParam r;
  r.OperationType = 2;
  for (int i = 0; i < lines; ++i) {
    TKassaCheckProduct line;
    line.Name = "Товар " + std::to_string(i + 1);
    line.Quantity = 1;
    line.Price = 10;
    r.Product.push_back(line);
  }
  r.Payment = {{0, 10.0L * lines, ""}};
  return r;
}

// The messages of the client's log table in the day's log, oldest first.
std::vector<std::string> DayLog(const std::filesystem::path& home) {
  std::vector<std::string> messages;
  for (const auto& entry : std::filesystem::directory_iterator(home / "Documents" / "Tolvane_logs")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Tolvane_Kassa.log.", 0) != 0 || name.find('-') != std::string::npos)
      continue;  // -wal, -shm
    const std::vector<std::string> day = LogMessages(entry.path());
    messages.insert(messages.end(), day.begin(), day.end());
  }
  return messages;
}

class ExportsTest : public ::testing::Test {
 protected:
  static emulator::Options Options() {
    emulator::Options options;
    options.terminal_enabled = false;
    options.polls_before_final = 0;  // no real pause between status polls
    return options;
  }
  void SetUp() override {
    emu_.Start();
    plugin_ = std::make_unique<Plugin>();
  }
  void TearDown() override { plugin_.reset(); }

  // The settings of a till on the emulated service, as the settings window would store them.
  void Provision(const std::string& url) {
    ASSERT_TRUE(WriteSettings({{setting::URL, url},
                               {setting::Password, emu_.MintKassaToken()},
                               {setting::ZNK, "30001234"},
                               {setting::Timeout, "3000"},
                               {setting::Scan, "0"}}));
  }
  void Provision() { Provision(emu_.ServiceUrl()); }

  size_t ServiceRequests(std::string_view prefix) const {
    size_t n = 0;
    for (const emulator::HttpRequest& r : emu_.Journal(Role::kService)) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }

  // A receipt whose wait the host gives up (Ctrl+C) once the service has had a request under `prefix`.
  std::unique_ptr<TGeneralCheckReport> GiveUpWaiting(std::string_view prefix) {
    std::unique_ptr<TGeneralCheckReport> check;
    std::thread host([&] {
      const TKassaCheckParam sale = Sale();
      check = Own(plugin_->Check(&sale));
    });
    while (ServiceRequests(prefix) == 0) std::this_thread::yield();
    while (plugin_->Command(R"({"command":"wait.interrupt"})").find(R"("interrupted":true)") ==
           std::string::npos) {
      std::this_thread::yield();
    }
    host.join();
    return check;
  }

  TempHome home_;  // before the plug-in: it opens the day's log when it loads
  Emulator emu_{Options()};
  std::unique_ptr<Plugin> plugin_;
};

TEST_F(ExportsTest, FirstRunAnswersAtOnceAndSendsNothing) {
  const TKassaCheckParam sale = Sale();
  const auto check = Own(plugin_->Check(&sale));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->Status, "Error");
  EXPECT_EQ(check->ErrorMessage, std::string(kDefaultFailure) + "\r\n" + kNotSent);
  EXPECT_EQ(check->ErrorCode, "10005");
  // A report and a copy carry a code too: "10005", nothing went out, so asking again is safe.
  const std::string request_not_sent = std::string(kDefaultFailure) + "\r\nЗапрос не отправлен.\r\n";
  const auto report = Own(plugin_->Report(u'X'));
  EXPECT_EQ(report->ErrorMessage, request_not_sent);
  EXPECT_EQ(report->ErrorCode, "10005");
  const auto cash = Own(plugin_->MoneyOperation(1, 100, nullptr));
  EXPECT_EQ(cash->ErrorMessage, kDefaultFailure);
  const TKassaAdvParam copy_request{"1", "1"};
  const auto copy = Own(plugin_->CopyCheck(&copy_request));
  EXPECT_EQ(copy->ErrorMessage, request_not_sent);
  EXPECT_EQ(copy->ErrorCode, "10005");
  const auto connection = Own(plugin_->CheckConnection(0));
  EXPECT_EQ(connection->Status, "Error");
  EXPECT_EQ(connection->ErrorMessage, "Обнаружен первый запуск");
  EXPECT_EQ(plugin_->SetLoginData(0), 1);
  EXPECT_TRUE(emu_.Journal().empty());
}

TEST_F(ExportsTest, ATillsDayThroughTheExports) {
  Provision();
  const TKassaCheckParam sale = Sale();
  const auto check = Own(plugin_->Check(&sale));
  ASSERT_EQ(check->Status, "Ok") << check->ErrorMessage;
  EXPECT_FALSE(check->Check_number.empty());
  EXPECT_EQ(check->ErrorCode, "");

  const TKassaAdvParam copy_request{check->TransactionId, check->Kassa.Shift};
  const auto copy = Own(plugin_->CopyCheck(&copy_request));
  EXPECT_EQ(copy->Status, "Ok") << copy->ErrorMessage;
  EXPECT_FALSE(copy->Qr_data.empty());

  const auto deposit = Own(plugin_->MoneyOperation(1, 500, "drawer"));
  EXPECT_EQ(deposit->Status, "Ok") << deposit->ErrorMessage;
  EXPECT_EQ(deposit->DocumentTypeStr, "Deposit");

  const auto x = Own(plugin_->Report(u'X'));
  EXPECT_EQ(x->Status, "Ok") << x->ErrorMessage;
  // The X report names the organisation from the settings: with none there, nothing is saved.
  const auto connection = Own(plugin_->CheckConnection(0));
  EXPECT_EQ(connection->Status, "Ok");
  EXPECT_EQ(connection->ErrorMessage, "");
  ASSERT_TRUE(WriteSettings({{setting::Name, "ТОО «Ромашка»"}, {setting::Bin, "990340001234"}}));
  const auto saved = Own(plugin_->CheckConnection(0));
  EXPECT_EQ(saved->Status, "Ok");
  EXPECT_EQ(saved->ErrorMessage, "Data saved");
  EXPECT_EQ(ReadSetting(setting::Bin), "990340001234");
  EXPECT_EQ(ReadSetting(setting::Name), "ТОО «Ромашка»");

  const auto z = Own(plugin_->Report(u'Z'));
  EXPECT_EQ(z->Status, "Ok") << z->ErrorMessage;
  EXPECT_FALSE(z->Closed_at.empty());
  const auto unknown = Own(plugin_->Report(u'Ж'));
  EXPECT_EQ(unknown->Status, "Error");
  EXPECT_NE(unknown->ErrorMessage, kDefaultFailure);
}

// VAT amounts come as JSON numbers, as a host sends them: their sums in the result record are exact to
// the kopeck, per rate and in all, and so is what a host prints of them.
TEST_F(ExportsTest, VatSumsOfAReceiptReadFromJsonAreRoundedToTheKopeck) {
  Provision();
  TKassaCheckParam sale;
  FromJson(TModelJson::parse(R"({"OperationType": 2,
      "Product": [{"Name": "Хлеб", "Quantity": 1, "Price": 11.2, "ndspr": 12, "nds": 1.2},
                  {"Name": "Молоко", "Quantity": 1, "Price": 22.4, "ndspr": 12, "nds": 2.4}],
      "Payment": [{"PaymentType": 0, "Summ": 33.6}]})"),
           sale);
  const auto check = Own(plugin_->Check(&sale));
  ASSERT_EQ(check->Status, "Ok") << check->ErrorMessage;
  ASSERT_EQ(check->Nds.size(), 1u);
  EXPECT_EQ(check->Nds[0].NdsSum, 3.6);
  EXPECT_EQ(check->NDS_Cumulative, 3.6);
  const std::string printed = ToJson(*check).dump();
  EXPECT_NE(printed.find(R"("NdsSum":3.6})"), std::string::npos) << printed;
  EXPECT_NE(printed.find(R"("NDS_Cumulative":3.6)"), std::string::npos) << printed;
}

// Whatever the login met, the receipt itself never left: "10005", send it again. Only a service that
// named the trouble (the token, the till) gives its own code.
TEST_F(ExportsTest, AReceiptWhoseLoginFailsWasNeverSent) {
  const std::string shift_list = "/api/v1/shift/get-shift-list/";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string code;
    std::string message_start;
  };
  const Case cases[] = {
      {"service cannot be reached", [&] { Provision("http://127.0.0.1:1"); }, "10005", "EHTTPConnectError: "},
      {"5xx to the check",
       [&] { emu_.Script(Role::kService, emulator::Fault::Answer(502, "{}").OnPath(shift_list)); }, "10005",
       "EHTTPServerError: 502"},
      {"connection dropped after the check went out",
       // Twice: a GET dropped on a reused connection is fairly tried once more on a new one.
       [&] { emu_.Script(Role::kService, emulator::Fault::Close().OnPath(shift_list).Times(2)); }, "10005",
       "EHTTPReceiveError: "},
      {"no service address", [&] { Provision(""); }, "10005",
       "В настройках плагина не заполнен адрес сервиса Kaspi Kassa"},
      {"till disabled",
       [&] {
         emu_.Script(Role::kService,
                     emulator::Fault::CodeMessage(400, "kkm_disabled", "Касса отключена").OnPath(shift_list));
       },
       "10007", "Касса отключена\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Provision();
    emu_.ClearScripts();
    c.arrange();
    const TKassaCheckParam sale = Sale();
    const auto check = Own(plugin_->Check(&sale));
    EXPECT_EQ(check->Status, "Error");
    EXPECT_EQ(check->ErrorCode, c.code);
    EXPECT_EQ(check->ErrorMessage.rfind(c.message_start, 0), 0u) << check->ErrorMessage;
    EXPECT_EQ(check->ErrorMessage.find(kNotSent) != std::string::npos, c.code == "10005")
        << check->ErrorMessage;
    EXPECT_EQ(ServiceRequests("/api/v1/receipt/"), 0u);
  }
}

TEST_F(ExportsTest, AReceiptWithAnUnreadableStoreWasNeverSent) {
  std::filesystem::create_directories(platform::Registry::DefaultPath().parent_path());
  std::ofstream(platform::Registry::DefaultPath()) << std::string(4096, 'x');
  const TKassaCheckParam sale = Sale();
  const auto check = Own(plugin_->Check(&sale));
  EXPECT_EQ(check->Status, "Error");
  EXPECT_EQ(check->ErrorCode, "10005");
  EXPECT_EQ(check->ErrorMessage.rfind("EStoreError: ", 0), 0u) << check->ErrorMessage;
  EXPECT_TRUE(check->ErrorMessage.ends_with(std::string("\r\n") + kNotSent)) << check->ErrorMessage;
  EXPECT_TRUE(emu_.Journal().empty());
}

TEST_F(ExportsTest, RequestsAHostCannotHaveMeantGetAClearAnswer) {
  Provision();
  const auto no_receipt = Own(plugin_->Check(nullptr));
  EXPECT_EQ(no_receipt->Status, "Error");
  EXPECT_EQ(no_receipt->ErrorMessage, "Чек не отправлен: не переданы данные чека");
  EXPECT_EQ(no_receipt->ErrorCode, "10008");
  const auto no_copy = Own(plugin_->CopyCheck(nullptr));
  EXPECT_EQ(no_copy->Status, "Error");
  EXPECT_EQ(no_copy->ErrorMessage, "Копия чека не получена: не переданы данные чека");
  TKassaCheckParam garbage = Sale();
  garbage.StructSize = 3;
  const auto check = Own(plugin_->Check(&garbage));
  EXPECT_EQ(check->Status, "Error");
  EXPECT_EQ(check->ErrorMessage.rfind("EArgumentError: ", 0), 0u) << check->ErrorMessage;
  EXPECT_TRUE(check->ErrorMessage.ends_with(std::string("\r\n") + kNotSent)) << check->ErrorMessage;
  EXPECT_EQ(check->ErrorCode, "10008");
  EXPECT_EQ(ServiceRequests("/api/v1/receipt/"), 0u);
  EXPECT_EQ(plugin_->SetSystemToken(nullptr), 1);
}

TEST_F(ExportsTest, AReceiptOfThousandsOfLinesFromAnotherThread) {
  Provision();
  std::unique_ptr<TGeneralCheckReport> check;
  std::thread host([&] {
    const TKassaCheckParam sale = Sale(3000);
    check = Own(plugin_->Check(&sale));
  });
  host.join();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->Status, "Ok") << check->ErrorMessage;
  EXPECT_EQ(check->Sale_items.size(), 3000u);
}

// Given up while the service still holds the submit: the "10006" carries the operation id the receipt
// left under, and that id is the one the service registers it under.
TEST_F(ExportsTest, AWaitGivenUpWhileTheServiceHoldsTheSubmitCarriesItsOperationId) {
  Provision();
  emu_.Script(
      Role::kService,
      emulator::Fault::Slow(std::chrono::milliseconds(400)).OnPath("/api/v1/receipt/create_new_receipt/"));
  const auto check = GiveUpWaiting("/api/v1/receipt/create_new_receipt/");
  EXPECT_EQ(check->ErrorCode, "10006");
  std::string sent;
  for (const emulator::HttpRequest& r : emu_.Journal(Role::kService))
    if (r.path == "/api/v1/receipt/create_new_receipt/")
      sent = nlohmann::json::parse(r.body).value("operation_id", "");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(check->TransactionId, sent);
  EXPECT_THAT(check->ErrorMessage, ::testing::EndsWith("operation_id=" + sent));
}

// Ctrl+C in a host, or the wait window's close button: the receipt's export answers at once with
// "10006", the receipt is still completed in the background, and the next operation gets its own
// result.
TEST_F(ExportsTest, AGivenUpWaitLeavesTheReceiptToFinishInTheBackground) {
  Provision();
  emulator::Fault slow = emulator::Fault::Slow(std::chrono::milliseconds(500));
  slow.path_prefix = "/api/v1/receipt/status/";
  emu_.Script(Role::kService, slow);
  const auto check = GiveUpWaiting("/api/v1/receipt/create_new_receipt/");
  EXPECT_EQ(check->Status, "Error");
  EXPECT_EQ(check->ErrorCode, "10006");
  // The receipt had left: whether or not the service had answered the submit yet, the host learns
  // which receipt to look up.
  ASSERT_FALSE(check->TransactionId.empty()) << check->ErrorMessage;
  EXPECT_THAT(check->ErrorMessage, ::testing::StartsWith(std::string(kGivenUp) + "\r\n"));
  EXPECT_THAT(check->ErrorMessage, ::testing::EndsWith("operation_id=" + check->TransactionId));

  const auto x = Own(plugin_->Report(u'X'));
  EXPECT_EQ(x->Status, "Ok") << x->ErrorMessage;
  EXPECT_EQ(ServiceRequests("/api/v1/receipt/create_new_receipt/"), 1u);
  EXPECT_EQ(ServiceRequests("/api/v1/receipt/status/"), 1u) << "polled once, to its final state";
  EXPECT_EQ(plugin_->Command(R"({"command":"wait.interrupt"})"), R"({"ok":true,"interrupted":false})");

  // The host never saw that receipt's "Ok": the same receipt again is answered from the journal.
  const TKassaCheckParam sale = Sale();
  const auto again = Own(plugin_->Check(&sale));
  EXPECT_EQ(again->Status, "Ok") << again->ErrorMessage;
  EXPECT_EQ(ServiceRequests("/api/v1/receipt/create_new_receipt/"), 1u);
  if (!check->TransactionId.empty()) {
    EXPECT_EQ(again->TransactionId, check->TransactionId);
  }
  // That "Ok" reached the host: the same goods once more are a new sale.
  const auto next = Own(plugin_->Check(&sale));
  EXPECT_EQ(next->Status, "Ok") << next->ErrorMessage;
  EXPECT_EQ(ServiceRequests("/api/v1/receipt/create_new_receipt/"), 2u);
}

// The host's message pump can call an export while another one waits: the second gets a given-up
// wait at once ("10006": its receipt may still be registered), its body queues behind the first,
// and unloading the plug-in waits for it.
TEST_F(ExportsTest, AnExportCalledDuringAnotherOnesWaitAndUnloadWithItsBodyStillRunning) {
  Provision();
  emulator::Fault slow = emulator::Fault::Slow(std::chrono::milliseconds(300));
  slow.times = 3;
  emu_.Script(Role::kService, slow);
  std::unique_ptr<TGeneralCheckReport> first;
  std::thread pump([&] {
    const TKassaCheckParam sale = Sale();
    first = Own(plugin_->Check(&sale));
  });
  while (ServiceRequests("/api/v1/") == 0) std::this_thread::yield();
  const TKassaCheckParam sale = Sale(2);
  const auto second = Own(plugin_->Check(&sale));
  EXPECT_EQ(second->Status, "Error");
  EXPECT_EQ(second->ErrorMessage, kGivenUp);
  EXPECT_EQ(second->ErrorCode, "10006");
  pump.join();
  EXPECT_EQ(first->Status, "Ok") << first->ErrorMessage;

  ASSERT_TRUE(plugin_->Unload());
  EXPECT_FALSE(Mapped("libquorvel.so")) << "dlclose left the plug-in mapped";
  EXPECT_EQ(ServiceRequests("/api/v1/receipt/create_new_receipt/"), 2u) << "the second receipt completes";
  const std::vector<std::string> log = DayLog(home_.Path());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Destroy library");
}

// One operation at a time: a Z report asked for while a receipt logs in runs after the receipt, never
// between its login and its submit, where it would close the shift the receipt was checked against.
TEST_F(ExportsTest, AnotherExportsBodyNeverRunsBetweenAReceiptsLoginAndItsSubmit) {
  Provision();
  emu_.Script(Role::kService,
              emulator::Fault::Slow(std::chrono::milliseconds(300)).OnPath("/api/v1/shift/get-shift-list/"));
  std::unique_ptr<TGeneralCheckReport> check;
  std::thread host([&] {
    const TKassaCheckParam sale = Sale();
    check = Own(plugin_->Check(&sale));
  });
  while (ServiceRequests("/api/v1/shift/get-shift-list/") == 0) std::this_thread::yield();
  const auto z = Own(plugin_->Report(u'Z'));
  EXPECT_EQ(z->ErrorMessage, kGivenUp);  // asked for during the receipt's wait: its body runs later
  host.join();
  EXPECT_EQ(check->Status, "Ok") << check->ErrorMessage;
  ASSERT_TRUE(plugin_->Unload());  // after the report's body
  std::vector<std::string> paths;
  for (const emulator::HttpRequest& r : emu_.Journal(Role::kService)) paths.push_back(r.path);
  const auto at = [&](std::string_view path) {
    return std::find(paths.begin(), paths.end(), path) - paths.begin();
  };
  ASSERT_LT(at("/api/v1/shift/manual-close-shift/"), static_cast<long>(paths.size()))
      << "the Z report never ran";
  EXPECT_LT(at("/api/v1/receipt/create_new_receipt/"), at("/api/v1/shift/manual-close-shift/"));
}

// A host closing at the end of the day while a receipt it gave up waiting for still polls with the
// longest pause the service may ask for: the unload ends that pause instead of sitting out the polls,
// and the receipt's row is left for the next start to verify.
TEST_F(ExportsTest, UnloadDuringALongPollPauseReturnsPromptlyAndLeavesTheRowUncertain) {
  Provision();
  emu_.SetPollInterval(60);
  emu_.SetPollsBeforeFinal(30);
  const auto check = GiveUpWaiting("/api/v1/receipt/status/");
  EXPECT_EQ(check->ErrorCode, "10006");
  const std::string id = check->TransactionId;
  ASSERT_FALSE(id.empty()) << check->ErrorMessage;

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(plugin_->Unload());
  const auto took = std::chrono::steady_clock::now() - start;
  // One pause alone is a minute; the polls left would take half an hour.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(ServiceRequests("/api/v1/receipt/status/"), 1u) << "polled again after the unload began";
  EXPECT_EQ(ServiceRequests("/api/v1/receipt/create_new_receipt/"), 1u);

  // Loaded again: the row waits, uncertain, for the receipt's next reissue to ask the service.
  plugin_ = std::make_unique<Plugin>();
  const std::string rows = plugin_->Command(R"({"command":"journal.list","state":"uncertain"})");
  const nlohmann::json listed = nlohmann::json::parse(rows, nullptr, false);
  ASSERT_TRUE(listed.is_object()) << rows;
  ASSERT_EQ(listed["rows"].size(), 1u) << rows;
  EXPECT_EQ(listed["rows"][0]["operation_id"], id);
}

// A store that cannot be read: the two configuration exports answer 0, the connection check says why;
// no window is shown without a display and nothing is sent.
TEST_F(ExportsTest, ConfigurationExportsWithAnUnreadableStore) {
  std::filesystem::create_directories(platform::Registry::DefaultPath().parent_path());
  std::ofstream(platform::Registry::DefaultPath()) << std::string(4096, 'x');
  EXPECT_EQ(plugin_->SetLoginData(0), 0);
  EXPECT_EQ(plugin_->SetSystemToken(u"token"), 0);
  const auto connection = Own(plugin_->CheckConnection(0));
  EXPECT_EQ(connection->Status, "Error");
  EXPECT_EQ(connection->ErrorMessage.rfind("EStoreError: ", 0), 0u) << connection->ErrorMessage;
  EXPECT_TRUE(emu_.Journal().empty());
}

// After a good login the connection check runs a second operation, an X report, for the organisation's
// name and BIN; the settings window is for the first run only.
TEST_F(ExportsTest, AConnectionCheckTakesTheOrganisationFromASecondOperation) {
  Provision();
  const TKassaCheckParam sale = Sale();  // a shift to report on
  ASSERT_EQ(Own(plugin_->Check(&sale))->Status, "Ok");
  ASSERT_TRUE(WriteSettings({{setting::Name, "ТОО «Ромашка»"}, {setting::Bin, "990340001234"}}));
  emu_.ClearJournal();
  const auto connection = Own(plugin_->CheckConnection(0));
  EXPECT_EQ(connection->ErrorMessage, "Data saved");
  int reports = 0;
  std::string paths;
  for (const auto& request : emu_.Journal()) {
    reports += request.path == "/api/v1/shift/get-report/";
    paths += request.path + " ";
  }
  EXPECT_EQ(reports, 1) << paths;
  EXPECT_EQ(plugin_->SetLoginData(0), 1);  // no display: nothing to show, still done
}

}  // namespace
}  // namespace quorvel::testing
