/*
 * Resolves the current user's folders from the environment, the desktop's configuration or the
 * home folder, in that order, and makes folders and files that other users cannot open.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.hpp"

namespace quorvel::platform {
namespace {

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return PathFromUtf8(home);
  // No HOME: fall back to the password database, as the shell would.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return PathFromUtf8(pw->pw_dir);
  return std::filesystem::temp_directory_path();
}

std::filesystem::path FromEnvOr(const char* name, const std::filesystem::path& fallback) {
  if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return PathFromUtf8(value);
  return fallback;
}

}  // namespace

std::filesystem::path DocumentsFolder() {
  // Tested here rather than through FromEnvOr, so that neither the home folder nor GLib is
  // consulted when the variable is set.
  if (const char* value = std::getenv("XDG_DOCUMENTS_DIR"); value != nullptr && *value != '\0')
    return PathFromUtf8(value);
  const std::filesystem::path home = HomeFolder();
  // GLib reads ~/.config/user-dirs.dirs (once a process). A folder set to the home itself is switched off.
  if (const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
      named != nullptr && *named != '\0') {
    const std::filesystem::path folder = PathFromUtf8(named);
    // Appending an empty name ends both paths with a slash, so /home/u and /home/u/ compare equal.
    if ((folder / "").lexically_normal() != (home / "").lexically_normal()) return folder;
  }
  return home / "Documents";
}

std::filesystem::path AppDataFolder() {
  return FromEnvOr("XDG_CONFIG_HOME", HomeFolder() / ".config");
}

bool MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An existing folder is no error for create_directories, so its mode is reset here too.
  return !ec && ::chmod(PathToUtf8(folder).c_str(), 0700) == 0;
}

bool MakePrivateFile(const std::filesystem::path& file) {
  // Without O_TRUNC an existing file keeps its contents. The mode given here counts only on
  // creation, hence the fchmod below for a file that was already there.
  const int fd = ::open(PathToUtf8(file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool restricted = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return restricted;
}

}  // namespace quorvel::platform
