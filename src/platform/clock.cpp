#include "platform/clock.hpp"

#include <atomic>
#include <thread>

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

namespace {

std::shared_ptr<IClock> DefaultClock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

// Made on first use and never destroyed: the library's own start-up and unload use the clock, and
// the order in which the statics of different files come and go is not ours to choose.
std::atomic<std::shared_ptr<IClock>>& Current() {
  static auto* current = new std::atomic<std::shared_ptr<IClock>>(DefaultClock());
  return *current;
}

}  // namespace

IClock& Clock() {
  return *Current().load();
}

void SetClock(std::shared_ptr<IClock> clock) {
  Current().store(clock ? std::move(clock) : DefaultClock());
}

}  // namespace quorvel::platform
