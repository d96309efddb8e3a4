// How a receipt that did not end "Ok" is told to the host: its unified code and its lines, decided
// from what the receipt's steps learned. Nothing here talks to the service; the one question that
// may need a request (whether the shift is too old) is asked through the function given, and only
// when the answer decides the code.
#pragma once

#include <functional>
#include <string>

namespace quorvel {

struct TReceiptFailureFacts {
  bool TokenBad = false;        // the service refused the token somewhere in the operation
  std::string Lines;            // the error list's lines, as the result's message starts
  std::string NotSent;          // the code of a receipt refused before anything was sent, else ""
  std::string MatchedCode;      // the unified table's match of the service's codes and the lines
  std::string TransportError;   // the transport's code of the last exchange ("10005", "10006" or "")
  bool SubmitAnswered = false;  // the service answered the submit (or the receipt was found on it)
  bool HasOperationId = false;  // the service holds the receipt under a known operation id
  bool Rejected = false;        // a status answer said the receipt failed (status 3)
  bool Unloading = false;       // the polling was stopped because the library unloads
  bool Exhausted = false;       // every status poll was spent without a final answer
  std::string JournalProblem;   // why the journal could not keep this receipt, else ""
};

struct TReceiptFailure {
  std::string Code;
  std::string Message;
};

// The text added when the journal could not keep the receipt.
inline constexpr std::string_view kJournalOffLine =
    "Журнал чеков недоступен, защита от повторной отправки этого чека отключена: ";

TReceiptFailure ClassifyReceiptFailure(const TReceiptFailureFacts& Facts,
                                       const std::function<bool()>& ShiftExpired);

}  // namespace quorvel
