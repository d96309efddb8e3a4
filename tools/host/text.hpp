// What the host reads from its command line: amounts and texts in the forms the exports take.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::host {

// A decimal amount such as "150", "150.5" or "-20.25": "." as separator whatever the locale, nothing
// before or after it, no exponent, finite. Empty when the text is anything else.
std::optional<long double> ParseAmount(std::string_view text);

// UTF-8 to UTF-16; empty when the text is not valid UTF-8.
std::optional<std::u16string> ToUtf16(std::string_view text);

// A whole number from low to high, written in decimal digits only.
std::optional<long long> ParseWhole(std::string_view text, long long low, long long high);

}  // namespace quorvel::host
