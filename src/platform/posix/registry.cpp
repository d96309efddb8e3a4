#include "platform/registry.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "model/errors.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"

namespace quorvel::platform {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys(path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS reg_values(id INTEGER PRIMARY KEY,"
    " key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, name));";

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw TStoreError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// Registry paths are written with backslashes and may start with one; we keep them without.
std::string NormalizeKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return std::string(key);
}

// The statements prepared on one connection. Preparing costs more than running one of these
// queries, so the idle ones are kept for the next session on the same connection.
class TStatements {
 public:
  TStatements() = default;
  TStatements(TStatements&& other) noexcept : idle_(std::move(other.idle_)) { other.idle_.clear(); }
  TStatements& operator=(TStatements&& other) noexcept {
    if (this != &other) {
      Clear();
      idle_ = std::move(other.idle_);
      other.idle_.clear();
    }
    return *this;
  }
  ~TStatements() { Clear(); }

  sqlite3_stmt* Take(sqlite3* db, const char* sql) {
    if (const auto it = idle_.find(std::string_view(sql)); it != idle_.end()) {
      sqlite3_stmt* statement = it->second;
      idle_.erase(it);
      return statement;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      Fail(db, "store query");
    }
    return statement;
  }
  // Reset, so it holds no lock; a second one of the same text (two in use at once) is finalised.
  void Give(const char* sql, sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (!idle_.emplace(sql, statement).second) sqlite3_finalize(statement);
  }
  // Statements of a connection inherited over fork belong to the parent: let go, never finalised.
  void Forget() { idle_.clear(); }
  // Before the connection closes: a statement left would keep it open.
  void Clear() {
    for (const auto& [sql, statement] : idle_) sqlite3_finalize(statement);
    idle_.clear();
  }

 private:
  std::map<std::string, sqlite3_stmt*, std::less<>> idle_;
};

class Statement {
 public:
  Statement(sqlite3* db, TStatements& statements, const char* sql)
      : db_(db), statements_(statements), sql_(sql), stmt_(statements.Take(db, sql)) {}
  ~Statement() { statements_.Give(sql_, stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int index, std::string_view data) {
    sqlite3_bind_blob(stmt_, index, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail(db_, "store access");
    return false;
  }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const auto* p = sqlite3_column_blob(stmt_, column);
    return std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3* db_;
  TStatements& statements_;
  const char* sql_;
  sqlite3_stmt* stmt_;
};

void Close(sqlite3*& db, TStatements& statements) {
  statements.Clear();
  sqlite3_close_v2(db);
  db = nullptr;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, "store setup");
}

// The folder only for this user; the file created 0600 before SQLite opens it.
void PrepareFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto folder = path.parent_path();
  if (!std::filesystem::exists(folder, ec) && !MakePrivateFolder(folder)) {
    throw TStoreError("cannot create the store folder " + PathToUtf8(folder));
  }
  if (!MakePrivateFile(path)) throw TStoreError("cannot open the store " + PathToUtf8(path));
}

// One idle connection kept between sessions: opening the store and reading its schema costs many
// times what a read does, and the client reads the store on every operation. A kept connection
// still sees what other sessions and processes wrote, since SQLite checks the file at every
// transaction. It is given out only in the process that opened it, and only while the path still
// names the file it has open, so a store removed or put in place by someone else is opened anew.
class TIdleConnection {
 public:
  ~TIdleConnection() { Drop(); }

  // The kept connection to path with its statements, or nullptr; Writable tells whether its tables
  // were made sure of.
  sqlite3* Take(const std::filesystem::path& path, bool& Writable, TStatements& Statements) {
    std::lock_guard lock(mutex_);
    if (db_ == nullptr) return nullptr;
    struct stat st {};
    const bool same = pid_ == ::getpid() && path_ == path && ::stat(PathToUtf8(path).c_str(), &st) == 0 &&
                      st.st_dev == dev_ && st.st_ino == ino_;
    if (!same) {
      Drop();
      return nullptr;
    }
    Writable = writable_;
    Statements = std::move(statements_);
    return std::exchange(db_, nullptr);
  }

  // Keeps db, idle outside any transaction, or closes it when one is kept already.
  void Give(const std::filesystem::path& path, sqlite3* db, bool Writable, TStatements& Statements) {
    struct stat st {};
    if (sqlite3_get_autocommit(db) == 0 || ::stat(PathToUtf8(path).c_str(), &st) != 0) {
      Close(db, Statements);
      return;
    }
    std::lock_guard lock(mutex_);
    if (db_ != nullptr) {
      Close(db, Statements);
      return;
    }
    db_ = db;
    statements_ = std::move(Statements);
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    pid_ = ::getpid();
    writable_ = Writable;
  }

 private:
  // A connection inherited over fork belongs to the parent: it is let go, never closed here.
  void Drop() {
    if (db_ != nullptr && pid_ == ::getpid()) {
      Close(db_, statements_);
    } else {
      statements_.Forget();
    }
    db_ = nullptr;
  }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  TStatements statements_;
  std::filesystem::path path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  pid_t pid_ = 0;
  bool writable_ = false;
};

TIdleConnection& IdleConnection() {
  static TIdleConnection idle;
  return idle;
}

}  // namespace

struct Registry::Impl {
  explicit Impl(std::filesystem::path file) : path(std::move(file)) {}
  ~Impl() {
    Rollback();
    if (db != nullptr) IdleConnection().Give(path, db, writable, statements);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The connection, opened for reading or writing as asked; nullptr for a read of a store that
  // holds nothing yet.
  sqlite3* Open(bool for_writing);
  void Rollback() noexcept;

  std::filesystem::path path;
  sqlite3* db = nullptr;
  TStatements statements;
  bool writable = false;
  bool in_transaction = false;
};

std::filesystem::path Registry::DefaultPath() {
  return AppDataFolder() / "tolvane" / "registry.db";
}

Registry::Registry(std::filesystem::path path) : impl_(std::make_unique<Impl>(std::move(path))) {}

Registry::~Registry() = default;

void Registry::Begin(bool for_writing) {
  sqlite3* db = impl_->Open(for_writing);
  if (db == nullptr) return;  // nothing stored yet: reads see an empty store anyway
  Statement(db, impl_->statements, for_writing ? "BEGIN IMMEDIATE" : "BEGIN").Step();
  impl_->in_transaction = true;
}

void Registry::Commit() {
  if (!impl_->in_transaction) return;
  Statement(impl_->db, impl_->statements, "COMMIT").Step();
  impl_->in_transaction = false;
}

void Registry::Rollback() noexcept {
  impl_->Rollback();
}

void Registry::Impl::Rollback() noexcept {
  if (!in_transaction || db == nullptr) return;
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  in_transaction = false;
}

sqlite3* Registry::Impl::Open(bool for_writing) {
  if (db != nullptr && (writable || !for_writing)) return db;
  if (in_transaction) throw TStoreError("cannot write inside a read transaction of the store");
  if (db != nullptr) Close(db, statements);
  if (for_writing) PrepareFile(path);
  bool kept_writable = false;
  if (sqlite3* kept = IdleConnection().Take(path, kept_writable, statements)) {
    db = kept;
    if (kept_writable || !for_writing) {
      writable = kept_writable;
      return db;
    }
    Close(db, statements);  // its tables are made sure of below, on a connection of its own
  }
  if (!for_writing) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return nullptr;  // nothing stored yet
  }
  // Reads open read-write as well, only never creating the file: a writer that died inside its
  // transaction leaves a journal, and only a connection that may write can roll it back. A read-only
  // one would fail on every read until the next write.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (const int rc = sqlite3_open_v2(PathToUtf8(path).c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    Close(db, statements);
    std::error_code ec;
    if (!for_writing && rc == SQLITE_CANTOPEN && !std::filesystem::exists(path, ec)) return nullptr;
    throw TStoreError("cannot open the store " + PathToUtf8(path) + ": " + message);
  }
  writable = for_writing;
  // Other threads and processes write too: wait for them rather than fail.
  sqlite3_busy_timeout(db, 10000);
  // A reader may have to roll back a dead writer's pages: that too must reach the disk.
  Exec(db, "PRAGMA synchronous=FULL;");
  if (for_writing) {
    Exec(db, kSchema);
  } else {
    // A store written by nobody yet (an empty file) has no tables.
    bool empty = false;
    {
      Statement check(db, statements, "SELECT count(*) FROM sqlite_master WHERE name='reg_values'");
      check.Step();
      empty = check.Int(0) == 0;
    }
    if (empty) {
      Close(db, statements);
      return nullptr;
    }
  }
  return db;
}

