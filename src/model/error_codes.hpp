// Unified error codes: one code a host can act on, matched from the service's codes and messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// Match kinds of a rule.
enum : uint8_t { kMatchCode = 0, kMatchText = 1 };

struct TErrorCodeRule {
  uint8_t Kind;              // kMatchCode or kMatchText; anything else never matches
  std::string_view Pattern;  // an empty pattern never matches
  std::string_view Code;     // the unified code given
};

// Lines added to the error list that the table also matches on.
inline constexpr std::string_view kShiftNeedsClosing = "Shift needs to be closed";
inline constexpr std::string_view kNoActiveShift = "No active shift";

// Unified codes.
inline constexpr std::string_view kCodeShiftTooLong = "10001";
inline constexpr std::string_view kCodeNoShift = "10002";
inline constexpr std::string_view kCodeTokenBad = "10003";
inline constexpr std::string_view kCodeDuplicate = "10004";
inline constexpr std::string_view kCodeNotDelivered = "10005";
inline constexpr std::string_view kCodeMaybeProcessed = "10006";
inline constexpr std::string_view kCodeKkmUnavailable = "10007";
inline constexpr std::string_view kCodeValidation = "10008";
inline constexpr std::string_view kCodeShiftAlreadyClosed = "99999";

// The words a receipt that never left carries besides its reason: "send it again" needs no checking.
inline constexpr std::string_view kReceiptNotSent = "Чек не отправлен";
// Message with the line "Чек не отправлен." added, unless it says so already. The line ends with CR LF as
// every line of the error list does.
std::string WithReceiptNotSent(std::string_view Message);
// The same for a report or a receipt copy: the request went nowhere, so it can simply be asked again.
inline constexpr std::string_view kRequestNotSent = "Запрос не отправлен";
std::string WithRequestNotSent(std::string_view Message);

// Codes: service error codes, each followed by ",". Msg: the error text.
// Answers the code of the first matching rule, or "" when none matches.
std::string MatchErrorCode(std::string_view Codes, std::string_view Msg,
                           std::span<const TErrorCodeRule> Rules);

// The service's codes and texts mapped to unified codes, searched in order.
std::span<const TErrorCodeRule> UnifiedErrorTable();

}  // namespace quorvel
