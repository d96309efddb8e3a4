// Templates of frame.hpp.
#pragma once

#include "model/error_codes.hpp"
#include "model/errors.hpp"
#include "model/state.hpp"
#include "settings/settings_store.hpp"
#include "transport/dm.hpp"

namespace quorvel::entry {

namespace detail {

// Stores a failure raised in a body; a failure to describe it must not escape the thread either.
template <class TResult>
void StoreFailure(TOperation<TResult>& Op) noexcept {
  try {
    std::string text = DescribeCurrentException();
    std::lock_guard lock(Op.Mutex);
    Op.FailMessage = std::move(text);
  } catch (...) {
  }
}

// The code of a receipt whose body failed: before its work began nothing was sent; once it had begun,
// the receipt may have reached the service.
template <class TResult>
void StoreFailCode(TOperation<TResult>& Op, bool Working) noexcept {
  try {
    std::lock_guard lock(Op.Mutex);
    Op.FailCode = Working ? kCodeMaybeProcessed : kCodeNotDelivered;
    if (!Working) Op.FailMessage = WithReceiptNotSent(Op.FailMessage);
  } catch (...) {
  }
}

// A result that carries a code (a receipt, its copy, a report) when its request certainly never left.
template <class TResult>
void MarkNotSent(TResult& Result, bool Receipt) {
  Result.ErrorCode = kCodeNotDelivered;
  Result.ErrorMessage =
      Receipt ? WithReceiptNotSent(Result.ErrorMessage) : WithRequestNotSent(Result.ErrorMessage);
}

// With the client held, logs in with Login and, when that succeeded, runs Work and stores its result.
// With the receipt's codes, a failed login records the service's unified code when it gave one, else
// "10005" (the receipt never left, and the message says so). A failure raised on the way becomes
// FailMessage "TypeName: message", with the receipt's code "10005" before Work began and "10006" after.
template <class TResult>
void LogInAndWork(TOperation<TResult>& Op, TQuorvel& Client, const TKassaAuthorization& Login, bool Codes,
                  const TWork<TResult>& Work) {
  bool working = false;
  try {
    const TKassaAuthorizationResult login = Client.IntLoginData(Login);
    if (login.Status != "Ok") {
      std::string message = login.ErrorMessage;
      std::string code;
      if (Codes) {
        // The receipt never left: what the login met in transit, or a login that failed before asking
        // the service at all, means only that it can be sent again.
        code = Client.Errors().Transport.empty() ? Client.UnifiedErrorCode() : std::string(kCodeNotDelivered);
        if (code.empty()) code = kCodeNotDelivered;
        if (code == kCodeNotDelivered) message = WithReceiptNotSent(message);
      }
      std::lock_guard lock(Op.Mutex);
      Op.FailMessage = std::move(message);
      Op.FailCode = std::move(code);
      return;
    }
    working = true;
    TResult result = Work(Client, Login);
    std::lock_guard lock(Op.Mutex);
    Op.Result = std::move(result);
  } catch (...) {
    StoreFailure(Op);
    if (Codes) StoreFailCode(Op, working);
  }
}

// The body of every operation: the client taken (only if it is free now, for a step that must not
// queue: an operation started after the step took the wait may have got to it first, and the step
// must not run after it), then the work, after a login when the choices ask for one.
template <class TResult>
void RunBody(TOperation<TResult>& Op, const TRunChoices& Choices, const TKassaAuthorization& Login,
             const TWork<TResult>& Work) noexcept {
  const bool codes = Choices.Codes == TRunChoices::TCodes::kReceipt;
  try {
    const std::shared_ptr<TQuorvel> client = KassaClient();
    const auto hold =
        Choices.WhenBusy == TRunChoices::TWhenBusy::kRefuse ? client->TryAcquire() : client->Acquire();
    if (!hold.owns_lock()) {
      std::lock_guard lock(Op.Mutex);
      Op.FailMessage = kOperationRunning;
    } else if (Choices.LogIn == TRunChoices::TLogIn::kFirst) {
      LogInAndWork(Op, *client, Login, codes, Work);
    } else {
      TResult result = Work(*client, Login);
      std::lock_guard lock(Op.Mutex);
      Op.Result = std::move(result);
    }
  } catch (...) {
    StoreFailure(Op);
    if (codes) StoreFailCode(Op, false);
  }
}

}  // namespace detail

template <class TResult>
TRunOutcome<TResult> RunOperation(const TRunChoices& Choices, TWork<TResult> Work, bool* Started) {
  auto op = std::make_shared<TOperation<TResult>>();
  const TKassaAuthorization login = LoginData.Get();
  auto body = [op, Choices, login, work = std::move(Work)] { detail::RunBody(*op, Choices, login, work); };
  TRunOutcome<TResult> outcome;
  bool finished = false;
  if (Choices.WhenBusy == TRunChoices::TWhenBusy::kRefuse) {
    const std::optional<bool> waited = WaitForOperationAlone(op->Done, BodiesIdle, [&] {
      StartBody(op->Done, std::move(body));
      if (Started != nullptr) *Started = true;
    });
    if (!waited) {
      outcome.Failure = kOperationRunning;
      return outcome;
    }
    finished = *waited;
  } else {
    StartBody(op->Done, std::move(body));
    if (Started != nullptr) *Started = true;
    if (Choices.CloseButton == TRunChoices::TCloseButton::kAfterExportMinimum)
      WaitMinSeconds = kExportWaitMinSeconds;
    finished = WaitForOperation(op->Done);
  }
  std::lock_guard lock(op->Mutex);
  // A result the body stored before we looked is the answer, even after a given-up wait.
  if (op->Result) {
    outcome.Result = std::move(op->Result);
    return outcome;
  }
  outcome.Failure = !op->FailMessage.empty() ? op->FailMessage
                    : finished               ? std::string(kDefaultFailure)
                                             : std::string(kWaitGivenUp);
  if (Choices.Codes == TRunChoices::TCodes::kReceipt)
    outcome.Code = !op->FailCode.empty() ? op->FailCode : std::string(kCodeMaybeProcessed);
  return outcome;
}

template <class TResult>
std::optional<TResult> RunInBackground(TRunChoices::TLogIn LogIn, TRunChoices::TWhenBusy WhenBusy,
                                       std::function<TResult(TQuorvel&)> Work, std::string& Failure) {
  LoadSettings();  // a first run has nothing stored: the step itself says what it misses
  TRunChoices choices;
  choices.LogIn = LogIn;
  choices.WhenBusy = WhenBusy;
  choices.CloseButton = TRunChoices::TCloseButton::kAsSet;
  TRunOutcome<TResult> outcome = RunOperation<TResult>(
      choices,
      [work = std::move(Work)](TQuorvel& client, const TKassaAuthorization&) { return work(client); });
  if (!outcome.Result) Failure = std::move(outcome.Failure);
  return std::move(outcome.Result);
}

template <class TResult>
TResult* RunOperationExport(const TRunChoices& Choices, std::function<TResult(TQuorvel&)> Work) noexcept {
  const bool codes = Choices.Codes == TRunChoices::TCodes::kReceipt;
  std::unique_ptr<TResult> result;
  bool started = false;
  try {
    result = std::make_unique<TResult>();
    result->Status = "Error";
    result->ErrorMessage = kDefaultFailure;
    if (LoadSettings()) {  // first run: nothing to connect with
      if constexpr (requires { result->ErrorCode; }) detail::MarkNotSent(*result, codes);
      return result.release();
    }
    TRunOutcome<TResult> outcome = RunOperation<TResult>(
        Choices,
        [work = std::move(Work)](TQuorvel& client, const TKassaAuthorization&) { return work(client); },
        &started);
    if (outcome.Result) return new TResult(std::move(*outcome.Result));
    result->ErrorMessage = std::move(outcome.Failure);
    if constexpr (requires { result->ErrorCode; }) {
      if (codes) result->ErrorCode = std::move(outcome.Code);
    }
    return result.release();
  } catch (...) {
    // A failure of the export's own steps (the store, starting the thread): the default result,
    // telling what failed.
    try {
      if (result == nullptr) result = std::make_unique<TResult>();
      result->Status = "Error";
      result->ErrorMessage = DescribeCurrentException();
      if constexpr (requires { result->ErrorCode; }) {
        if (codes && started) {
          result->ErrorCode = kCodeMaybeProcessed;
        } else if (!started) {
          detail::MarkNotSent(*result, codes);
        }
      }
      return result.release();
    } catch (...) {
      return result.release();
    }
  }
}

}  // namespace quorvel::entry
