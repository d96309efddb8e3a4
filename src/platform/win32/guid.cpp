/*
 * Makes a new GUID as upper-case hex in five dashed groups, without braces, and throws when the
 * system gives none.
 */
#include "platform/guid.hpp"

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <stdexcept>

namespace quorvel::platform {

std::string NewGuidString() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) throw std::runtime_error("the system made no GUID");
  // 32 hex digits, 4 dashes and the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

}  // namespace quorvel::platform
