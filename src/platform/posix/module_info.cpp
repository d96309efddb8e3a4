/*
 * Asks the loader which file holds this code, then reads that file's modification time through the
 * same path.
 */
#include "platform/module_info.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/paths.hpp"

namespace quorvel::platform {

std::filesystem::path ModuleFilePath() {
  Dl_info info{};
  // Any address inside this module names the module that holds it.
  if (dladdr(reinterpret_cast<void*>(&ModuleFilePath), &info) == 0 || info.dli_fname == nullptr) return {};
  return PathFromUtf8(info.dli_fname);
}

std::optional<std::chrono::system_clock::time_point> ModuleFileTime() {
  const std::filesystem::path path = ModuleFilePath();
  struct stat st {};
  if (path.empty() || stat(PathToUtf8(path).c_str(), &st) != 0) return std::nullopt;
  // Whole seconds only: the nanoseconds are dropped, so a file written at 10.9 s reads as 10 s.
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
}

}  // namespace quorvel::platform
