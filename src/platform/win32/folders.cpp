// The shell's known folders of the current user. The profile's folders are the user's own already, so
// making a folder or file "private" here only makes sure it exists.
#include "platform/folders.hpp"

#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>

namespace quorvel::platform {
namespace {

std::filesystem::path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) folder = path;
  CoTaskMemFree(path);
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec);
  }
  return folder;
}

}  // namespace

std::filesystem::path DocumentsFolder() {
  return KnownFolder(FOLDERID_Documents);
}

std::filesystem::path AppDataFolder() {
  return KnownFolder(FOLDERID_RoamingAppData);
}

bool MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return !ec && std::filesystem::is_directory(folder, ec);
}

bool MakePrivateFile(const std::filesystem::path& file) {
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace quorvel::platform
