// GUIDs in the text form the outside parties expect.
#pragma once

#include <string>

namespace quorvel::platform {

// A new random GUID as 36 characters, 8-4-4-4-12 upper-case hexadecimal digits, no braces.
std::string NewGuidString();

}  // namespace quorvel::platform
