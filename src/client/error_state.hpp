// What an operation has met so far, as a value: the steps of an operation hand it back with their
// outcome, and the operation decides what of it the operator is told.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transport/dm.hpp"

namespace quorvel {

struct TErrorState {
  // The lines the operator reads.
  std::vector<std::string> Lines;
  // The service's error codes, each followed by ",".
  std::string Codes;
  // The transport code of the exchange that failed (kTransportNotSent, kTransportMaybeProcessed), or "".
  std::string Transport;
  // The service refused the token the request carried.
  bool TokenRefused = false;

  void Add(std::string Line) { Lines.push_back(std::move(Line)); }
  void AddCode(std::string_view Code) { Codes.append(Code).append(","); }
  void Clear() { *this = TErrorState(); }
  // What an exchange leaves of itself: its failure line and transport code, nothing when answered.
  static TErrorState Of(const TExchange& Exchange) {
    TErrorState state;
    if (!Exchange.Answered) state.Lines.push_back(Exchange.ErrorLine);
    state.Transport = Exchange.TransportCode;
    return state;
  }
};

// The error list as the operator sees it: every line followed by CR LF.
std::string JoinErrorLines(const std::vector<std::string>& Lines);

// How the service's answers become error lines and codes (service_errors.cpp), pure functions of the
// answer and the state they add to.
//
// Classifies one error and adds its lines (and marks a rejected token).
void AddServiceError(std::string_view Code, std::string_view Message, TErrorState& Errors);
// True when the answer carries an error; its lines and codes are then added to Errors.
bool ParseServiceError(const TJson* Value, TErrorState& Errors);
// Whether an exchange that was answered is a success; what makes it a failure goes into Errors.
bool CheckServiceAnswer(const TExchange& Exchange, TErrorState& Errors);
// The unified code of a failure: "10003" for a rejected token, else the table's match of the codes
// and the lines; "" when nothing matched.
std::string UnifiedErrorCode(const TErrorState& Errors);

}  // namespace quorvel
