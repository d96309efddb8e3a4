#include "transport/kassa_log.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/guid.hpp"
#include "platform/module_info.hpp"
#include "platform/module_thread.hpp"
#include "platform/paths.hpp"
#include "platform/timezone.hpp"

namespace quorvel {
namespace {

constexpr const char* kTablePrefix = "LogApi_";
constexpr const char* kLogFolder = "Tolvane_logs";
constexpr const char* kDayFilePrefix = "Tolvane_Kassa.log.";
// Beyond this much waiting to be written, whoever logs writes too, so a slow disk cannot fill memory.
constexpr size_t kMaxQueuedBytes = 16u << 20;
// SQLite's own threshold for copying the write-ahead log back into the file.
constexpr int kCheckpointPages = 1000;
// The column that pairs a request record with the record of its end.
constexpr const char* kExchangeColumn = "exchange";

bool OpensExchange(std::string_view method) {
  return method == "GET" || method == "POST";
}
bool EndsExchange(std::string_view method) {
  return method == kLogIn || method == kLogFail;
}

// An SQL identifier in double quotes, inner quotes doubled by SQLite's own "%w", so any table name
// stays one identifier.
std::string QuoteIdentifier(const std::string& name) {
  char* quoted = sqlite3_mprintf("\"%w\"", name.c_str());
  if (quoted == nullptr) throw TLogError("out of memory quoting a table name");
  std::string out(quoted);
  sqlite3_free(quoted);
  return out;
}

std::string FormatLocal(std::chrono::system_clock::time_point when, const char* format) {
  const std::tm tm = platform::LocalCalendarTime(when);
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

// Local date and time with milliseconds, in the form SQLite's date functions read.
std::string LocalTimestamp(std::chrono::system_clock::time_point when) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, ".%03d", static_cast<int>(ms < 0 ? ms + 1000 : ms));
  return FormatLocal(when, "%Y-%m-%d %H:%M:%S") + buffer;
}

// The text as the log keeps it: whole up to kLogTextLimit, else its start and the full size.
std::string LogText(std::string_view text) {
  if (text.size() <= kLogTextLimit) return std::string(text);
  size_t cut = kLogTextLimit;
  // Back to the first byte of a UTF-8 sequence, so the start stays readable text.
  for (int k = 0; k < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k) --cut;
  return std::string(text.substr(0, cut)) + std::string(kLogCutMarker) + std::to_string(text.size()) + "]";
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) Fail();
  }
  ~TStatement() { sqlite3_finalize(statement_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }
  sqlite3_stmt* Get() const { return statement_; }

 private:
  [[noreturn]] void Fail() const { throw TLogError(sqlite3_errmsg(db_)); }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

TKassaLog::TKassaLog() {
  try {
    // Tells this process's exchanges from those of another process writing the same file.
    process_tag_ = platform::NewGuidString().substr(0, 8);
  } catch (...) {
    process_tag_ = "process";
  }
  try {
    ConnectBase("");
  } catch (...) {
    // The log is a diagnostic aid: without it every exchange still works.
  }
}

TKassaLog::~TKassaLog() {
  {
    std::lock_guard queue(queue_mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  if (writer_.joinable()) writer_.join();
  AddLogApi(kLogInfo, "", "Destroy library");  // written here, after everything queued
  std::lock_guard lock(mutex_);
  FlushLocked();
  Close();
}

std::filesystem::path TKassaLog::GetPath() {
  const std::filesystem::path folder = platform::DocumentsFolder() / kLogFolder;
  platform::MakePrivateFolder(folder);  // a failure shows when the file cannot be opened
  return folder;
}

void TKassaLog::Close() {
  connected_ = false;
  {
    std::lock_guard checkpoint(checkpoint_mutex_);
    sqlite3_close_v2(checkpoint_db_);
    checkpoint_db_ = nullptr;
  }
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  insert_table_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
  file_.clear();
}

bool TKassaLog::ConnectBase(const std::string& FileName) {
  const std::string name =
      FileName.empty() ? kDayFilePrefix + FormatLocal(platform::Clock()->Now(), "%Y%m%d") : FileName;
  const std::filesystem::path file = GetPath() / platform::PathFromUtf8(name);

  std::lock_guard lock(mutex_);
  FlushLocked();  // what was logged before belongs to the file it was logged to
  Close();
  // The log holds buyers' IIN/BIN and receipt lines. SQLite gives its -wal, -shm and -journal files
  // the mode of the database file, so creating that one private is enough.
  if (!platform::MakePrivateFile(file))
    throw TLogError("cannot create the log file " + platform::PathToUtf8(file));
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(platform::PathToUtf8(file).c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw TLogError(message + ": " + platform::PathToUtf8(file));
  }
  db_ = db;
  file_ = file;
  // WAL keeps a record to one append without a sync per insert; other processes may read the file
  // while we write.
  sqlite3_busy_timeout(db_, 2000);
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  // Copying the write-ahead log back into the file syncs the disk: the writer does that, not the
  // exchange that happens to commit the thousandth page.
  sqlite3_wal_hook(db_, &TKassaLog::Committed, this);
  {
    std::lock_guard checkpoint(checkpoint_mutex_);
    if (sqlite3_open_v2(platform::PathToUtf8(file).c_str(), &checkpoint_db_, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
      sqlite3_close_v2(checkpoint_db_);  // the commits' own threshold then copies back
      checkpoint_db_ = nullptr;
    } else {
      sqlite3_busy_timeout(checkpoint_db_, 2000);
      // A connection learns of the write-ahead log only when it first reads: until then a checkpoint
      // on it does nothing.
      sqlite3_exec(checkpoint_db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                   nullptr);
    }
  }
  connected_ = true;
  return true;
}

bool TKassaLog::Connected() const {
  return connected_;
}

std::filesystem::path TKassaLog::DatabaseFile() const {
  std::lock_guard lock(mutex_);
  return file_;
}

std::string TKassaLog::TableName() const {
  std::lock_guard queue(queue_mutex_);
  return table_;
}

bool TKassaLog::PrepareInsert(const std::string& Table) {
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  insert_table_.clear();
  const std::string quoted = QuoteIdentifier(Table);
  const std::string create = "CREATE TABLE IF NOT EXISTS " + quoted +
                             " ( \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                             "\"dt\" datetime NOT NULL DEFAULT \"0000-00-00 00:00:00\", "
                             "\"method\" varchar(20) DEFAULT NULL, \"detail\" TEXT, \"message\" TEXT, \"" +
                             kExchangeColumn + "\" TEXT DEFAULT NULL);";
  sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr);
  const auto prepare = [&](const std::string& sql) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) == SQLITE_OK) return true;
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    return false;
  };
  const std::string insert = "insert into " + quoted + " (dt, method, detail, message";
  const std::string with_exchange = insert + ", \"" + kExchangeColumn + "\") VALUES (?1, ?2, ?3, ?4, ?5);";
  if (!prepare(with_exchange)) {
    // A table of an earlier version of the log gets the column; older writers name their columns, so
    // they go on writing to it. Should that fail, records go without it.
    const std::string add =
        "ALTER TABLE " + quoted + " ADD COLUMN \"" + kExchangeColumn + "\" TEXT DEFAULT NULL;";
    sqlite3_exec(db_, add.c_str(), nullptr, nullptr, nullptr);
    if (!prepare(with_exchange) && !prepare(insert + ") VALUES (?1, ?2, ?3, ?4);")) return false;
  }
  insert_table_ = Table;
  return true;
}

