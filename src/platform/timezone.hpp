// The local time zone as the process sees it (honours TZ).
#pragma once

#include <optional>

namespace quorvel::platform {

struct LocalTime {
  int Year, Month, Day, Hour, Minute, Second;
};

// The offset of local time from UTC, in seconds east of UTC, valid at the given local wall-clock
// time; nothing when the platform cannot tell.
std::optional<long> LocalUtcOffsetSeconds(const LocalTime& local);

}  // namespace quorvel::platform