bool Registry::KeyExists(std::string_view key) {
  sqlite3* db = impl_->Open(false);
  if (db == nullptr) return false;
  Statement s(db, impl_->statements, "SELECT 1 FROM reg_keys WHERE path=?1");
  return s.Bind(1, NormalizeKey(key)).Step();
}

bool Registry::ValueExists(std::string_view key, std::string_view name) {
  sqlite3* db = impl_->Open(false);
  if (db == nullptr) return false;
  Statement s(db, impl_->statements, "SELECT 1 FROM reg_values WHERE key=?1 AND name=?2");
  return s.Bind(1, NormalizeKey(key)).Bind(2, name).Step();
}

std::optional<RegValue> Registry::QueryValue(std::string_view key, std::string_view name) {
  sqlite3* db = impl_->Open(false);
  if (db == nullptr) return std::nullopt;
  Statement s(db, impl_->statements, "SELECT type, data FROM reg_values WHERE key=?1 AND name=?2");
  if (!s.Bind(1, NormalizeKey(key)).Bind(2, name).Step()) return std::nullopt;
  return RegValue{static_cast<RegType>(s.Int(0)), s.Text(1)};
}

std::vector<std::string> Registry::ValueNames(std::string_view key) {
  std::vector<std::string> names;
  sqlite3* db = impl_->Open(false);
  if (db == nullptr) return names;
  Statement s(db, impl_->statements, "SELECT name FROM reg_values WHERE key=?1 ORDER BY id");
  s.Bind(1, NormalizeKey(key));
  while (s.Step()) names.push_back(s.Text(0));
  return names;
}

