/*
 * Runs TKassaLog on real SQLite files in a temporary home, with a clock set by hand, and mostly
 * reads the result back through separate SQLite connections. Records pass from AddLogApi through a
 * background writer to the file, so a test that reads the file itself first calls Flush, lets the
 * log go out of scope or polls until the rows appear. Choosing a table for the first time adds a
 * start line, and destroying the log adds a closing one, so the expected row counts include these.
 * Other tests cover file permissions, long texts, folders that cannot be used and the pairing of
 * requests with their ends.
 */
#include "transport/kassa_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "manual_clock.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "temp_home.hpp"
#include "transport/dm.hpp"
#include "transport/log_summary.hpp"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Builds the time from local calendar fields, because the log names its file by the local day. The
// C structure counts years from 1900 and months from zero, so March 2024 is stored as 124 and 2;
// -1 leaves it to mktime to find out whether summer time applies.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Rows of a log file read with SQLite itself, not through the class under test.
struct Row {
  std::string dt, method, detail, message;
};

// A query that cannot be prepared, for instance because the table is missing, fails the test and
// gives no rows. Ordering by id gives the rows in the order they were inserted.
std::vector<Row> ReadRows(const std::filesystem::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  std::vector<Row> rows;
  EXPECT_EQ(sqlite3_open_v2(platform::PathToUtf8(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT dt, method, detail, message FROM \"" + table + "\" ORDER BY id";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    // A NULL column reads as empty text. The length comes from SQLite rather than from the first
    // zero byte, so texts with zero bytes inside are compared whole.
    auto text = [&](int i) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i)));
    };
    while (sqlite3_step(st) == SQLITE_ROW) rows.push_back({text(0), text(1), text(2), text(3)});
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  // The statement goes before the connection, since sqlite3_close refuses to close while a
  // statement is still open. Finalizing a null statement does nothing, so the failed case can pass
  // here too.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Gives the CREATE statement as SQLite stored it, or an empty text when there is no such table.
