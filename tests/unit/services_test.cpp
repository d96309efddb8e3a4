// The process-wide services may be replaced while other threads are using them (a late background
// operation, a window's step thread): whoever uses one holds it, so a replacement never frees it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.hpp"
#include "ui/ui.hpp"

namespace quorvel {
namespace {

class FixedClock final : public platform::IClock {
 public:
  std::chrono::system_clock::time_point Now() const override { return {}; }
  std::chrono::steady_clock::time_point Monotonic() const override { return {}; }
  void Sleep(std::chrono::milliseconds) override {}
};

class YesUi final : public IUserInterface {
 public:
  void ShowInfo(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return true; }
};

// Uses the service on one thread while this one installs a fresh instance and takes it away again,
// over and over; the replaced instance has no other owner. Use answers whether what it got was the
// fresh instance: both kinds must be seen, or the race never happened.
template <class Use, class Install>
void UseWhileReplacing(Use use, Install install) {
  std::atomic<bool> done{false};
  std::atomic<int> fresh_uses{0};
  std::atomic<int> default_uses{0};
  std::thread user([&] {
    while (!done.load()) ++(use() ? fresh_uses : default_uses);
  });
  for (int i = 0; i < 100000 || fresh_uses.load() == 0 || default_uses.load() == 0; ++i) install(i % 2 == 0);
  install(false);
  done = true;
  user.join();
  EXPECT_GT(fresh_uses.load(), 0);
  EXPECT_GT(default_uses.load(), 0);
}

// A handle taken before the replacement keeps answering from the replaced instance, which lives
// exactly as long as the last handle.
template <class Service, class Get, class Install, class Answer>
void HeldInstanceOutlivesItsReplacement(Get get, Install install, Answer answered_by_fresh) {
  auto fresh = std::make_shared<Service>();
  const std::weak_ptr<Service> watch = fresh;
  install(std::move(fresh));
  auto held = get();
  install(nullptr);
  EXPECT_FALSE(watch.expired());
  EXPECT_TRUE(answered_by_fresh(*held));
  EXPECT_FALSE(answered_by_fresh(*get()));
  held.reset();
  EXPECT_TRUE(watch.expired());
}

bool FromFixedClock(platform::IClock& clock) {
  return clock.Now() == std::chrono::system_clock::time_point{};
}

TEST(ProcessServices, ClockInUseSurvivesItsReplacement) {
  HeldInstanceOutlivesItsReplacement<FixedClock>(
      [] { return platform::Clock(); },
      [](std::shared_ptr<FixedClock> c) { platform::SetClock(std::move(c)); }, FromFixedClock);
  UseWhileReplacing([] { return FromFixedClock(*platform::Clock()); },
                    [](bool fresh) { platform::SetClock(fresh ? std::make_shared<FixedClock>() : nullptr); });
}

// The headless interface answers No, the installed one Yes.
TEST(ProcessServices, UserInterfaceInUseSurvivesItsReplacement) {
  HeldInstanceOutlivesItsReplacement<YesUi>(
      [] { return UserInterface(); }, [](std::shared_ptr<YesUi> ui) { SetUserInterface(std::move(ui)); },
      [](IUserInterface& ui) { return ui.AskYesNo("?"); });
  UseWhileReplacing([] { return UserInterface()->AskYesNo("?"); },
                    [](bool fresh) { SetUserInterface(fresh ? std::make_shared<YesUi>() : nullptr); });
}

}  // namespace
}  // namespace quorvel
