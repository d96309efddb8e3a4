#include <cstring>

#include "quorvel/model.hpp"

namespace quorvel {

bool HasRoundType(const TKassaCheckParam* Param) noexcept {
  if (Param == nullptr) return false;
  // Read the size through raw bytes: the object may be of an older, shorter declaration whose
  // only member in common with ours is this first one.
  uint32_t size = 0;
  std::memcpy(&size, static_cast<const void*>(Param), sizeof size);
  return size >= sizeof(TKassaCheckParam);
}

}  // namespace quorvel
