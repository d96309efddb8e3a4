// The API log's day files: one of the earlier layout is brought to this one in place, and the day
// files older than the kept days go, today's never.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "manual_clock.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "sqlite_file.hpp"
#include "temp_home.hpp"
#include "transport/kassa_log.hpp"

namespace quorvel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// 23:00 local time on 5 March 2024: late in the day, so a day counted in UTC would show.
std::chrono::system_clock::time_point LateOnTheFifth() {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 23;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class LogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClock(std::make_shared<testing::ManualClock>(LateOnTheFifth())); }
  void TearDown() override { platform::SetClock(nullptr); }
  static std::filesystem::path Folder() { return platform::DocumentsFolder() / "Tolvane_logs"; }

  testing::TempHome home_;
};

constexpr const char* kEarlierTable =
    "CREATE TABLE \"%s\" ( \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"dt\" datetime NOT NULL "
    "DEFAULT "
    "\"0000-00-00 00:00:00\", \"method\" varchar(20) DEFAULT NULL, \"detail\" TEXT, \"message\" TEXT);"
    "INSERT INTO \"%s\"(dt, method, detail, message) VALUES('2024-03-05 08:00:00.000', 'POST', 'URL: x', "
    "'old');";

std::string EarlierTable(const std::string& name) {
  std::string sql = kEarlierTable;
  for (size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, name);
  return sql;
}

// A day file of the earlier layout, with the tables of two plug-ins: both get the column that pairs a
// request with its end, their records stay, and records written now carry their exchange.
TEST_F(LogFilesTest, ADayFileOfTheEarlierLayoutIsBroughtToThisOne) {
  const std::filesystem::path file = Folder() / "Tolvane_Kassa.log.20240305";
  testing::ExecOnFile(file, EarlierTable("LogApi_TQuorvel") + EarlierTable("LogApi_Other"));
  {
    TKassaLog log;
    ASSERT_TRUE(log.Connected());
    ASSERT_EQ(log.DatabaseFile(), file);
    log.SetTable("TQuorvel");
    log.AddLogApi("POST", "URL: y", "new");
    log.AddLogApi("IN", "HTTP 200", "{}");
  }
  EXPECT_EQ(testing::FileLayout(file), 1);
  for (const char* table : {"LogApi_TQuorvel", "LogApi_Other"}) {
    SCOPED_TRACE(table);
    EXPECT_THAT(testing::TableColumns(file, table),
                ElementsAre("id", "dt", "method", "detail", "message", "exchange"));
  }
  TLogReader reader(
      std::chrono::year_month_day(std::chrono::year(2024), std::chrono::month(3), std::chrono::day(5)));
  std::vector<TLogEntry> exchanges;
  for (const TLogEntry& entry : reader.Entries("LogApi_TQuorvel"))
    if (entry.Method == "POST" || entry.Method == "IN") exchanges.push_back(entry);
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[0].Detail, "URL: x");
  EXPECT_EQ(exchanges[0].Exchange, "");
  EXPECT_EQ(exchanges[1].Detail, "URL: y");
  EXPECT_NE(exchanges[1].Exchange, "");
  EXPECT_EQ(exchanges[2].Exchange, exchanges[1].Exchange);
}

// A new day file is made in this layout; one a later version made keeps its number.
TEST_F(LogFilesTest, ANewDayFileHasThisLayoutAndALaterOneKeepsItsOwn) {
  { TKassaLog log; }
  EXPECT_EQ(testing::FileLayout(Folder() / "Tolvane_Kassa.log.20240305"), 1);
  const std::filesystem::path later = Folder() / "later";
  testing::ExecOnFile(later, "PRAGMA user_version=5;");
  TKassaLog log;
  log.ConnectBase("later");
  log.SetTable("TQuorvel");
  log.Flush();
  EXPECT_EQ(testing::FileLayout(later), 5);
  EXPECT_THAT(log.GetLogTable(), Contains("LogApi_TQuorvel"));
}

std::string Day(int days_before_the_fifth) {
  using namespace std::chrono;
  return DayLogFileName(year_month_day(sys_days(2024y / March / 5) - days(days_before_the_fifth)));
}

TEST_F(LogFilesTest, DayFilesOlderThanTheKeptDaysGoAndTodaysNever) {
  std::filesystem::create_directories(Folder());
  // Days before the fifth (negative: after it, as with a clock set back), each with SQLite's companions.
  const int days[] = {-1, 0, 1, 178, 179, 180, 400};
  const std::vector<std::string> others = {"Tolvane_Kassa.log.2024030", "Tolvane_Kassa.log.20230101.bak",
                                           "Tolvane_Kassa.log.2023010x", "Quorvel_settings.log", "notes.txt"};
  const struct {
    int keep;
    std::vector<int> kept;
  } cases[] = {
      {0, {-1, 0, 1, 178, 179, 180, 400}},      {1, {-1, 0}}, {2, {-1, 0, 1}}, {180, {-1, 0, 1, 178, 179}},
      {100000, {-1, 0, 1, 178, 179, 180, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    for (const int day : days) {
      for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::ofstream(Folder() / (Day(day) + suffix)) << "x";
    }
    for (const std::string& other : others) std::ofstream(Folder() / other) << "x";

    EXPECT_EQ(RemoveOldDayFiles(platform::Clock()->Now(), c.keep),
              static_cast<int>(std::size(days) - c.kept.size()));
    for (const int day : days) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), day) != c.kept.end();
      for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        EXPECT_EQ(std::filesystem::exists(Folder() / (Day(day) + suffix)), kept) << Day(day) << suffix;
    }
    for (const std::string& other : others) EXPECT_TRUE(std::filesystem::exists(Folder() / other)) << other;
  }
}

}  // namespace
}  // namespace quorvel
