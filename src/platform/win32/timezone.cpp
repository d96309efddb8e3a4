#include "platform/timezone.hpp"

namespace quorvel::platform {

std::optional<long> UtcOffsetAt(std::tm& local) {
  _tzset();
  // The instant of that wall-clock time, and the same (normalised) fields read as UTC: their
  // difference is the offset. The CRT's tm has no tm_gmtoff.
  const std::time_t instant = std::mktime(&local);
  if (instant == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm as_utc = local;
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
