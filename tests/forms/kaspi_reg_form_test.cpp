// The registration window's logic: what it shows in each stored state, the step on its own thread
// with the window ticking meanwhile, and closing the window while a step runs.
#include "ui/forms/kaspi_reg_form.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_forms.hpp"

namespace quorvel::testing {
namespace {

using forms::TKaspiRegState;

class FakeRegView final : public forms::IKaspiRegView {
 public:
  FakeDialogs Dialogs;
  bool Closed = false;
  // Runs while a question is up, before it is answered.
  std::function<void()> WhileAsking;
  void Render(const TKaspiRegState&) override {}
  void Close() override { Closed = true; }
  void ShowMessage(const std::string& Text) override { Dialogs.Message(Text); }
  void ShowInfo(const std::string& Text) override { Dialogs.Info(Text); }
  TAnswer Ask(const std::string& Text, bool WithCancel) override {
    if (WhileAsking) WhileAsking();
    return Dialogs.Question((WithCancel ? "[Yes/No/Cancel] " : "[Yes/No] ") + Text);
  }
};

class KaspiRegFormTest : public ::testing::Test {
 protected:
  // A window of its own over the shared steps and client, as the settings window opens a new one.
  struct Window {
    FakeRegView View;
    forms::TKaspiRegPresenter Form;
    Window(KaspiRegFormTest& t) : Form(View, t.client_, t.runner_, t.steps_) { Form.FormShow(); }
  };
  std::shared_ptr<FakeClient> client_ = std::make_shared<FakeClient>();
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  forms::TRegistrationSteps steps_;
};

TEST_F(KaspiRegFormTest, OpensShowingTheStoredState) {
  struct Case {
    const char* Name;
    std::string Pending;
    bool Registered;
    bool FetchEnabled;
    std::string Cancel, Main, Adv;
  };
  const std::string pending = "Запрос отправлен 01.02 10:00, 5 мин назад";
  for (const Case& c :
       {Case{"nothing", "", false, false, "Закрыть", "Интеграция не зарегистрирована", "state line"},
        Case{"pending", pending, false, true, "Отмена",
             "Руководитель ещё не подтвердил запрос. Нажмите «Получить токены» позже",
             pending + "\r\nstate line"},
        Case{"registered", "", true, false, "Закрыть", "Интеграция зарегистрирована", "state line"}}) {
    SCOPED_TRACE(c.Name);
    client_->SetPending(c.Pending);
    client_->SetRegistered(c.Registered);
    Window w(*this);
    const TKaspiRegState& s = w.Form.State();
    EXPECT_EQ(s.Caption, "Tolvane. Level #8");
    EXPECT_EQ(s.Head, "Регистрация интеграции Kaspi");
    EXPECT_EQ(s.SendCaption, "Отправить запрос");
    EXPECT_EQ(s.FetchCaption, "Получить токены");
    EXPECT_TRUE(s.SendEnabled);
    EXPECT_EQ(s.FetchEnabled, c.FetchEnabled);
    EXPECT_EQ(s.CancelCaption, c.Cancel);
    EXPECT_EQ(s.Main, c.Main);
    EXPECT_EQ(s.Adv, c.Adv);
  }
}

TEST_F(KaspiRegFormTest, SendAsksFirstAndNoStartsNothing) {
  Window w(*this);
  w.Form.btn_SendClick();  // answered No
  client_->SetPending("Есть незавершённый запрос на подтверждение");
  w.View.Dialogs.Answers = {TAnswer::Yes};
  w.Form.btn_SendClick();
  EXPECT_EQ(w.View.Dialogs.Questions,
            (std::vector<std::string>{
                "[Yes/No] Начать регистрацию интеграции? Руководитель должен подтвердить её в приложении "
                "Kaspi Pay.",
                "[Yes/No] Незавершённый запрос уже есть, и второй терминал не примет, пока этот не истечёт. "
                "Обратиться к терминалу всё равно?"}));
  EXPECT_EQ(runner_->Kept(), 1u);
  EXPECT_TRUE(w.Form.Busy());
}

TEST_F(KaspiRegFormTest, WhileAStepRunsTheTextTicksAndASecondStepCannotStart) {
  Window w(*this);
  w.Form.btn_FetchClick();
  EXPECT_TRUE(steps_.RegOpRunning);
  EXPECT_FALSE(w.Form.State().SendEnabled);
  EXPECT_FALSE(w.Form.State().FetchEnabled);
  EXPECT_EQ(w.Form.State().CancelCaption, "Отмена");
  std::vector<std::string> shown;
  for (int tick = 0; tick < 5; ++tick) {
    w.Form.tmr_pollTimer();
    shown.push_back(w.Form.State().Main);
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Запрос к терминалу.", "Запрос к терминалу..", "Запрос к терминалу...",
                                      "Запрос к терминалу", "Запрос к терминалу."}));
  w.Form.btn_FetchClick();
  w.View.Dialogs.Answers = {TAnswer::Yes};
  w.Form.btn_SendClick();
  EXPECT_EQ(runner_->Kept(), 1u);
}

