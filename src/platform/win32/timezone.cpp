#include "platform/timezone.hpp"

namespace quorvel::platform {

std::optional<long> LocalUtcOffsetSeconds(const LocalTime& local) {
  std::tm tm{};
  tm.tm_year = local.Year - 1900;
  tm.tm_mon = local.Month - 1;
  tm.tm_mday = local.Day;
  tm.tm_hour = local.Hour;
  tm.tm_min = local.Minute;
  tm.tm_sec = local.Second;
  tm.tm_isdst = -1;  // let the zone rules decide whether summer time applies then
  _tzset();
  // The instant of that wall-clock time, and the same (normalised) fields read as UTC: their
  // difference is the offset. The CRT's tm has no tm_gmtoff.
  const std::time_t instant = std::mktime(&tm);
  if (instant == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm as_utc = tm;
  const std::time_t wall = _mkgmtime(&as_utc);
  if (wall == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<long>(wall - instant);
}

std::tm LocalCalendarTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (localtime_s(&tm, &t) != 0) return std::tm{};
  return tm;
}

}  // namespace quorvel::platform
