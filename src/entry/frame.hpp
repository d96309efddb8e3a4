// The frame every operation export runs in: a default result, the settings reloaded, the work on one
// background thread of its own, the caller waiting until it is done or the operator gives up.
//
// Each operation shares a reference-counted record with its body. The body keeps the record when the
// export returns after a wait that was given up; whatever the body stores then is simply dropped, and
// its completion is its own, so it can never end a later operation's wait. One body at a time holds
// the client: a later operation queues behind a late one, inside its own wait. A step that must never
// run alongside or after another operation starts only while no body is running and no other wait is
// open, and its body never queues for the client: otherwise it is refused at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/quorvel.hpp"
#include "ui/wait.hpp"

namespace quorvel::entry {

inline constexpr std::string_view kDefaultFailure = "Ошибка соединения!";
inline constexpr std::string_view kWaitGivenUp =
    "Ожидание прервано. Операция могла завершиться в фоне - проверьте состояние в настройках плагина";
// The close button of an export's wait shows after this many seconds at least.
inline constexpr int32_t kExportWaitMinSeconds = 90;

// The record an export shares with its background body.
template <class TResult>
struct TOperation {
  std::shared_ptr<TCompletion> Done = std::make_shared<TCompletion>();
  std::mutex Mutex;  // guards what follows: the body writes, the export reads
  std::string FailMessage;
  std::string FailCode;
  std::optional<TResult> Result;
};

// Starts Body on a background thread of its own and sets Done once it has ended. None can outlive the
// code it runs: on Linux the library's unload waits for every body still running; on Windows each
// body's thread holds the DLL loaded until it ends, so the host's FreeLibrary never waits under the
// loader lock and the DLL goes when the last body does.
void StartBody(std::shared_ptr<TCompletion> Done, std::function<void()> Body);
// No body is running: none queued for the client, holding it, or started and not yet ended.
bool BodiesIdle();
// At unload: waits for every body still running (on Windows none can be: see StartBody).
void JoinBodies();

// What sets one operation apart from another; everything else about starting, waiting and collecting
// is the same for all of them, and decided in RunOperation alone.
struct TRunChoices {
  // Log in with the settings before the work (the operation exports), or run the work as it is.
  enum class TLogIn { kFirst, kNever };
  // A failure carries the receipt's code: "10005" when nothing can have left, else "10006".
  enum class TCodes { kNone, kReceipt };
  // Behind a body still running, in this operation's own wait; or refused at once with
  // kOperationRunning while another operation runs or waits, never to run later.
  enum class TWhenBusy { kQueue, kRefuse };
  // The wait's close button shows only after the export's minimum, or as the wait was set before.
  enum class TCloseButton { kAfterExportMinimum, kAsSet };

  TLogIn LogIn = TLogIn::kFirst;
  TCodes Codes = TCodes::kNone;
  TWhenBusy WhenBusy = TWhenBusy::kQueue;
  TCloseButton CloseButton = TCloseButton::kAfterExportMinimum;
};

// The operation exports but the receipt's, the receipt's, and the connection check, whose work is the
// login itself.
inline constexpr TRunChoices kExportRun{};
inline constexpr TRunChoices kReceiptRun{.Codes = TRunChoices::TCodes::kReceipt};
inline constexpr TRunChoices kConnectionCheckRun{.LogIn = TRunChoices::TLogIn::kNever};

// What an operation ended with: its work's result, or why there is none.
template <class TResult>
struct TRunOutcome {
  std::optional<TResult> Result;
  // Without a result: the failure the body stored ("TypeName: message", the failed login's message,
  // kOperationRunning), else kWaitGivenUp when the wait was given up, else kDefaultFailure.
  std::string Failure;
  // Without a result, with TCodes::kReceipt: the code the body stored, else "10006" (a body still
  // running may yet register the receipt).
  std::string Code;
};

// The work of an operation, given the client (held for the whole run) and the settings it started with.
template <class TResult>
using TWork = std::function<TResult(TQuorvel&, const TKassaAuthorization&)>;

// Runs Work on a background thread of its own with the settings as they are now, as Choices say, and
// waits until it is done or the operator gives up. A thread that cannot start, or a wait that fails,
// throws; Started, when given, says whether the body had started by then (a receipt's code depends on
// it).
template <class TResult>
TRunOutcome<TResult> RunOperation(const TRunChoices& Choices, TWork<TResult> Work, bool* Started = nullptr);

// Reloads the settings and runs Work as Choices say (their close button is left as set): for the
// command export's steps that have no export of their own. Returns the work's result, or nothing with
// the reason in Failure.
template <class TResult>
std::optional<TResult> RunInBackground(TRunChoices::TLogIn LogIn, TRunChoices::TWhenBusy WhenBusy,
                                       std::function<TResult(TQuorvel&)> Work, std::string& Failure);

// The whole frame of an operation export: the default result, the first run answered at once, the
// outcome of RunOperation as the result. Never throws and never returns null unless no memory is
// left. Request copies must be made by the caller before: Work runs after the export may have
// returned.
template <class TResult>
TResult* RunOperationExport(const TRunChoices& Choices, std::function<TResult(TQuorvel&)> Work) noexcept;

}  // namespace quorvel::entry

#include "entry/frame_impl.hpp"
