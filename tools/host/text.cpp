#include "text.hpp"

#include <charconv>
#include <cmath>

#include "platform/codepage.hpp"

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
  // The conversion replaces what is broken; a word of the command line that is broken is refused.
  if (!platform::IsValidUtf8(text)) return std::nullopt;
  return platform::Utf8ToUtf16(text);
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
