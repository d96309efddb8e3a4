// Time as the plug-in sees it. Everything that waits or compares with "now" goes through an
// IClock, so tests replace it and never sleep through real intervals.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace quorvel::platform {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  virtual std::chrono::steady_clock::time_point Monotonic() const = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // A pause that ends early once Stop is requested (the library is going away); false when it did
  // not run its full length. A clock that cannot wake early checks before and after.
  virtual bool SleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token Stop) {
    if (Stop.stop_requested()) return false;
    Sleep(duration);
    return !Stop.stop_requested();
  }
};

// The real clock.
class SystemClock final : public IClock {
 public:
  std::chrono::system_clock::time_point Now() const override;
  std::chrono::steady_clock::time_point Monotonic() const override;
  void Sleep(std::chrono::milliseconds duration) override;
  bool SleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token Stop) override;
};

// The clock in use; tests install their own with SetClock and restore it with SetClock(nullptr).
// The handle keeps the clock alive while it is held, whatever is installed meanwhile.
std::shared_ptr<IClock> Clock();
void SetClock(std::shared_ptr<IClock> clock);

}  // namespace quorvel::platform