void Registry::CreateKey(std::string_view key) {
  sqlite3* db = impl_->Open(true);
  const std::string path = NormalizeKey(key);
  Statement s(db, impl_->statements, "INSERT OR IGNORE INTO reg_keys(path) VALUES(?1)");
  // Like the registry, a key brings its parents into being.
  for (size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
    Statement parent(db, impl_->statements, "INSERT OR IGNORE INTO reg_keys(path) VALUES(?1)");
    parent.Bind(1, std::string_view(path).substr(0, pos)).Step();
  }
  s.Bind(1, path).Step();
}

void Registry::WriteValue(std::string_view key, std::string_view name, RegType type, std::string_view data) {
  CreateKey(key);
  // An existing value keeps its place (and the spelling of its name) in the listing.
  Statement s(impl_->db, impl_->statements,
              "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
              " ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data");
  s.Bind(1, NormalizeKey(key)).Bind(2, name).Bind(3, static_cast<int64_t>(type)).BindBlob(4, data).Step();
}

void Registry::WriteString(std::string_view key, std::string_view name, std::string_view utf8_text) {
  WriteValue(key, name, RegType::Sz, EncodeRegString(utf8_text));
}

void Registry::DeleteValue(std::string_view key, std::string_view name) {
  sqlite3* db = impl_->Open(true);
  Statement s(db, impl_->statements, "DELETE FROM reg_values WHERE key=?1 AND name=?2");
  s.Bind(1, NormalizeKey(key)).Bind(2, name).Step();
}

}  // namespace quorvel::platform
