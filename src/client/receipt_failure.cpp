#include "client/receipt_failure.hpp"

#include "model/error_codes.hpp"

namespace quorvel {
namespace {

std::string FailureCode(const TReceiptFailureFacts& Facts, bool& ShiftTooLong,
                        const std::function<bool()>& ShiftExpired) {
  ShiftTooLong = false;
  if (Facts.TokenBad) return std::string(kCodeTokenBad);
  // Refused before sending: no request went out, so there is no shift to ask the service about.
  if (!Facts.NotSent.empty()) return Facts.NotSent;
  std::string code = Facts.MatchedCode;
  if (code.empty()) code = Facts.TransportError;
  // Once the service has accepted the receipt, a request that failed afterwards leaves its fate open.
  if (code == kCodeNotDelivered && Facts.HasOperationId) return std::string(kCodeMaybeProcessed);
  // The service took the receipt and neither said that it failed nor gave a code of its own: whatever
  // ended the polls (a status request answered 404 or 429, the polls spent, the unload), it may register
  // it yet, so it must be verified, not changed or sent under a new id.
  if (code.empty() && Facts.HasOperationId && !Facts.Rejected) return std::string(kCodeMaybeProcessed);
  // The service took the request but said nothing we can poll: the receipt may well be registered.
  if (code.empty() && Facts.SubmitAnswered && !Facts.HasOperationId) return std::string(kCodeMaybeProcessed);
  if (!code.empty()) return code;
  // The service answered and no row matched: only then can the shift explain the refusal.
  if (ShiftExpired && ShiftExpired()) {
    ShiftTooLong = true;
    return std::string(kCodeShiftTooLong);
  }
  return {};
}

}  // namespace

TReceiptFailure ClassifyReceiptFailure(const TReceiptFailureFacts& Facts,
                                       const std::function<bool()>& ShiftExpired) {
  TReceiptFailure failure;
  bool shift_too_long = false;
  failure.Code = FailureCode(Facts, shift_too_long, ShiftExpired);
  failure.Message = Facts.Lines;
  if (shift_too_long) failure.Message = std::string(kShiftNeedsClosing) + "\r\n" + failure.Message;
  if (failure.Code == kCodeNotDelivered) failure.Message = WithReceiptNotSent(failure.Message);
  if (!Facts.JournalProblem.empty())
    failure.Message += "\r\n" + std::string(kJournalOffLine) + Facts.JournalProblem;
  return failure;
}

}  // namespace quorvel
