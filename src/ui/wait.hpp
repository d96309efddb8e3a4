// The wait of an operation: the caller's thread stays in it, keeping the host alive, until the
// operation's background work is done or the operator gives up (the wait window's close button;
// in quorvel-host, Ctrl+C).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Completion of one operation, shared by the export that waits and the body that works. Each
// operation has its own, so a body that ends late can never end the wait of a later operation.
class TCompletion {
 public:
  // The body is done (called once, at its very end).
  void Set();
  bool IsSet() const;
  // Blocks until Set() or Wake(); true when the work is done.
  bool WaitUntilSetOrWoken();
  // Ends a WaitUntilSetOrWoken without marking the work done.
  void Wake();
  // Called on the setting or waking thread after every Set() and Wake(), for a wait that runs an event
  // loop instead of blocking; it must only post, never block. Once SetListener(nullptr) has returned,
  // the previous listener is neither running nor called again, so what it refers to may go.
  void SetListener(std::function<void()> Listener);

 private:
  void Changed(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool woken_ = false;
  std::function<void()> listener_;
};

// The seconds after which the wait window offers its close button: the Timeout setting read as
// whole milliseconds (0 when it is not a number) in whole seconds; below 1 it becomes 30, and never
// less than MinSeconds (the exports ask for 90).
int32_t CloseButtonAfterSeconds(std::string_view Timeout, int32_t MinSeconds);

// What the wait window shows at each tick of its one-second timer: the caption, cycling through no,
// one, two and three dots, and from the tick the close button is due the button and the bare caption.
class TWaitTicker {
 public:
  explicit TWaitTicker(int32_t CloseAfterSeconds) : close_after_(CloseAfterSeconds) {}
  struct TTick {
    std::string Caption;
    bool CloseButton = false;
  };
  TTick Tick();

 private:
  int32_t close_after_;
  int32_t ticks_ = 0;
  std::string dots_;
};

inline constexpr std::string_view kWaitCaption = "ПОЖАЛУЙСТА ПОДОЖДИТЕ";
// The answer of a step refused because another operation runs or waits.
inline constexpr std::string_view kOperationRunning =
    "Выполняется другая операция. Повторите, когда она завершится";

// Waits for Done. True: the work finished. False: the operator gave up, or another wait was already
// running (then nothing is waited for and the wait state is left as it was). Sets WaitCancelled
// false at the start and, however it ends, WaitMinSeconds back to 0.
bool WaitForOperation(const std::shared_ptr<TCompletion>& Done);

// For work that must neither queue nor be answered before it ends: the wait is taken only when no
// other wait runs and Idle, asked while no other wait can be taken, agrees; then Start (which starts
// the work) runs and the wait follows as in WaitForOperation. Nothing, with Start never called, when
// the wait was not taken.
std::optional<bool> WaitForOperationAlone(const std::shared_ptr<TCompletion>& Done,
                                          const std::function<bool()>& Idle,
                                          const std::function<void()>& Start);

// The close button: ends the running wait as given up (WaitCancelled). The work goes on. False when
// no wait is running. Safe from any thread.
bool InterruptWait();

// The running wait was given up (WaitCancelled): a wait that shows a window stops showing it.
bool WaitGivenUp();

}  // namespace quorvel
