// The wait: when it ends, what it reports, and when its window offers the close button.
#include "ui/wait.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "model/state.hpp"
#include "ui/ui.hpp"

namespace quorvel {
namespace {

TEST(CloseButton, ShowsAfterTheTimeoutButNeverBeforeTheMinimum) {
  // The timeout is in milliseconds and is cut to whole seconds, so "1999" gives 1; the larger of
  // it and the minimum counts. A text that is not entirely a number, a negative one or one too
  // long to hold gives 30. 3000000000000 ms would be 3000000000 s and is capped at the int32_t
  // maximum.
  struct Case {
    const char* timeout;
    int32_t min_seconds;
    int32_t expected;
  } const cases[] = {
      {"", 90, 90},
      {"abc", 90, 90},
      {"999", 90, 90},
      {"5000", 90, 90},
      {"120000", 90, 120},
      {"", 0, 30},
      {"5000", 0, 5},
      {"1999", 0, 1},
      {"-5000", 0, 30},
      {"5000ms", 0, 30},
      {" 5000", 0, 30},
      {"99999999999999999999", 0, 30},
      {"3000000000000", 0, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CloseButtonAfterSeconds(c.timeout, c.min_seconds), c.expected)
        << "Timeout \"" << c.timeout << "\", at least " << c.min_seconds;
  }
}

TEST(WaitTicker, CyclesTheDotsAndThenOffersTheCloseButton) {
  // With 6, the first five ticks come without the button and the sixth brings it.
  TWaitTicker ticker(6);
  const std::string caption(kWaitCaption);
  const std::string expected[] = {caption, caption + ".", caption + "..", caption + "...", caption};
  for (const std::string& text : expected) {
    const TWaitTicker::TTick tick = ticker.Tick();
    EXPECT_EQ(tick.Caption, text);
    EXPECT_FALSE(tick.CloseButton);
  }
  // From then on the caption stays plain; the dots do not start again.
  for (int i = 0; i < 3; ++i) {
    const TWaitTicker::TTick tick = ticker.Tick();
    EXPECT_EQ(tick.Caption, caption) << "tick " << 6 + i;
    EXPECT_TRUE(tick.CloseButton);
  }
}

// Counts the waits that really ran and lets a test act from inside one.
class ScriptedUi final : public IUserInterface {
 public:
  void ShowInfo(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
  void RunWait(TCompletion& done, int32_t close_after) override {
    ++waits;
    last_close_after = close_after;
    // Runs once the wait has begun but before the base class starts waiting on done, so a test can
    // finish or interrupt the work from here.
    if (inside) inside();
    IUserInterface::RunWait(done, close_after);
  }
  int waits = 0;
  int32_t last_close_after = 0;
  std::function<void()> inside;
};

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUserInterface(ui_); }
  // These are globals, and what one test leaves in them would change the waits of the next.
  void TearDown() override {
    SetUserInterface(nullptr);
    LoginData.Set({});
    WaitCancelled = false;
    WaitMinSeconds = 0;
  }
  std::shared_ptr<ScriptedUi> ui_ = std::make_shared<ScriptedUi>();
  std::shared_ptr<TCompletion> done_ = std::make_shared<TCompletion>();
};

TEST_F(WaitTest, WorkAlreadyDoneEndsTheWaitWithoutShowingIt) {
  done_->Set();
  WaitMinSeconds = 90;
  EXPECT_TRUE(WaitForOperation(done_));
  EXPECT_EQ(ui_->waits, 0);
  // The minimum is used up by one wait, even by one that was never shown.
  EXPECT_EQ(WaitMinSeconds, 0);
}

TEST_F(WaitTest, WorkFinishingOnAnotherThreadEndsTheWait) {
  TKassaAuthorization login;
  login.Timeout = "120000";
  LoginData.Set(login);
  WaitMinSeconds = 90;
  std::thread worker;
  ui_->inside = [&] { worker = std::thread([this] { done_->Set(); }); };
  EXPECT_TRUE(WaitForOperation(done_));
  // A std::thread destroyed while still joinable ends the program.
  worker.join();
  // 120000 ms is 120 s, which is above the minimum of 90.
  EXPECT_EQ(ui_->last_close_after, 120);
  EXPECT_FALSE(WaitCancelled);
}

TEST_F(WaitTest, GivingUpEndsTheWaitEvenWhenTheWorkEndsAMomentLater) {
  ui_->inside = [&] {
    EXPECT_TRUE(InterruptWait());
    // The work is complete by the time the wait looks, but giving up came first and decides the
    // result.
    done_->Set();
  };
  EXPECT_FALSE(WaitForOperation(done_));
  EXPECT_TRUE(WaitCancelled);
  EXPECT_FALSE(InterruptWait()) << "no wait is running any more";
}

TEST_F(WaitTest, ASecondWaitReturnsAtOnceAndLeavesTheStateAlone) {
  auto second = std::make_shared<TCompletion>();
  ui_->inside = [&] {
    WaitCancelled = true;  // what a given-up earlier wait leaves behind
    WaitMinSeconds = 90;
    EXPECT_FALSE(WaitForOperation(second));
    EXPECT_TRUE(WaitCancelled);
    EXPECT_EQ(WaitMinSeconds, 90);
    // Undo the mark and finish the outer wait's work, so that the outer wait can end as a success.
    WaitCancelled = false;
    done_->Set();
  };
  EXPECT_TRUE(WaitForOperation(done_));
  // The second wait was turned away before it reached the user interface.
  EXPECT_EQ(ui_->waits, 1);
  EXPECT_EQ(WaitMinSeconds, 0);
}

}  // namespace
}  // namespace quorvel
