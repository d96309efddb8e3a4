#include "client/conversions.hpp"

#include <gtest/gtest.h>

#include <clocale>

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

TEST(FormatAmount, ExtendedValuesBeyondADoubleKeepTheirDigitsAndSign) {
  EXPECT_EQ(FormatAmount(-1e20L), "-100000000000000000000.00");
  EXPECT_EQ(FormatAmount(1e400L), "1" + std::string(400, '0') + ".00");
  EXPECT_EQ(FormatAmount(-1.5e309L), "-15" + std::string(308, '0') + ".00");
}

TEST(FormatAmount, IgnoresTheProcessLocale) {
  // A host may run with a decimal comma.
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma on this machine";
  }
  EXPECT_EQ(FormatAmount(1234.5L), "1234.50");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(Round2, CentsHalfAwayFromZero) {
  const std::pair<long double, long double> cases[] = {
      {9.6666L, 9.67L}, {-9.665L, -9.67L}, {29.005L, 29.01L}, {99.9999L, 100.0L}, {0, 0}, {-0.004L, 0}};
  for (const auto& [x, want] : cases)
    EXPECT_NEAR(static_cast<double>(Round2(x)), static_cast<double>(want), 1e-9) << static_cast<double>(x);
}

TEST(CompactId, StripsBracesDashesAndBlanks) {
  EXPECT_EQ(CompactId("  {1B4E28BA-2FA1-11D2-883F-0016D3CCA427} "), "1B4E28BA2FA111D2883F0016D3CCA427");
  EXPECT_EQ(CompactId(""), "");
}

TEST(ParseIsoDateTime, ZonesOffsetsAndRejects) {
  ScopedTz tz("XXX-5");  // UTC+5, no summer time
  struct Case {
    const char* text;
    TDateTime want;
  };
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
  for (const Case& c : cases) EXPECT_NEAR(ParseIsoDateTime(c.text), c.want, 1e-8) << c.text;
}

TEST(ParseServiceDateTime, DottedLocalTimesAndIsoFallback) {
  ScopedTz tz("XXX-5");
  struct Case {
    const char* text;
    TDateTime want;
  };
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
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12, 0, 0), 2.5);
}

}  // namespace
}  // namespace quorvel
