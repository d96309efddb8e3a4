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
// The day file's layouts, numbered in the file (PRAGMA user_version). 0: every file before the number;
// its tables may lack the exchange column. 1: every table has it.
constexpr int64_t kLogLayout = 1;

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

}  // namespace

void ThrowLogError(const std::string& message) {
  throw TLogError(message);
}

TKassaLog::TKassaLog(std::chrono::milliseconds GatherTime) : gather_time_(GatherTime) {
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
    checkpoint_db_.Close();
  }
  insert_sql_.clear();
  insert_table_.clear();
  db_.Close();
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
  // WAL keeps a record to one append without a sync per insert; other processes may read the file
  // while we write.
  const std::string utf8 = platform::PathToUtf8(file);
  if (std::string reason;
      db_.Open(utf8, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, sqlite::busy::kLog, reason) != SQLITE_OK)
    throw TLogError(reason + ": " + utf8);
  file_ = file;
  try {
    db_.SetWalMode();
  } catch (const TLogError&) {
    // Records still go in, each with a journal of its own.
  }
  db_.TryExec("PRAGMA synchronous=NORMAL;");
  try {
    UpgradeLayout();
  } catch (const TLogError&) {
    // The file of an earlier layout is still written: a table without the column gets it when it is
    // first written, or its records go without it.
  }
  // Copying the write-ahead log back into the file syncs the disk: the writer does that, not the
  // exchange that happens to commit the thousandth page.
  sqlite3_wal_hook(db_.Handle(), &TKassaLog::Committed, this);
  {
    std::lock_guard checkpoint(checkpoint_mutex_);
    // Without it, the commits' own threshold copies back. A connection learns of the write-ahead log
    // only when it first reads: until then a checkpoint on it does nothing.
    if (std::string reason;
        checkpoint_db_.Open(utf8, SQLITE_OPEN_READWRITE, sqlite::busy::kLog, reason) == SQLITE_OK)
      checkpoint_db_.TryExec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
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

void TKassaLog::UpgradeLayout() {
  sqlite::UpgradeLayout(db_, kLogLayout, [this](int64_t) {
    std::vector<std::string> lacking;
    {
      sqlite::TStatement tables(
          db_,
          "SELECT \"name\" FROM sqlite_master WHERE \"type\"='table' AND \"name\" LIKE 'LogApi\\_%' "
          "ESCAPE '\\' AND NOT EXISTS (SELECT 1 FROM pragma_table_info(\"name\") WHERE \"name\"=?1)");
      tables.Bind(1, kExchangeColumn);
      while (tables.Step()) lacking.push_back(tables.Text(0));
    }
    for (const std::string& table : lacking) {
      const std::string add = "ALTER TABLE " + QuoteIdentifier(table) + " ADD COLUMN \"" + kExchangeColumn +
                              "\" TEXT DEFAULT NULL;";
      db_.Exec(add.c_str(), "layout upgrade");
    }
  });
}

bool TKassaLog::PrepareInsert(const std::string& Table) {
  insert_sql_.clear();
  insert_table_.clear();
  const std::string quoted = QuoteIdentifier(Table);
  const std::string create = "CREATE TABLE IF NOT EXISTS " + quoted +
                             " ( \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                             "\"dt\" datetime NOT NULL DEFAULT \"0000-00-00 00:00:00\", "
                             "\"method\" varchar(20) DEFAULT NULL, \"detail\" TEXT, \"message\" TEXT, \"" +
                             kExchangeColumn + "\" TEXT DEFAULT NULL);";
  db_.TryExec(create.c_str());
  const std::string insert = "insert into " + quoted + " (dt, method, detail, message";
  std::string sql = insert + ", \"" + kExchangeColumn + "\") VALUES (?1, ?2, ?3, ?4, ?5);";
  if (!db_.Prepares(sql)) {
    // A table of an earlier version of the log gets the column; older writers name their columns, so
    // they go on writing to it. Should that fail, records go without it.
    const std::string add =
        "ALTER TABLE " + quoted + " ADD COLUMN \"" + kExchangeColumn + "\" TEXT DEFAULT NULL;";
    db_.TryExec(add.c_str());
    if (!db_.Prepares(sql)) {
      sql = insert + ") VALUES (?1, ?2, ?3, ?4);";
      if (!db_.Prepares(sql)) return false;
    }
  }
  insert_sql_ = std::move(sql);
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
  Queue(method, LogText(detail), LogText(mes));
}

void TKassaLog::AddLogApiOwned(std::string_view method, std::string_view detail, std::string mes) {
  if (!connected_) return;
  Queue(method, LogText(detail), mes.size() <= kLogTextLimit ? std::move(mes) : LogText(mes));
}

void TKassaLog::Queue(std::string_view method, std::string detail, std::string mes) {
  TRecord record{
      {}, LocalTimestamp(platform::Clock()->Now()), std::string(method), std::move(detail), std::move(mes),
      {}};
  bool write_here = false;
  bool wake = false;
  {
    std::lock_guard queue(queue_mutex_);
    if (table_.empty()) return;
    record.Table = table_;
    record.Exchange = ExchangeOf(method);
    pending_bytes_ += record.Detail.size() + record.Message.size();
    pending_.push_back(std::move(record));
    // Without a writer, or with more queued than it keeps up with, the caller writes.
    write_here = pending_bytes_ > kMaxQueuedBytes || !WriterRunning();
    wake = !write_here && writer_idle_;
  }
  if (write_here) {
    Flush();
  } else if (wake) {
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
    writer_idle_ = true;
    queued_.wait(queue, [this] { return stopping_ || checkpoint_due_ || !pending_.empty(); });
    writer_idle_ = false;
    // What is logged in the next moments joins the records queued: an exchange's request and its end,
    // and the exchanges of one receipt, go to the file in one transaction, and a thread that logs
    // meanwhile does not have to wake the writer. The end and a due copy-back do not wait.
    queued_.wait_for(queue, gather_time_, [this] { return stopping_ || checkpoint_due_; });
    if (pending_.empty() && !checkpoint_due_) {
      if (stopping_) return;  // nothing left to do
      continue;               // a flush on another thread took the records meanwhile: the writer stays
    }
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
    if (!log->stopping_ && log->writer_.joinable() && log->checkpoint_db_.IsOpen()) {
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
  // Once all of it is copied, the log starts again here, not in an exchange that logs its request
  // before sending it.
  checkpoint_db_.CheckpointAndRestart();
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
  if (!records.empty() && db_.IsOpen()) Write(records);
}

void TKassaLog::Write(const std::vector<TRecord>& Records) {
  if (Records.size() == 1) return Insert(Records.front());
  // One transaction for what queued up together. A log that stays locked by another process is
  // dropped like a single record that cannot be written.
  if (!db_.TryExec("BEGIN IMMEDIATE;")) return;
  for (const TRecord& record : Records) Insert(record);
  if (!db_.TryExec("COMMIT;")) db_.TryExec("ROLLBACK;");
}

void TKassaLog::Insert(const TRecord& Record) {
  // A table dropped meanwhile, here or by another program, is made again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if ((attempt > 0 || insert_sql_.empty() || insert_table_ != Record.Table) && !PrepareInsert(Record.Table))
      return;
    try {
      // Typed TEXT as they came: answers that are not valid UTF-8 are stored unchanged.
      sqlite::TStatement insert(db_, insert_sql_);
      insert.BindView(1, Record.Dt)
          .BindView(2, Record.Method)
          .BindView(3, Record.Detail)
          .BindView(4, Record.Message);
      if (!Record.Exchange.empty() && insert_sql_.find("?5") != std::string::npos)
        insert.BindView(5, Record.Exchange);
      if (insert.StepCode() != SQLITE_ERROR) return;  // written, or a failure that is dropped
    } catch (const TLogError&) {
      // The insert no longer prepares: its table is made again below.
    }
  }
}

std::vector<std::string> TKassaLog::GetLog(const std::string& TableName) {
  std::vector<std::string> lines;
  std::lock_guard lock(mutex_);
  if (!db_.IsOpen()) return lines;
  FlushLocked();
  sqlite::TStatement select(
      db_, "SELECT \"dt\", \"method\", \"message\", \"detail\" FROM " + QuoteIdentifier(TableName));
  while (select.Step()) {
    lines.push_back(select.Text(0) + " - " + select.Text(1) + " - " + select.Text(2));
    lines.push_back(select.Text(3));
  }
  return lines;
}

std::vector<std::string> TKassaLog::GetLogTable() {
  std::vector<std::string> names;
  std::lock_guard lock(mutex_);
  if (!db_.IsOpen()) return names;
  FlushLocked();
  // The counter table exists only once a table with a counter was made.
  if (!sqlite::TStatement(db_, "SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'").Step())
    return names;
  sqlite::TStatement select(db_, "SELECT name FROM sqlite_sequence");
  while (select.Step()) names.push_back(select.Text(0));
  return names;
}

bool TKassaLog::DeleteLog(const std::string& TableName) {
  std::lock_guard lock(mutex_);
  if (!db_.IsOpen()) return false;
  FlushLocked();
  if (TableName == insert_table_) {
    // The insert refers to the table; the next record makes both again.
    insert_sql_.clear();
    insert_table_.clear();
  }
  sqlite::TStatement(db_, "DROP TABLE " + QuoteIdentifier(TableName)).Step();
  return true;
}

std::string DayLogFileName(std::chrono::year_month_day Day) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d%02u%02u", static_cast<int>(Day.year()),
                static_cast<unsigned>(Day.month()), static_cast<unsigned>(Day.day()));
  return kDayFilePrefix + std::string(digits);
}

