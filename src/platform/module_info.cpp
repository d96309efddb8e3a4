/*
 * Parses the compiled-in version text into four numbers, left to right, stopping at the first
 * thing that does not fit.
 */
#include "platform/module_info.hpp"

#include <charconv>
#include <string_view>

namespace quorvel::platform {

std::array<int, 4> ModuleVersion() {
  std::array<int, 4> parts{};
  std::string_view text = QUORVEL_VERSION;
  for (int& part : parts) {
    if (text.empty()) break;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), part);
    if (ec != std::errc()) break;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    // "2.5-rc1" stops here after the 5 and gives 2, 5, 0, 0.
    if (text.empty() || text.front() != '.') break;
    text.remove_prefix(1);
  }
  return parts;
}

}  // namespace quorvel::platform
