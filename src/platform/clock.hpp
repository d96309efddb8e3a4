// Time as the plug-in sees it. Everything that waits or compares with "now" goes through an
// IClock, so tests replace it and never sleep through real intervals.
#pragma once

#include <chrono>
#include <memory>

namespace quorvel::platform {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  virtual std::chrono::steady_clock::time_point Monotonic() const = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The real clock.
class SystemClock final : public IClock {
 public:
  std::chrono::system_clock::time_point Now() const override;
  std::chrono::steady_clock::time_point Monotonic() const override;
  void Sleep(std::chrono::milliseconds duration) override;
};

// The clock in use; tests install their own with SetClock and restore it with SetClock(nullptr).
// The handle keeps the clock alive while it is held, whatever is installed meanwhile.
std::shared_ptr<IClock> Clock();
void SetClock(std::shared_ptr<IClock> clock);

}  // namespace quorvel::platform
