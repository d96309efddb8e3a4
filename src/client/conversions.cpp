#include "client/conversions.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "model/text.hpp"
#include "platform/timezone.hpp"

namespace quorvel {
namespace {

using namespace std::chrono;

// 1899-12-30, day 0 of TDateTime, counted from the Unix epoch.
constexpr int kDateTimeEpochDays = -25569;

std::optional<int> ReadInt(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Characters from..to of text, counted from 1, as the wire formats are described.
std::string_view Chars(std::string_view text, size_t from, size_t to) {
  if (from > text.size()) return {};
  return text.substr(from - 1, to - from + 1);
}

TDateTime MinimumDate() {
  return EncodeDateTime(2020, 1, 1, 0, 0, 0);
}

// Local wall-clock time to UTC; unchanged when the zone cannot be asked.
TDateTime LocalToUtc(TDateTime local, const platform::LocalTime& parts) {
  const auto offset = platform::LocalUtcOffsetSeconds(parts);
  if (!offset) return local;
  return local - static_cast<double>(*offset) / 86400.0;
}

}  // namespace

long double Round2(long double x) {
  const long double cent = 0.01L;
  return x >= 0 ? std::trunc(x / cent + 0.5L) * cent : std::trunc(x / cent - 0.5L) * cent;
}

std::string FormatAmount(long double value) {
  if (!std::isfinite(value)) return "0.00";
  // Fifteen significant digits, as a decimal text d.dddddddddddddde±x (locale-free). Fifteen digits
  // are within what a double holds, so going through one loses nothing that survives the cut.
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::scientific, 14);
  const std::string_view full(buf, static_cast<size_t>(written.ptr - buf));
  std::string_view text = full;
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::string digits;
  digits.reserve(15);
  digits += text[0];
  digits.append(text.substr(2, 14));
  int exponent = 0;
  const size_t e_at = full.find('e');
  std::string_view exponent_text = full.substr(e_at + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // digits[0] stands for 10^exponent; keep those down to the cents.
  const int keep = exponent + 3;
  std::string kept;
  if (keep <= 0) {
    kept = "0";
    if (keep == 0 && digits[0] >= '5') kept = "1";  // e.g. 0.005 -> 0.01
  } else if (keep >= static_cast<int>(digits.size())) {
    kept = digits + std::string(static_cast<size_t>(keep) - digits.size(), '0');
  } else {
    kept = digits.substr(0, static_cast<size_t>(keep));
    if (digits[static_cast<size_t>(keep)] >= '5') {
      int i = static_cast<int>(kept.size()) - 1;
      for (; i >= 0 && kept[static_cast<size_t>(i)] == '9'; --i) kept[static_cast<size_t>(i)] = '0';
      if (i < 0) {
        kept.insert(kept.begin(), '1');
      } else {
        ++kept[static_cast<size_t>(i)];
      }
    }
  }
  // kept now counts cents.
  if (kept.size() < 3) kept.insert(0, 3 - kept.size(), '0');
  const size_t first = kept.find_first_not_of('0');
  std::string integer = kept.substr(0, kept.size() - 2);
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
  std::string out = integer + "." + kept.substr(kept.size() - 2);
  if (negative && first != std::string::npos) out.insert(out.begin(), '-');
  return out;
}

std::string CompactId(std::string_view text) {
  std::string out;
  for (char c : Trim(text)) {
    if (c != '{' && c != '}' && c != '-') out += c;
  }
  return out;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999) {
    return 0;
  }
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return 0;
  const double days = static_cast<double>(sys_days(ymd).time_since_epoch().count() - kDateTimeEpochDays);
  return days + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
}

TDateTime ToDateTime(system_clock::time_point t) {
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  return static_cast<double>(ms) / 86400000.0 - kDateTimeEpochDays;
}

system_clock::time_point FromDateTime(TDateTime t) {
  const auto ms = static_cast<long long>(std::llround((t + kDateTimeEpochDays) * 86400000.0));
  return system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(ms)));
}

TDateTime ParseIsoDateTime(std::string_view text) {
  if (text.size() < 19) return 0;
  const auto year = ReadInt(Chars(text, 1, 4)), month = ReadInt(Chars(text, 6, 7)),
             day = ReadInt(Chars(text, 9, 10)), hour = ReadInt(Chars(text, 12, 13)),
             minute = ReadInt(Chars(text, 15, 16)), second = ReadInt(Chars(text, 18, 19));
  if (!year || !month || !day || !hour || !minute || !second) return 0;
  TDateTime t = EncodeDateTime(*year, *month, *day, *hour, *minute, *second);
  if (t == 0) return 0;

  const std::string_view rest = text.substr(19);
  if (text.back() == 'Z' || text.back() == 'z') {
    // Already UTC.
  } else if (const size_t sign_at = rest.find_last_of("+-");
             sign_at != std::string_view::npos && rest.size() - sign_at - 1 >= 4) {
    const double sign = rest[sign_at] == '+' ? 1 : -1;
    const auto hours = ReadInt(rest.substr(sign_at + 1, 2));
    const int minutes = ReadInt(rest.substr(sign_at + 4, 2)).value_or(0);
    if (hours) t -= sign * (*hours / 24.0 + minutes / 1440.0);
  } else {
    t = LocalToUtc(t, {*year, *month, *day, *hour, *minute, *second});
  }
  return t < MinimumDate() ? 0 : t;
}

TDateTime ParseServiceDateTime(std::string_view text) {
  std::string t(Trim(text));
  if (t.size() >= 16 && t[2] == '.' && t[5] == '.' && t[13] == ':') {
    const auto day = ReadInt(Chars(t, 1, 2)), month = ReadInt(Chars(t, 4, 5)),
               year = ReadInt(Chars(t, 7, 10)), hour = ReadInt(Chars(t, 12, 13)),
               minute = ReadInt(Chars(t, 15, 16));
    std::optional<int> second = 0;
    if (t.size() >= 19 && t[16] == ':') second = ReadInt(Chars(t, 18, 19));
    if (!day || !month || !year || !hour || !minute || !second) return 0;
    const TDateTime local = EncodeDateTime(*year, *month, *day, *hour, *minute, *second);
    if (local == 0) return 0;
    const TDateTime utc = LocalToUtc(local, {*year, *month, *day, *hour, *minute, *second});
    return utc < MinimumDate() ? 0 : utc;
  }
  if (t.size() == 16 && t[4] == '-') t += ":00";
  return ParseIsoDateTime(t);
}

}  // namespace quorvel
