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
// over and over; the replaced instance has no other owner.
template <class Use, class Install>
void UseWhileReplacing(Use use, Install install) {
  std::atomic<bool> done{false};
  std::thread user([&] {
    while (!done.load()) use();
  });
  for (int i = 0; i < 100000; ++i) install(i % 2 == 0);
  install(false);
  done = true;
  user.join();
}

TEST(ProcessServices, ClockInUseSurvivesItsReplacement) {
  UseWhileReplacing([] { (void)platform::Clock()->Now(); },
                    [](bool fresh) { platform::SetClock(fresh ? std::make_shared<FixedClock>() : nullptr); });
}

TEST(ProcessServices, UserInterfaceInUseSurvivesItsReplacement) {
  UseWhileReplacing([] { (void)UserInterface()->AskYesNo("?"); },
                    [](bool fresh) { SetUserInterface(fresh ? std::make_shared<YesUi>() : nullptr); });
}

}  // namespace
}  // namespace quorvel
