#include "platform/module_info.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <charconv>
#include <string_view>

namespace quorvel::platform {

std::string ModuleFilePath() {
  Dl_info info{};
  // Any address inside this module names the module that holds it.
  if (dladdr(reinterpret_cast<void*>(&ModuleFilePath), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

std::array<int, 4> ModuleVersion() {
  std::array<int, 4> parts{};
  std::string_view text = QUORVEL_VERSION;
  for (int& part : parts) {
    if (text.empty()) break;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), part);
    if (ec != std::errc()) break;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (text.empty() || text.front() != '.') break;
    text.remove_prefix(1);
  }
  return parts;
}

std::optional<std::chrono::system_clock::time_point> ModuleFileTime() {
  const std::string path = ModuleFilePath();
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
}

}  // namespace quorvel::platform
