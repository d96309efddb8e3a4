#include "platform/codepage.hpp"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

namespace quorvel::platform {
namespace {

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  const std::string text = AnsiToUtf8(bytes);
  EXPECT_TRUE(IsValidUtf8(text));
  EXPECT_EQ(Utf8ToAnsi(text), bytes);
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi("Сумма 中 €")), "Сумма ? €");
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi("emoji 😀!")), "emoji ?!");
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi("bad \xFF byte")), "bad ? byte");
}

TEST(CodePage, Utf8PrefixNeverCutsACharacter) {
  EXPECT_EQ(Utf8Prefix("Молоко", 3), "Мол");
  EXPECT_EQ(Utf8Prefix("ab", 5), "ab");
  EXPECT_EQ(Utf8Prefix("a😀b", 2), "a😀");
  EXPECT_EQ(Utf8Prefix("", 5), "");
  // Only the prefix is checked: a broken byte inside it is reported, one after it is not looked at.
  EXPECT_EQ(Utf8Prefix("ab\xFF", 2), "ab");
  EXPECT_EQ(Utf8Prefix("a\xD0"
                       "b",
                       3),
            std::nullopt);
}

TEST(Utf8, WellFormedSequencesByTheUnicodeTable) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"\x7F", true},
      {"\xC2\x80", true},           // U+0080, the first two-byte character
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},       // U+E000, just above them
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\x80", false},              // a continuation byte alone
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong U+007F
      {"\xE0\x9F\xBF", false},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000, beyond the last code point
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xE2\x82", false},      // cut short
      {"\xE2\x82\x41", false},  // a third byte that is no continuation
      {"ok \xD0\x9C\xF0\x9F\x98\x80", true},
  };
  for (const auto& [bytes, valid] : cases)
    EXPECT_EQ(IsValidUtf8(bytes), valid) << ::testing::PrintToString(bytes);
}

// ICU's own decoder reports an ill-formed sequence as an error when no substitute is given.
bool IcuAcceptsUtf8(const std::string& bytes) {
  UChar out[8];
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out, 8, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  return U_SUCCESS(status);
}

TEST(Utf8, AgreesWithIcuOnEveryShortSequence) {
  // Every one- and two-byte input, and every lead byte with every second byte and the boundary
  // values of the continuation range after it.
  const int edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  int mismatches = 0;
  auto check = [&](const std::string& bytes) {
    if (IsValidUtf8(bytes) != IcuAcceptsUtf8(bytes) && ++mismatches <= 10) {
      ADD_FAILURE() << ::testing::PrintToString(bytes);
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      check(two);
      if (a < 0xC0) continue;
      for (int c : edges) {
        check(two + static_cast<char>(c));
        for (int d : edges) check(two + static_cast<char>(c) + static_cast<char>(d));
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CodePage, UnicodeLowerCoversCyrillic) {
  EXPECT_EQ(UnicodeLower("ДЛИТЕЛЬНОСТЬ Смены ABC"), "длительность смены abc");
}

TEST(CodePage, Utf16RoundTripReplacesBrokenInput) {
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("Қазақ 😀")), "Қазақ 😀");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  EXPECT_FALSE(IsValidUtf8("\xC3"));
}

}  // namespace
}  // namespace quorvel::platform
