// One small layer over SQLite for every file of ours that it holds: the per-user store, the API log
// and the receipt journal. A connection keeps its prepared statements, waits for other writers as
// long as its file's users may wait, and reports a failure as its user's own error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::sqlite {

// How long an access waits for another connection's write before it fails.
namespace busy {
// The per-user store: a setting or a token that loses its turn is lost, so it waits long.
inline constexpr std::chrono::milliseconds kStore{10000};
// The receipt journal: each write is one short statement; a file held longer than this by another
// till counts as unavailable for this receipt.
inline constexpr std::chrono::milliseconds kJournal{2000};
// The API log and its readers: a record that cannot wait is dropped.
inline constexpr std::chrono::milliseconds kLog{2000};
}  // namespace busy

// Throws a failure as the file's user reports it, with its own error type.
using TFail = void (*)(const std::string& message);

// One connection and the statements prepared on it.
class TDb {
 public:
  // Failures read "<Subject> <what>: <SQLite's text>" (just the text when Subject is empty).
  TDb(std::string Subject, TFail Fail) : subject_(std::move(Subject)), fail_(Fail) {}
  ~TDb() { Close(); }
  TDb(TDb&& other) noexcept;
  TDb& operator=(TDb&& other) noexcept;
  TDb(const TDb&) = delete;
  TDb& operator=(const TDb&) = delete;

  // Opens the file named in UTF-8 (closing what was open) and sets the wait; on failure the
  // connection stays closed, and the SQLite result code comes back with Reason.
  int Open(const std::string& Utf8File, int Flags, std::chrono::milliseconds Busy, std::string& Reason);
  // Finalises the statements, then closes.
  void Close() noexcept;
  // A connection inherited over fork belongs to the parent: let go, never finalised or closed here.
  void Forget() noexcept;

  bool IsOpen() const noexcept { return db_ != nullptr; }
  sqlite3* Handle() const noexcept { return db_; }

  // Runs SQL, which may hold several statements; fails as "<Subject> <What>".
  void Exec(const char* Sql, const char* What = "setup");
  // Runs SQL, false when SQLite refuses it.
  bool TryExec(const char* Sql) noexcept;
  // True when Sql prepares (it is kept for its first use).
  bool Prepares(std::string_view Sql) noexcept;
  // Puts the file in write-ahead-log mode. A new file's mode is set with the whole file taken, and
  // SQLite does not wait for that as it waits for a write: it is asked again until the time a write
  // would wait has passed.
  void SetWalMode();
  // Copies the write-ahead log back into the database as far as readers allow (passive: nobody is
  // made to wait). When all of it was copied, the log is started again here, by writing the
  // database's version number again unchanged: the first write after a copy syncs the new log's
  // header, and that write is then this one rather than a commit someone waits for.
  void CheckpointAndRestart() noexcept;
  // Rows the last statement changed.
  int Changes() const noexcept;
  bool InTransaction() const noexcept;

  [[noreturn]] void Fail(std::string_view What) const;

 private:
  friend class TStatement;
  // One kept statement per text, prepared at its first use.
  struct TSlot {
    sqlite3_stmt* Statement = nullptr;
    bool InUse = false;
  };
  // The kept statement of Sql when it is free (Slot set), else one for this use alone; nullptr when
  // SQLite refuses the text.
  sqlite3_stmt* Take(std::string_view Sql, TSlot*& Slot) noexcept;
  // Reset, so it holds no lock, and back to its slot; one for a single use is finalised.
  static void Give(sqlite3_stmt* Statement, TSlot* Slot) noexcept;

  std::string subject_;
  TFail fail_;
  sqlite3* db_ = nullptr;
  std::chrono::milliseconds busy_{0};
  std::map<std::string, TSlot, std::less<>> statements_;
};

// A statement in use; back to its connection's idle ones when it goes. Two of the same text may be
// in use at once.
class TStatement {
 public:
  TStatement(TDb& Db, std::string_view Sql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Text copied in; an empty text is stored as '' (never NULL).
  TStatement& Bind(int Index, std::string_view Text);
  // Text that the caller keeps alive and unchanged until this statement goes: no copy is made.
  TStatement& BindView(int Index, std::string_view Text);
  TStatement& BindBlob(int Index, std::string_view Data);
  TStatement& Bind(int Index, int64_t Value);

  // True while there is a row; a failure is thrown as "<Subject> access".
  bool Step();
  // The SQLite result of one step, nothing thrown.
  int StepCode() noexcept;
  // Back to its start with nothing bound, for another run.
  void Reset() noexcept;

  int Columns() const noexcept;
  const char* ColumnName(int Column) const noexcept;
  // SQLite's fundamental type of the column's value (SQLITE_INTEGER, ..., SQLITE_NULL).
  int Type(int Column) const noexcept;
  int64_t Int(int Column) const noexcept;
  double Double(int Column) const noexcept;
  // The bytes as stored (text or blob); empty for NULL.
  std::string Text(int Column) const;

 private:
  TDb& db_;
  TDb::TSlot* slot_ = nullptr;
  sqlite3_stmt* stmt_;
};

// While it lives, the connection's commits wait for the disk (synchronous=FULL); then NORMAL again.
// For the one kind of write that must survive a power cut on a connection whose other writes need not.
class TDurable {
 public:
  explicit TDurable(TDb& Db);
  ~TDurable();
  TDurable(const TDurable&) = delete;
  TDurable& operator=(const TDurable&) = delete;

 private:
  TDb& db_;
};

// Several statements as one write transaction, rolled back unless committed.
class TTransaction {
 public:
  explicit TTransaction(TDb& Db);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TDb& db_;
  bool committed_ = false;
};

// A durable write of several statements.
class TDurableWrite {
 public:
  explicit TDurableWrite(TDb& Db) : durable_(Db), transaction_(Db) {}
  void Commit() { transaction_.Commit(); }

 private:
  TDurable durable_;
  TTransaction transaction_;
};

// Each file of ours numbers its layout in its header (PRAGMA user_version); 0 is a file made before
// the files said theirs, whatever of the earlier layouts it holds.
int64_t LayoutVersion(TDb& Db);
// Brings Db's file to the layout Current: when its number is lower, Step(From) makes the changes from
// layout From on and the number becomes Current, in one write transaction, so that two programs
// opening an old file at once change it once. A file of a later layout, written by a later version,
// is used as it stands and keeps its number: within a major version layouts only grow.
void UpgradeLayout(TDb& Db, int64_t Current, const std::function<void(int64_t From)>& Step);

}  // namespace quorvel::sqlite
