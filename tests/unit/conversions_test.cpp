#include "client/conversions.hpp"

#include <gtest/gtest.h>

#include <clocale>

#include "client/quorvel.hpp"
#include "client/shift.hpp"
#include "scoped_tz.hpp"

namespace quorvel {
namespace {

using testing::ScopedTz;

TEST(FormatAmount, TwoDecimalsHalfAwayFromZeroOnTheTypedValue) {
  const std::pair<long double, const char*> cases[] = {{1234.5L, "1234.50"},
                                                       {0, "0.00"},
                                                       {-0.5L, "-0.50"},
                                                       {0.125L, "0.13"},
                                                       {1.005L, "1.01"},
                                                       {2.675L, "2.68"},
                                                       {-2.675L, "-2.68"},
                                                       {0.005L, "0.01"},
                                                       {0.0049L, "0.00"},
                                                       {-0.001L, "0.00"},
                                                       {99.995L, "100.00"},
                                                       {1e-9L, "0.00"},
                                                       {-1e-9L, "0.00"},
                                                       {-0.0L, "0.00"},
                                                       {0.00099L, "0.00"},
                                                       {12345678.9L, "12345678.90"},
                                                       {0.1L + 0.2L, "0.30"},
                                                       {1e15L, "1000000000000000.00"},
                                                       {999999999999.995L, "1000000000000.00"},
                                                       {12345678901234.567L, "12345678901234.60"},
                                                       {-0.005L, "-0.01"},
                                                       {-0.0015L, "0.00"},
                                                       {100000.005L, "100000.01"},
                                                       {0.001L, "0.00"},
                                                       {0.01L, "0.01"},
                                                       {1e20L, "100000000000000000000.00"}};
  for (const auto& [value, want] : cases) EXPECT_EQ(FormatAmount(value), want) << static_cast<double>(value);
}

TEST(FormatAmount, DoublesJustBelowAHalfCentAreRoundedAsTyped) {
  // A host's amount often went through a double: the double nearest 2.675 is 2.67499999999999982...,
  // and to 15 significant digits it is 2.675 again, which rounds up.
  const std::pair<double, const char*> cases[] = {{2.675, "2.68"}, {1.005, "1.01"}, {-2.675, "-2.68"}};
  for (const auto& [value, want] : cases) EXPECT_EQ(FormatAmount(value), want) << value;
}

// 1e400 and -1.5e309 fit an extended long double but would be infinite as doubles, so the value
// must not pass through one. Binary cannot hold 1e400 exactly either; the expected run of zeros
// shows that digits past the significant ones are filled with zeros.
TEST(FormatAmount, ExtendedValuesBeyondADoubleKeepTheirDigitsAndSign) {
  EXPECT_EQ(FormatAmount(-1e20L), "-100000000000000000000.00");
  EXPECT_EQ(FormatAmount(1e400L), "1" + std::string(400, '0') + ".00");
  EXPECT_EQ(FormatAmount(-1.5e309L), "-15" + std::string(308, '0') + ".00");
}

TEST(FormatAmount, IgnoresTheProcessLocale) {
  // A host may run with a decimal comma.
  const char* old = std::setlocale(LC_ALL, nullptr);
  // The text is copied because a later setlocale call may overwrite the buffer that the pointer
  // refers to.
  const std::string saved = old ? old : "C";
  // A failed setlocale changes nothing, so the skip has no locale to restore.
  if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma on this machine";
  }
  EXPECT_EQ(FormatAmount(1234.5L), "1234.50");
  std::setlocale(LC_ALL, saved.c_str());
}

// Halves move away from zero on both sides: 29.005 goes up to 29.01 and -9.665 down to -9.67. The
// comparison has a tolerance because most cent values have no exact binary form.
TEST(Round2, CentsHalfAwayFromZero) {
  const std::pair<long double, long double> cases[] = {
      {9.6666L, 9.67L}, {-9.665L, -9.67L}, {29.005L, 29.01L}, {99.9999L, 100.0L}, {0, 0}, {-0.004L, 0}};
  for (const auto& [x, want] : cases)
    EXPECT_NEAR(static_cast<double>(Round2(x)), static_cast<double>(want), 1e-9) << static_cast<double>(x);
}

// A braced id of 38 characters loses two braces and four dashes, which leaves its 32 hex digits.
// The blanks around it go as well.
TEST(CompactId, StripsBracesDashesAndBlanks) {
  EXPECT_EQ(CompactId("  {1B4E28BA-2FA1-11D2-883F-0016D3CCA427} "), "1B4E28BA2FA111D2883F0016D3CCA427");
  EXPECT_EQ(CompactId(""), "");
}

TEST(ParseIsoDateTime, ZonesOffsetsAndRejects) {
  // POSIX zone strings count hours west of Greenwich as positive, so the minus sign here means
  // east.
  ScopedTz tz("XXX-5");  // UTC+5, no summer time
  struct Case {
    const char* text;
    TDateTime want;
  };
  // Results are in UTC, so the offset is taken away: 14:05 at +06:00 is 08:05, and at -01:30 it is
  // 15:35. Text without a zone counts as local, 14:05 becoming 09:05. The answer 0 covers missing
  // times, impossible dates and hours, and also the well-formed date in 2019.
  const Case cases[] = {
      {"2024-03-09T14:05:00+06:00", EncodeDateTime(2024, 3, 9, 8, 5, 0)},
      {"2024-03-09T14:05:00.123Z", EncodeDateTime(2024, 3, 9, 14, 5, 0)},
      {"2024-03-09T14:05:00-01:30", EncodeDateTime(2024, 3, 9, 15, 35, 0)},
      {"2024-03-09T14:05:00.123456+0600", EncodeDateTime(2024, 3, 9, 8, 5, 0)},
      {"2024-03-09 14:05:00", EncodeDateTime(2024, 3, 9, 9, 5, 0)},  // local time
      {"2019-12-31T23:59:59Z", 0},
      {"2024-03-09", 0},
      {"2024-02-30T10:00:00Z", 0},
      {"2024-03-09T25:00:00Z", 0},
      {"abcd-03-09T14:05:00Z", 0},
      {"", 0},
  };
  // The tolerance of 1e-8 day is under a millisecond. A fraction such as .123 second is about
  // 1.4e-6 day, so these cases also show that fractions of a second are dropped.
  for (const Case& c : cases) EXPECT_NEAR(ParseIsoDateTime(c.text), c.want, 1e-8) << c.text;
}

TEST(ParseServiceDateTime, DottedLocalTimesAndIsoFallback) {
  ScopedTz tz("XXX-5");
  struct Case {
    const char* text;
    TDateTime want;
  };
  // Dotted text is day first and always local here, so 14:05 becomes 09:05 UTC; missing seconds
  // count as zero and outer blanks are ignored. Text in ISO order is still accepted, even without
  // seconds, and a Z keeps it from being shifted.
  const Case cases[] = {
      {"09.03.2024 14:05", EncodeDateTime(2024, 3, 9, 9, 5, 0)},
      {" 09.03.2024 14:05:30 ", EncodeDateTime(2024, 3, 9, 9, 5, 30)},
      {"2024-03-09 14:05", EncodeDateTime(2024, 3, 9, 9, 5, 0)},
      {"2024-03-09T14:05:00Z", EncodeDateTime(2024, 3, 9, 14, 5, 0)},
      {"31.02.2024 14:05", 0},
      {"09.03.2019 14:05", 0},
      {"xx.03.2024 14:05", 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(ParseServiceDateTime(c.text), c.want, 1e-8) << c.text;
}

TEST(DateTime, RoundTripsThroughSystemClock) {
  const TDateTime t = EncodeDateTime(2024, 3, 9, 14, 5, 7, 250);
  EXPECT_NEAR(ToDateTime(FromDateTime(t)), t, 1e-9);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0), 0);
  // Day 0 is 30 December 1899, so the start of 1 January 1900 is 2 and noon adds the half.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12, 0, 0), 2.5);
}

// Issuers write "never" as a date centuries away; the nanoseconds of the system clock end in 2262.
TEST(DateTime, EveryYearFrom1To9999ComparesRight) {
  ScopedTz tz("XXX-5");
  EXPECT_NEAR(ParseServiceDateTime("31.12.2999 15:00"), EncodeDateTime(2999, 12, 31, 10, 0, 0), 1e-8);
  EXPECT_NEAR(ParseIsoDateTime("9999-12-31T23:59:59+01:00"), EncodeDateTime(9999, 12, 31, 22, 59, 59), 1e-8);
  const TDateTime last = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
  EXPECT_NEAR(ToDateTime(FromDateTime(last)), last, 1e-9);

  struct Freshness {
    const char* expiry;  // as the terminal sends it
    TDateTime now;
    bool due;
  };
  // A token is due from six hours before its expiry. With expiry at midnight on 12 April 2262,
  // 17:59 the day before is too early and 18:00 is due. That expiry lies just past the end of a
  // 64-bit nanosecond clock and 18:00 just before it, so a clamped or wrapped value would spoil
  // the comparison.
  const Freshness tokens[] = {
      {"2999-12-31T00:00:00Z", EncodeDateTime(2024, 3, 9, 12, 0, 0), false},
      {"9999-12-31T23:59:59Z", EncodeDateTime(2024, 3, 9, 12, 0, 0), false},
      {"2262-04-12T00:00:00Z", EncodeDateTime(2262, 4, 11, 17, 59, 0), false},
      {"2262-04-12T00:00:00Z", EncodeDateTime(2262, 4, 11, 18, 0, 0), true},
      {"2999-12-31T00:00:00Z", EncodeDateTime(2999, 12, 30, 18, 0, 1), true},
      {"9999-12-31T23:59:59Z", EncodeDateTime(9999, 12, 31, 17, 59, 58), false},
      {"9999-12-31T23:59:59Z", EncodeDateTime(9999, 12, 31, 23, 0, 0), true},
      {"2030-01-01T00:00:00Z", EncodeDateTime(2999, 1, 1, 0, 0, 0), true},
  };
  for (const Freshness& c : tokens) {
    SCOPED_TRACE(std::string(c.expiry) + " at " + std::to_string(c.now));
    EXPECT_EQ(TokenCheckDue(false, ParseIsoDateTime(c.expiry), 0, c.now), c.due);
  }
  // Without an expiry: the time of the last check, taken from the clock.
  for (const int y : {1, 1970, 2262, 2999, 9999}) {
    SCOPED_TRACE(y);
    // The check becomes due 1 hour 50 minutes after the last one: from 20:00, 21:49:59 is too
    // early and 21:50:00 is due. A last check that lies in the future, as at 19:59, is due at
    // once.
    const TDateTime checked = EncodeDateTime(y, 12, 31, 20, 0, 0);
    EXPECT_FALSE(TokenCheckDue(false, 0, checked, EncodeDateTime(y, 12, 31, 21, 49, 59)));
    EXPECT_TRUE(TokenCheckDue(false, 0, checked, EncodeDateTime(y, 12, 31, 21, 50, 0)));
    EXPECT_TRUE(TokenCheckDue(false, 0, checked, EncodeDateTime(y, 12, 31, 19, 59, 0)));
  }

  struct Shift {
    const char* start;
    const char* end;
    TDateTime now;
    std::string decision;
  };
  // Hours are cut down, not rounded, so 23:59:59 counts as 23. An open shift is measured up to
  // now, and expires at 24. One closed before 24 hours does not expire however late it is judged,
  // but an end exactly 24 hours after the start no longer helps: that shift is measured to now, 5
  // days and 14 hours, or 134. The start in year 1 is refused by the parser, so no decision is
  // made.
  const Shift shifts[] = {
      {"2262-04-11T00:00:00Z", "", EncodeDateTime(2262, 4, 12, 0, 0, 0), "started 24 hours ago, expired"},
      {"2262-04-12T00:00:00Z", "", EncodeDateTime(2262, 4, 12, 23, 0, 0),
       "started 23 hours ago, not expired"},
      {"2999-12-30T10:00:00Z", "", EncodeDateTime(2999, 12, 31, 10, 0, 0), "started 24 hours ago, expired"},
      {"2999-12-30T10:00:00Z", "2999-12-31T10:00:00Z", EncodeDateTime(3000, 1, 5, 0, 0, 0),
       "started 134 hours ago, expired"},
      {"2999-12-30T10:00:00Z", "2999-12-30T20:00:00Z", EncodeDateTime(3000, 1, 5, 0, 0, 0),
       "shift closed before 24 hours, not expired"},
      {"9999-12-31T00:00:00Z", "", EncodeDateTime(9999, 12, 31, 23, 59, 59),
       "started 23 hours ago, not expired"},
      {"2024-03-09T12:00:00Z", "", EncodeDateTime(2999, 3, 9, 12, 0, 0),
       "started " + std::to_string(24 * 356111) + " hours ago, expired"},
      {"0001-01-01T00:00:00Z", "", EncodeDateTime(1, 1, 2, 0, 0, 0), "start_time not parsed, no decision"},
  };
  for (const Shift& c : shifts) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(JudgeShiftDuration({"7", c.start, c.end}, "", c.now).Decision, c.decision);
  }