// The step runs on a thread of its own while the window polls, as it does in the plug-in.
TEST_F(KaspiRegFormTest, AFinishedStepShowsItsTextOnTheNextTick) {
  Window w(*this);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  client_->OnStep = [released](bool fetch) {
    released.wait();
    return Answer("Error", fetch ? "Руководитель отклонил регистрацию" : "?");
  };
  w.Form.btn_FetchClick();
  std::thread step([this] { runner_->RunKept(); });
  w.Form.tmr_pollTimer();
  EXPECT_TRUE(w.Form.Busy());
  release.set_value();
  while (steps_.RegOpRunning) std::this_thread::yield();
  step.join();
  w.Form.tmr_pollTimer();
  EXPECT_FALSE(w.Form.Busy());
  EXPECT_EQ(w.Form.State().Main, "Руководитель отклонил регистрацию");
  EXPECT_TRUE(w.Form.State().SendEnabled);
  EXPECT_EQ(client_->Calls(), std::vector<std::string>{"fetch"});
}

TEST_F(KaspiRegFormTest, AStepThatThrowsShowsTheMessageAndStillEnds) {
  Window w(*this);
  client_->OnStep = [](bool) -> TKassaAuthorizationResult { throw std::runtime_error("no terminal"); };
  w.Form.btn_FetchClick();
  runner_->RunKept();
  EXPECT_FALSE(steps_.RegOpRunning);
  w.Form.tmr_pollTimer();
  EXPECT_EQ(w.Form.State().Main, "no terminal");
}

TEST_F(KaspiRegFormTest, ClosingIdleWithNothingPendingAsksNothing) {
  Window w(*this);
  w.Form.btn_CancelClick();
  EXPECT_TRUE(w.View.Closed);
  EXPECT_TRUE(w.View.Dialogs.Questions.empty());
  EXPECT_TRUE(client_->Calls().empty());
}