int RemoveOldDayFiles(std::chrono::system_clock::time_point Now, int KeepDays) {
  if (KeepDays <= 0) return 0;
  using namespace std::chrono;
  const std::tm local = platform::LocalCalendarTime(Now);
  if (local.tm_year == 0 && local.tm_mon == 0 && local.tm_mday == 0)
    return 0;  // no local day: nothing is old
  const sys_days today =
      sys_days(year_month_day(year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                              day(static_cast<unsigned>(local.tm_mday))));
  const std::string first_kept = DayLogFileName(year_month_day(today - days(KeepDays - 1)));
  const std::string prefix = kDayFilePrefix;
  std::error_code ec;
  const std::filesystem::path folder = platform::DocumentsFolder() / kLogFolder;
  std::vector<std::filesystem::path> old;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::PathToUtf8(it->path().filename());
    // "Tolvane_Kassa.log.yyyymmdd", perhaps with SQLite's companion suffix; eight digits compare as dates.
    if (name.size() < prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size(), 8);
    const std::string rest = name.substr(prefix.size() + 8);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!rest.empty() && rest != "-wal" && rest != "-shm" && rest != "-journal") continue;
    if (prefix + digits < first_kept) old.push_back(it->path());
  }
  int removed = 0;
  for (const std::filesystem::path& file : old) {
    const bool day_file = file.filename().string().size() == prefix.size() + 8;
    if (std::filesystem::remove(file, ec) && day_file) ++removed;
  }
  return removed;
}

