/*
 * Runs SQL on a SQLite connection and lends out prepared statements from a map keyed by their
 * text. A TStatement borrows one through Take and returns it through Give when destroyed; the
 * transaction and durability guards work through short-lived TStatements. Thrown failures pass
 * through TDb::Fail. A TStatement refers to its TDb and points into the map, so it must be gone
 * before that TDb is closed, moved or destroyed.
 */
#include "sqlite/db.hpp"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "model/errors.hpp"

namespace quorvel::sqlite {

TDb::TDb(TDb&& other) noexcept
    : subject_(std::move(other.subject_)),
      fail_(other.fail_),
      db_(std::exchange(other.db_, nullptr)),
      busy_(other.busy_),
      statements_(std::move(other.statements_)) {
  // A moved-from map may still hold entries; the destructor of other would then finalise
  // statements that now belong here.
  other.statements_.clear();
}

TDb& TDb::operator=(TDb&& other) noexcept {
  if (this != &other) {
    Close();
    subject_ = std::move(other.subject_);
    fail_ = other.fail_;
    db_ = std::exchange(other.db_, nullptr);
    busy_ = other.busy_;
    statements_ = std::move(other.statements_);
    other.statements_.clear();
  }
  return *this;
}

int TDb::Open(const std::string& Utf8File, int Flags, std::chrono::milliseconds Busy, std::string& Reason) {
  Close();
  const int rc = sqlite3_open_v2(Utf8File.c_str(), &db_, Flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the error text lives in it,
    // so the text is copied before the close.
    Reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return rc;
  }
  busy_ = Busy;
  sqlite3_busy_timeout(db_, static_cast<int>(Busy.count()));
  return SQLITE_OK;
}

void TDb::Close() noexcept {
  for (auto& [sql, slot] : statements_) sqlite3_finalize(slot.Statement);
  statements_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void TDb::Forget() noexcept {
  statements_.clear();
  db_ = nullptr;
}

// Must follow the failed SQLite call directly, before another call replaces the error text. With
// subject "journal" and What "query", a locked file reads "journal query: database is locked".
void TDb::Fail(std::string_view What) const {
  const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "the file is not open";
  const std::string message = subject_.empty() ? reason : subject_ + " " + std::string(What) + ": " + reason;
  fail_(message);
  throw TError("ESQLiteError", message);  // a fail function that returned
}

void TDb::Exec(const char* Sql, const char* What) {
  if (db_ == nullptr || sqlite3_exec(db_, Sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(What);
}

bool TDb::TryExec(const char* Sql) noexcept {
  return db_ != nullptr && sqlite3_exec(db_, Sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool TDb::Prepares(std::string_view Sql) noexcept {
  TSlot* slot = nullptr;
  sqlite3_stmt* statement = Take(Sql, slot);
  if (statement == nullptr) return false;
  Give(statement, slot);
  return true;
}

void TDb::SetWalMode() {
  const auto until = std::chrono::steady_clock::now() + busy_;
  TSlot* slot = nullptr;
  sqlite3_stmt* statement = Take("PRAGMA journal_mode=WAL", slot);
  if (statement == nullptr) Fail("setup");
  for (;;) {
    int rc = sqlite3_step(statement);
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= until) {
      Give(statement, slot);  // its reset leaves the failure's text in place
      Fail("setup");
    }
    sqlite3_reset(statement);
    sqlite3_sleep(5);
  }
  Give(statement, slot);
}

void TDb::CheckpointAndRestart() noexcept {
  if (db_ == nullptr) return;
  // Prepared before the copy, so that the write follows it at once.
  std::string restart;
  try {
    TSlot* slot = nullptr;
    if (sqlite3_stmt* version = Take("PRAGMA user_version", slot)) {
      if (sqlite3_step(version) == SQLITE_ROW)
        restart = "PRAGMA user_version=" + std::to_string(sqlite3_column_int64(version, 0));
      // Given back before the checkpoint: a read still open on this connection would make SQLite
      // refuse it as locked.
      Give(version, slot);
    }
  } catch (...) {
    restart.clear();  // no memory for the text: the log is only copied
  }
  int frames = 0;
  int copied = 0;
  // With 12 frames in the log and 12 copied, the version is written; with 9 of 12 copied, nothing
  // is. Outside write-ahead mode frames is -1, which fails the test too.
  if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) == SQLITE_OK &&
      frames > 0 && copied == frames && !restart.empty())
    TryExec(restart.c_str());
}

int TDb::Changes() const noexcept {
  return db_ != nullptr ? sqlite3_changes(db_) : 0;
}

bool TDb::InTransaction() const noexcept {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

// A text met for the first time is prepared and kept. While its kept statement is in use, a
// further caller gets an extra one with a null Slot, which tells Give to finalise it.
sqlite3_stmt* TDb::Take(std::string_view Sql, TSlot*& Slot) noexcept {
  Slot = nullptr;
  if (db_ == nullptr) return nullptr;
  auto found = statements_.find(Sql);
  if (found != statements_.end() && !found->second.InUse) {
    found->second.InUse = true;
    Slot = &found->second;
    return found->second.Statement;
  }
  sqlite3_stmt* statement = nullptr;
  // Kept statements are prepared as long-lived ones; SQLite prepares them again itself when the
  // schema changes under them.
  const unsigned flags = found == statements_.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(db_, Sql.data(), static_cast<int>(Sql.size()), flags, &statement, nullptr) !=
          SQLITE_OK ||
      statement == nullptr) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  if (found != statements_.end()) return statement;  // the kept one is in use: this one is for once
  try {
    Slot = &statements_.emplace(std::string(Sql), TSlot{statement, true}).first->second;
  } catch (...) {
    Slot = nullptr;  // kept for this use alone
  }
  return statement;
}

void TDb::Give(sqlite3_stmt* Statement, TSlot* Slot) noexcept {
  if (Slot == nullptr) {
    sqlite3_finalize(Statement);
    return;
  }
  sqlite3_reset(Statement);
  sqlite3_clear_bindings(Statement);
  Slot->InUse = false;
}

// slot_ is declared before stmt_, so its null initialiser runs before Take fills it; the other
// order would wipe the slot out.
TStatement::TStatement(TDb& Db, std::string_view Sql) : db_(Db), stmt_(Db.Take(Sql, slot_)) {
  if (stmt_ == nullptr) Db.Fail("query");
}

TStatement::~TStatement() {
  TDb::Give(stmt_, slot_);
}

TStatement& TStatement::Bind(int Index, std::string_view Text) {
  // An empty view may point nowhere, which SQLite would store as NULL.
  sqlite3_bind_text64(stmt_, Index, Text.empty() ? "" : Text.data(), Text.size(), SQLITE_TRANSIENT,
                      SQLITE_UTF8);
  return *this;
}

TStatement& TStatement::BindView(int Index, std::string_view Text) {
  sqlite3_bind_text64(stmt_, Index, Text.empty() ? "" : Text.data(), Text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

TStatement& TStatement::BindBlob(int Index, std::string_view Data) {
  sqlite3_bind_blob64(stmt_, Index, Data.empty() ? "" : Data.data(), Data.size(), SQLITE_TRANSIENT);
  return *this;
}

TStatement& TStatement::Bind(int Index, int64_t Value) {
  sqlite3_bind_int64(stmt_, Index, Value);
  return *this;
}

// After false, a further call without Reset would run the statement from its start again, so an
// INSERT would insert twice.
bool TStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) db_.Fail("access");
  return false;
}

int TStatement::StepCode() noexcept {
  return sqlite3_step(stmt_);
}

void TStatement::Reset() noexcept {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int TStatement::Columns() const noexcept {
  return sqlite3_column_count(stmt_);
}

const char* TStatement::ColumnName(int Column) const noexcept {
  return sqlite3_column_name(stmt_, Column);
}

// Ask before Int, Double or Text: once those have converted a value, SQLite no longer defines the
// type it reports.
int TStatement::Type(int Column) const noexcept {
  return sqlite3_column_type(stmt_, Column);
}

int64_t TStatement::Int(int Column) const noexcept {
  return sqlite3_column_int64(stmt_, Column);
}

double TStatement::Double(int Column) const noexcept {
  return sqlite3_column_double(stmt_, Column);
}

std::string TStatement::Text(int Column) const {
  // The bytes as they are stored: a text that is not valid UTF-8 comes back unchanged.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, Column));
  if (bytes == nullptr) return {};
  return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, Column)));
}

// Must come before BEGIN, since SQLite does not change this setting inside a transaction.
// TDurableWrite's member order sees to that, and its reverse destruction rolls back before NORMAL
// returns.
TDurable::TDurable(TDb& Db) : db_(Db) {
  TStatement(db_, "PRAGMA synchronous=FULL").Step();
}

TDurable::~TDurable() {
  try {
    TStatement(db_, "PRAGMA synchronous=NORMAL").Step();
  } catch (...) {
    // The next durable write sets it again; a later write that waits for the disk costs only time.
  }
}

// IMMEDIATE takes the write lock at once, so the wait for other writers happens here; a
// transaction that began by reading could be refused when it turned to writing.
TTransaction::TTransaction(TDb& Db) : db_(Db) {
  TStatement(db_, "BEGIN IMMEDIATE").Step();
}

TTransaction::~TTransaction() {
  // Also reached after a Commit that threw, as the flag is set after the step. TryExec keeps a
  // refused ROLLBACK from throwing out of the destructor.
  if (!committed_) db_.TryExec("ROLLBACK");
}

void TTransaction::Commit() {
  TStatement(db_, "COMMIT").Step();
  committed_ = true;
}

int64_t LayoutVersion(TDb& Db) {
  TStatement version(Db, "PRAGMA user_version");
  version.Step();
  return version.Int(0);
}

void UpgradeLayout(TDb& Db, int64_t Current, const std::function<void(int64_t From)>& Step) {
  // The usual case, a file of this layout, takes no write lock.
  if (LayoutVersion(Db) >= Current) return;
  TTransaction write(Db);
  // Read again under the write lock, as the first answer may be stale. With Current 3 and a file
  // at 1, Step(1) runs and the number becomes 3; if another program got there first, this reads 3
  // and the empty transaction is rolled back.
  const int64_t from = LayoutVersion(Db);
  if (from >= Current) return;  // another program upgraded it meanwhile
  Step(from);
  // The number belongs to the same transaction, so a Step that throws leaves both layout and
  // number as they were.
  Db.Exec(("PRAGMA user_version=" + std::to_string(Current)).c_str(), "layout upgrade");
  write.Commit();
}

}  // namespace quorvel::sqlite
