// What the registry interface holds the same on every system.
#include "platform/registry.hpp"

#include "platform/codepage.hpp"

namespace quorvel::platform {

std::string EncodeRegString(std::string_view utf8_text) {
  std::u16string wide = Utf8ToUtf16(utf8_text);
  wide.push_back(u'\0');
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace quorvel::platform
