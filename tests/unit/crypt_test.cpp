/*
 * Checks the hash and the scrambling used for stored settings against fixed outputs and by round
 * trips. Scrambling text twice with the same key word gives it back, while the hex form has a
 * separate inverse, which the tests use to prepare their input. Unscrambling hex has two ways to
 * fail: unusable arguments give an empty string, and bytes that decode to invalid UTF-8 throw.
 */
#include "settings/crypt.hpp"

#include <gtest/gtest.h>

#include "model/errors.hpp"

namespace quorvel {
namespace {

TEST(MurmurHash2, KnownOutputsOfThePublishedAlgorithm) {
  struct Case {
    std::string_view text;
    uint32_t seed;
    uint32_t hash;
  };
  // The hash takes four bytes at a time and treats the rest as a tail. The texts cover each tail
  // length: 4 bytes leave none, 13 leave one, the 10 bytes of the Cyrillic word leave two, and 3
  // or 43 leave three.
  const Case cases[] = {
      {"", 0, 0x00000000},
      {"abc", 0, 0x13577C9B},   // 3 tail bytes
      {"abcd", 0, 0x26873021},  // one whole block, no tail
      {"Hello, world!", 0x9747B28C, 0xBEBA9B12},
      {"The quick brown fox jumps over the lazy dog", 0, 0x212729D0},
      {"касса", 1, 0xEB812717},  // hashed over the UTF-8 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(MurmurHash2(c.text, c.seed), c.hash) << c.text;
}

TEST(ScrambleText, IsItsOwnInverseAndKeepsLength) {
  // Lengths from 1 to 5 cover a tail alone, a whole group and a group with a tail. The text with a
  // NUL needs its length of 8 spelled out, or it would end after four characters.
  const std::string texts[] = {"a",
                               "ab",
                               "abc",
                               "abcd",
                               "abcde",
                               "Hello, world!",
                               "ТОО «Ромашка» №5",
                               std::string("with\0nul", 8),
                               "eyJhbGciOiJIUzI1NiJ9.payload.signature-0123456789"};
  for (const std::string& text : texts) {
    const std::string once = ScrambleText(text, kStoreKeyWord);
    // Without this check a function that returned its input unchanged would pass the round trip.
    EXPECT_NE(once, text);
    EXPECT_EQ(ScrambleText(once, kStoreKeyWord), text);
  }
  EXPECT_EQ(ScrambleText("", kStoreKeyWord), "");
}

TEST(ScrambleText, KeyWordActsOnWholeGroupsOnly) {
  // 1 to 3 bytes see only the tail mask.
  for (std::string_view text : {"x", "xy", "xyz"})
    EXPECT_EQ(ScrambleText(text, "aaa"), ScrambleText(text, "bbb"));
  // Five bytes: the first four change with the key word, the fifth does not.
  const std::string a = ScrambleBytes("12345", "aaa");
  const std::string b = ScrambleBytes("12345", "bbb");
  EXPECT_NE(a.substr(0, 4), b.substr(0, 4));
  EXPECT_EQ(a[4], b[4]);
  // The fifth byte ignores the key word but is still masked, not copied.
  EXPECT_NE(a[4], '5');
}

TEST(UnscrambleHex, RoundTripsAKeyPreparedByItsInverse) {
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  const std::string hex = ScrambleHex(key, kIntegratorPassphrase);
  // Each of the 32 bytes becomes two hex digits.
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(UnscrambleHex(hex, kIntegratorPassphrase), key);
}

TEST(UnscrambleHex, AnswersEmptyForUnusableInput) {
  const std::string good = ScrambleHex("0123456789abcdef0123456789ABCDEF", kIntegratorPassphrase);
  std::string with_g = good;
  with_g[10] = 'G';
  // In order: no hex, no passphrase, an odd number of digits, and a character that is not a hex
  // digit.
  const std::pair<std::string, std::string_view> cases[] = {{"", kIntegratorPassphrase},
                                                            {good, ""},
                                                            {good.substr(0, 63), kIntegratorPassphrase},
                                                            {with_g, kIntegratorPassphrase}};
  for (const auto& [hex, pass] : cases) EXPECT_EQ(UnscrambleHex(hex, pass), "") << hex;
}

TEST(UnscrambleHex, FailsWithTheEncodingErrorOnInvalidUtf8) {
  // A lone continuation byte is not UTF-8.
  const std::string hex = ScrambleHex(std::string("ok\x80", 3), kIntegratorPassphrase);
  // The hex is well formed and the passphrase is the right one, so the call gets past the empty
  // answers and fails on the decoded bytes.
  try {
    UnscrambleHex(hex, kIntegratorPassphrase);
    FAIL() << "no error";
  } catch (const TEncodingError& e) {
    EXPECT_STREQ(e.what(), "No mapping for the Unicode character exists in the target multi-byte code page");
  }
}

}  // namespace
}  // namespace quorvel
