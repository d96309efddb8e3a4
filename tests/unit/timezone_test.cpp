/*
 * Checks the conversion of an instant to local calendar fields under time zones set for one case
 * at a time. Fixed instants are converted under POSIX zone strings and compared field by field, so
 * the results do not depend on the zone of the machine.
 */
#include "platform/timezone.hpp"

#include <gtest/gtest.h>

#include "scoped_tz.hpp"

namespace quorvel::platform {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

struct LocalCase {
  const char* tz;
  system_clock::time_point instant;
  int year, month, day, hour, minute, second, isdst;
};

// 2024-03-31 21:30:15 UTC: the evening the European summer time began, the last day of a month.
constexpr seconds kSpringEvening{1711920615};
// 2024-01-15 05:00:00 UTC.
constexpr seconds kWinterMorning{1705294800};

TEST(LocalCalendarTime, KnownInstantUnderSetZones) {
  // POSIX zone strings count the offset westwards, so "<+05>-5" is five hours ahead of UTC:
  // 21:30:15 on 31 March becomes 02:30:15 on 1 April.
  const LocalCase cases[] = {
      {"UTC0", system_clock::time_point(kSpringEvening), 2024, 3, 31, 21, 30, 15, 0},
      {"<+05>-5", system_clock::time_point(kSpringEvening), 2024, 4, 1, 2, 30, 15,
       0},  // next day, next month
      {"<-03>3", system_clock::time_point(kSpringEvening), 2024, 3, 31, 18, 30, 15, 0},
      {"<+0530>-5:30", system_clock::time_point(kSpringEvening), 2024, 4, 1, 3, 0, 15, 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", system_clock::time_point(kSpringEvening), 2024, 3, 31, 23, 30, 15, 1},
      {"EST5EDT,M3.2.0,M11.1.0", system_clock::time_point(kSpringEvening), 2024, 3, 31, 17, 30, 15, 1},
      {"EST5EDT,M3.2.0,M11.1.0", system_clock::time_point(kWinterMorning), 2024, 1, 15, 0, 0, 0, 0},
      // Parts of a second are dropped, never rounded up.
      {"<+05>-5", system_clock::time_point(kWinterMorning) + std::chrono::milliseconds(999), 2024, 1, 15, 10,
       0, 0, 0},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.tz);
    // Has to stay alive until the conversion below is done.
    testing::ScopedTz tz(c.tz);
    const std::tm tm = LocalCalendarTime(c.instant);
    // tm_year counts from 1900 and tm_mon from 0.
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.minute);
    EXPECT_EQ(tm.tm_sec, c.second);
    // The standard only promises a positive value for summer time, so the signs are compared.
    EXPECT_EQ(tm.tm_isdst > 0, c.isdst > 0);
  }
}

}  // namespace
}  // namespace quorvel::platform
