// The documents folder, where the API log goes: the variable, then the desktop's user-dirs
// configuration (a Russian desktop names it ~/Документы), then ~/Documents.
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace quorvel::platform {
namespace {

// DocumentsFolder() as a fresh process answers it: the configuration is read once a process.
std::string DocumentsFolderOfAFreshProcess() {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string folder = PathToUtf8(DocumentsFolder());
    const bool written =
        ::write(pipe_ends[1], folder.data(), folder.size()) == static_cast<ssize_t>(folder.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_ends[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed";
  return answer;
}

TEST(DocumentsFolder, FollowsTheVariableThenTheUserDirsThenDocuments) {
  struct Case {
    const char* Name;
    std::optional<std::string> UserDirsLine;  // the documents line of ~/.config/user-dirs.dirs
    std::optional<std::string> Variable;      // XDG_DOCUMENTS_DIR, relative to the home
    std::string Expected;                     // relative to the home
  };
  const Case cases[] = {
      {"a Russian desktop", "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"", std::nullopt, "Документы"},
      {"the variable first", "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"", "Свои", "Свои"},
      {"no configuration", std::nullopt, std::nullopt, "Documents"},
      {"switched off (the home itself)", "XDG_DOCUMENTS_DIR=\"$HOME/\"", std::nullopt, "Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempHome home;
    const std::filesystem::path root = home.Path();
    const std::string root_text = PathToUtf8(root);
    std::filesystem::create_directories(root / ".config");
    if (c.UserDirsLine) {
      std::ofstream(root / ".config" / "user-dirs.dirs")
          << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
          << *c.UserDirsLine << "\n";
    }
    testing::ScopedEnv env(
        {{"XDG_DOCUMENTS_DIR", c.Variable ? std::optional(root_text + "/" + *c.Variable) : std::nullopt},
         {"HOME", root_text},
         {"XDG_CONFIG_HOME", root_text + "/.config"}});
    EXPECT_EQ(DocumentsFolderOfAFreshProcess(), PathToUtf8(root / PathFromUtf8(c.Expected)));
  }
}

}  // namespace
}  // namespace quorvel::platform
