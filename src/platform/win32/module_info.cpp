#include "platform/module_info.hpp"

#include <windows.h>

#include <string>

namespace quorvel::platform {

std::filesystem::path ModuleFilePath() {
  HMODULE module = nullptr;
  // Any address inside this module names the module that holds it; the reference count stays.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ModuleFilePath), &module))
    return {};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);  // cut short: a longer buffer
  }
}

std::optional<std::chrono::system_clock::time_point> ModuleFileTime() {
  const std::filesystem::path path = ModuleFilePath();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // FILETIME counts 100-nanosecond steps from 1601-01-01; the Unix epoch is 11644473600 s later.
  const uint64_t ticks =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  const int64_t unix_seconds = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
  return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
}

}  // namespace quorvel::platform
