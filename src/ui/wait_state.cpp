// The wait state of the process: the one wait that runs, given up or not. Kept apart from the
// completion and the ticker, which the windows module compiles too: the module reaches this state
// through the library's table.
#include "model/state.hpp"
#include "ui/ui.hpp"
#include "ui/wait.hpp"

namespace quorvel {

namespace {

// The running wait, if any: only one at a time, as there is only one wait window.
std::mutex g_wait_mutex;
std::shared_ptr<TCompletion> g_running;

// Takes the wait for Done when none runs and Idle, if given, agrees.
bool TakeWait(const std::shared_ptr<TCompletion>& Done, const std::function<bool()>& Idle) {
  std::lock_guard lock(g_wait_mutex);
  if (g_running != nullptr || (Idle && !Idle())) return false;
  g_running = Done;
  WaitCancelled = false;
  return true;
}

// The wait once taken; it is let go however this ends, a failure of Start included.
bool WaitTaken(const std::shared_ptr<TCompletion>& Done, const std::function<void()>& Start) {
  struct TEnd {
    ~TEnd() {
      std::lock_guard lock(g_wait_mutex);
      g_running.reset();
      WaitMinSeconds = 0;
    }
  } end;
  if (Start) Start();
  const int32_t close_after = CloseButtonAfterSeconds(LoginData.Get().Timeout, WaitMinSeconds);
  const std::shared_ptr<IUserInterface> ui = UserInterface();
  while (!Done->IsSet() && !WaitCancelled) ui->RunWait(*Done, close_after);
  return !WaitCancelled;
}

}  // namespace

bool WaitForOperation(const std::shared_ptr<TCompletion>& Done) {
  if (!TakeWait(Done, nullptr)) return false;
  return WaitTaken(Done, nullptr);
}

std::optional<bool> WaitForOperationAlone(const std::shared_ptr<TCompletion>& Done,
                                          const std::function<bool()>& Idle,
                                          const std::function<void()>& Start) {
  if (!TakeWait(Done, Idle)) return std::nullopt;
  return WaitTaken(Done, Start);
}

bool InterruptWait() {
  std::lock_guard lock(g_wait_mutex);
  if (g_running == nullptr) return false;
  WaitCancelled = true;
  g_running->Wake();
  return true;
}

bool WaitGivenUp() {
  return WaitCancelled;
}

}  // namespace quorvel
