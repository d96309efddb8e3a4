// The wait window and the windowed operator interface, offscreen: the dots and the close button's
// moment driven tick by tick (no test waits real seconds), and whole waits through WaitForOperation
// with the body ending on another thread.
#include "ui/qt/wait_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "model/state.hpp"
#include "qt_test_app.hpp"
#include "ui/qt/user_interface.hpp"
#include "ui/qt/widgets.hpp"
#include "ui/wait.hpp"

namespace quorvel {
namespace {

using ui::qt::TUInfoForm;

// Finds the window by object name among the application's top-level widgets, so the cast holds as
// long as that name belongs to a TUInfoForm. A hidden form does not count: null means that no wait
// window is on screen at this moment.
TUInfoForm* OpenWaitWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("UInfoForm") && w->isVisible()) return static_cast<TUInfoForm*>(w);
  return nullptr;
}

TEST(WaitWindow, DotsCycleAndTheCloseButtonComesAtItsSecond) {
  TUInfoForm form(5);
  form.setAttribute(Qt::WA_DontShowOnScreen);
  form.show();
  // A real timeout between two manual ticks would shift both the caption and the button's moment,
  // so the form's own timer is stopped before counting starts.
  form.Timer1().stop();
  EXPECT_EQ(form.size(), QSize(453, 158));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Tolvane. Level #8"));
  EXPECT_EQ(form.Label1().text(), QStringLiteral("ПОЖАЛУЙСТА ПОДОЖДИТЕ"));
  const char* expected[] = {"ПОЖАЛУЙСТА ПОДОЖДИТЕ", "ПОЖАЛУЙСТА ПОДОЖДИТЕ.", "ПОЖАЛУЙСТА ПОДОЖДИТЕ..",
                            "ПОЖАЛУЙСТА ПОДОЖДИТЕ..."};
  // The caption keeps one line and one place while the dots change.
  const QRect place = form.Label1().geometry();
  // After tick n the caption has n - 1 dots: none after the first, three after the fourth. The
  // fifth tick starts the cycle again with none and, as the form was built with 5, brings the
  // button.
  for (int tick = 1; tick <= 4; ++tick) {
    form.Tick();
    QLabel& label = form.Label1();
    EXPECT_EQ(label.text(), QString::fromUtf8(expected[tick - 1])) << tick;
    EXPECT_FALSE(form.CloseButton().isVisible()) << tick;
    EXPECT_EQ(label.geometry(), place) << tick;
    EXPECT_FALSE(label.wordWrap());
    // With word wrap off, a caption wider than its label would be cut, so the text is measured in
    // the label's own font, up to the widest case of three dots.
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), label.width()) << tick;
    EXPECT_GE(label.x(), 0);
    EXPECT_LE(label.geometry().right(), label.parentWidget()->width() - 1);
  }
  form.Tick();
  EXPECT_TRUE(form.CloseButton().isVisible());
  EXPECT_EQ(form.Label1().text(), QStringLiteral("ПОЖАЛУЙСТА ПОДОЖДИТЕ"));
  // In the panel's top right corner.
  EXPECT_EQ(form.CloseButton().geometry().right(), form.CloseButton().parentWidget()->width() - 1);
  EXPECT_EQ(form.CloseButton().geometry().top(), 0);
  EXPECT_EQ(form.CloseButton().size(), QSize(37, 33));
}

class QtWait : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserInterface(std::make_shared<ui::qt::TQtUserInterface>(ui::TUiChoice::WindowsForced));
    TKassaAuthorization login;
    login.Timeout = "5000";
    LoginData.Set(login);
  }
  void TearDown() override {
    // A std::thread stays joinable after its function has returned, and destroying it in that
    // state ends the process. Joining first also keeps the body from running on while the
    // interface and login are reset.
    if (body_.joinable()) body_.join();
    SetUserInterface(nullptr);
    LoginData.Set({});
  }
  // Runs Step inside the wait's event loop, once it has started.
  static void InsideTheWait(std::function<void()> Step) { QTimer::singleShot(0, qApp, std::move(Step)); }

  std::thread body_;
};

