// The gathering VFS: one write per transaction to the write-ahead log, every transaction visible to
// other connections once committed, and a write that fails at the commit fails the commit and
// leaves the database whole.
#include "client/wal_gather.hpp"

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <string>

#include "counting_vfs.hpp"
#include "temp_home.hpp"

namespace quorvel::testing {
namespace {

class WalGatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vfs_ = gather_.Name();
    ASSERT_NE(vfs_, nullptr);
    file_ = (home_.Path() / "gathered.db").string();
    writer_ = Open(vfs_);
    Exec(writer_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                  " CREATE TABLE t(id INTEGER PRIMARY KEY, text TEXT NOT NULL);"
                  " CREATE INDEX t_text ON t(text);");
  }
  void TearDown() override {
    DiskCounts().fail_log_writes = false;
    sqlite3_close(writer_);
  }

  sqlite3* Open(const char* vfs) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), SQLITE_OK);
    return db;
  }
  static int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  static std::string One(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
  }
  static std::string Insert(int id) {
    return "INSERT INTO t VALUES(" + std::to_string(id) + ", printf('%.*c', 900, 'a') || " +
           std::to_string(id) + ")";
  }

  TempHome home_;
  TGatheringVfs gather_{CountingVfs()};
  const char* vfs_ = nullptr;
  std::string file_;
  sqlite3* writer_ = nullptr;
};

// Thousands of pages through the log, past its automatic checkpoints: each small transaction one
// write, each one seen at once by a reader on the plain VFS, and everything there after reopening.
TEST_F(WalGatherTest, EachTransactionIsOneWriteAndSeenAtOnce) {
  sqlite3* reader = Open(nullptr);
  constexpr int kRows = 1000;
  for (int id = 1; id <= kRows; ++id) {
    const long long before = DiskCounts().log_writes;
    ASSERT_EQ(Exec(writer_, Insert(id)), SQLITE_OK) << sqlite3_errmsg(writer_);
    // A commit that restarts the log after a checkpoint also writes the log's own header first.
    EXPECT_LE(DiskCounts().log_writes - before, 2) << "row " << id;
    ASSERT_EQ(One(reader, "SELECT count(*) FROM t"), std::to_string(id));
  }
  sqlite3_close(reader);
  sqlite3_close(writer_);
  writer_ = Open(nullptr);
  EXPECT_EQ(One(writer_, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(One(writer_, "SELECT count(*) FROM t"), std::to_string(kRows));
}

// The disk full at the commit: the commit fails with it, the row is not there for anyone, and once
// there is room again the database is whole and takes the row.
TEST_F(WalGatherTest, AWriteFailingAtTheCommitFailsTheCommit) {
  ASSERT_EQ(Exec(writer_, Insert(1)), SQLITE_OK);
  DiskCounts().fail_log_writes = true;
  EXPECT_EQ(Exec(writer_, Insert(2)), SQLITE_FULL);
  DiskCounts().fail_log_writes = false;
  sqlite3* reader = Open(nullptr);
  EXPECT_EQ(One(reader, "SELECT count(*) FROM t"), "1");
  EXPECT_EQ(One(reader, "PRAGMA integrity_check"), "ok");
  ASSERT_EQ(Exec(writer_, Insert(2)), SQLITE_OK) << sqlite3_errmsg(writer_);
  EXPECT_EQ(One(reader, "SELECT count(*) FROM t"), "2");
  sqlite3_close(reader);
}

}  // namespace
}  // namespace quorvel::testing
