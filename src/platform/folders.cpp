/*
 * Finds the current user's folders from environment variables, each with a fallback under the home
 * folder; a variable set to empty text counts as unset.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvel::platform {
namespace {

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // No HOME: fall back to the password database, as the shell would.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return std::filesystem::temp_directory_path();
}

std::filesystem::path FromEnvOr(const char* name, const std::filesystem::path& fallback) {
  if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return fallback;
}

}  // namespace

std::filesystem::path DocumentsFolder() {
  // The fallback argument is built first, so HomeFolder runs even when the variable is set. With
  // HOME=/home/u and no variable the result is /home/u/Documents.
  return FromEnvOr("XDG_DOCUMENTS_DIR", HomeFolder() / "Documents");
}

std::filesystem::path AppDataFolder() {
  return FromEnvOr("XDG_CONFIG_HOME", HomeFolder() / ".config");
}

}  // namespace quorvel::platform
