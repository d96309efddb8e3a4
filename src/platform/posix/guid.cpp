/*
 * Formats a random UUID from libuuid; 37 bytes hold 36 characters and the terminating null.
 */
#include "platform/guid.hpp"

#include <uuid/uuid.h>

namespace quorvel::platform {

std::string NewGuidString() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37] = {};
  uuid_unparse_upper(id, text);
  return std::string(text);
}

}  // namespace quorvel::platform
