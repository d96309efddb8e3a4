#include "platform/codepage.hpp"

#include <gtest/gtest.h>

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
