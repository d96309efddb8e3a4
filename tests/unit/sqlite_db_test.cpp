#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/errors.hpp"
#include "sqlite/db.hpp"

namespace quorvel {
namespace {

void ThrowStore(const std::string& message) {
  throw TStoreError(message);
}

class SqliteDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    ASSERT_EQ(db.Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, sqlite::busy::kStore, reason),
              SQLITE_OK)
        << reason;
    // UNIQUE is what lets a test get a failing step: inserting a value already in the table is
    // refused.
    db.Exec("CREATE TABLE t(x INTEGER UNIQUE);");
  }
  void Insert(int64_t x) { sqlite::TStatement(db, "INSERT INTO t VALUES(?1)").Bind(1, x).Step(); }
  std::vector<int64_t> Rows() {
    std::vector<int64_t> rows;
    sqlite::TStatement s(db, "SELECT x FROM t ORDER BY x");
    while (s.Step()) rows.push_back(s.Int(0));
    return rows;
  }
  int64_t Synchronous() {
    sqlite::TStatement s(db, "PRAGMA synchronous");
    s.Step();
    return s.Int(0);
  }

  sqlite::TDb db{"store", ThrowStore};
};

TEST_F(SqliteDb, StatementsOfOneTextNestAndAFailedOneIsReadyForTheNextUse) {
  Insert(1);
  Insert(2);
  // A walk over the rows inside a walk with the same text: each sees every row from the start.
  std::vector<std::pair<int64_t, int64_t>> pairs;
  sqlite::TStatement outer(db, "SELECT x FROM t ORDER BY x");
  while (outer.Step()) {
    // Rows() uses exactly the text of outer while outer is still mid-walk. If both shared one
    // cursor, the inner walk would consume outer's rows and pairs would be missing.
    for (const int64_t inner : Rows()) pairs.emplace_back(outer.Int(0), inner);
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}));

  // A step that fails leaves the statement reset and free: the next use of the text runs.
  EXPECT_THROW(Insert(2), TStoreError);
  Insert(3);
  EXPECT_EQ(Rows(), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(SqliteDb, FailuresComeAsTheUsersOwnErrorNamingWhatFailed) {
  Insert(1);
  struct TCase {
    const char* what;
    std::function<void()> run;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"setup", [&] { db.Exec("CREATE TABLE t(y);"); }, "store setup: table t already exists"},
      {"query", [&] { sqlite::TStatement(db, "SELECT missing FROM t"); },
       "store query: no such column: missing"},
      {"access", [&] { Insert(1); }, "store access: UNIQUE constraint failed: t.x"},
  };
  for (const TCase& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const TStoreError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
}

TEST_F(SqliteDb, ADurableWriteWaitsForTheDiskOnlyForItselfAndKeepsNothingUncommitted) {
  // Start from NORMAL, so that both the raise to FULL and the return from it can be seen.
  db.Exec("PRAGMA synchronous=NORMAL;");
  {
    sqlite::TDurableWrite write(db);
    Insert(1);
  }  // left without a commit
  // The row went in within the write's transaction, and leaving the scope without Commit rolled it
  // back.
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(db.InTransaction());
  {
    sqlite::TDurableWrite write(db);
    EXPECT_EQ(Synchronous(), 2);  // FULL
    Insert(2);
    write.Commit();
  }
  EXPECT_EQ(Rows(), std::vector<int64_t>{2});
  EXPECT_EQ(Synchronous(), 1);  // NORMAL again for the writes after it
}

}  // namespace
}  // namespace quorvel