TEST_F(QtWait, EndsWhenTheBodyEndsOnItsThread) {
  auto done = std::make_shared<TCompletion>();
  bool window_seen = false;
  // The callback is queued here but runs once WaitForOperation spins the event loop, so the locals
  // it captures by reference are still alive.
  InsideTheWait([&] {
    window_seen = OpenWaitWindow() != nullptr;
    // The thread holds its own reference to the completion, which therefore outlives the test body
    // if the wait returns first.
    body_ = std::thread([done] { done->Set(); });
  });
  EXPECT_TRUE(WaitForOperation(done));
  EXPECT_TRUE(window_seen);
  EXPECT_EQ(OpenWaitWindow(), nullptr);
  EXPECT_EQ(WaitMinSeconds, 0);
}

TEST_F(QtWait, WorkDoneBeforeTheWaitNeverShowsTheWindow) {
  auto done = std::make_shared<TCompletion>();
  done->Set();
  bool shown = false;
  // Looking for the window after the wait would miss one that opened and closed again, so the spy
  // records the Show event itself. Returning false lets each event go on to its receiver.
  struct Spy : QObject {
    bool* shown;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Show && o->objectName() == QLatin1String("UInfoForm")) *shown = true;
      return false;
    }
  } spy;
  spy.shown = &shown;
  qApp->installEventFilter(&spy);
  EXPECT_TRUE(WaitForOperation(done));
  qApp->removeEventFilter(&spy);
  EXPECT_FALSE(shown);
}

TEST_F(QtWait, TheCloseButtonGivesUpEvenWhenTheBodyEndsAMomentLater) {
  auto done = std::make_shared<TCompletion>();
  WaitMinSeconds = 90;
  // Starts at the failing value, so a callback that did not run cannot pass for a hidden button.
  bool early = true;
  InsideTheWait([&] {
    TUInfoForm* form = OpenWaitWindow();
    ASSERT_NE(form, nullptr);
    // An export's wait offers the button after 90 seconds, whatever the 5-second setting says.
    for (int second = 1; second < 90; ++second) form->Tick();
    // 89 ticks have gone by here; the next one is the 90th and must bring the button before it is
    // touched.
    early = form->CloseButton().isVisible();
    form->Tick();
    test::Touch(form->CloseButton());
    // The completion is set after the touch, so the wait has to keep its answer of false although
    // the work did finish.
    body_ = std::thread([done] { done->Set(); });
  });
  EXPECT_FALSE(WaitForOperation(done));
  EXPECT_FALSE(early);
  EXPECT_TRUE(WaitCancelled);
  EXPECT_EQ(WaitMinSeconds, 0);
}

TEST_F(QtWait, ASecondWaitInsideTheFirstIsRefusedAtOnce) {
  auto first = std::make_shared<TCompletion>();
  auto second = std::make_shared<TCompletion>();
  bool second_result = true;
  InsideTheWait([&] {
    WaitMinSeconds = 7;
    // Nobody sets the second completion, so a real nested wait would not end by itself. The false
    // must come from the refusal.
    second_result = WaitForOperation(second);
    // The refused call must leave the minimum and the cancel flag alone, because the outer wait is
    // still running.
    EXPECT_EQ(WaitMinSeconds, 7);
    EXPECT_FALSE(WaitCancelled);
    first->Set();
  });
  EXPECT_TRUE(WaitForOperation(first));
  EXPECT_FALSE(second_result);
}

TEST(QtUserInterface, OffItsThreadItAnswersHeadlessWithoutBlocking) {
  // A late background step still holding the interface after it was replaced: no window, no wait.
  auto ui = std::make_shared<ui::qt::TQtUserInterface>(ui::TUiChoice::WindowsForced);
  SetUserInterface(ui);
  std::shared_ptr<IUserInterface> held = UserInterface();
  SetUserInterface(nullptr);
  ui.reset();
  // Both results start at values the headless answers must replace: true becomes false, and -1
  // becomes Cancel.
  std::atomic<bool> answer{true};
  std::atomic<int> choice{-1};
  std::thread late([&] {
    held->ShowInfo("Сохранение завершено");
    held->ShowMessage("Ошибка соединения!");
    answer = held->AskYesNo("?");
    choice = static_cast<int>(held->AskYesNoCancel("?"));
    auto done = std::make_shared<TCompletion>();
    done->Set();
    held->RunWait(*done, 30);
    held.reset();
  });
  late.join();
  EXPECT_FALSE(answer);
  EXPECT_EQ(choice, static_cast<int>(IUserInterface::TAnswer::Cancel));
}

}  // namespace
}  // namespace quorvel
