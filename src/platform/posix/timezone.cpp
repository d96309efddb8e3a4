/*
 * Leaves the zone rules to the C library: mktime fills in tm_gmtoff for a wall-clock time, and
 * localtime_r splits an instant into fields.
 */
#include "platform/timezone.hpp"

namespace quorvel::platform {

std::optional<long> UtcOffsetAt(std::tm& local) {
  tzset();
  if (std::mktime(&local) == static_cast<std::time_t>(-1)) return std::nullopt;
  return local.tm_gmtoff;
}

std::tm LocalCalendarTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::tm{};
  return tm;
}

}  // namespace quorvel::platform
