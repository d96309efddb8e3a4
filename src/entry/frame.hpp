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

// The body's part that every operation shares: with the client held, log in with Login and, when
// that succeeded, run Work and store its result. WithFailCode (the receipt) also records the failed
// login's code: the service's unified code when it gave one, else "10005" (the receipt never left, and
// the message says so). A failure raised on the way becomes FailMessage "TypeName: message", with the
// receipt's code "10005" before Work began and "10006" after.
template <class TResult>
void RunBody(TOperation<TResult>& Op, const TKassaAuthorization& Login, bool WithFailCode,
             const std::function<TResult(TQuorvel&)>& Work);

// Reloads the settings, runs Work (given the client, held for the whole run) on a background thread
// and waits; with LogIn, after a successful login, as the operation exports do. Store failures throw. Returns
// the work's result, or nothing with the reason in Failure (the failed login's message, the failure raised,
// or the given-up wait's message). For the command export's steps that have no export of their own.
// With RefuseWhenBusy, a step asked for while another operation runs or waits (a body not yet ended,
// another wait open) is refused at once with kOperationRunning; it never runs later.
template <class TResult>
std::optional<TResult> RunInBackground(bool LogIn, std::function<TResult(TQuorvel&)> Work,
                                       std::string& Failure, bool RefuseWhenBusy = false);

// The whole frame of an operation export; never throws and never returns null unless no memory is
// left. Request copies must be made by the caller before: Work runs after the export may have
// returned.
template <class TResult>
TResult* RunOperationExport(bool WithFailCode, std::function<TResult(TQuorvel&)> Work) noexcept;

}  // namespace quorvel::entry

#include "entry/frame_impl.hpp"