TLogReader::TLogReader(std::chrono::year_month_day Day)
    : file_(platform::DocumentsFolder() / kLogFolder / DayLogFileName(Day)) {
  // Read-only: a missing file is not created, and nothing here can write to the shop's log.
  std::string reason;
  if (const int rc = db_.Open(platform::PathToUtf8(file_), SQLITE_OPEN_READONLY, sqlite::busy::kLog, reason);
      rc != SQLITE_OK)
    throw TLogError((rc == SQLITE_CANTOPEN ? "there is no log file" : sqlite3_errstr(rc)) +
                    std::string(": ") + platform::PathToUtf8(file_));
}

TLogReader::~TLogReader() = default;

std::vector<std::string> TLogReader::Tables() const {
  std::vector<std::string> names;
  sqlite::TStatement select(
      db_,
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
      "ESCAPE '\\' ORDER BY name");
  while (select.Step()) names.push_back(select.Text(0));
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
  sqlite::TStatement select(db_,
                            "SELECT * FROM " + KnownTable(Table) + " ORDER BY rowid DESC LIMIT ?1 OFFSET ?2");
  select.Bind(1, Limit).Bind(2, Offset);
  TJson records = TJson::array();
  while (select.Step()) {
    TJson record = TJson::object();
    for (int column = 0; column < select.Columns(); ++column) {
      TJson& value = record[select.ColumnName(column)];
      switch (select.Type(column)) {
        case SQLITE_INTEGER:
          value = select.Int(column);
          break;
        case SQLITE_FLOAT:
          value = select.Double(column);
          break;
        case SQLITE_NULL:
          break;
        default:  // text as written, which may hold bytes that are not UTF-8 (the reader replaces them)
          value = select.Text(column);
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
  const bool has_exchange = sqlite::TStatement(db_, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2")
                                .Bind(1, Table)
                                .Bind(2, kExchangeColumn)
                                .Step();
  const std::string exchange = has_exchange ? "\"" + std::string(kExchangeColumn) + "\"" : "NULL";
  // Only the details of requests, answers and failures are read, and only their start: messages of
  // megabytes stay in the file.
  sqlite::TStatement select(
      db_,
      "SELECT \"id\", \"dt\", \"method\", CASE WHEN \"method\" IN ('GET', 'POST', 'IN', 'FAIL') THEN "
      "substr(\"detail\", 1, 2048) ELSE '' END, " +
          exchange + " FROM " + table + " ORDER BY rowid");
  std::vector<TLogEntry> entries;
  while (select.Step()) {
    entries.push_back({select.Int(0), select.Text(1), select.Text(2), select.Text(3), select.Text(4)});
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
