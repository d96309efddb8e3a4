#include "platform/registry.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/errors.hpp"
#include "platform/codepage.hpp"
#include "platform/folders.hpp"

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
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) throw TStoreError("cannot create the store folder " + folder.string() + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw TStoreError("cannot open the store " + path.string());
  ::close(fd);
}

}  // namespace

std::filesystem::path Registry::DefaultPath() {
  return AppDataFolder() / "tolvane" / "registry.db";
}

Registry::Registry(std::filesystem::path path) : path_(std::move(path)) {}

Registry::~Registry() {
  Rollback();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Registry::Begin(bool for_writing) {
  sqlite3* db = Open(for_writing);
  if (db == nullptr) return;  // nothing stored yet: reads see an empty store anyway
  Exec(db, for_writing ? "BEGIN IMMEDIATE" : "BEGIN");
  in_transaction_ = true;
}

void Registry::Commit() {
  if (!in_transaction_) return;
  Exec(db_, "COMMIT");
  in_transaction_ = false;
}

void Registry::Rollback() noexcept {
  if (!in_transaction_ || db_ == nullptr) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  in_transaction_ = false;
}

sqlite3* Registry::Open(bool for_writing) {
  if (db_ != nullptr && (writable_ || !for_writing)) return db_;
  if (in_transaction_) throw TStoreError("cannot write inside a read transaction of the store");
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  if (!for_writing) {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return nullptr;  // nothing stored yet
  } else {
    PrepareFile(path_);
  }
  // Reads open read-write as well, only never creating the file: a writer that died inside its
  // transaction leaves a journal, and only a connection that may write can roll it back. A read-only
  // one would fail on every read until the next write.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (const int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close_v2(db_);
    db_ = nullptr;
    std::error_code ec;
    if (!for_writing && rc == SQLITE_CANTOPEN && !std::filesystem::exists(path_, ec)) return nullptr;
    throw TStoreError("cannot open the store " + path_.string() + ": " + message);
  }
  writable_ = for_writing;
  // Other threads and processes write too: wait for them rather than fail.
  sqlite3_busy_timeout(db_, 10000);
  // A reader may have to roll back a dead writer's pages: that too must reach the disk.
  Exec(db_, "PRAGMA synchronous=FULL;");
  if (for_writing) {
    Exec(db_, kSchema);
  } else {
    // A store written by nobody yet (an empty file) has no tables.
    Statement check(db_, "SELECT count(*) FROM sqlite_master WHERE name='reg_values'");
    check.Step();
    if (check.Int(0) == 0) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return nullptr;
    }
  }
  return db_;
}

bool Registry::KeyExists(std::string_view key) {
  sqlite3* db = Open(false);
  if (db == nullptr) return false;
  Statement s(db, "SELECT 1 FROM reg_keys WHERE path=?1");
  return s.Bind(1, NormalizeKey(key)).Step();
}

bool Registry::ValueExists(std::string_view key, std::string_view name) {
  sqlite3* db = Open(false);
  if (db == nullptr) return false;
  Statement s(db, "SELECT 1 FROM reg_values WHERE key=?1 AND name=?2");
  return s.Bind(1, NormalizeKey(key)).Bind(2, name).Step();
}

std::optional<RegValue> Registry::QueryValue(std::string_view key, std::string_view name) {
  sqlite3* db = Open(false);
  if (db == nullptr) return std::nullopt;
  Statement s(db, "SELECT type, data FROM reg_values WHERE key=?1 AND name=?2");
  if (!s.Bind(1, NormalizeKey(key)).Bind(2, name).Step()) return std::nullopt;
  return RegValue{static_cast<RegType>(s.Int(0)), s.Text(1)};
}

std::vector<std::string> Registry::ValueNames(std::string_view key) {
  std::vector<std::string> names;
  sqlite3* db = Open(false);
  if (db == nullptr) return names;
  Statement s(db, "SELECT name FROM reg_values WHERE key=?1 ORDER BY id");
  s.Bind(1, NormalizeKey(key));
  while (s.Step()) names.push_back(s.Text(0));
  return names;
}

void Registry::CreateKey(std::string_view key) {
  sqlite3* db = Open(true);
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
  Statement s(db_,
              "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
              " ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data");
  s.Bind(1, NormalizeKey(key)).Bind(2, name).Bind(3, static_cast<int64_t>(type)).BindBlob(4, data).Step();
}

void Registry::WriteString(std::string_view key, std::string_view name, std::string_view utf8_text) {
  WriteValue(key, name, RegType::Sz, EncodeRegString(utf8_text));
}

void Registry::DeleteValue(std::string_view key, std::string_view name) {
  sqlite3* db = Open(true);
  Statement s(db, "DELETE FROM reg_values WHERE key=?1 AND name=?2");
  s.Bind(1, NormalizeKey(key)).Bind(2, name).Step();
}

std::string EncodeRegString(std::string_view utf8_text) {
  std::u16string wide = Utf8ToUtf16(utf8_text);
  wide.push_back(u'\0');
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace quorvel::platform
