#include "client/conversions.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "model/text.hpp"
#include "platform/timezone.hpp"

namespace quorvel {
namespace {

using namespace std::chrono;

// 1899-12-30, day 0 of TDateTime, counted from the Unix epoch.
constexpr int kDateTimeEpochDays = -25569;

// The whole text must be a number: "1a", an empty text or a value too big for int gives nullopt. A
// minus sign does pass; for date parts, the range checks in EncodeDateTime turn it away.
std::optional<int> ReadInt(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Characters from..to of text, counted from 1, as the wire formats are described.
std::string_view Chars(std::string_view text, size_t from, size_t to) {
  // substr throws when it starts past the end; an empty part is instead reported as unreadable by
  // ReadInt.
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

bool AmountInRange(long double value) {
  return std::isfinite(value) && std::fabs(Round2(value)) < 1e13L;
}

// Adds half a cent in the direction of the sign and cuts the rest: 2.346 gives 235.1, then 235,
// then 2.35, and -2.346 gives -2.35. The size test matters because casting a value outside int64_t
// is undefined; NaN fails it too and goes through trunc.
long double Round2(long double x) {
  const long double cent = 0.01L;
  const long double scaled = x >= 0 ? x / cent + 0.5L : x / cent - 0.5L;
  // Truncation toward zero; the integer cast does it inline for every amount a till sees.
  const long double whole = std::fabs(scaled) < 9.0e18L
                                ? static_cast<long double>(static_cast<int64_t>(scaled))
                                : std::trunc(scaled);
  return whole * cent;
}

namespace {

// "[-]units.cc" of a count of cents.
std::string CentsText(int64_t cents, bool negative) {
  char text[32];
  char* end = text;
  // An amount that rounds to nothing loses its sign, so -0.004 becomes "0.00".
  if (negative && cents > 0) *end++ = '-';
  end = std::to_chars(end, text + 24, cents / 100).ptr;  // 19 digits at most
  *end++ = '.';
  *end++ = static_cast<char>('0' + cents % 100 / 10);
  *end++ = static_cast<char>('0' + cents % 10);
  return std::string(text, end);
}

constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L, 1e9L,
                                  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};

// A finite value rounded to 15 significant digits: digits[0] stands for 10^exponent.
struct TDigits15 {
  bool negative = false;
  char digits[15] = {};
  int exponent = 0;
};

// Read from the extended value itself (one beyond the range of a double would come out as "inf"
// through one). libstdc++ writes an x87 long double through the C runtime's printf, which on Windows
// puts in the decimal point of the locale the host set, a comma on Russian settings: the digits are
// taken around whatever stands between them.
TDigits15 Digits15(long double value) {
  char buf[128];
  const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  TDigits15 out;
  const char* p = buf;
  out.negative = *p == '-';
  if (out.negative) ++p;
  int count = 0;
  for (; p != written.ptr && *p != 'e' && count < 15; ++p) {
    if (*p >= '0' && *p <= '9') out.digits[count++] = *p;
  }
  while (p != written.ptr && *p != 'e') ++p;
  if (p != written.ptr) ++p;
  if (p != written.ptr && *p == '+') ++p;
  std::from_chars(p, written.ptr, out.exponent);
  return out;
}

}  // namespace

std::string FormatAmount(long double value) {
  if (!std::isfinite(value)) return "0.00";
  const long double magnitude = std::fabs(value);
  // Zero and what rounds to it, the most common amount of a receipt's lines: no digits to work out.
  if (magnitude < 1e-3L) return "0.00";
  if (magnitude < 1e13L) {
    // The usual amounts, in integers: the value to 15 significant digits, then to cents.
    int exponent = -3;  // the power of ten of the first significant digit
    while (exponent < 12 &&
           magnitude >= (exponent + 1 >= 0 ? kPow10[exponent + 1] : 1 / kPow10[-(exponent + 1)])) {
      ++exponent;
    }
    const int decimals = 14 - exponent;                                               // 2 to 17
    const auto digits15 = static_cast<int64_t>(magnitude * kPow10[decimals] + 0.5L);  // below 1e16
    const auto below_cents = static_cast<int64_t>(kPow10[decimals - 2]);
    int64_t cents = digits15 / below_cents;
    if ((digits15 % below_cents) * 2 >= below_cents) ++cents;
    return CentsText(cents, value < 0);
  }
  const TDigits15 d = Digits15(value);
  const bool negative = d.negative;
  const char* digits = d.digits;
  const int exponent = d.exponent;

  // The cents are the first exponent + 3 digits, rounded on the next.
  const int keep = exponent + 3;
  std::string out;
  if (keep > 18) {
    // Beyond what whole cents in 64 bits hold: every digit lies above the cents.
    if (negative) out += '-';
    out.append(digits, 15);
    out.append(static_cast<size_t>(keep - 17), '0');
    out += ".00";
  } else {
    int64_t cents = 0;
    for (int i = 0; i < keep; ++i) cents = cents * 10 + (i < 15 ? digits[i] - '0' : 0);
    if (keep >= 0 && keep < 15 && digits[keep] >= '5') ++cents;
    out = CentsText(cents, negative);
  }
  return out;
}

// Going through the text makes the number agree with the printed amount; NaN and infinity give 0.
double RoundMoney(long double value) {
  const std::string text = FormatAmount(value);
  double rounded = 0;
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded;
}

std::string FormatNumber(long double value) {
  if (!std::isfinite(value)) {
    char buf[16];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  }
  // As printf's %.15g writes it, but always with ".": fixed for exponents from -4 to 14, else
  // scientific, without trailing zeros.
  const TDigits15 d = Digits15(value);
  int significant = 15;
  while (significant > 1 && d.digits[significant - 1] == '0') --significant;
  std::string out = d.negative ? "-" : "";
  if (d.exponent >= -4 && d.exponent < 15) {
    if (d.exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-d.exponent - 1), '0');
      out.append(d.digits, static_cast<size_t>(significant));
    } else {
      const int whole = d.exponent + 1;
      out.append(d.digits, static_cast<size_t>(whole));
      if (significant > whole) {
        out += '.';
        out.append(d.digits + whole, static_cast<size_t>(significant - whole));
      }
    }
    return out;
  }
  out += d.digits[0];
  if (significant > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<size_t>(significant - 1));
  }
  out += d.exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(d.exponent);
  if (magnitude < 10) out += '0';
  char exponent[8];
  return out.append(exponent, std::to_chars(exponent, exponent + sizeof exponent, magnitude).ptr);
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
  // Catches days the month does not have, such as 30 February.
  if (!ymd.ok()) return 0;
  const double days = static_cast<double>(sys_days(ymd).time_since_epoch().count() - kDateTimeEpochDays);
  return days + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
}

