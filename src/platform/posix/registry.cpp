#include "platform/registry.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "model/errors.hpp"
#include "model/text.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"
#include "sqlite/db.hpp"

namespace quorvel::platform {
namespace {

// Layout 1: the keys and their values, as the store has always held them. Files made before the
// store numbered its layout (0) hold the same tables and only get the number.
constexpr int64_t kStoreLayout = 1;
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys(path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS reg_values(id INTEGER PRIMARY KEY,"
    " key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, name));";

void ThrowStoreError(const std::string& message) {
  throw TStoreError(message);
}

sqlite::TDb StoreDb() {
  return sqlite::TDb("store", ThrowStoreError);
}

// Registry paths are written with backslashes and may start with one; we keep them without.
std::string NormalizeKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return std::string(key);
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

  // The kept connection to path, with its statements, into Db; false when there is none. Writable
  // tells whether its tables were made sure of.
  bool Take(const std::filesystem::path& path, sqlite::TDb& Db, bool& Writable) {
    std::lock_guard lock(mutex_);
    if (!db_.IsOpen()) return false;
    struct stat st {};
    const bool same = pid_ == ::getpid() && path_ == path && ::stat(PathToUtf8(path).c_str(), &st) == 0 &&
                      st.st_dev == dev_ && st.st_ino == ino_;
    if (!same) {
      Drop();
      return false;
    }
    Writable = writable_;
    Db = std::move(db_);
    return true;
  }

  // Keeps Db, idle outside any transaction, or closes it when one is kept already.
  void Give(const std::filesystem::path& path, sqlite::TDb& Db, bool Writable) {
    struct stat st {};
    if (Db.InTransaction() || ::stat(PathToUtf8(path).c_str(), &st) != 0) {
      Db.Close();
      return;
    }
    std::lock_guard lock(mutex_);
    if (db_.IsOpen()) {
      Db.Close();
      return;
    }
    db_ = std::move(Db);
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    pid_ = ::getpid();
    writable_ = Writable;
  }

 private:
  // A connection inherited over fork belongs to the parent: it is let go, never closed here.
  void Drop() {
    if (pid_ == ::getpid()) {
      db_.Close();
    } else {
      db_.Forget();
    }
  }

  std::mutex mutex_;
  sqlite::TDb db_ = StoreDb();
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
    if (db.IsOpen()) IdleConnection().Give(path, db, writable);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The connection, opened for reading or writing as asked; nullptr for a read of a store that
  // holds nothing yet.
  sqlite::TDb* Open(bool for_writing);
  void Rollback() noexcept;

  std::filesystem::path path;
  sqlite::TDb db = StoreDb();
  bool writable = false;
  bool in_transaction = false;
};

std::filesystem::path Registry::DefaultPath() {
  return AppDataFolder() / "tolvane" / "registry.db";
}

Registry::Registry(std::filesystem::path path) : impl_(std::make_unique<Impl>(std::move(path))) {}

Registry::~Registry() = default;

void Registry::Begin(bool for_writing) {
  sqlite::TDb* db = impl_->Open(for_writing);
  if (db == nullptr) return;  // nothing stored yet: reads see an empty store anyway
  sqlite::TStatement(*db, for_writing ? "BEGIN IMMEDIATE" : "BEGIN").Step();
  impl_->in_transaction = true;
}

void Registry::Commit() {
  if (!impl_->in_transaction) return;
  sqlite::TStatement(impl_->db, "COMMIT").Step();
  impl_->in_transaction = false;
}

void Registry::Rollback() noexcept {
  impl_->Rollback();
}

void Registry::Impl::Rollback() noexcept {
  if (!in_transaction || !db.IsOpen()) return;
  db.TryExec("ROLLBACK");
  in_transaction = false;
}

sqlite::TDb* Registry::Impl::Open(bool for_writing) {
  if (db.IsOpen() && (writable || !for_writing)) return &db;
  if (in_transaction) throw TStoreError("cannot write inside a read transaction of the store");
  db.Close();
  if (for_writing) PrepareFile(path);
  bool kept_writable = false;
  if (IdleConnection().Take(path, db, kept_writable)) {
    if (kept_writable || !for_writing) {
      writable = kept_writable;
      return &db;
    }
    db.Close();  // its tables are made sure of below, on a connection of its own
  }
  if (!for_writing) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return nullptr;  // nothing stored yet
  }
  // Reads open read-write as well, only never creating the file: a writer that died inside its
  // transaction leaves a journal, and only a connection that may write can roll it back. A read-only
  // one would fail on every read until the next write. Other threads and processes write too: the
  // connection waits for them rather than fail.
  std::string reason;
  if (const int rc = db.Open(PathToUtf8(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             sqlite::busy::kStore, reason);
      rc != SQLITE_OK) {
    std::error_code ec;
    if (!for_writing && rc == SQLITE_CANTOPEN && !std::filesystem::exists(path, ec)) return nullptr;
    throw TStoreError("cannot open the store " + PathToUtf8(path) + ": " + reason);
  }
  writable = for_writing;
  // A reader may have to roll back a dead writer's pages: that too must reach the disk.
  db.Exec("PRAGMA synchronous=FULL;");
  if (for_writing) {
    db.Exec(kSchema);
    sqlite::UpgradeLayout(db, kStoreLayout, [](int64_t) {});
  } else {
    // A store written by nobody yet (an empty file) has no tables.
    bool empty = false;
    {
      sqlite::TStatement check(db, "SELECT count(*) FROM sqlite_master WHERE name='reg_values'");
      check.Step();
      empty = check.Int(0) == 0;
    }
    if (empty) {
      db.Close();
      return nullptr;
    }
  }
  return &db;
}

bool Registry::KeyExists(std::string_view key) {
  sqlite::TDb* db = impl_->Open(false);
  if (db == nullptr) return false;
  sqlite::TStatement s(*db, "SELECT 1 FROM reg_keys WHERE path=?1");
  return s.Bind(1, NormalizeKey(key)).Step();
}

bool Registry::ValueExists(std::string_view key, std::string_view name) {
  sqlite::TDb* db = impl_->Open(false);
  if (db == nullptr) return false;
  sqlite::TStatement s(*db, "SELECT 1 FROM reg_values WHERE key=?1 AND name=?2");
  return s.Bind(1, NormalizeKey(key)).Bind(2, name).Step();
}

std::optional<RegValue> Registry::QueryValue(std::string_view key, std::string_view name) {
  sqlite::TDb* db = impl_->Open(false);
  if (db == nullptr) return std::nullopt;
  sqlite::TStatement s(*db, "SELECT type, data FROM reg_values WHERE key=?1 AND name=?2");
  if (!s.Bind(1, NormalizeKey(key)).Bind(2, name).Step()) return std::nullopt;
  return RegValue{static_cast<RegType>(s.Int(0)), s.Text(1)};
}

std::vector<std::optional<RegValue>> Registry::QueryValues(std::string_view key,
                                                           const std::vector<std::string_view>& names) {
  std::vector<std::optional<RegValue>> values(names.size());
  sqlite::TDb* db = impl_->Open(false);
  if (db == nullptr) return values;
  if (names.empty()) return values;
  // One statement is one read of the file, so the values belong together even outside a transaction.
  // The names are looked up through the index, not compared with every value of the key: a store that
  // another program filled with thousands of values is read as fast as ours.
  std::string sql = "SELECT name, type, data FROM reg_values WHERE key=?1 AND name IN (?2";
  for (size_t i = 1; i < names.size(); ++i) sql += ", ?" + std::to_string(i + 2);
  sqlite::TStatement s(*db, sql + ")");
  s.Bind(1, NormalizeKey(key));
  for (size_t i = 0; i < names.size(); ++i) s.Bind(static_cast<int>(i + 2), names[i]);
  while (s.Step()) {
    const std::string name = s.Text(0);
    for (size_t i = 0; i < names.size(); ++i) {
      if (!values[i] && EqualsIgnoringAsciiCase(name, names[i]))
        values[i] = RegValue{static_cast<RegType>(s.Int(1)), s.Text(2)};
    }
  }
  return values;
}

std::vector<std::string> Registry::ValueNames(std::string_view key) {
  std::vector<std::string> names;
  sqlite::TDb* db = impl_->Open(false);
  if (db == nullptr) return names;
  sqlite::TStatement s(*db, "SELECT name FROM reg_values WHERE key=?1 ORDER BY id");
  s.Bind(1, NormalizeKey(key));
  while (s.Step()) names.push_back(s.Text(0));
  return names;
}

void Registry::CreateKey(std::string_view key) {
  sqlite::TDb& db = *impl_->Open(true);
  const std::string path = NormalizeKey(key);
  // Like the registry, a key brings its parents into being.
  sqlite::TStatement s(db, "INSERT OR IGNORE INTO reg_keys(path) VALUES(?1)");
  for (size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
    s.Bind(1, std::string_view(path).substr(0, pos)).Step();
    s.Reset();
  }
  s.Bind(1, path).Step();
}

void Registry::WriteValue(std::string_view key, std::string_view name, RegType type, std::string_view data) {
  CreateKey(key);
  // An existing value keeps its place (and the spelling of its name) in the listing.
  sqlite::TStatement s(impl_->db,
                       "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                       " ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data");
  s.Bind(1, NormalizeKey(key)).Bind(2, name).Bind(3, static_cast<int64_t>(type)).BindBlob(4, data).Step();
}

void Registry::WriteString(std::string_view key, std::string_view name, std::string_view utf8_text) {
  WriteValue(key, name, RegType::Sz, EncodeRegString(utf8_text));
}

void Registry::DeleteValue(std::string_view key, std::string_view name) {
  sqlite::TStatement s(*impl_->Open(true), "DELETE FROM reg_values WHERE key=?1 AND name=?2");
  s.Bind(1, NormalizeKey(key)).Bind(2, name).Step();
}

}  // namespace quorvel::platform
