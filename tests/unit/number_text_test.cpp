// The texts of numbers in the results: the digits of printf's %.15g with a point, whatever locale the
// host's C runtime is in. On Windows the DLL shares that runtime (msvcrt) with the host, and a host on
// Russian settings writes numbers with a decimal comma.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <random>
#include <string>

#include "client/conversions.hpp"

namespace quorvel {
namespace {

TEST(FormatNumber, FifteenSignificantDigitsWithAPoint) {
  const std::pair<long double, const char*> cases[] = {
      {1500, "1500"},
      {250.5L, "250.5"},
      {-0.1L, "-0.1"},
      {0, "0"},
      {1234.56L, "1234.56"},
      {0.01L, "0.01"},
      {0.0001L, "0.0001"},
      {0.00001L, "1e-05"},
      {1.0L / 3, "0.333333333333333"},
      {-2.0L / 3, "-0.666666666666667"},
      {123456789012345.0L, "123456789012345"},
      {999999999999999.5L, "1e+15"},
      {1e15L, "1e+15"},
      {1.25e20L, "1.25e+20"},
      {-1.5e-300L, "-1.5e-300"},
      {1e400L, "1e+400"},  // beyond a double
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(FormatNumber(value), want) << static_cast<double>(value);
}

// What std::to_chars writes in the "C" locale, for amounts, quantities and far beyond them.
TEST(FormatNumber, AsToCharsInTheCLocale) {
  std::mt19937_64 random(20240309);
  std::uniform_real_distribution<double> mantissa(1, 10);
  std::uniform_int_distribution<int> exponent(-12, 24);
  for (int i = 0; i < 5000; ++i) {
    long double value = mantissa(random);
    for (int e = exponent(random); e != 0; e += e > 0 ? -1 : 1) value = e > 0 ? value * 10 : value / 10;
    if (i % 2 == 1) value = -value;
    char want[64];
    const auto end = std::to_chars(want, want + sizeof want, value, std::chars_format::general, 15).ptr;
    ASSERT_EQ(FormatNumber(value), std::string(want, end)) << i;
  }
}

TEST(NumberTexts, IgnoreTheDecimalCommaOfTheHostsLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // The Russian locale, by the name each system gives it.
#if defined(_WIN32)
  const char* russian = "Russian_Russia.1251";
#else
  const char* russian = "ru_RU.UTF-8";
#endif
  if (std::setlocale(LC_ALL, russian) == nullptr) GTEST_SKIP() << "no " << russian << " locale here";
  const std::string number = FormatNumber(1234.56L), small = FormatNumber(1.5e-7L),
                    large = FormatNumber(1e400L);
  const std::string amount = FormatAmount(1234.5L), beyond = FormatAmount(-1.5e20L);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(number, "1234.56");
  EXPECT_EQ(small, "1.5e-07");
  EXPECT_EQ(large, "1e+400");
  EXPECT_EQ(amount, "1234.50");
  EXPECT_EQ(beyond, "-150000000000000000000.00");
}

}  // namespace
}  // namespace quorvel
