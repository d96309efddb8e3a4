#include "client/receipt_journal.hpp"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/module_thread.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "sqlite/db.hpp"

namespace quorvel {
namespace {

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
    " \"owner_start\" TEXT NOT NULL DEFAULT '', \"keyed\" INTEGER NOT NULL DEFAULT 1,"
    " \"amount\" TEXT NOT NULL DEFAULT '');"
    "DROP INDEX IF EXISTS \"receipts_by_hash\";"
    "DROP INDEX IF EXISTS \"receipts_unsettled\";"
    "CREATE INDEX IF NOT EXISTS \"receipts_open\" ON \"receipts\"(\"body_hash\", \"started_at\") WHERE"
    " \"state\"='sending' OR \"state\"='accepted' OR \"state\"='uncertain' OR"
    " (\"state\"='registered' AND \"answered\"=0);";

// A journal written before rows named their process: the columns come with the first open.
constexpr const char* kOwnerColumns =
    "ALTER TABLE \"receipts\" ADD COLUMN \"owner_pid\" INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE \"receipts\" ADD COLUMN \"owner_start\" TEXT NOT NULL DEFAULT '';";

// A journal written before rows said whether the host gave their id: its rows are matched by their id
// only (see TJournalRow::Keyed).
constexpr const char* kKeyedColumn =
    "ALTER TABLE \"receipts\" ADD COLUMN \"keyed\" INTEGER NOT NULL DEFAULT 1;";

// The journal's layouts, numbered in the file (PRAGMA user_version). 0: every file before the number,
// whatever of the columns above it held (the ALTERs above bring them). 1: the receipt's amount, empty
// for rows of earlier files.
constexpr int64_t kJournalLayout = 1;
constexpr const char* kAmountColumn =
    "ALTER TABLE \"receipts\" ADD COLUMN \"amount\" TEXT NOT NULL DEFAULT '';";

constexpr const char* kColumns =
    "\"operation_id\", \"body_hash\", \"started_at\", \"state\", \"answer\", \"answered\", \"given_up\","
    " \"updated_at\", \"owner_pid\", \"owner_start\", \"keyed\", \"amount\"";

// FNV-1a from two different starting points: 128 bits, so two different receipts of one till never
// share a hash, and no library beyond the standard one is needed for it. Both run in one pass over
// the body; each byte's multiplications do not wait for each other.
std::pair<uint64_t, uint64_t> Fnv1aTwice(std::string_view text, uint64_t a, uint64_t b) {
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = 0;
  // Eight bytes a round: the loop's own counting is spread over them.
  for (; at + 8 <= text.size(); at += 8) {
#pragma GCC unroll 8
    for (size_t k = 0; k < 8; ++k) {
      a = (a ^ bytes[at + k]) * kPrime;
      b = (b ^ bytes[at + k]) * kPrime;
    }
  }
  for (; at < text.size(); ++at) {
    a = (a ^ bytes[at]) * kPrime;
    b = (b ^ bytes[at]) * kPrime;
  }
  return {a, b};
}

void ThrowJournalError(const std::string& message) {
  throw TJournalError(message);
}

TJournalRow ReadRow(const sqlite::TStatement& s) {
  TJournalRow row;
  row.OperationId = s.Text(0);
  row.BodyHash = s.Text(1);
  row.StartedAt = s.Int(2);
  row.State = s.Text(3);
  row.Answer = s.Text(4);
  row.Answered = s.Int(5) != 0;
  row.GivenUp = s.Int(6) != 0;
  row.UpdatedAt = s.Int(7);
  row.OwnerPid = s.Int(8);
  row.OwnerStart = s.Text(9);
  row.Keyed = s.Int(10) != 0;
  row.Amount = s.Text(11);
  return row;
}

// What makes a row an earlier sending of the receipt a new row stands for, by its body (?2) within
// the reissue window (from ?5): one written without the host's ExternalGuid whose fate the host was
// not told, unless it belongs to another process that still runs: another till selling the same goods
// at the same moment makes a sale of its own, a till that was told "10006" sends its own receipt
// again, and only the host's ExternalGuid says that two calls are one receipt. A row found is taken
// over by the process that found it, so two tills never both take it. By its operation id, it is a
// row whose receipt the service may hold (see JournalStateOpen). The condition on the state is the
// index's, word for word, so that SQLite uses the index.
constexpr const char* kEarlierByBody =
    "\"body_hash\"=?2 AND \"started_at\">?5 AND (\"state\"='sending' OR \"state\"='accepted' OR"
    " \"state\"='uncertain' OR (\"state\"='registered' AND \"answered\"=0)) AND \"keyed\"=0 AND NOT"
    " quorvel_running_elsewhere(\"owner_pid\", \"owner_start\")";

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
  return ReceiptBodyHash(BodyWithoutId, {});
}

std::string ReceiptBodyHash(std::string_view BeforeId, std::string_view AfterId) {
  const auto [a0, b0] = Fnv1aTwice(BeforeId, 0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL);
  const auto [a, b] = Fnv1aTwice(AfterId, a0, b0);
  std::array<char, 33> text{};
  std::snprintf(text.data(), text.size(), "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return text.data();
}

int64_t JournalMillis(std::chrono::system_clock::time_point Time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
}

namespace {

// The texts of the statements that name every column, made once.
const std::string& InsertSql() {
  static const std::string sql =
      "INSERT INTO \"receipts\"(" + std::string(kColumns) +
      ") VALUES(?1, ?2, ?3, ?4, '', 0, 0, ?3, ?5, ?6, ?7, ?8)"
      " ON CONFLICT(\"operation_id\") DO UPDATE SET"
      " \"body_hash\"=excluded.\"body_hash\", \"started_at\"=excluded.\"started_at\","
      " \"state\"=excluded.\"state\", \"answer\"='', \"answered\"=0, \"given_up\"=0,"
      " \"updated_at\"=excluded.\"updated_at\", \"owner_pid\"=excluded.\"owner_pid\","
      " \"owner_start\"=excluded.\"owner_start\", \"keyed\"=excluded.\"keyed\", "
      "\"amount\"=excluded.\"amount\"";
  return sql;
}
const std::string& SelectSql(std::string_view Where) {
  static const std::string by_id =
      "SELECT " + std::string(kColumns) + " FROM \"receipts\" WHERE \"operation_id\"=?1";
  static const std::string unsettled = "SELECT " + std::string(kColumns) + " FROM \"receipts\" WHERE " +
                                       kEarlierByBody + " ORDER BY \"started_at\" DESC, rowid DESC LIMIT 1";
  static const std::string listed = "SELECT " + std::string(kColumns) +
                                    " FROM \"receipts\" WHERE (?1='' OR \"state\"=?1) AND \"started_at\">=?2"
                                    " ORDER BY \"started_at\" DESC, rowid DESC LIMIT ?3";
  return Where == "id" ? by_id : Where == "unsettled" ? unsettled : listed;
}

}  // namespace

struct TReceiptJournal::Impl {
  ~Impl() {
    if (checkpointer.joinable()) checkpointer.join();
  }

  // Row as a new sending; an earlier row of its operation id starts again as it.
  void Insert(const TJournalRow& Row) {
    sqlite::TStatement(db, InsertSql())
        .Bind(1, Row.OperationId)
        .Bind(2, Row.BodyHash)
        .Bind(3, Row.StartedAt)
        .Bind(4, Row.State)
        .Bind(5, owner_pid)
        .Bind(6, owner_start)
        .Bind(7, int64_t{Row.Keyed ? 1 : 0})
        .Bind(8, Row.Amount)
        .Step();
  }

  void SetState(std::string_view OperationId, std::string_view State, std::string_view Answer) {
    sqlite::TStatement(
        db,
        "UPDATE \"receipts\" SET \"state\"=?2, \"answer\"=?3, \"updated_at\"=?4 WHERE \"operation_id\"=?1")
        .Bind(1, OperationId)
        .Bind(2, State)
        .BindView(3, Answer)
        .Bind(4, JournalMillis(platform::Clock()->Now()))
        .Step();
  }
  void Settle(std::string_view OperationId, std::string_view Answer) {
    sqlite::TStatement(
        db,
        "UPDATE \"receipts\" SET \"state\"='registered', \"answer\"=?2, \"updated_at\"=?3,"
        " \"answered\"=CASE WHEN \"given_up\"=0 THEN 1 ELSE \"answered\" END WHERE \"operation_id\"=?1")
        .Bind(1, OperationId)
        .BindView(2, Answer)
        .Bind(3, JournalMillis(platform::Clock()->Now()))
        .Step();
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
    sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  void AfterNarrowingWrite() {
    if (log_frames < kCheckpointFrames || !platform::UnloadMayJoinThreads()) return;
    log_frames = 0;
    try {
      checkpointer = std::thread([name = platform::PathToUtf8(file)] { CheckpointApart(name); });
    } catch (...) {
      sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
  }
  static void CheckpointApart(const std::string& name) {
    sqlite::TDb own("receipt journal", ThrowJournalError);
    if (std::string reason;
        own.Open(name, SQLITE_OPEN_READWRITE, sqlite::busy::kJournal, reason) != SQLITE_OK)
      return;
    // A connection learns of the write-ahead log only when it first reads.
    if (own.TryExec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) own.CheckpointAndRestart();
  }
  int log_frames = 0;
  std::thread checkpointer;

  // The process the rows written here belong to.
  int64_t owner_pid = platform::CurrentProcessId();
  std::string owner_start = platform::ProcessStartMark(owner_pid);
  std::filesystem::path file;
  sqlite::TDb db{"receipt journal", ThrowJournalError};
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
  sqlite::TDb& db = impl_->db;
  // Two tills of one profile write at once; each write is one short statement, so a short wait
  // is enough.
  if (std::string reason; db.Open(name, SQLITE_OPEN_READWRITE, sqlite::busy::kJournal, reason) != SQLITE_OK)
    throw TJournalError("cannot open the receipt journal " + name + ": " + reason);
  // The write-ahead log makes a durable commit one sync of one file.
  db.SetWalMode();
  sqlite::TStatement(db, "PRAGMA synchronous=NORMAL").Step();
  // In place of SQLite's own checkpoints, which come with whichever commit fills the log.
  sqlite3_wal_hook(db.Handle(), Impl::OnCommit, impl_.get());
  if (sqlite3_create_function_v2(db.Handle(), "quorvel_running_elsewhere", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                 nullptr, RunningElsewhere, nullptr, nullptr, nullptr) != SQLITE_OK)
    db.Fail("setup");
  db.Exec(kSchema);
  // Columns that earlier versions did not have come with the first open; another till may add them
  // first.
  const auto add_unless_there = [&db](const char* column, const char* sql) {
    const auto there = [&db, column] {
      return sqlite::TStatement(db, "SELECT 1 FROM pragma_table_info('receipts') WHERE \"name\"=?1")
          .Bind(1, column)
          .Step();
    };
    if (there()) return;
    try {
      db.Exec(sql);
    } catch (const TJournalError&) {
      if (!there()) throw;
    }
  };
  add_unless_there("owner_pid", kOwnerColumns);
  add_unless_there("keyed", kKeyedColumn);
  sqlite::UpgradeLayout(db, kJournalLayout, [&db](int64_t) {
    // A new file has the column from its CREATE TABLE.
    if (!sqlite::TStatement(db, "SELECT 1 FROM pragma_table_info('receipts') WHERE \"name\"='amount'").Step())
      db.Exec(kAmountColumn);
  });
}

TReceiptJournal::~TReceiptJournal() = default;

const std::filesystem::path& TReceiptJournal::File() const {
  return impl_->file;
}

void TReceiptJournal::Begin(const TJournalRow& Row) {
  impl_->BeforeWrite(false);
  sqlite::TDurable durable(impl_->db);
  impl_->Insert(Row);
}

std::optional<TJournalRow> TReceiptJournal::BeginUnlessEarlier(const TJournalRow& Row) {
  impl_->BeforeWrite(false);
  // The look-up and the row are one transaction: a second till with the same receipt cannot slip in
  // between, and a receipt that goes through pays for one commit. (One INSERT ... WHERE NOT EXISTS
  // would read the table it writes, which SQLite does through a temporary table on every receipt.)
  sqlite::TDurableWrite write(impl_->db);
  std::optional<TJournalRow> earlier =
      Row.Keyed ? Find(Row.OperationId) : FindUnsettled(Row.BodyHash, Row.StartedAt);
  if (earlier && (JournalStateOpen(earlier->State) || earlier->State == journal_state::Registered)) {
    // A host of this process waits for this receipt again: whatever an earlier wait did, this one has
    // not given up, and no other till takes the row while this one asks about it.
    sqlite::TStatement(impl_->db,
                       "UPDATE \"receipts\" SET \"given_up\"=0, \"owner_pid\"=?2, \"owner_start\"=?3"
                       " WHERE \"operation_id\"=?1")
        .Bind(1, earlier->OperationId)
        .Bind(2, impl_->owner_pid)
        .Bind(3, impl_->owner_start)
        .Step();
    earlier->GivenUp = false;
    write.Commit();
    return earlier;
  }
  impl_->Insert(Row);
  write.Commit();
  return std::nullopt;
}

bool TReceiptJournal::SetState(std::string_view OperationId, std::string_view State,
                               std::string_view Answer) {
  impl_->BeforeWrite(true);
  bool changed = false;
  {
    std::optional<sqlite::TDurable> durable;
    if (State == journal_state::Registered || State == journal_state::Failed) durable.emplace(impl_->db);
    impl_->SetState(OperationId, State, Answer);
    changed = impl_->db.Changes() > 0;
  }
  impl_->AfterNarrowingWrite();
  return changed;
}

void TReceiptJournal::Settle(std::string_view OperationId, std::string_view Answer) {
  impl_->BeforeWrite(true);
  {
    sqlite::TDurable durable(impl_->db);
    impl_->Settle(OperationId, Answer);
  }
  impl_->AfterNarrowingWrite();
}

void TReceiptJournal::Write(const TJournalSettle& Settle) {
  if (Settle.State == journal_state::Registered) {
    this->Settle(Settle.OperationId, Settle.Answer);
  } else {
    SetState(Settle.OperationId, Settle.State, Settle.Answer);
  }
}

void TReceiptJournal::MarkGivenUp(std::string_view OperationId) {
  impl_->BeforeWrite(true);
  sqlite::TStatement(impl_->db,
                     "UPDATE \"receipts\" SET \"given_up\"=1, \"answered\"=0 WHERE \"operation_id\"=?1")
      .Bind(1, OperationId)
      .Step();
  impl_->AfterNarrowingWrite();
}

std::optional<TJournalRow> TReceiptJournal::Find(std::string_view OperationId) {
  sqlite::TStatement s(impl_->db, SelectSql("id"));
  if (!s.Bind(1, OperationId).Step()) return std::nullopt;
  return ReadRow(s);
}

std::optional<TJournalRow> TReceiptJournal::FindUnsettled(std::string_view BodyHash, int64_t Now) {
  const int64_t since = Now - std::chrono::duration_cast<std::chrono::milliseconds>(kReissueWindow).count();
  sqlite::TStatement s(impl_->db, SelectSql("unsettled"));
  if (!s.Bind(2, BodyHash).Bind(5, since).Step()) return std::nullopt;
  return ReadRow(s);
}

std::vector<TJournalRow> TReceiptJournal::List(std::string_view State, int64_t Since, size_t Limit) {
  sqlite::TStatement s(impl_->db, SelectSql("list"));
  s.Bind(1, State).Bind(2, Since).Bind(3, static_cast<int64_t>(Limit));
  std::vector<TJournalRow> rows;
  while (s.Step()) rows.push_back(ReadRow(s));
  return rows;
}

int TReceiptJournal::Prune(int64_t Now) {
  const int64_t before = Now - std::chrono::duration_cast<std::chrono::milliseconds>(kJournalKeep).count();
  // A row whose fate is open stays until a reissue or a verification settles it, whatever the clock
  // says: a clock set ahead must not make a lost answer's receipt a new one.
  sqlite::TStatement(
      impl_->db, "DELETE FROM \"receipts\" WHERE \"started_at\"<?1 AND \"state\" IN ('registered', 'failed')")
      .Bind(1, before)
      .Step();
  return impl_->db.Changes();
}

}  // namespace quorvel
