/*
 * Converts command-line text to numbers or UTF-16, giving nullopt unless the whole input converts.
 */
#include "text.hpp"

#include <unicode/ustring.h>

#include <charconv>
#include <cmath>

namespace quorvel::host {

std::optional<long double> ParseAmount(std::string_view text) {
  long double value = 0;
  const char* end = text.data() + text.size();
  // from_chars never looks at the locale; the fixed format refuses exponents and hexadecimal.
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // from_chars also accepts "inf" and "nan", so finiteness is tested; "150x" fails because stop is
  // left at the x.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::u16string> ToUtf16(std::string_view text) {
  // An empty text needs no room, so the measuring call would not report the overflow taken below
  // as success.
  if (text.empty()) return std::u16string();
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
  std::u16string out(static_cast<size_t>(length), u'\0');
  // ICU returns at once when handed a failure status, so the expected overflow must be cleared.
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  // The missing room for a terminator is only a warning, which U_FAILURE ignores.
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::optional<long long> ParseWhole(std::string_view text, long long low, long long high) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Digits too large for long long set error, leaving value 0, which the range alone might accept.
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace quorvel::host
