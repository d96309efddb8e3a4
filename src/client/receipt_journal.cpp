#include "client/receipt_journal.hpp"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/module_thread.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quorvel {
namespace {

constexpr int kJournalBusyMillis = 2000;

// The index holds only the rows a reissue may be matched with: a till that sells the same goods all
// day has many settled rows of one body, and the look-up before each receipt must not walk them.
// States are compared one by one, not as a list: SQLite evaluates a list of three or more values with
// a temporary table, and every write of a row evaluates the index's condition, so each write would
// open and free one. The index of earlier versions, with its condition written as a list, goes.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS \"receipts\"("
    "\"operation_id\" TEXT NOT NULL PRIMARY KEY, \"body_hash\" TEXT NOT NULL,"
    " \"started_at\" INTEGER NOT NULL, \"state\" TEXT NOT NULL, \"answer\" TEXT NOT NULL DEFAULT '',"
    " \"answered\" INTEGER NOT NULL DEFAULT 0, \"given_up\" INTEGER NOT NULL DEFAULT 0,"
    " \"updated_at\" INTEGER NOT NULL, \"owner_pid\" INTEGER NOT NULL DEFAULT 0,"
    " \"owner_start\" TEXT NOT NULL DEFAULT '');"
    "DROP INDEX IF EXISTS \"receipts_by_hash\";"
    "DROP INDEX IF EXISTS \"receipts_unsettled\";"
    "CREATE INDEX IF NOT EXISTS \"receipts_open\" ON \"receipts\"(\"body_hash\", \"started_at\") WHERE"
    " \"state\"='sending' OR \"state\"='accepted' OR \"state\"='uncertain' OR"
    " (\"state\"='registered' AND \"answered\"=0);";

// A journal written before rows named their process: the columns come with the first open.
constexpr const char* kOwnerColumns =
    "ALTER TABLE \"receipts\" ADD COLUMN \"owner_pid\" INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE \"receipts\" ADD COLUMN \"owner_start\" TEXT NOT NULL DEFAULT '';";

constexpr const char* kColumns =
    "\"operation_id\", \"body_hash\", \"started_at\", \"state\", \"answer\", \"answered\", \"given_up\","
    " \"updated_at\", \"owner_pid\", \"owner_start\"";

// Two FNV-1a passes from different starting points: 128 bits, so two different receipts of one
// till never share a hash, and no library beyond the standard one is needed for it.
uint64_t Fnv1a(std::string_view text, uint64_t hash) {
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Each statement is prepared once per open journal: a receipt runs several, and preparing them anew
// cost more than the writes themselves.
class TStatementCache {
 public:
  TStatementCache() = default;
  TStatementCache(const TStatementCache&) = delete;
  TStatementCache& operator=(const TStatementCache&) = delete;
  ~TStatementCache() { Clear(); }

  // Null when SQLite refuses the text.
  sqlite3_stmt* Get(sqlite3* db, const std::string& sql) {
    if (const auto found = statements_.find(sql); found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
  }
  void Clear() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
  }

 private:
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class TStatement {
 public:
  TStatement(sqlite3* db, TStatementCache& cache, const std::string& sql)
      : db_(db), stmt_(cache.Get(db, sql)) {
    if (stmt_ == nullptr) Fail("query");
  }
  // Back to its start for the next use, its bound values let go.
  ~TStatement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Bind(int index, std::string_view text) {
    // An empty view may point nowhere, which SQLite would store as NULL.
    sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail("access");
    return false;
  }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p),
                                      static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  TJournalRow Row() {
    TJournalRow row;
    row.OperationId = Text(0);
    row.BodyHash = Text(1);
    row.StartedAt = Int(2);
    row.State = Text(3);
    row.Answer = Text(4);
    row.Answered = Int(5) != 0;
    row.GivenUp = Int(6) != 0;
    row.UpdatedAt = Int(7);
    row.OwnerPid = Int(8);
    row.OwnerStart = Text(9);
    return row;
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    throw TJournalError(std::string("receipt journal ") + what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The one kind of write that must survive a crash: the row of a receipt that may be on its way the
// moment it is committed. Its commit waits for the disk; every other write narrows a row down, and
// losing one to a power cut leaves the row in an earlier state.
class TDurable {
 public:
  TDurable(sqlite3* db, TStatementCache& cache) : db_(db), cache_(cache) {
    TStatement(db_, cache_, "PRAGMA synchronous=FULL").Step();
  }
  ~TDurable() {
    try {
      TStatement(db_, cache_, "PRAGMA synchronous=NORMAL").Step();
    } catch (...) {
      // The next durable write sets it again; a later write that waits for the disk costs only time.
    }
  }
  TDurable(const TDurable&) = delete;
  TDurable& operator=(const TDurable&) = delete;

 private:
  sqlite3* db_;
  TStatementCache& cache_;
};

// Several statements as one durable write.
class TDurableWrite {
 public:
  TDurableWrite(sqlite3* db, TStatementCache& cache) : durable_(db, cache), db_(db), cache_(cache) {
    TStatement(db_, cache_, "BEGIN IMMEDIATE").Step();
  }
  ~TDurableWrite() {
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  TDurableWrite(const TDurableWrite&) = delete;
  TDurableWrite& operator=(const TDurableWrite&) = delete;

  void Commit() {
    TStatement(db_, cache_, "COMMIT").Step();
    committed_ = true;
  }

 private:
  TDurable durable_;
  sqlite3* db_;
  TStatementCache& cache_;
  bool committed_ = false;
};

// What makes a row an earlier sending of the receipt a new row stands for: by its operation id, a
// row whose receipt the service may hold; by its body (?2) within the reissue window (from ?5), one
// whose fate the host was not told, unless another process that still runs is sending it: another
// till selling the same goods at the same moment makes a sale of its own, and only the host's
// ExternalGuid says that two calls are one receipt.
constexpr const char* kEarlierById =
    "\"operation_id\"=?1 AND (\"state\"='sending' OR \"state\"='accepted' OR \"state\"='uncertain' OR"
    " \"state\"='registered')";
// The condition on the state is the index's, word for word, so that SQLite uses the index.
constexpr const char* kEarlierByBody =
    "\"body_hash\"=?2 AND \"started_at\">?5 AND (\"state\"='sending' OR \"state\"='accepted' OR"
    " \"state\"='uncertain' OR (\"state\"='registered' AND \"answered\"=0)) AND NOT (\"state\" IN"
    " ('sending', 'accepted') AND quorvel_running_elsewhere(\"owner_pid\", \"owner_start\"))";

// quorvel_running_elsewhere(pid, start): 1 while a process other than this one, with that id and
// start mark, runs. A row of this process is never in flight when a new receipt looks: its receipts
// go one at a time, so a row it left open is one whose sending ended without its state.
void RunningElsewhere(sqlite3_context* context, int, sqlite3_value** args) {
  const int64_t pid = sqlite3_value_int64(args[0]);
  const auto* start = sqlite3_value_text(args[1]);
  const std::string mark = start == nullptr ? std::string() : reinterpret_cast<const char*>(start);
  const bool running = pid > 0 && pid != platform::CurrentProcessId() && platform::ProcessRunning(pid, mark);
  sqlite3_result_int(context, running ? 1 : 0);
}

}  // namespace

bool JournalStateOpen(std::string_view State) {
  return State == journal_state::Sending || State == journal_state::Accepted ||
         State == journal_state::Uncertain;
}

bool JournalStateKnown(std::string_view State) {
  return JournalStateOpen(State) || State == journal_state::Registered || State == journal_state::Failed;
}

std::string ReceiptBodyHash(std::string_view BodyWithoutId) {
  const uint64_t a = Fnv1a(BodyWithoutId, 0xcbf29ce484222325ULL);
  const uint64_t b = Fnv1a(BodyWithoutId, 0x84222325cbf29ce4ULL);
  std::array<char, 33> text{};
  std::snprintf(text.data(), text.size(), "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return text.data();
}

int64_t JournalMillis(std::chrono::system_clock::time_point Time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
}

struct TReceiptJournal::Impl {
  ~Impl() {
    if (checkpointer.joinable()) checkpointer.join();
    cache.Clear();
    sqlite3_close(db);
  }

  // Setting the mode of a new file takes it whole, and SQLite does not wait for that as it waits
  // for a write: a second till opening the same new file at the same moment asks again until the
  // time a write would wait has passed.
  void SetWalMode() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJournalBusyMillis);
    sqlite3_stmt* stmt = cache.Get(db, "PRAGMA journal_mode=WAL");
    if (stmt == nullptr) throw TJournalError(std::string("receipt journal setup: ") + sqlite3_errmsg(db));
    for (;;) {
      int rc = sqlite3_step(stmt);
      while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
      sqlite3_reset(stmt);
      if (rc == SQLITE_DONE) return;
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= until)
        throw TJournalError(std::string("receipt journal setup: ") + sqlite3_errmsg(db));
      sqlite3_sleep(5);
    }
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw TJournalError(std::string("receipt journal setup: ") + sqlite3_errmsg(db));
  }
  // Row as a new sending (an earlier row of its operation id starts again as it), unless a row
  // matches Unless; true when it went in.
  bool Insert(const TJournalRow& Row, const char* Unless = nullptr, int64_t Since = 0) {
    TStatement insert(db, cache,
                      "INSERT INTO \"receipts\"(" + std::string(kColumns) +
                          ") SELECT ?1, ?2, ?3, ?4, '', 0, 0, ?3, ?6, ?7 WHERE " +
                          (Unless == nullptr ? std::string("true")
                                             : "NOT EXISTS (SELECT 1 FROM \"receipts\" WHERE " +
                                                   std::string(Unless) + ")") +
                          " ON CONFLICT(\"operation_id\") DO UPDATE SET"
                          " \"body_hash\"=excluded.\"body_hash\", \"started_at\"=excluded.\"started_at\","
                          " \"state\"=excluded.\"state\", \"answer\"='', \"answered\"=0, \"given_up\"=0,"
                          " \"updated_at\"=excluded.\"updated_at\", \"owner_pid\"=excluded.\"owner_pid\","
                          " \"owner_start\"=excluded.\"owner_start\"");
    insert.Bind(1, Row.OperationId).Bind(2, Row.BodyHash).Bind(3, Row.StartedAt).Bind(4, Row.State);
    insert.Bind(6, owner_pid).Bind(7, owner_start);
    if (Unless == kEarlierByBody) insert.Bind(5, Since);
    insert.Step();
    return sqlite3_changes(db) > 0;
  }

  // The log is copied back into the database once it is long, never with the row written before a
  // send, whose commit waits for one sync and no more. Copying syncs the log and the database, and
  // the first write after it starts the log again and syncs its new header. After a write that narrows
  // a row down, a thread with a connection of its own does all three, so the receipt that filled the
  // log waits for none of them; every write here first lets a copy under way end, so that none of
  // them is the one that starts the log again. Where the module's unload may not wait for a thread,
  // the log is copied before a write that narrows a row down, which then starts it again.
  static constexpr int kCheckpointFrames = 1000;
  static int OnCommit(void* impl, sqlite3*, const char*, int frames) {
    static_cast<Impl*>(impl)->log_frames = frames;
    return SQLITE_OK;
  }
  void BeforeWrite(bool Narrowing) {
    if (checkpointer.joinable()) checkpointer.join();
    if (!Narrowing || log_frames < kCheckpointFrames || platform::UnloadMayJoinThreads()) return;
    log_frames = 0;
    // Readers in other processes may hold part of it back; what is left goes next time.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  void AfterNarrowingWrite() {
    if (log_frames < kCheckpointFrames || !platform::UnloadMayJoinThreads()) return;
    log_frames = 0;
    try {
      checkpointer = std::thread([name = platform::PathToUtf8(file)] { CheckpointApart(name); });
    } catch (...) {
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
  }
  static void CheckpointApart(const std::string& name) {
    sqlite3* own = nullptr;
    sqlite3_stmt* version = nullptr;
    sqlite3_stmt* restart = nullptr;
    if (sqlite3_open_v2(name.c_str(), &own, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(own, kJournalBusyMillis);
      // A connection learns of the write-ahead log only when it first reads.
      sqlite3_exec(own, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
      // The database's own version number, to be written again unchanged: the write that starts the
      // log again once all of it is copied, prepared before, so that it follows the copy at once.
      if (sqlite3_prepare_v2(own, "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK &&
          sqlite3_step(version) == SQLITE_ROW) {
        const std::string same = "PRAGMA user_version=" + std::to_string(sqlite3_column_int64(version, 0));
        sqlite3_reset(version);
        sqlite3_prepare_v2(own, same.c_str(), -1, &restart, nullptr);
      }
      int frames = 0;
      int copied = 0;
      if (sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) == SQLITE_OK &&
          frames > 0 && copied == frames && restart != nullptr)
        sqlite3_step(restart);
    }
    sqlite3_finalize(restart);
    sqlite3_finalize(version);
    sqlite3_close(own);
  }
  int log_frames = 0;
  std::thread checkpointer;

  // The process the rows written here belong to.
  int64_t owner_pid = platform::CurrentProcessId();
  std::string owner_start = platform::ProcessStartMark(owner_pid);
  std::filesystem::path file;
  sqlite3* db = nullptr;
  TStatementCache cache;
};

std::filesystem::path TReceiptJournal::DefaultPath() {
  return platform::AppDataFolder() / "tolvane" / "receipts.db";
}

TReceiptJournal::TReceiptJournal(std::filesystem::path File) : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(File);
  const std::string name = platform::PathToUtf8(impl_->file);
  std::error_code ec;
  const auto folder = impl_->file.parent_path();
  if (!std::filesystem::exists(folder, ec) && !platform::MakePrivateFolder(folder))
    throw TJournalError("cannot create the folder of the receipt journal " + platform::PathToUtf8(folder));
  // SQLite gives its -wal and -shm files the mode of the database file.
  if (!platform::MakePrivateFile(impl_->file))
    throw TJournalError("cannot create the receipt journal " + name);
  if (const int rc = sqlite3_open_v2(name.c_str(), &impl_->db, SQLITE_OPEN_READWRITE, nullptr);
      rc != SQLITE_OK) {
    const std::string message = impl_->db != nullptr ? sqlite3_errmsg(impl_->db) : sqlite3_errstr(rc);
    throw TJournalError("cannot open the receipt journal " + name + ": " + message);
  }
  // Two tills of one profile write at once; each write is one short statement, so a short wait
  // is enough, and a file held longer than this by someone else counts as unavailable.
  sqlite3_busy_timeout(impl_->db, kJournalBusyMillis);
  // The write-ahead log makes a durable commit one sync of one file.
  impl_->SetWalMode();
  TStatement(impl_->db, impl_->cache, "PRAGMA synchronous=NORMAL").Step();
  // In place of SQLite's own checkpoints, which come with whichever commit fills the log.
  sqlite3_wal_hook(impl_->db, Impl::OnCommit, impl_.get());
  if (sqlite3_create_function_v2(impl_->db, "quorvel_running_elsewhere", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                 nullptr, RunningElsewhere, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw TJournalError(std::string("receipt journal setup: ") + sqlite3_errmsg(impl_->db));
  impl_->Exec(kSchema);
  bool owned = false;
  {
    TStatement columns(impl_->db, impl_->cache,
                       "SELECT 1 FROM pragma_table_info('receipts') WHERE \"name\"='owner_pid'");
    owned = columns.Step();
  }
  if (!owned) {
    try {
      impl_->Exec(kOwnerColumns);
    } catch (const TJournalError&) {
      // Another till may have added them first.
      TStatement columns(impl_->db, impl_->cache,
                         "SELECT 1 FROM pragma_table_info('receipts') WHERE \"name\"='owner_pid'");
      if (!columns.Step()) throw;
    }
  }
}

TReceiptJournal::~TReceiptJournal() = default;

const std::filesystem::path& TReceiptJournal::File() const {
  return impl_->file;
}

void TReceiptJournal::Begin(const TJournalRow& Row) {
  impl_->BeforeWrite(false);
  TDurable durable(impl_->db, impl_->cache);
  impl_->Insert(Row);
}

std::optional<TJournalRow> TReceiptJournal::BeginUnlessEarlier(const TJournalRow& Row, bool ById) {
  const int64_t since =
      Row.StartedAt - std::chrono::duration_cast<std::chrono::milliseconds>(kReissueWindow).count();
  impl_->BeforeWrite(false);
  {
    // The look-up and the row are one statement: a second till with the same receipt cannot slip in
    // between, and a receipt that goes through pays for one commit.
    TDurable durable(impl_->db, impl_->cache);
    if (impl_->Insert(Row, ById ? kEarlierById : kEarlierByBody, since)) return std::nullopt;
  }
  // An earlier sending matched: it is read, and taken over, in one transaction.
  TDurableWrite write(impl_->db, impl_->cache);
  std::optional<TJournalRow> earlier =
      ById ? Find(Row.OperationId) : FindUnsettled(Row.BodyHash, Row.StartedAt);
  if (earlier && (JournalStateOpen(earlier->State) || earlier->State == journal_state::Registered)) {
    // A host waits for this receipt again: whatever an earlier wait did, this one has not given up.
    if (earlier->GivenUp) {
      TStatement(impl_->db, impl_->cache, "UPDATE \"receipts\" SET \"given_up\"=0 WHERE \"operation_id\"=?1")
          .Bind(1, earlier->OperationId)
          .Step();
      earlier->GivenUp = false;
    }
    write.Commit();
    return earlier;
  }
  // Settled by another till in between: this receipt is a new one after all.
  impl_->Insert(Row);
  write.Commit();
  return std::nullopt;
}

bool TReceiptJournal::SetState(std::string_view OperationId, std::string_view State,
                               std::string_view Answer) {
  impl_->BeforeWrite(true);
  TStatement(
      impl_->db, impl_->cache,
      "UPDATE \"receipts\" SET \"state\"=?2, \"answer\"=?3, \"updated_at\"=?4 WHERE \"operation_id\"=?1")
      .Bind(1, OperationId)
      .Bind(2, State)
      .Bind(3, Answer)
      .Bind(4, JournalMillis(platform::Clock()->Now()))
      .Step();
  const bool changed = sqlite3_changes(impl_->db) > 0;
  impl_->AfterNarrowingWrite();
  return changed;
}

void TReceiptJournal::Settle(std::string_view OperationId, std::string_view Answer) {
  impl_->BeforeWrite(true);
  TStatement(impl_->db, impl_->cache,
             "UPDATE \"receipts\" SET \"state\"='registered', \"answer\"=?2, \"updated_at\"=?3,"
             " \"answered\"=CASE WHEN \"given_up\"=0 THEN 1 ELSE \"answered\" END WHERE \"operation_id\"=?1")
      .Bind(1, OperationId)
      .Bind(2, Answer)
      .Bind(3, JournalMillis(platform::Clock()->Now()))
      .Step();
  impl_->AfterNarrowingWrite();
}

void TReceiptJournal::MarkGivenUp(std::string_view OperationId) {
  impl_->BeforeWrite(true);
  TStatement(impl_->db, impl_->cache,
             "UPDATE \"receipts\" SET \"given_up\"=1, \"answered\"=0 WHERE \"operation_id\"=?1")
      .Bind(1, OperationId)
      .Step();
  impl_->AfterNarrowingWrite();
}

std::optional<TJournalRow> TReceiptJournal::Find(std::string_view OperationId) {
  TStatement s(impl_->db, impl_->cache,
               "SELECT " + std::string(kColumns) + " FROM \"receipts\" WHERE \"operation_id\"=?1");
  if (!s.Bind(1, OperationId).Step()) return std::nullopt;
  return s.Row();
}

std::optional<TJournalRow> TReceiptJournal::FindUnsettled(std::string_view BodyHash, int64_t Now) {
  const int64_t since = Now - std::chrono::duration_cast<std::chrono::milliseconds>(kReissueWindow).count();
  TStatement s(impl_->db, impl_->cache,
               "SELECT " + std::string(kColumns) + " FROM \"receipts\" WHERE " + kEarlierByBody +
                   " ORDER BY \"started_at\" DESC, rowid DESC LIMIT 1");
  if (!s.Bind(2, BodyHash).Bind(5, since).Step()) return std::nullopt;
  return s.Row();
}

std::vector<TJournalRow> TReceiptJournal::List(std::string_view State, int64_t Since, size_t Limit) {
  TStatement s(impl_->db, impl_->cache,
               "SELECT " + std::string(kColumns) +
                   " FROM \"receipts\" WHERE (?1='' OR \"state\"=?1) AND \"started_at\">=?2"
                   " ORDER BY \"started_at\" DESC, rowid DESC LIMIT ?3");
  s.Bind(1, State).Bind(2, Since).Bind(3, static_cast<int64_t>(Limit));
  std::vector<TJournalRow> rows;
  while (s.Step()) rows.push_back(s.Row());
  return rows;
}

int TReceiptJournal::Prune(int64_t Now) {
  const int64_t before = Now - std::chrono::duration_cast<std::chrono::milliseconds>(kJournalKeep).count();
  // A row whose fate is open stays until a reissue or a verification settles it, whatever the clock
  // says: a clock set ahead must not make a lost answer's receipt a new one.
  TStatement(impl_->db, impl_->cache,
             "DELETE FROM \"receipts\" WHERE \"started_at\"<?1 AND \"state\" IN ('registered', 'failed')")
      .Bind(1, before)
      .Step();
  return sqlite3_changes(impl_->db);
}

}  // namespace quorvel