// Here the table name is a value being compared, so it can be bound; in ReadRows it is an
// identifier and has to be part of the SQL.
std::string TableSql(const std::filesystem::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(platform::PathToUtf8(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::string sql;
  if (sqlite3_step(st) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return sql;
}

class KassaLogTest : public ::testing::Test {
 protected:
  // The clock belongs to the whole process, so TearDown takes this one out again and a later test
  // does not run on its time.
  void SetUp() override { platform::SetClock(clock_); }
  void TearDown() override { platform::SetClock(nullptr); }

  testing::TempHome home_;
  // One hour before midnight, so a test can cross into the next day with a small step.
  std::shared_ptr<testing::ManualClock> clock_ =
      std::make_shared<testing::ManualClock>(LocalTime(2024, 3, 5, 23));
};

TEST_F(KassaLogTest, DayFileOfStartUpWithTheExactTable) {
  std::filesystem::path file;
  {
    // The inner block ends the log before the file is read: the closing line is written by the
    // destructor.
    TKassaLog log;
    ASSERT_TRUE(log.Connected());
    file = log.DatabaseFile();
    EXPECT_EQ(file, home_.Path() / "Documents" / "Tolvane_logs" / "Tolvane_Kassa.log.20240305");
    clock_->Set(LocalTime(2024, 3, 6, 1));  // past midnight: still the file of the start-up day
    log.SetTable("TQuorvel");
    log.AddLogApi("POST", "URL: x\r\n", "{}");
  }
  EXPECT_FALSE(std::filesystem::exists(file.parent_path() / "Tolvane_Kassa.log.20240306"));
  EXPECT_EQ(
      TableSql(file, "LogApi_TQuorvel"),
      "CREATE TABLE \"LogApi_TQuorvel\" ( \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"dt\" datetime "
      "NOT NULL DEFAULT \"0000-00-00 00:00:00\", \"method\" varchar(20) DEFAULT NULL, \"detail\" TEXT, "
      "\"message\" TEXT, \"exchange\" TEXT DEFAULT NULL)");
  const std::vector<Row> rows = ReadRows(file, "LogApi_TQuorvel");
  // The start line, the POST and the closing line.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].method, "INFO");
  EXPECT_THAT(rows[0].message,
              MatchesRegex("Start library; plugin=TQuorvel; file=quorvel_transport_tests; "
                           "version=[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+; "
                           "filedate=[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  // The record carries the new day's time although it sits in the file of 5 March.
  EXPECT_EQ(rows[1].dt, "2024-03-06 01:00:00.000");
  EXPECT_EQ(rows[1].detail, "URL: x\r\n");
  EXPECT_EQ(rows[2].method, "INFO");
  EXPECT_EQ(rows[2].message, "Destroy library");
}

TEST_F(KassaLogTest, StartLineOncePerTableAndNothingBeforeTheFirstTable) {
  TKassaLog log;
  // No table is chosen yet, so this record has nowhere to go and must not turn up later in table
  // A.
  log.AddLogApi("POST", "dropped", "dropped");
  log.SetTable("A");
  log.SetTable("A");
  log.AddLogApi("GET", "d1", "m1");
  log.SetTable("B");
  log.AddLogApi("IN", "", "m2");

  EXPECT_THAT(log.GetLogTable(), ElementsAre("LogApi_A", "LogApi_B"));
  // Each record comes back as two lines, a heading with time, method and message and then the
  // detail. Two records make four lines; a second start line from the repeated SetTable would make
  // six. No Flush comes before this call, so GetLog has to account for records just logged.
  const std::vector<std::string> a = log.GetLog("LogApi_A");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_THAT(a[0], MatchesRegex(".* - INFO - Start library; plugin=A; .*"));
  EXPECT_THAT(a[2], MatchesRegex(".* - GET - m1"));
  EXPECT_EQ(a[3], "d1");
  const std::vector<std::string> b = log.GetLog("LogApi_B");
  ASSERT_EQ(b.size(), 4u);
  EXPECT_THAT(b[0], MatchesRegex(".* - INFO - Start library; plugin=B; .*"));
  EXPECT_THAT(b[2], MatchesRegex(".* - IN - m2"));

  EXPECT_TRUE(log.DeleteLog("LogApi_A"));
  EXPECT_THAT(log.GetLogTable(), ElementsAre("LogApi_B"));
  // A missing table is an error on a connected log, whereas a log without a connection answers
  // with an empty list.
  EXPECT_THROW(log.GetLog("LogApi_A"), TLogError);
}

// Two processes writing one day's file, each with two threads exchanging at once, the day's table made
// by an earlier version of the log: the summary pairs every request with its own end.
TEST_F(KassaLogTest, ExchangesOfProcessesSharingTheFileArePairedWithTheirOwnEnds) {
  // The temporary log makes the folder and the day's file and is gone by the end of the statement,
  // so nothing holds the file while the table is put in by hand.
  const std::filesystem::path file = TKassaLog().DatabaseFile();
  {
    sqlite3* db = nullptr;
    // This table has no "exchange" column, and its one row is a request that nothing can be
    // matched to. The logs opened below must still be able to write to it and pair their own
    // records.
    ASSERT_EQ(sqlite3_open(platform::PathToUtf8(file).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "DROP TABLE IF EXISTS \"LogApi_TQuorvel\"; CREATE TABLE \"LogApi_TQuorvel\" ( \"id\" "
                     "INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"dt\" datetime NOT NULL DEFAULT "
                     "\"0000-00-00 00:00:00\", \"method\" varchar(20) DEFAULT NULL, \"detail\" TEXT, "
                     "\"message\" TEXT); INSERT INTO \"LogApi_TQuorvel\" (dt, method, detail, message) "
                     "VALUES ('2024-03-05 22:00:00.000', 'GET', 'URL: http://127.0.0.1:9/old/', '');",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  // Two logs in one process stand in for two processes: each has its own connection to the same
  // file.
  TKassaLog one, two;
  one.SetTable("TQuorvel");
  two.SetTable("TQuorvel");
  // Without the Flush the two logs would write in their own time, and the rows could land in
  // another order than the calls.
  const auto write = [](TKassaLog& log, const char* method, const char* detail) {
    log.AddLogApi(method, detail, "");
    log.Flush();  // in the file in this order
  };
  const char* shifts = "URL: http://127.0.0.1:9/api/v1/shift/get-shift-list/\r\n";
  const char* device = "URL: http://127.0.0.1:9/v2/deviceinfo\r\n";
  write(one, "GET", shifts);
  write(two, "POST", "URL: http://127.0.0.1:9/api/v1/receipt/create_new_receipt/\r\n");
  std::thread([&] { write(one, "GET", device); }).join();  // a second thread of the first process
  // The latest request of this log is the device one, but it came from another thread. This answer
  // comes from the main thread and must therefore end the shift list request.
  write(one, "IN", "HTTP 200");
  // This end carries both a transport code and an HTTP status, so it counts in both tallies below.
  write(two, "FAIL", "10006 HTTP 503");
  write(two, "GET", shifts);  // nothing ends this one: the second process ended here
  write(one, "GET", shifts);
  // No HTTP status is given here, so the exchange counts only under its transport code.
  write(one, "FAIL", "10005");

  const TLogSummary summary =
      SummarizeLog(TLogReader(std::chrono::year_month_day(std::chrono::year(2024), std::chrono::month(3),
                                                          std::chrono::day(5)))
                       .Entries("LogApi_TQuorvel"),
                   10);
  using Counts = TLogCounts;
  // Six requests in all: the old row, three shift lists, one receipt and one device request. Three
  // of them get an end, which leaves three for NoRecord.
  EXPECT_EQ(summary.RequestsPerPath, (Counts{{"/old/", 1},
                                             {"/api/v1/shift/get-shift-list/", 3},
                                             {"/api/v1/receipt/create_new_receipt/", 1},
                                             {"/v2/deviceinfo", 1}}));
  EXPECT_EQ(summary.AnswersPerStatus, (Counts{{"200", 1}, {"503", 1}}));
  EXPECT_EQ(summary.FailuresPerTransportCode, (Counts{{"10005", 1}, {"10006", 1}}));
  // The record of the earlier version, the device request and the second process's last request.
  EXPECT_EQ(summary.NoRecord, 3);
  std::vector<std::pair<std::string, std::string>> ends;
  for (const TLogExchange& e : summary.Slowest) ends.emplace_back(e.Path, e.Status + "/" + e.TransportCode);
  // The hand-set clock stands still, so the three exchanges last equally long and their order
  // among the slowest is left open.
  EXPECT_THAT(ends,
              ::testing::UnorderedElementsAre(
                  std::pair<std::string, std::string>("/api/v1/shift/get-shift-list/", "200/"),
                  std::pair<std::string, std::string>("/api/v1/receipt/create_new_receipt/", "503/10006"),
                  std::pair<std::string, std::string>("/api/v1/shift/get-shift-list/", "/10005")));
}

TEST_F(KassaLogTest, TableNamesStayOneIdentifier) {
  TKassaLog log;
  log.SetTable("Safe");
  // The quote in this name would close the quoted identifier early and let the rest run as SQL,
  // dropping the other table. Inside the identifier it has to be doubled, in every statement that
  // names the table: create, insert, read and drop.
  const std::string hostile = "x\" (a); DROP TABLE \"LogApi_Safe\"; --";
  log.SetTable(hostile);
  log.AddLogApi("GET", "d", "m");
  EXPECT_THAT(log.GetLogTable(), ElementsAre("LogApi_Safe", "LogApi_" + hostile));
  EXPECT_EQ(log.GetLog("LogApi_" + hostile).size(), 4u);
  EXPECT_TRUE(log.DeleteLog("LogApi_" + hostile));
  EXPECT_THAT(log.GetLogTable(), ElementsAre("LogApi_Safe"));
}

TEST_F(KassaLogTest, KeepsAnswersByteForByte) {
  TKassaLog log;
  log.SetTable("TQuorvel");
  // Exactly at the limit, so nothing is cut and every byte must come back, including the invalid
  // one and the zero.
  std::string huge(kLogTextLimit, 'x');
  huge[7] = '\xff';  // not UTF-8
  huge[8] = '\0';
  const std::string broken = "{\"a\":\"\xc3\x28\xa0\"";
  log.AddLogApi("IN", "", huge);
  log.AddLogApi("IN", "", broken);
  log.Flush();
  const std::vector<Row> rows = ReadRows(log.DatabaseFile(), "LogApi_TQuorvel");
  ASSERT_EQ(rows.size(), 3u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print the whole text.
  EXPECT_TRUE(rows[1].message == huge);
  EXPECT_EQ(rows[2].message, broken);
}

TEST_F(KassaLogTest, LongTextsKeepTheirStartAndTheirFullSize) {
  const size_t limit = kLogTextLimit;
  // A cut text ends with the marker, its full size in bytes before the cut and a closing bracket.
  auto cut = [](size_t size) { return std::string(kLogCutMarker) + std::to_string(size) + "]"; };
  struct Case {
    const char* name;
    std::string text, kept;
  };
  // A cut never splits a character. "Ж" takes two bytes, so after limit - 1 letters it would
  // straddle the limit and is left out whole; the full size is limit - 1 + 2 + 4 for "tail", that
  // is limit + 5. The four-byte character after limit - 2 letters is dropped in the same way, with
  // a full size of limit + 2.
  const Case cases[] = {
      {"at the limit", std::string(limit, 'x'), std::string(limit, 'x')},
      {"a byte over", std::string(limit + 1, 'x'), std::string(limit, 'x') + cut(limit + 1)},
      {"a letter across the cut", std::string(limit - 1, 'a') + "Ж" + "tail",
       std::string(limit - 1, 'a') + cut(limit + 5)},
      {"a four-byte character across the cut", std::string(limit - 2, 'a') + "\xF0\x9F\x98\x80",
       std::string(limit - 2, 'a') + cut(limit + 2)},
  };
  TKassaLog log;
  log.SetTable("TQuorvel");
  for (const Case& c : cases) log.AddLogApi("IN", c.text, c.text);
  log.Flush();
  const std::vector<Row> rows = ReadRows(log.DatabaseFile(), "LogApi_TQuorvel");
  ASSERT_EQ(rows.size(), 1 + std::size(cases));
  // Row 0 is the start line, so case i is found in row i + 1. The same text went into detail and
  // message, and both are cut alike.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(rows[i + 1].detail == cases[i].kept);
    EXPECT_TRUE(rows[i + 1].message == cases[i].kept);
  }
}

TEST_F(KassaLogTest, FolderThatCannotBeMadeLeavesTheLogUnconnected) {
  // A file where the documents folder should be: no folder can be made below it.
  const std::filesystem::path blocker = home_.Path() / "blocker";
  std::ofstream(blocker) << "x";
  // Set before the log is made, because the constructor already looks for the folder.
  setenv("XDG_DOCUMENTS_DIR", blocker.c_str(), 1);
  // The constructor does not throw when it cannot open its file, so a host can go on without a
  // log. The calls below do nothing or report an empty result; only an explicit ConnectBase raises
  // the error.
  TKassaLog log;
  EXPECT_FALSE(log.Connected());
  log.SetTable("TQuorvel");
  log.AddLogApi("GET", "d", "m");
  EXPECT_TRUE(log.GetLog("LogApi_TQuorvel").empty());
  EXPECT_TRUE(log.GetLogTable().empty());
  EXPECT_FALSE(log.DeleteLog("LogApi_TQuorvel"));
  EXPECT_THROW(log.ConnectBase(""), TLogError);
}

TEST_F(KassaLogTest, OpensInACyrillicDocumentsFolderAndNamesItInUtf8) {
  const std::string documents = platform::PathToUtf8(home_.Path()) + "/Документы Алии";
  setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  {
    TKassaLog log;
    ASSERT_TRUE(log.Connected());
    EXPECT_EQ(platform::PathToUtf8(log.DatabaseFile()),
              documents + "/Tolvane_logs/Tolvane_Kassa.log.20240305");
    log.SetTable("TQuorvel");
    log.AddLogApi("GET", "d", "m");
    log.Flush();
    // The start line and the GET; the log is still open, so there is no closing line yet.
    EXPECT_EQ(ReadRows(log.DatabaseFile(), "LogApi_TQuorvel").size(), 2u);
  }
  // A file in the log file's place: the failure names it as the user reads it.
  const std::string blocked = documents + "/Tolvane_logs/Журнал";
  // A folder now bears the name that ConnectBase is about to open, and SQLite cannot open a folder
  // as a database.
  std::filesystem::create_directories(platform::PathFromUtf8(blocked));
  TKassaLog log;
  try {
    log.ConnectBase("Журнал");
    ADD_FAILURE() << "a folder opened as the log";
  } catch (const TLogError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(blocked));
  }
}

TEST_F(KassaLogTest, OnlyTheUserMayReadTheLog) {
  // Under this mask new folders come out as 755 and new files as 644 unless the log narrows them
  // itself. The mask belongs to the process, so the old one is put back at the end.
  const mode_t saved_umask = umask(022);  // what most hosts run with
  const std::filesystem::path folder = home_.Path() / "Documents" / "Tolvane_logs";
  for (const bool folder_existed : {false, true}) {
    SCOPED_TRACE(folder_existed ? "folder made world-readable before" : "new folder");
    // Each round starts without the folder. The log of the round before is already destroyed, so
    // none of its files is open any more.
    std::filesystem::remove_all(folder);
    if (folder_existed) std::filesystem::create_directories(folder);  // 0755 under this umask
    TKassaLog log;
    log.SetTable("TQuorvel");
    log.AddLogApi("POST", "URL: x\r\n", R"({"customer_iin":"900101300123"})");
    log.Flush();
    const auto mode = [](const std::filesystem::path& path) {
      struct stat st {};
      stat(path.c_str(), &st);
      char octal[8];
      // Only the permission bits are kept: a regular file's mode 0100600 becomes "600".
      std::snprintf(octal, sizeof octal, "%03o", st.st_mode & 0777);
      return std::string(octal);
    };
    // A folder that was there before with 755 must be narrowed too, not just one the log makes.
    EXPECT_EQ(mode(folder), "700");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      files.push_back(entry.path().filename().string());
      EXPECT_EQ(mode(entry.path()), "600") << entry.path();
    }
    // The write-ahead files are there while the log is open.
    EXPECT_THAT(
        files, ::testing::UnorderedElementsAre("Tolvane_Kassa.log.20240305", "Tolvane_Kassa.log.20240305-wal",
                                               "Tolvane_Kassa.log.20240305-shm"));
  }
  umask(saved_umask);
}

TEST_F(KassaLogTest, RecordsOfManyThreadsAllArriveInTheOrderEachLoggedThem) {
  constexpr int kThreads = 4, kEach = 300;
  std::filesystem::path file;
  {
    TKassaLog log;
    log.SetTable("TQuorvel");
    file = log.DatabaseFile();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kEach; ++i) log.AddLogApi("GET", std::to_string(t), std::to_string(i));
      });
    }
    // Every thread must be done before the block ends, since they all use the log by reference.
    for (std::thread& thread : threads) thread.join();
  }
  const std::vector<Row> rows = ReadRows(file, "LogApi_TQuorvel");
  // With 4 threads of 300 records each, that is 1202 rows including the start and closing lines.
  ASSERT_EQ(rows.size(), 2u + kThreads * kEach);
  EXPECT_EQ(rows.front().message.rfind("Start library", 0), 0u);
  EXPECT_EQ(rows.back().message, "Destroy library");
  // Holds the next number expected from each thread. Rows of different threads may mix freely, but
  // within one thread the numbers must count up without a gap or a repeat.
  std::vector<int> next(kThreads, 0);
  for (size_t r = 1; r + 1 < rows.size(); ++r) {
    const int t = std::stoi(rows[r].detail);
    ASSERT_EQ(rows[r].message, std::to_string(next[t]++)) << "thread " << t;
  }
}

TEST_F(KassaLogTest, TableDroppedByAnotherProgramIsMadeAgainByTheNextRecord) {
  TKassaLog log;
  log.SetTable("TQuorvel");
  log.AddLogApi("GET", "d", "before");
  // Puts the first record into the file before the table is dropped; still queued, it could be
  // written afterwards and make the row count below uncertain.
  log.Flush();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(platform::PathToUtf8(log.DatabaseFile()).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "DROP TABLE \"LogApi_TQuorvel\"", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  log.AddLogApi("GET", "d", "after");
  log.Flush();
  const std::vector<Row> rows = ReadRows(log.DatabaseFile(), "LogApi_TQuorvel");
  // Only the new record: the table made again gets no second start line, and the old rows went
  // with the dropped one.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].message, "after");
}

TEST_F(KassaLogTest, WriteAheadLogIsCopiedBackIntoTheFileAsItGrows) {
  TKassaLog log;
  log.SetTable("TQuorvel");
  const std::filesystem::path file = log.DatabaseFile();
  const std::uintmax_t empty_size = std::filesystem::file_size(file);
  // A hundred of these come to 6.25 MiB, well above the 4 MiB waited for below.
  const std::string record(64u << 10, 'r');
  for (int i = 0; i < 100; ++i) log.AddLogApi("IN", "", record);  // about 1600 pages
  log.Flush();
  // The writer copies in the background; the file grows once it has.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // In write-ahead mode new rows go to the -wal file first, and the database file grows only when
  // they are copied back. The log stays open throughout, so the growth cannot come from the
  // copying SQLite does when the last connection closes. The deadline turns a writer that never
  // copies into a failed check instead of an endless loop.
  while (std::filesystem::file_size(file) < (4u << 20) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_GE(std::filesystem::file_size(file), 4u << 20) << "was " << empty_size;
}

// The messages written so far, from another connection; empty while the table is not there yet.
std::vector<std::string> WrittenMessages(const std::filesystem::path& file) {
  std::vector<std::string> messages;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(platform::PathToUtf8(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT message FROM \"LogApi_TQuorvel\" ORDER BY id", -1, &st, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW)
        messages.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return messages;
}

// The writer takes records without anyone flushing: the first after it started, one logged after it
// had gone back to waiting, and one logged after a flush took the records it was gathering.
TEST_F(KassaLogTest, RecordsReachTheFileWithoutAFlush) {
  const std::chrono::milliseconds gathering(20);  // brief, so the test waits only that long
  TKassaLog log(gathering);
  log.SetTable("TQuorvel");
  const std::filesystem::path file = log.DatabaseFile();
  // Polls until enough rows are there or 20 seconds are over, then gives the real count, so a
  // failed check shows how far the writer got.
  const auto written = [&](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (WrittenMessages(file).size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return WrittenMessages(file).size();
  };
  log.AddLogApi("GET", "URL: a", "first");
  EXPECT_EQ(written(2), 2u);  // the start line and the request
  log.AddLogApi("IN", "HTTP 200", "second");
  EXPECT_EQ(written(3), 3u);
  // A flush on this thread takes the record the writer was woken for while it gathers, so its
  // gathering ends with nothing to write; it still takes the next record.
  log.AddLogApi("POST", "URL: b", "flushed");
  // A quarter of the gathering time, 5 ms, lets the writer wake and begin gathering before the
  // flush takes its record. The sleep of 40 ms after the flush outlasts the gathering, so the last
  // record meets a writer that has found nothing and gone back to waiting.
  std::this_thread::sleep_for(gathering / 4);
  log.Flush();
  std::this_thread::sleep_for(gathering * 2);
  log.AddLogApi("INFO", "", "last");
  // The start line and the four records logged above, each written once.
  EXPECT_EQ(written(5), 5u);
}

// Records gathering for the writer's next transaction are written at once when the log goes: the end
// never waits out the gathering.
TEST_F(KassaLogTest, TheEndWritesWhatIsGatheringWithoutWaitingForIt) {
  std::filesystem::path file;
  {
    // With an hour of gathering, a destructor that waited for it would hold the test up for that
    // long.
    TKassaLog log(std::chrono::hours(1));
    log.SetTable("TQuorvel");
    file = log.DatabaseFile();
    log.AddLogApi("GET", "URL: a", "request");
    log.AddLogApi("IN", "HTTP 200", "answer");
  }
  // The closing line comes after the records that were still gathering, so the end must write the
  // queue in order and not jump ahead of it.
  EXPECT_THAT(WrittenMessages(file),
              ElementsAre(::testing::StartsWith("Start library"), "request", "answer", "Destroy library"));
}

TEST_F(KassaLogTest, ProcessWideModuleWritesDestroyLibraryAtUnload) {
  // Nothing makes the module on first use: DM throws until CreateDM has run, and again once
  // DestroyDM has.
  EXPECT_THROW(DM(), TError);
  CreateDM();
  DM()->Log()->SetTable("TQuorvel");
  // The file's name is fetched while the module exists, since its log cannot be asked after
  // DestroyDM.
  const std::filesystem::path file = DM()->Log()->DatabaseFile();
  DestroyDM();
  EXPECT_THROW(DM(), TError);
  const std::vector<Row> rows = ReadRows(file, "LogApi_TQuorvel");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().method, "INFO");
  EXPECT_EQ(rows.back().message, "Destroy library");
}

}  // namespace
}  // namespace quorvel
