// The local time zone as the process sees it (honours TZ).
#pragma once

#include <chrono>
#include <ctime>
#include <optional>

namespace quorvel::platform {

struct LocalTime {
  int Year, Month, Day, Hour, Minute, Second;
};

// The offset of local time from UTC, in seconds east of UTC, valid at the given local wall-clock
// time; nothing when the platform cannot tell.
std::optional<long> LocalUtcOffsetSeconds(const LocalTime& local);

// The system's part of the above: the offset at the wall-clock time in tm (tm_isdst -1: the zone
// rules decide), which mktime may normalise.
std::optional<long> UtcOffsetAt(std::tm& local);

// The instant as local calendar time, whole seconds (what strftime reads). All fields 0 when the
// system cannot convert it. A change of TZ is seen after tzset().
std::tm LocalCalendarTime(std::chrono::system_clock::time_point when);

}  // namespace quorvel::platform
