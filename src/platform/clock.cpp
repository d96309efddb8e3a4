/*
 * Real time from the standard clocks, plus the clock in use. Clock and SetClock must name the same
 * TOverridable pair, or one would not see what the other installed.
 */
#include "platform/clock.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "model/overridable.hpp"

namespace quorvel::platform {

std::chrono::system_clock::time_point SystemClock::Now() const {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemClock::Monotonic() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool SystemClock::SleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token Stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is always false, so a spurious wake-up returns to waiting: only the full
  // duration or a stop request ends it.
  wake.wait_for(lock, Stop, duration, [] { return false; });
  return !Stop.stop_requested();
}

std::shared_ptr<IClock> Clock() {
  return TOverridable<IClock, SystemClock>::Get();
}

void SetClock(std::shared_ptr<IClock> clock) {
  TOverridable<IClock, SystemClock>::Set(std::move(clock));
}

}  // namespace quorvel::platform
