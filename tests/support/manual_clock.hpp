// A clock a test moves by hand, whose pauses take no time: shared by every test that runs the client,
// the frame or the journal against a clock of its own.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"

namespace quorvel::testing {

using std::chrono::system_clock;

// Now() is what the test sets; Sleep records the pause, moves the time on and returns at once.
class ManualClock final : public platform::IClock {
 public:
  explicit ManualClock(system_clock::time_point now) : now_(now) {}

  system_clock::time_point Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::steady_clock::time_point Monotonic() const override {
    return std::chrono::steady_clock::time_point(Now().time_since_epoch());
  }
  void Sleep(std::chrono::milliseconds duration) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
      now_ += duration;
      hook = on_sleep_;
    }
    if (hook) hook();
  }

  void Set(system_clock::time_point now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }
  void Advance(system_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  std::vector<std::chrono::milliseconds> Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  void ClearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
  }
  // Runs after every pause: a test changes the service between two polls here.
  void OnSleep(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  system_clock::time_point now_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void()> on_sleep_;
};

}  // namespace quorvel::testing
