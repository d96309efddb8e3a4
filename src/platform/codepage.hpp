// Text conversions: UTF-8 (our strings), UTF-16 (how the store keeps strings) and the single-byte
// ANSI code page windows-1251 that scrambled settings pass through. The conversions are the system's
// (posix/codepage.cpp); the UTF-8 checks and repair are plain C++ (utf8.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// UTF-8 to UTF-16. Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 text to windows-1251 bytes. Characters the code page cannot hold become '?'.
// Every one of the 256 byte values has a character, so bytes -> text -> bytes is lossless.
std::string Utf8ToAnsi(std::string_view text);

// windows-1251 bytes to UTF-8 text.
std::string AnsiToUtf8(std::string_view bytes);

// The text itself when it is well-formed UTF-8, else with every broken sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that text starts with (1 to 4), or 0 when it is
// ill-formed or cut short; text must not be empty.
size_t Utf8SequenceLength(std::string_view text);

// Lower-case of every letter, Cyrillic included.
std::string UnicodeLower(std::string_view text);

// The longest prefix of text that holds at most max_chars characters (code points), never cut
// inside a UTF-8 sequence; nothing when that prefix is not valid UTF-8 (what lies after it is not
// looked at).
std::optional<std::string_view> Utf8Prefix(std::string_view text, size_t max_chars);

}  // namespace quorvel::platform