void TKassaLog::SetTable(const std::string& TableName) {
  if (!connected_) return;
  const std::string table = kTablePrefix + TableName;
  {
    std::lock_guard queue(queue_mutex_);
    if (table_ == table) return;
    table_ = table;
  }
  AddLogApi(kLogInfo, "", "Start library; plugin=" + TableName + "; " + ModuleVersionText());
}

void TKassaLog::AddLogApi(std::string_view method, std::string_view detail, std::string_view mes) {
  if (!connected_) return;
  TRecord record{{},
                 LocalTimestamp(platform::Clock()->Now()),
                 std::string(method),
                 LogText(detail),
                 LogText(mes),
                 {}};
  bool write_here = false;
  {
    std::lock_guard queue(queue_mutex_);
    if (table_.empty()) return;
    record.Table = table_;
    record.Exchange = ExchangeOf(method);
    pending_bytes_ += record.Detail.size() + record.Message.size();
    pending_.push_back(std::move(record));
    // Without a writer, or with more queued than it keeps up with, the caller writes.
    write_here = pending_bytes_ > kMaxQueuedBytes || !WriterRunning();
  }
  if (write_here) {
    Flush();
  } else {
    queued_.notify_one();
  }
}

std::string TKassaLog::ExchangeOf(std::string_view method) {
  // A thread sends one request at a time and logs its end before it sends the next, so the thread's
  // open exchange is the one an end belongs to, whatever other threads log meanwhile.
  const std::thread::id thread = std::this_thread::get_id();
  const auto open = std::find_if(open_exchanges_.begin(), open_exchanges_.end(),
                                 [&thread](const auto& o) { return o.first == thread; });
  if (OpensExchange(method)) {
    std::string exchange = process_tag_ + "-" + std::to_string(++exchanges_);
    if (open == open_exchanges_.end()) {
      open_exchanges_.emplace_back(thread, exchange);
    } else {
      open->second = exchange;  // the last one's end was never logged
    }
    return exchange;
  }
  if (!EndsExchange(method) || open == open_exchanges_.end()) return {};
  std::string exchange = std::move(open->second);
  open_exchanges_.erase(open);
  return exchange;
}

