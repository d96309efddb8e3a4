#include "platform/clock.hpp"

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

std::shared_ptr<IClock> Clock() {
  return TOverridable<IClock, SystemClock>::Get();
}

void SetClock(std::shared_ptr<IClock> clock) {
  TOverridable<IClock, SystemClock>::Set(std::move(clock));
}

}  // namespace quorvel::platform
