// Conversions that the service operations share: amounts, identifiers, timestamps.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorvel {

// Days since 1899-12-30, the fraction being the time of day; 0 stands for "none".
using TDateTime = double;

// Cents with halves away from zero, computed in extended precision.
long double Round2(long double x);

// Amounts go out with 15 significant digits; from 13 whole digits on those no longer hold the cents.
// True for a finite amount that, rounded to the cent, stays below that.
bool AmountInRange(long double value);

// Fixed-point text with two decimals and "." ("1234.50", "-0.50", "0.00"). The value is first
// reduced to 15 significant digits and then rounded in decimal, halves away from zero, so an amount
// typed as 1.005 gives "1.01". Values that are not finite give "0.00"; callers refuse them first.
std::string FormatAmount(long double value);

// A money sum rounded to the smallest currency unit (two decimals) as FormatAmount rounds it, as the
// double nearest to that decimal: sums of amounts a host sent (1.2 + 2.4) read 3.6, never
// 3.5999999999999996.
double RoundMoney(long double value);

// General decimal text with "." and up to 15 significant digits ("1500", "250.5", "-0.1"), as the
// results show amounts the host typed.
std::string FormatNumber(long double value);

// Trims blanks at both ends and removes every "{", "}" and "-": a braced GUID becomes 32 digits.
std::string CompactId(std::string_view text);

// Timestamps such as 2024-03-09T14:05:00+06:00, ...Z or without a zone (local time), in UTC;
// 0 when unreadable or before 2020.
TDateTime ParseIsoDateTime(std::string_view text);

// "dd.mm.yyyy hh:nn[:ss]" in local time, else what ParseIsoDateTime reads; in UTC, 0 when unreadable.
TDateTime ParseServiceDateTime(std::string_view text);

// The calendar day of an instant in local time, and a day written yyyy-mm-dd.
std::chrono::sys_days LocalDay(std::chrono::system_clock::time_point t);
std::string FormatDay(std::chrono::sys_days day);

// An instant to the millisecond in 64 bits. Dates are compared in this form: it holds every year from 1
// to 9999, where the system clock's nanoseconds end in 2262.
using TUtcTime = std::chrono::sys_time<std::chrono::milliseconds>;

// Calendar helpers; EncodeDateTime answers 0 for a date or time that does not exist.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);
TDateTime ToDateTime(TUtcTime t);
template <class Duration>
TDateTime ToDateTime(std::chrono::sys_time<Duration> t) {
  return ToDateTime(std::chrono::floor<std::chrono::milliseconds>(t));
}
TUtcTime FromDateTime(TDateTime t);

}  // namespace quorvel