bool TKassaLog::WriterRunning() {
  if (stopping_) return false;
  if (writer_.joinable()) return true;
  // The writer is joined when the log goes, at unload: where that cannot wait for a thread, every
  // caller writes its own records.
  if (!platform::UnloadMayJoinThreads()) return false;
  try {
    writer_ = std::thread([this] { Writer(); });
    return true;
  } catch (...) {
    return false;
  }
}

void TKassaLog::Writer() {
  std::unique_lock queue(queue_mutex_);
  for (;;) {
    queued_.wait(queue, [this] { return stopping_ || checkpoint_due_ || !pending_.empty(); });
    if (pending_.empty() && !checkpoint_due_) return;  // stopping, and nothing left to do
    queue.unlock();
    Flush();
    Checkpoint();
    queue.lock();
  }
}

int TKassaLog::Committed(void* Self, sqlite3* Db, const char*, int Pages) {
  if (Pages < kCheckpointPages) return SQLITE_OK;
  auto* log = static_cast<TKassaLog*>(Self);
  {
    std::lock_guard queue(log->queue_mutex_);
    if (!log->stopping_ && log->writer_.joinable() && log->checkpoint_db_ != nullptr) {
      log->checkpoint_due_ = true;
      log->queued_.notify_one();
      return SQLITE_OK;
    }
  }
  // No writer to hand it to.
  sqlite3_wal_checkpoint_v2(Db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

void TKassaLog::Checkpoint() {
  {
    std::lock_guard queue(queue_mutex_);
    if (!checkpoint_due_) return;
    checkpoint_due_ = false;
  }
  // On a connection of its own, so records go on being written meanwhile. Passive: nobody else is
  // made to wait, and the log is copied back as far as readers allow.
  std::lock_guard lock(checkpoint_mutex_);
  if (checkpoint_db_ == nullptr) return;
  // Once all of it is copied, the next write starts the log again and syncs its new header: the
  // database's version number written again, unchanged, makes that write here rather than in an
  // exchange that logs its request before sending it.
  sqlite3_stmt* version = nullptr;
  std::string restart;
  if (sqlite3_prepare_v2(checkpoint_db_, "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK &&
      sqlite3_step(version) == SQLITE_ROW)
    restart = "PRAGMA user_version=" + std::to_string(sqlite3_column_int64(version, 0));
  sqlite3_finalize(version);
  int frames = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(checkpoint_db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) ==
          SQLITE_OK &&
      frames > 0 && copied == frames && !restart.empty())
    sqlite3_exec(checkpoint_db_, restart.c_str(), nullptr, nullptr, nullptr);
}

void TKassaLog::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void TKassaLog::FlushLocked() {
  std::vector<TRecord> records;
  {
    // Taken while the connection is held: whoever takes records first writes them first.
    std::lock_guard queue(queue_mutex_);
    records.swap(pending_);
    pending_bytes_ = 0;
  }
  if (!records.empty() && db_ != nullptr) Write(records);
}

void TKassaLog::Write(const std::vector<TRecord>& Records) {
  if (Records.size() == 1) return Insert(Records.front());
  // One transaction for what queued up together. A log that stays locked by another process is
  // dropped like a single record that cannot be written.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  for (const TRecord& record : Records) Insert(record);
  if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
}

void TKassaLog::Insert(const TRecord& Record) {
  // A table dropped meanwhile, here or by another program, is made again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if ((attempt > 0 || insert_ == nullptr || insert_table_ != Record.Table) && !PrepareInsert(Record.Table))
      return;
    // Typed TEXT as they came: answers that are not valid UTF-8 are stored unchanged.
    sqlite3_bind_text64(insert_, 1, Record.Dt.data(), Record.Dt.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(insert_, 2, Record.Method.data(), Record.Method.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(insert_, 3, Record.Detail.data(), Record.Detail.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(insert_, 4, Record.Message.data(), Record.Message.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (!Record.Exchange.empty() && sqlite3_bind_parameter_count(insert_) >= 5)
      sqlite3_bind_text64(insert_, 5, Record.Exchange.data(), Record.Exchange.size(), SQLITE_STATIC,
                          SQLITE_UTF8);
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    if (rc != SQLITE_ERROR) return;  // written, or a failure that is dropped
  }
}

std::vector<std::string> TKassaLog::GetLog(const std::string& TableName) {
  std::vector<std::string> lines;
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return lines;
  FlushLocked();
  TStatement select(db_,
                    "SELECT \"dt\", \"method\", \"message\", \"detail\" FROM " + QuoteIdentifier(TableName));
  while (select.Step()) {
    lines.push_back(ColumnText(select.Get(), 0) + " - " + ColumnText(select.Get(), 1) + " - " +
                    ColumnText(select.Get(), 2));
    lines.push_back(ColumnText(select.Get(), 3));
  }
  return lines;
}

std::vector<std::string> TKassaLog::GetLogTable() {
  std::vector<std::string> names;
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return names;
  FlushLocked();
  // The counter table exists only once a table with a counter was made.
  TStatement exists(db_, "SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'");
  if (!exists.Step()) return names;
  TStatement select(db_, "SELECT name FROM sqlite_sequence");
  while (select.Step()) names.push_back(ColumnText(select.Get(), 0));
  return names;
}

bool TKassaLog::DeleteLog(const std::string& TableName) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return false;
  FlushLocked();
  if (TableName == insert_table_) {
    // The prepared insert refers to the table; the next record makes both again.
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    insert_table_.clear();
  }
  TStatement drop(db_, "DROP TABLE " + QuoteIdentifier(TableName));
  drop.Step();
  return true;
}

std::string DayLogFileName(std::chrono::year_month_day Day) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d%02u%02u", static_cast<int>(Day.year()),
                static_cast<unsigned>(Day.month()), static_cast<unsigned>(Day.day()));
  return kDayFilePrefix + std::string(digits);
}

TLogReader::TLogReader(std::chrono::year_month_day Day)
    : file_(platform::DocumentsFolder() / kLogFolder / DayLogFileName(Day)) {
  // Read-only: a missing file is not created, and nothing here can write to the shop's log.
  const int rc = sqlite3_open_v2(platform::PathToUtf8(file_).c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    const std::string reason = rc == SQLITE_CANTOPEN ? "there is no log file" : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw TLogError(reason + ": " + platform::PathToUtf8(file_));
  }
  sqlite3_busy_timeout(db_, 2000);
}

TLogReader::~TLogReader() {
  sqlite3_close_v2(db_);
}

std::vector<std::string> TLogReader::Tables() const {
  std::vector<std::string> names;
  TStatement select(db_,
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                    "ESCAPE '\\' ORDER BY name");
  while (select.Step()) names.push_back(ColumnText(select.Get(), 0));
  return names;
}

std::string TLogReader::KnownTable(const std::string& Table) const {
  const std::vector<std::string> tables = Tables();
  if (std::find(tables.begin(), tables.end(), Table) == tables.end())
    throw TLogError("the log file has no table \"" + Table + "\"");
  return QuoteIdentifier(Table);
}

TJson TLogReader::Records(const std::string& Table, int64_t Limit, int64_t Offset) const {
  // The newest records, the Offset newest skipped; turned round below into the order written.
  TStatement select(db_, "SELECT * FROM " + KnownTable(Table) + " ORDER BY rowid DESC LIMIT ?1 OFFSET ?2");
  sqlite3_bind_int64(select.Get(), 1, Limit);
  sqlite3_bind_int64(select.Get(), 2, Offset);
  TJson records = TJson::array();
  while (select.Step()) {
    TJson record = TJson::object();
    for (int column = 0; column < sqlite3_column_count(select.Get()); ++column) {
      TJson& value = record[sqlite3_column_name(select.Get(), column)];
      switch (sqlite3_column_type(select.Get(), column)) {
        case SQLITE_INTEGER:
          value = sqlite3_column_int64(select.Get(), column);
          break;
        case SQLITE_FLOAT:
          value = sqlite3_column_double(select.Get(), column);
          break;
        case SQLITE_NULL:
          break;
        default:  // text as written, which may hold bytes that are not UTF-8 (the reader replaces them)
          value = ColumnText(select.Get(), column);
      }
    }
    records.push_back(std::move(record));
  }
  std::reverse(records.begin(), records.end());
  return records;
}

std::vector<TLogEntry> TLogReader::Entries(const std::string& Table) const {
  const std::string table = KnownTable(Table);
  // Logs written before records named their exchange have no such column.
  TStatement column(db_, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  sqlite3_bind_text(column.Get(), 1, Table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(column.Get(), 2, kExchangeColumn, -1, SQLITE_STATIC);
  const std::string exchange = column.Step() ? "\"" + std::string(kExchangeColumn) + "\"" : "NULL";
  // Only the details of requests, answers and failures are read, and only their start: messages of
  // megabytes stay in the file.
  TStatement select(
      db_,
      "SELECT \"id\", \"dt\", \"method\", CASE WHEN \"method\" IN ('GET', 'POST', 'IN', 'FAIL') THEN "
      "substr(\"detail\", 1, 2048) ELSE '' END, " +
          exchange + " FROM " + table + " ORDER BY rowid");
  std::vector<TLogEntry> entries;
  while (select.Step()) {
    entries.push_back({sqlite3_column_int64(select.Get(), 0), ColumnText(select.Get(), 1),
                       ColumnText(select.Get(), 2), ColumnText(select.Get(), 3),
                       ColumnText(select.Get(), 4)});
  }
  return entries;
}

std::string ModuleVersionText() {
  std::string text;
  try {
    text = "file=" + platform::PathToUtf8(platform::ModuleFilePath().filename());
    const auto v = platform::ModuleVersion();
    text += "; version=" + std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
            "." + std::to_string(v[3]);
    if (const auto date = platform::ModuleFileTime())
      text += "; filedate=" + FormatLocal(*date, "%Y-%m-%d %H:%M:%S");
  } catch (...) {
    // What was built so far is still worth logging.
  }
  return text;
}

}  // namespace quorvel
