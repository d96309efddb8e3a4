// The settings log: one line per load or save, whatever the values hold, in a file of the user's own.
#include "ui/forms/settings_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "scoped_tz.hpp"
#include "temp_home.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono;

TEST(SettingsLog, OneLinePerEventWithLineBreaksInValuesEscaped) {
  ScopedTz tz("UTC-5");  // five hours east of UTC
  // 20:07:05 on 9 March plus five hours is 01:07:05 on 10 March, so the expected line shows that
  // the day, and not just the hour, is local.
  const auto when = sys_days{2024y / 3 / 9} + 20h + 7min + 5s;
  EXPECT_EQ(
      forms::SettingsLogLine(when, "saved", {"Z1", "127.0.0.1", "ТОО \"Ромашка\"", "1234", "https://k"}),
      "10.03 01:07:05 saved  znk=[Z1] pin=[127.0.0.1] name=[ТОО \"Ромашка\"] bin=[1234] url=[https://k]\r\n");
  // The third value holds a real backslash before an r. It is doubled, so it cannot be mistaken
  // for an escaped line break. The last value imitates a second entry.
  const std::string line = forms::SettingsLogLine(
      when, "saved", {"a\r\nb", "c\nd", "e\\r", "", "x] url=[forged\r\n01.01 00:00:00 saved"});
  EXPECT_EQ(line,
            "10.03 01:07:05 saved  znk=[a\\r\\nb] pin=[c\\nd] name=[e\\\\r] bin=[] "
            "url=[x] url=[forged\\r\\n01.01 00:00:00 saved]\r\n");
  // The first line break in the text is the closing pair, so the event stays on one line.
  EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
}

TEST(SettingsLog, AppendsToAFileOnlyTheUserCanRead) {
  TempHome home;
  forms::LogSettings("loaded", {"Z", "P", "N", "B", "U"});
  forms::LogSettings("saved", {"Z2", "P", "N", "B", "U"});
  const auto file = forms::SettingsLogPath();
  EXPECT_EQ(file, home.Path() / ".config" / "Tolvane_logs" / "Quorvel_settings.log");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find(" loaded  znk=[Z] "), std::string::npos);
  EXPECT_EQ(log.size() - log.rfind("\r\n"), 2u);
  // Sixteen is the two characters of the line break plus the fourteen of a timestamp such as
  // "10.03 01:07:05".
  EXPECT_EQ(log.find("\r\n") + 16, log.find(" saved "));  // the second line follows the first
  EXPECT_NE(log.find(" saved  znk=[Z2] "), std::string::npos);
  // The file starts without a UTF-8 byte order mark.
  EXPECT_NE(log.substr(0, 3), "\xEF\xBB\xBF");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SettingsLog, AFolderThatCannotBeMadeDropsTheLineQuietly) {
  TempHome home;
  // A file where the folder should be.
  std::filesystem::create_directories(home.Path() / ".config");
  // The temporary stream closes at the end of this statement, so the blocking file exists before
  // the log call.
  std::ofstream(home.Path() / ".config" / "Tolvane_logs") << "not a folder";
  forms::LogSettings("saved", {"Z", "P", "N", "B", "U"});
  EXPECT_FALSE(std::filesystem::is_directory(home.Path() / ".config" / "Tolvane_logs"));
}

}  // namespace
}  // namespace quorvel::testing
