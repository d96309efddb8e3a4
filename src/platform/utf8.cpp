// The UTF-8 helpers that need no system service: plain C++, the same on every system.
#include "platform/codepage.hpp"

namespace quorvel::platform {

// By the Unicode standard's table of well-formed byte sequences: no overlong forms, no surrogates,
// nothing above U+10FFFF.
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrower after some leads
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // below: overlong
    if (lead == 0xED) high = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // below: overlong
    if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t length = Utf8SequenceLength(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  return Utf16ToUtf8(Utf8ToUtf16(text));
}

std::optional<std::string_view> Utf8Prefix(std::string_view text, size_t max_chars) {
  size_t end = 0;
  for (size_t chars = 0; end < text.size() && chars < max_chars; ++chars) {
    // ASCII and the two-byte letters (Cyrillic) of item names without a call each.
    const auto lead = static_cast<unsigned char>(text[end]);
    if (lead < 0x80) {
      ++end;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF && end + 1 < text.size() &&
        (static_cast<unsigned char>(text[end + 1]) & 0xC0) == 0x80) {
      end += 2;
      continue;
    }
    const size_t length = Utf8SequenceLength(text.substr(end));
    if (length == 0) return std::nullopt;
    end += length;
  }
  return text.substr(0, end);
}

}  // namespace quorvel::platform
