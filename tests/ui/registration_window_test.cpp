// The registration window, offscreen: what it shows when opened, a step with the poll timer driven
// tick by tick (the step's body run when the test says), and closing it while the step runs.
#include <gtest/gtest.h>

#include <QTest>
#include <deque>

#include "fake_forms.hpp"
#include "qt_test_app.hpp"
#include "ui/qt/kaspi_reg_form.hpp"

namespace quorvel::testing {
namespace {

using test::Touch;
using ui::qt::TUKaspiRegForm;

// Questions answered from a queue (Cancel, or No without a Cancel button, when it runs dry).
class ScriptedUi final : public IUserInterface {
 public:
  std::vector<std::string> Questions;
  std::deque<TAnswer> Answers;

  void ShowInfo(const std::string&) override {}
  bool AskYesNo(const std::string& text) override { return Next(text, TAnswer::No) == TAnswer::Yes; }
  TAnswer AskYesNoCancel(const std::string& text) override { return Next(text, TAnswer::Cancel); }

 private:
  TAnswer Next(const std::string& text, TAnswer dry) {
    Questions.push_back(text);
    if (Answers.empty()) return dry;
    const TAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
};

class RegistrationWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserInterface(ui_);
    window_.setAttribute(Qt::WA_DontShowOnScreen);
    window_.show();
    // The test ticks the timer itself.
    window_.tmr_poll().stop();
  }
  void TearDown() override { SetUserInterface(nullptr); }
  // Starts a step through "Отправить запрос", answering Yes to its question.
  void StartStep() {
    ui_->Answers.push_back(IUserInterface::TAnswer::Yes);
    Touch(window_.btn_Send());
    ASSERT_EQ(runner_->Kept(), 1u);
  }

  std::shared_ptr<ScriptedUi> ui_ = std::make_shared<ScriptedUi>();
  std::shared_ptr<FakeClient> client_ = std::make_shared<FakeClient>();
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  forms::TRegistrationSteps steps_;
  TUKaspiRegForm window_{client_, runner_, nullptr, steps_};
};

TEST_F(RegistrationWindow, OpensWithNothingPending) {
  EXPECT_EQ(window_.size(), QSize(620, 340));
  EXPECT_TRUE(window_.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window_.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window_.windowTitle(), QStringLiteral("Tolvane. Level #8"));
  EXPECT_EQ(window_.Label_Head().text(), QStringLiteral("Регистрация интеграции Kaspi"));
  EXPECT_EQ(window_.Label_Main().text(), QStringLiteral("Интеграция не зарегистрирована"));
  EXPECT_EQ(window_.Label_Adv().text(), QStringLiteral("state line"));
  EXPECT_EQ(window_.btn_Cancel().text(), QStringLiteral("Закрыть"));
  EXPECT_TRUE(window_.btn_Send().isEnabled());
  EXPECT_FALSE(window_.btn_Fetch().isEnabled());
  EXPECT_EQ(window_.btn_Cancel().width(), 190);
  EXPECT_EQ(window_.btn_Fetch().width(), 210);
  EXPECT_EQ(window_.tmr_poll().interval(), 300);
  for (QPushButton* button : {&window_.btn_Cancel(), &window_.btn_Send(), &window_.btn_Fetch()})
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 8)
        << button->text().toStdString();
  // "Закрыть" with nothing pending and nothing running: no question.
  Touch(window_.btn_Cancel());
  EXPECT_FALSE(window_.isVisible());
  EXPECT_TRUE(ui_->Questions.empty());
}

TEST_F(RegistrationWindow, AStepAnimatesWhileItRunsAndShowsItsAnswer) {
  StartStep();
  EXPECT_EQ(ui_->Questions.front(), std::string(forms::kRegAskStart));
  EXPECT_FALSE(window_.btn_Send().isEnabled());
  EXPECT_FALSE(window_.btn_Fetch().isEnabled());
  EXPECT_EQ(window_.btn_Cancel().text(), QStringLiteral("Отмена"));
  const char* frames[] = {"Запрос к терминалу.", "Запрос к терминалу..", "Запрос к терминалу...",
                          "Запрос к терминалу"};
  for (const char* frame : frames) {
    window_.Presenter().tmr_pollTimer();
    EXPECT_EQ(window_.Label_Main().text(), QString::fromUtf8(frame));
  }
  client_->SetPending("Есть незавершённый запрос на подтверждение");
  runner_->RunKept();
  window_.Presenter().tmr_pollTimer();
  EXPECT_EQ(window_.Label_Main().text(), QStringLiteral("step done"));
  EXPECT_TRUE(window_.btn_Send().isEnabled());
  EXPECT_TRUE(window_.btn_Fetch().isEnabled());
  EXPECT_EQ(window_.Label_Adv().text(),
            QStringLiteral("Есть незавершённый запрос на подтверждение\nstate line"));
}

// Closing while a step runs asks Yes/No/Cancel: Cancel stays, No leaves the request, Yes drops it
// when the step ends.
TEST_F(RegistrationWindow, ClosingWhileBusyAsksAndFollowsTheAnswer) {
  StartStep();
  ui_->Questions.clear();
  Touch(window_.btn_Cancel());
  ASSERT_EQ(ui_->Questions, std::vector<std::string>{std::string(forms::kRegAskDrop)});
  EXPECT_TRUE(window_.isVisible());  // Cancel: still here, still busy
  EXPECT_FALSE(window_.btn_Send().isEnabled());

  ui_->Answers.push_back(IUserInterface::TAnswer::Yes);
  window_.close();  // the window manager's close asks the same
  EXPECT_FALSE(window_.isVisible());
  EXPECT_EQ(ui_->Questions.size(), 2u);
  client_->SetPending("pending");
  runner_->RunKept();  // the late step finds the window gone and forgets the request
  EXPECT_EQ(client_->RegPending(), "");
  EXPECT_FALSE(steps_.RegOpRunning.load());
  EXPECT_FALSE(steps_.OpDone.load());
}

TEST_F(RegistrationWindow, EscapeWithARequestPendingAndNoKeepsTheRequest) {
  client_->SetPending("pending");
  window_.hide();
  TUKaspiRegForm window(client_, runner_, nullptr, steps_);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
  EXPECT_EQ(window.btn_Cancel().text(), QStringLiteral("Отмена"));
  EXPECT_TRUE(window.tmr_poll().isActive());
  ui_->Answers.push_back(IUserInterface::TAnswer::No);
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.tmr_poll().isActive());
  EXPECT_EQ(client_->RegPending(), "pending");
}

}  // namespace
}  // namespace quorvel::testing