// Closing while a step runs: Yes forgets the request when the step ends, No keeps it, Cancel stays.
// Either way a closed window's step posts nothing a later window could show.
TEST_F(KaspiRegFormTest, ClosingWhileBusyDropsTheLateResult) {
  const std::string question =
      "[Yes/No/Cancel] Удалить запрос на подтверждение?\r\n\r\n"
      "Да - запрос будет удалён. Забрать по нему токены станет нельзя, а новый терминал не примет, пока "
      "старый не "
      "истечёт сам.\r\n"
      "Нет - окно закроется, запрос останется. Токены можно будет забрать позже кнопкой «Получить "
      "токены».\r\n"
      "Отмена - остаться в окне.";
  struct Case {
    TAnswer Answer;
    bool Cancelled;
  };
  for (const Case& c : {Case{TAnswer::Yes, true}, Case{TAnswer::No, false}}) {
    SCOPED_TRACE(c.Cancelled ? "Yes" : "No");
    client_ = std::make_shared<FakeClient>();
    client_->SetPending("Есть незавершённый запрос на подтверждение");
    Window w(*this);
    w.Form.btn_FetchClick();
    w.View.Dialogs.Answers = {TAnswer::Cancel};
    w.Form.btn_CancelClick();
    EXPECT_FALSE(w.View.Closed);
    EXPECT_TRUE(w.Form.Busy());
    w.View.Dialogs.Answers = {c.Answer};
    w.Form.btn_CancelClick();
    EXPECT_TRUE(w.View.Closed);
    EXPECT_EQ(w.View.Dialogs.Questions, std::vector<std::string>(2, question));
    EXPECT_TRUE(client_->Calls().empty());  // nothing forgotten while the step runs
    runner_->RunKept();                     // the step ends after the window closed
    const std::vector<std::string> calls =
        c.Cancelled ? std::vector<std::string>{"fetch", "cancel"} : std::vector<std::string>{"fetch"};
    EXPECT_EQ(client_->Calls(), calls);
    EXPECT_FALSE(steps_.RegOpRunning);
    EXPECT_FALSE(steps_.OpDone);
    EXPECT_EQ(client_->RegPending().empty(), c.Cancelled);
    // The next window starts clean and never shows the old step's text.
    Window next(*this);
    next.Form.tmr_pollTimer();
    EXPECT_NE(next.Form.State().Main, "step done");
  }
}

// "Да" to the close question forgets the request whether the step ended before the answer (with no
// tick of the poll timer between, so the window still counts itself busy) or after it.
TEST_F(KaspiRegFormTest, YesToTheCloseQuestionForgetsTheRequestWhicheverEndsFirst) {
  for (const bool step_ends_first : {true, false}) {
    SCOPED_TRACE(step_ends_first ? "step ends before the answer" : "step ends after the answer");
    client_ = std::make_shared<FakeClient>();
    client_->SetPending("Есть незавершённый запрос на подтверждение");
    Window w(*this);
    w.Form.btn_FetchClick();
    if (step_ends_first) w.View.WhileAsking = [this] { runner_->RunKept(); };
    w.View.Dialogs.Answers = {TAnswer::Yes};
    w.Form.btn_CancelClick();
    EXPECT_TRUE(w.View.Closed);
    runner_->RunKept();
    EXPECT_EQ(client_->Calls(), (std::vector<std::string>{"fetch", "cancel"}));
    EXPECT_EQ(client_->RegPending(), "");
    EXPECT_FALSE(steps_.RegOpRunning);
    EXPECT_FALSE(steps_.OpDone);
  }
}

TEST_F(KaspiRegFormTest, ClosingIdleWithYesForgetsTheRequestAtOnce) {
  client_->SetPending("Есть незавершённый запрос на подтверждение");
  Window w(*this);
  w.View.Dialogs.Answers = {TAnswer::Yes};
  w.Form.btn_CancelClick();
  EXPECT_TRUE(w.View.Closed);
  EXPECT_EQ(client_->Calls(), std::vector<std::string>{"cancel"});
}

TEST_F(KaspiRegFormTest, ANewStepMakesAnOlderOnesResultLate) {
  Window w(*this);
  w.Form.btn_FetchClick();
  const int first = steps_.OpGeneration;
  // Another step began meanwhile (its window was closed and a new one opened).
  ++steps_.OpGeneration;
  runner_->RunKept();
  EXPECT_EQ(steps_.OpGeneration, first + 1);
  EXPECT_FALSE(steps_.OpDone);
  w.Form.tmr_pollTimer();
  EXPECT_TRUE(w.Form.Busy());  // still ticking: the step's text went to nobody
}

}  // namespace
}  // namespace quorvel::testing
