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

inline void ClearTransportError(TDM& Dm) {
  TDM::TErrorState state = Dm.SaveErrorState();
  state.Transport.clear();
  Dm.RestoreErrorState(std::move(state));
}

}  // namespace detail

template <class TResult>
void RunBody(TOperation<TResult>& Op, const TKassaAuthorization& Login, bool WithFailCode,
             const std::function<TResult(TQuorvel&)>& Work) {
  bool working = false;
  try {
    const std::shared_ptr<TQuorvel> client = KassaClient();
    const auto hold = client->Acquire();
    if (WithFailCode) detail::ClearTransportError(client->Transport());
    const TKassaAuthorizationResult login = client->IntLoginData(Login);
    if (login.Status != "Ok") {
      std::string message = login.ErrorMessage;
      std::string code;
      if (WithFailCode) {
        // The receipt never left: what the login met in transit, or a login that failed before asking
        // the service at all, means only that it can be sent again.
        code = client->Transport().TransportError().empty() ? client->UnifiedErrorCode()
                                                            : std::string(kCodeNotDelivered);
        if (code.empty()) code = kCodeNotDelivered;
        if (code == kCodeNotDelivered) message = WithReceiptNotSent(message);
      }
      std::lock_guard lock(Op.Mutex);
      Op.FailMessage = std::move(message);
      Op.FailCode = std::move(code);
    } else {
      working = true;
      TResult result = Work(*client);
      std::lock_guard lock(Op.Mutex);
      Op.Result = std::move(result);
    }
  } catch (...) {
    detail::StoreFailure(Op);
    if (WithFailCode) detail::StoreFailCode(Op, working);
  }
}

template <class TResult>
std::optional<TResult> RunInBackground(bool LogIn, std::function<TResult(TQuorvel&)> Work,
                                       std::string& Failure, bool RefuseWhenBusy) {
  LoadSettings();  // a first run has nothing stored: the step itself says what it misses
  auto op = std::make_shared<TOperation<TResult>>();
  const TKassaAuthorization login = LoginData.Get();
  auto body = [op, login, LogIn, RefuseWhenBusy, work = std::move(Work)] {
    try {
      const std::shared_ptr<TQuorvel> client = KassaClient();
      // A refusing step takes the client only if it is free now: an export that started after the
      // step took the wait may have got to it first, and the step must not run after it.
      const auto hold = RefuseWhenBusy ? client->TryAcquire() : client->Acquire();
      if (!hold.owns_lock()) {
        std::lock_guard lock(op->Mutex);
        op->FailMessage = kOperationRunning;
      } else if (LogIn) {
        RunBody(*op, login, false, work);  // takes the client again: its lock is recursive
      } else {
        TResult result = work(*client);
        std::lock_guard lock(op->Mutex);
        op->Result = std::move(result);
      }
    } catch (...) {
      detail::StoreFailure(*op);
    }
  };
  bool finished = false;
  if (RefuseWhenBusy) {
    const std::optional<bool> waited =
        WaitForOperationAlone(op->Done, BodiesIdle, [&] { StartBody(op->Done, std::move(body)); });
    if (!waited) {
      Failure = kOperationRunning;
      return std::nullopt;
    }
    finished = *waited;
  } else {
    StartBody(op->Done, std::move(body));
    finished = WaitForOperation(op->Done);
  }
  std::lock_guard lock(op->Mutex);
  if (op->Result) return std::move(op->Result);
  Failure = !op->FailMessage.empty() ? op->FailMessage
            : finished               ? std::string(kDefaultFailure)
                                     : std::string(kWaitGivenUp);
  return std::nullopt;
}

template <class TResult>
TResult* RunOperationExport(bool WithFailCode, std::function<TResult(TQuorvel&)> Work) noexcept {
  std::unique_ptr<TResult> result;
  bool started = false;
  try {
    result = std::make_unique<TResult>();
    result->Status = "Error";
    result->ErrorMessage = kDefaultFailure;
    if (LoadSettings()) {  // first run: nothing to connect with
      if constexpr (requires { result->ErrorCode; }) detail::MarkNotSent(*result, WithFailCode);
      return result.release();
    }

    auto op = std::make_shared<TOperation<TResult>>();
    const TKassaAuthorization login = LoginData.Get();
    StartBody(op->Done,
              [op, login, WithFailCode, work = std::move(Work)] { RunBody(*op, login, WithFailCode, work); });
    started = true;
    WaitMinSeconds = kExportWaitMinSeconds;
    const bool finished = WaitForOperation(op->Done);

    std::lock_guard lock(op->Mutex);
    if (!finished && op->FailMessage.empty()) op->FailMessage = kWaitGivenUp;
    // A result the body stored before we looked is the answer, even after a given-up wait.
    if (op->Result) return new TResult(std::move(*op->Result));
    if (!op->FailMessage.empty()) result->ErrorMessage = op->FailMessage;
    if constexpr (requires { result->ErrorCode; }) {
      // A body that ended has left its code; one still running may yet register the receipt.
      if (WithFailCode)
        result->ErrorCode = !op->FailCode.empty() ? op->FailCode : std::string(kCodeMaybeProcessed);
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
        if (WithFailCode && started) {
          result->ErrorCode = kCodeMaybeProcessed;
        } else if (!started) {
          detail::MarkNotSent(*result, WithFailCode);
        }
      }
      return result.release();
    } catch (...) {
      return result.release();
    }
  }
}

}  // namespace quorvel::entry
