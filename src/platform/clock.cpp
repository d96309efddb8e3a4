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
// Kept alive by the atomic shared pointer; Clock() hands out a reference to an installed clock,
// which tests keep alive for as long as they use it.
std::atomic<std::shared_ptr<IClock>> g_clock{DefaultClock()};
}  // namespace

IClock& Clock() {
  return *g_clock.load();
}

void SetClock(std::shared_ptr<IClock> clock) {
  g_clock.store(clock ? std::move(clock) : DefaultClock());
}

}  // namespace quorvel::platform
