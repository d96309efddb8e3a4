#include "platform/registry.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail(db, "store query");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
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
  sqlite3_stmt* stmt_ = nullptr;
};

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

  // The kept connection to path, or nullptr; Writable tells whether its tables were made sure of.
  sqlite3* Take(const std::filesystem::path& path, bool& Writable) {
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
    return std::exchange(db_, nullptr);
  }

  // Keeps db, idle outside any transaction, or closes it when one is kept already.
  void Give(const std::filesystem::path& path, sqlite3* db, bool Writable) {
    struct stat st {};
    if (sqlite3_get_autocommit(db) == 0 || ::stat(PathToUtf8(path).c_str(), &st) != 0) {
      sqlite3_close_v2(db);
      return;
    }
    std::lock_guard lock(mutex_);
    if (db_ != nullptr) {
      sqlite3_close_v2(db);
      return;
    }
    db_ = db;
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    pid_ = ::getpid();
    writable_ = Writable;
  }

 private:
  // A connection inherited over fork belongs to the parent: it is let go, never closed here.
  void Drop() {
    if (db_ != nullptr && pid_ == ::getpid()) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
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
    if (db != nullptr) IdleConnection().Give(path, db, writable);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The connection, opened for reading or writing as asked; nullptr for a read of a store that
  // holds nothing yet.
  sqlite3* Open(bool for_writing);
  void Rollback() noexcept;

  std::filesystem::path path;
  sqlite3* db = nullptr;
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
  Exec(db, for_writing ? "BEGIN IMMEDIATE" : "BEGIN");
  impl_->in_transaction = true;
}

void Registry::Commit() {
  if (!impl_->in_transaction) return;
  Exec(impl_->db, "COMMIT");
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
  if (db != nullptr) {
    sqlite3_close_v2(db);
    db = nullptr;
  }
  if (for_writing) PrepareFile(path);
  bool kept_writable = false;
  if (sqlite3* kept = IdleConnection().Take(path, kept_writable)) {
    if (kept_writable || !for_writing) {
      db = kept;
      writable = kept_writable;
      return db;
    }
    sqlite3_close_v2(kept);  // its tables are made sure of below, on a connection of its own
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
    sqlite3_close_v2(db);
    db = nullptr;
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
    Statement check(db, "SELECT count(*) FROM sqlite_master WHERE name='reg_values'");
    check.Step();
    if (check.Int(0) == 0) {
      sqlite3_close_v2(db);
      db = nullptr;
      return nullptr;
    }
  }
  return db;
}

bool Registry::KeyExists(std::string_view key) {
  sqlite3* db = impl_->Open(false);
  if (db == nullptr) return false;
  Statement s(db, "SELECT 1 FROM reg_keys WHERE path=?1");
  return s.Bind(1, NormalizeKey(key)).Step();
}

bool Registry::ValueExists(std::string_view key, std::string_view name) {
  sqlite3* db = impl_->Open(false);
  if (db == nullptr) return false;
  Statement s(db, "SELECT 1 FROM reg_values WHERE key=?1 AND name=?2");
  return s.Bind(1, NormalizeKey(key)).Bind(2, name).Step();
}

std::optional<RegValue> Registry::QueryValue(std::string_view key, std::string_view name) {
  sqlite3* db = impl_->Open(false);
  if (db == nullptr) return std::nullopt;
  Statement s(db, "SELECT type, data FROM reg_values WHERE key=?1 AND name=?2");
  if (!s.Bind(1, NormalizeKey(key)).Bind(2, name).Step()) return std::nullopt;
  return RegValue{static_cast<RegType>(s.Int(0)), s.Text(1)};
}

std::vector<std::string> Registry::ValueNames(std::string_view key) {
  std::vector<std::string> names;
  sqlite3* db = impl_->Open(false);
  if (db == nullptr) return names;
  Statement s(db, "SELECT name FROM reg_values WHERE key=?1 ORDER BY id");
  s.Bind(1, NormalizeKey(key));
  while (s.Step()) names.push_back(s.Text(0));
  return names;
}

void Registry::CreateKey(std::string_view key) {
  sqlite3* db = impl_->Open(true);
  const std::string path = NormalizeKey(key);
  Statement s(db, "INSERT OR IGNORE INTO reg_keys(path) VALUES(?1)");
  // Like the registry, a key brings its parents into being.
  for (size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
    Statement parent(db, "INSERT OR IGNORE INTO reg_keys(path) VALUES(?1)");
    parent.Bind(1, std::string_view(path).substr(0, pos)).Step();
  }
  s.Bind(1, path).Step();
}

void Registry::WriteValue(std::string_view key, std::string_view name, RegType type, std::string_view data) {
  CreateKey(key);
  // An existing value keeps its place (and the spelling of its name) in the listing.
  Statement s(impl_->db,
              "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
              " ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data");
  s.Bind(1, NormalizeKey(key)).Bind(2, name).Bind(3, static_cast<int64_t>(type)).BindBlob(4, data).Step();
}

void Registry::WriteString(std::string_view key, std::string_view name, std::string_view utf8_text) {
  WriteValue(key, name, RegType::Sz, EncodeRegString(utf8_text));
}

void Registry::DeleteValue(std::string_view key, std::string_view name) {
  sqlite3* db = impl_->Open(true);
  Statement s(db, "DELETE FROM reg_values WHERE key=?1 AND name=?2");
  s.Bind(1, NormalizeKey(key)).Bind(2, name).Step();
}

}  // namespace quorvel::platform
