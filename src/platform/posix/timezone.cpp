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
  tzset();
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return std::nullopt;
  return tm.tm_gmtoff;
}

std::tm LocalCalendarTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::tm{};
  return tm;
}

}  // namespace quorvel::platform