sys_days LocalDay(system_clock::time_point t) {
  const std::tm local = platform::LocalCalendarTime(t);
  if (local.tm_mday == 0) return floor<days>(t);  // the system could not tell: the UTC day
  return sys_days{std::chrono::year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
}

std::string FormatDay(sys_days day) {
  const year_month_day ymd{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return text;
}

TDateTime ToDateTime(TUtcTime t) {
  return static_cast<double>(t.time_since_epoch().count()) / 86400000.0 - kDateTimeEpochDays;
}

TUtcTime FromDateTime(TDateTime t) {
  // Day fractions are inexact in a double; rounding, not truncating, brings back the same
  // millisecond.
  return TUtcTime(milliseconds(std::llround((t + kDateTimeEpochDays) * 86400000.0)));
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
    // A zone ahead of UTC is subtracted: 12:00+05:30 becomes 06:30. The four characters required
    // after the sign keep the minutes' substr within the text.
    const double sign = rest[sign_at] == '+' ? 1 : -1;
    const auto hours = ReadInt(rest.substr(sign_at + 1, 2));
    const int minutes = ReadInt(rest.substr(sign_at + 4, 2)).value_or(0);
    if (hours) t -= sign * (*hours / 24.0 + minutes / 1440.0);
  } else {
    t = LocalToUtc(t, {*year, *month, *day, *hour, *minute, *second});
  }
  // Tested after the shift to UTC, so 2020-01-01T02:00:00+05:00, still 2019 in UTC, gives 0.
  return t < MinimumDate() ? 0 : t;
}

TDateTime ParseServiceDateTime(std::string_view text) {
  std::string t(Trim(text));
  if (t.size() >= 16 && t[2] == '.' && t[5] == '.' && t[13] == ':') {
    const auto day = ReadInt(Chars(t, 1, 2)), month = ReadInt(Chars(t, 4, 5)),
               year = ReadInt(Chars(t, 7, 10)), hour = ReadInt(Chars(t, 12, 13)),
               minute = ReadInt(Chars(t, 15, 16));
    std::optional<int> second = 0;
    // Missing seconds count as 0, but unreadable ones refuse the whole text.
    if (t.size() >= 19 && t[16] == ':') second = ReadInt(Chars(t, 18, 19));
    if (!day || !month || !year || !hour || !minute || !second) return 0;
    const TDateTime local = EncodeDateTime(*year, *month, *day, *hour, *minute, *second);
    if (local == 0) return 0;
    const TDateTime utc = LocalToUtc(local, {*year, *month, *day, *hour, *minute, *second});
    return utc < MinimumDate() ? 0 : utc;
  }
  // "2024-05-01 10:00" lacks seconds and would fall short of the 19 characters ParseIsoDateTime
  // needs.
  if (t.size() == 16 && t[4] == '-') t += ":00";
  return ParseIsoDateTime(t);
}

}  // namespace quorvel
