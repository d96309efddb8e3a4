/*
 * Maps the service's error codes and message text to one unified code through an ordered rule
 * table, and adds a "not sent" line to an error text. MatchErrorCode takes its rules as an
 * argument, so a caller joins it with the table that UnifiedErrorTable hands out. Nothing here
 * changes shared state, and each result string is the caller's own.
 */
#include "model/error_codes.hpp"

#include <array>

#include "model/text.hpp"

namespace quorvel {
namespace {

// Order is priority. The two text rules stand first, so a message containing "No active shift"
// gives 10002 even when Codes holds validation_error. The array size must cover the list: extra
// rules do not compile, and missing ones become empty patterns, which the search skips.
constexpr std::array<TErrorCodeRule, 39> kUnifiedErrorTable{{
    {kMatchText, kShiftNeedsClosing, kCodeShiftTooLong},
    {kMatchText, kNoActiveShift, kCodeNoShift},
    {kMatchCode, "duplicate_receipt_operation", kCodeDuplicate},
    {kMatchCode, "shift_duration_exceeds", kCodeShiftTooLong},
    {kMatchCode, "shift_is_closing_automatically", kCodeShiftTooLong},
    {kMatchCode, "shifts_non_existent", kCodeNoShift},
    {kMatchCode, "shift_is_already_closed", kCodeNoShift},
    {kMatchCode, "active_shift_not_found", kCodeNoShift},
    {kMatchCode, "token_invalid", kCodeTokenBad},
    {kMatchCode, "token_expired", kCodeTokenBad},
    {kMatchCode, "kkm_not_registered", kCodeKkmUnavailable},
    {kMatchCode, "kkm_disabled", kCodeKkmUnavailable},
    {kMatchCode, "kkm_integration_not_enabled", kCodeKkmUnavailable},
    {kMatchCode, "validation_error", kCodeValidation},
    {kMatchCode, "total_amount_exceeds_goods_amount", kCodeValidation},
    {kMatchCode, "wrong_nds_percentage_logic", kCodeValidation},
    {kMatchCode, "empty_cart_items", kCodeValidation},
    {kMatchCode, "inappropriate_payment_type", kCodeValidation},
    {kMatchCode, "lower_than_min_value", kCodeValidation},
    {kMatchCode, "invalid_operation_type", kCodeValidation},
    {kMatchCode, "received_lower_than_total", kCodeValidation},
    {kMatchCode, "item_name_too_long", kCodeValidation},
    {kMatchCode, "item_name_too_short", kCodeValidation},
    {kMatchCode, "first_char_item_name", kCodeValidation},
    {kMatchCode, "item_name_has_special_chars", kCodeValidation},
    {kMatchCode, "item_name_has_swear_words", kCodeValidation},
    {kMatchCode, "wrong_item_quantity", kCodeValidation},
    {kMatchCode, "invalid_bin_iin", kCodeValidation},
    {kMatchCode, "sale_return_exceeds_allowed_amount", kCodeValidation},
    {kMatchCode, "sale_operation_id_not_provided", kCodeValidation},
    {kMatchCode, "incorrect_sale_operation_id", kCodeValidation},
    {kMatchCode, "kaspi_payment_method_not_provided", kCodeValidation},
    {kMatchCode, "discount_more_than_price", kCodeValidation},
    {kMatchCode, "incorrect_discount_value", kCodeValidation},
    {kMatchCode, "incorrect_price", kCodeValidation},
    {kMatchCode, "incorrect_subtotal_price", kCodeValidation},
    {kMatchCode, "marking_code_must_be_unique", kCodeValidation},
    {kMatchCode, "unit_not_found", kCodeValidation},
    {kMatchCode, "invalid_receipt_standard", kCodeValidation},
}};

}  // namespace

std::string MatchErrorCode(std::string_view Codes, std::string_view Msg,
                           std::span<const TErrorCodeRule> Rules) {
  // Put every code between two commas so that a rule matches whole codes only.
  std::string codes;
  // Blanks go first, since one beside a comma would keep the code from matching: "token_expired,
  // kkm_disabled" ends up as ",token_expired,kkm_disabled,".
  for (char c : Codes) {
    if (c != ' ') codes += c;
  }
  // An empty list gets no commas and matches no code rule, which leaves only the text rules.
  if (!codes.empty()) {
    if (codes.back() != ',') codes += ',';
    codes.insert(codes.begin(), ',');
  }
  const std::string message = AsciiLower(Msg);

  // The table's order decides, not the order within Codes: "validation_error,token_expired," gives
  // 10003, because the token rule comes earlier.
  for (const TErrorCodeRule& rule : Rules) {
    if (rule.Pattern.empty()) continue;
    bool matched = false;
    if (rule.Kind == kMatchCode) {
      std::string needle;
      needle.reserve(rule.Pattern.size() + 2);
      needle.append(1, ',').append(rule.Pattern).append(1, ',');
      matched = codes.find(needle) != std::string::npos;
    } else if (rule.Kind == kMatchText) {
      // Both sides are lower-cased, so text rules ignore ASCII letter case, while code rules
      // compare it exactly.
      matched = message.find(AsciiLower(rule.Pattern)) != std::string::npos;
    }
    if (matched) return std::string(rule.Code);
  }
  return {};
}

std::span<const TErrorCodeRule> UnifiedErrorTable() {
  return kUnifiedErrorTable;
}

namespace {

// Adding the same words twice changes nothing, because a text that already contains them is
// returned as it is. A last line without a line feed is ended first: "abc" becomes "abc", CR LF,
// Words, a full stop and CR LF. An empty message gets no blank line in front.
std::string WithLine(std::string_view Message, std::string_view Words) {
  std::string text(Message);
  if (text.find(Words) != std::string::npos) return text;
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  return text + std::string(Words) + ".\r\n";
}

}  // namespace

std::string WithReceiptNotSent(std::string_view Message) {
  return WithLine(Message, kReceiptNotSent);
}

std::string WithRequestNotSent(std::string_view Message) {
  return WithLine(Message, kRequestNotSent);
}

}  // namespace quorvel
