/*
 * Makes a uniquely named folder, saves three environment variables and points them into it; the
 * destructor puts the old values back and then deletes the folder.
 */
#include "temp_home.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/paths.hpp"

namespace quorvel::testing {
namespace {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable stays distinct from an empty one, so the destructor knows whether to unset
  // or set it.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

TempHome::TempHome() {
  std::string pattern = platform::PathToUtf8(std::filesystem::temp_directory_path() / "quorvel-home-XXXXXX");
  // mkdtemp writes the real name over the X's in place. A throw here comes before the variables
  // change.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = platform::PathFromUtf8(pattern);
  const std::pair<const char*, std::filesystem::path> vars[] = {
      {"HOME", root_}, {"XDG_CONFIG_HOME", root_ / ".config"}, {"XDG_DOCUMENTS_DIR", root_ / "Documents"}};
  for (int i = 0; i < 3; ++i) {
    saved_[i] = {vars[i].first, GetEnv(vars[i].first)};
    setenv(vars[i].first, platform::PathToUtf8(vars[i].second).c_str(), 1);
  }
}

TempHome::~TempHome() {
  for (const Saved& s : saved_) {
    if (s.value) {
      setenv(s.name.c_str(), s.value->c_str(), 1);
    } else {
      unsetenv(s.name.c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace quorvel::testing
