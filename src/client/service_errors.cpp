// How the service's error answers become error-list lines, error codes and unified codes.
#include <array>

#include "client/service_session.hpp"
#include "model/error_codes.hpp"
#include "model/text.hpp"
#include "platform/codepage.hpp"

namespace quorvel {
namespace {

// The phrases must be stored in lower case, because the callers lower only the text they pass in.
// The search is for a substring, so a phrase counts anywhere inside a longer message, and an empty
// text matches nothing.
template <size_t N>
bool ContainsAny(std::string_view lowered, const std::array<std::string_view, N>& phrases) {
  for (std::string_view phrase : phrases) {
    if (lowered.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool IsAuthFailure(std::string_view Text) {
  // The client's own line kTokenNeedsUpdate also matches, since its lowered form contains "token
  // needs".
  static constexpr std::array<std::string_view, 4> kPhrases{"authentication failed", "token_invalid",
                                                            "token_expired", "token needs"};
  return ContainsAny(AsciiLower(Text), kPhrases);
}

bool IsShiftTooLong(std::string_view Text) {
  // The service words this in Russian too, so Cyrillic letters are lower-cased as well.
  static constexpr std::array<std::string_view, 3> kPhrases{
      "shift_duration_exceeds", "shift_is_closing_automatically", "длительность смены не должна превышать"};
  return ContainsAny(platform::UnicodeLower(Text), kPhrases);
}

bool IsNoActiveShift(std::string_view Text) {
  static constexpr std::array<std::string_view, 3> kPhrases{"active_shift_not_found",
                                                            "shift_is_already_closed", "shifts_non_existent"};
  return ContainsAny(AsciiLower(Text), kPhrases);
}

void AddServiceError(std::string_view Code, std::string_view Message, TErrorState& Errors) {
  // This sets a mark beside the choice of lines below, so a refused token still gets its message
  // into the list.
  if (IsAuthFailure(Code) || IsAuthFailure(Message)) Errors.TokenRefused = true;
  // This test comes first and so wins when a text matches both shift groups. The service's own
  // words follow as a second line unless they are empty or the same as the first.
  if (IsShiftTooLong(Code) || IsShiftTooLong(Message)) {
    Errors.Add(std::string(kShiftNeedsClosing));
    if (!Message.empty() && Message != kShiftNeedsClosing) Errors.Add(std::string(Message));
  } else if (IsNoActiveShift(Code) || IsNoActiveShift(Message)) {
    Errors.Add(std::string(kNoActiveShift));
  } else {
    Errors.Add(std::string(Message));  // even when empty: the operation must report a failure
  }
}

// True means a failure was recognised and recorded; false means nothing was added. The shapes are
// tried in order: "detail", a top-level "code", then "data.status".
bool ParseServiceError(const TJson* Value, TErrorState& Errors) {
  if (Value == nullptr || !Value->is_object()) return false;
  // The member's presence alone makes this a failure, even when its text is empty.
  if (Value->contains("detail")) {
    AddServiceError("", GetJsonValue(*Value, "detail", true), Errors);
    return true;
  }
  const std::string code = GetJsonValue(*Value, "code", true);
  if (!code.empty() && !EqualsIgnoringAsciiCase(code, "ok")) {
    std::string message = GetJsonValue(*Value, "message", true);
    // A blank message would give the operator an empty line, so the code is shown in its place.
    if (Trim(message).empty()) message = "Kaspi: " + code;
    Errors.AddCode(code);
    AddServiceError(code, message, Errors);
    return true;
  }
  if (GetJsonValue(*Value, "data.status", false) != "3") return false;
  const std::string ecode = GetJsonValue(*Value, "data.error.code", true);
  if (!ecode.empty()) Errors.AddCode(ecode);
  std::string message = GetJsonValue(*Value, "data.error.message", true);
  if (message.empty()) message = GetJsonValue(*Value, "data.message", true);
  if (message.empty()) message = GetJsonValue(*Value, "message", true);
  if (!ecode.empty()) {
    AddServiceError(ecode, message, Errors);
  } else {
    // Without an error code, the exception text serves only for phrase matching and does not enter
    // Errors.Codes.
    AddServiceError(GetJsonValue(*Value, "data.error.details.exception", true), message, Errors);
  }
  return true;
}

bool CheckServiceAnswer(const TExchange& Exchange, TErrorState& Errors) {
  const long status = Exchange.Response.StatusCode;
  const std::shared_ptr<const TJson> json = Exchange.Json();
  const TJson* value = json->is_null() ? nullptr : json.get();
  const THttpStatusMeaning meaning = HttpStatusMeaning(status);
  // An accepted HTTP status does not settle it: an error found in the body still makes the answer
  // a failure.
  if (meaning == THttpStatusMeaning::kAccepted) return !ParseServiceError(value, Errors);
  if (meaning == THttpStatusMeaning::kTokenRefused) Errors.TokenRefused = true;
  if (ParseServiceError(value, Errors)) return false;
  // This general line is added only when the body named no error of its own.
  Errors.Add("Kaspi: сервис вернул код " + std::to_string(status));
  return false;
}

std::string UnifiedErrorCode(const TErrorState& Errors) {
  if (Errors.TokenRefused) return std::string(kCodeTokenBad);
  return MatchErrorCode(Errors.Codes, JoinErrorLines(Errors.Lines), UnifiedErrorTable());
}

std::string TServiceSession::UnifiedErrorCode() {
  auto lock = Acquire();
  // The mark outlives the operation that set it, because Keep replaces errors_ but never clears
  // fTokenBad.
  if (fTokenBad) return std::string(kCodeTokenBad);
  return MatchErrorCode(errors_.Codes, ErrorText(), UnifiedErrorTable());
}

}  // namespace quorvel