  // The rescan throttle, on the clock's readings.
  for (const int y : {1, 1970, 2262, 2999, 9999}) {
    SCOPED_TRACE(y);
    // The throttle holds while the two times are less than five minutes apart in either direction:
    // 12:04:59 and 11:55:01 are held back, 12:05:00 and 11:55:00 are not.
    const TDateTime scan = EncodeDateTime(y, 6, 1, 12, 0, 0);
    EXPECT_TRUE(RescanThrottled(scan, EncodeDateTime(y, 6, 1, 12, 4, 59)));
    EXPECT_FALSE(RescanThrottled(scan, EncodeDateTime(y, 6, 1, 12, 5, 0)));
    EXPECT_TRUE(RescanThrottled(scan, EncodeDateTime(y, 6, 1, 11, 55, 1)));   // a clock set back a little
    EXPECT_FALSE(RescanThrottled(scan, EncodeDateTime(y, 6, 1, 11, 55, 0)));  // or far
  }
  // These six minutes span the end of the nanosecond range, at about 23:47:16. Clamping the later
  // time there would leave a gap of little more than two minutes and wrongly throttle the scan.
  EXPECT_FALSE(
      RescanThrottled(EncodeDateTime(2262, 4, 11, 23, 45, 0), EncodeDateTime(2262, 4, 11, 23, 51, 0)));
  // The times of day differ by one minute but the years by thousands, so the whole date has to
  // take part.
  EXPECT_FALSE(RescanThrottled(EncodeDateTime(2024, 3, 9, 12, 0, 0), EncodeDateTime(9999, 3, 9, 12, 1, 0)));
  EXPECT_FALSE(RescanThrottled(0, EncodeDateTime(2024, 3, 9, 12, 0, 0)));
}

}  // namespace
}  // namespace quorvel
