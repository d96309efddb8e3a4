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
  return UtcOffsetAt(tm);
}

}  // namespace quorvel::platform
