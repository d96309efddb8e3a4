// The API log: every exchange with the outside parties, secrets already masked, in an SQLite file per
// day of library start-up. Nothing that fails here may disturb the operation being logged.
//
// A record is queued with its time and written by the log's own thread, so an exchange never waits
// for the disk; the writer lets what is logged within a few tens of milliseconds gather and writes it
// in one transaction. Flush() writes what is queued on the caller's thread: before a request that may
// change what a peer holds, so a process that dies during the exchange still shows what it sent, and
// before anything reads the file. Records reach the file in the order they were logged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "model/errors.hpp"
#include "sqlite/db.hpp"
#include "transport/json_value.hpp"
#include "transport/log_summary.hpp"

namespace quorvel {

class TLogError : public TError {
 public:
  explicit TLogError(const std::string& message) : TError("ELogError", message) {}
};

// Throws TLogError: how a failure of the log's file is reported.
void ThrowLogError(const std::string& message);

// Method words of the log records. An exchange writes its request first: "GET" or "POST", the detail
// the "URL: " line and one line per parameter, the message the body. Then exactly one of:
//   "IN"   an answer below HTTP 500 came; detail "HTTP <status>" ("HTTP 200", "HTTP 401"), message the
//          content. Logs written before the status was kept have an empty detail here.
//   "FAIL" the exchange failed after its request was logged; detail the transport code the caller is
//          given ("10005" nothing reached the peer, "10006" it may have been processed), followed by
//          " HTTP <status>" for an answer of 500 or above ("10006 HTTP 503"), and empty when the failure
//          has no transport code; message the line the failure put in the error list.
// A request that cannot be built before its record is written leaves no record at all, and a request
// followed by neither means the process ended during the exchange.
// The request and its end carry the same text in the column "exchange": this process's tag, "-" and
// the exchange's number in the process ("3f9a0c1e-17"), so that the exchanges of processes writing the
// same file at once can be told apart. Other records leave it null, as do logs written before it.
inline constexpr std::string_view kLogInfo = "INFO";
inline constexpr std::string_view kLogIn = "IN";
inline constexpr std::string_view kLogFail = "FAIL";
// Starts the status in the detail of "IN" and "FAIL" records.
inline constexpr std::string_view kLogHttpStatus = "HTTP ";
// The most the log keeps of one detail or message. A longer text keeps its start, cut before a whole
// character, then kLogCutMarker, its full size in bytes and "]". Callers mask secrets before they log,
// so the cut never shows a part of one.
inline constexpr size_t kLogTextLimit = 1u << 20;
inline constexpr std::string_view kLogCutMarker = "\r\n[cut here, bytes in all: ";

class TKassaLog {
 public:
  // How long the writer lets records gather once one is queued.
  static constexpr std::chrono::milliseconds kGatherTime{50};

  // Opens the day's file in the log folder under the user's documents; a failure leaves the log
  // unconnected, and every later write is skipped.
  explicit TKassaLog(std::chrono::milliseconds GatherTime = kGatherTime);
  // Writes "Destroy library" when a table is set after everything queued, then closes the file.
  ~TKassaLog();
  TKassaLog(const TKassaLog&) = delete;
  TKassaLog& operator=(const TKassaLog&) = delete;

  // The log folder, created when missing (a failure there is absorbed).
  static std::filesystem::path GetPath();
  // Opens FileName in the log folder, or the day's file when it is empty. Throws TLogError when the
  // file cannot be opened.
  bool ConnectBase(const std::string& FileName);
  bool Connected() const;
  // The file in use; empty when unconnected.
  std::filesystem::path DatabaseFile() const;

  // Makes "LogApi_" + TableName the table written to, created with its first record; the start line
  // is written the first time a table is chosen.
  void SetTable(const std::string& TableName);
  std::string TableName() const;

  // Queues one record for the current table, timed now, each text cut to kLogTextLimit; skipped when
  // unconnected or before SetTable.
  void AddLogApi(std::string_view method, std::string_view detail, std::string_view mes);
  // The same with the message taken over instead of copied (a request's body).
  void AddLogApiOwned(std::string_view method, std::string_view detail, std::string mes);
  // Writes every record queued so far before it returns. A failed write is dropped like any other.
  void Flush();

  // Two lines per record: "dt - method - message", then the detail. Database failures reach the caller.
  std::vector<std::string> GetLog(const std::string& TableName);
  // The tables that have an autoincrement counter.
  std::vector<std::string> GetLogTable();
  // Drops the table; false when unconnected.
  bool DeleteLog(const std::string& TableName);

 private:
  struct TRecord {
    std::string Table, Dt, Method, Detail, Message, Exchange;
  };

  // Queues a record whose texts are cut already.
  void Queue(std::string_view method, std::string detail, std::string mes);
  // The exchange a record of this thread belongs to; empty for records outside exchanges. Needs
  // queue_mutex_ held.
  std::string ExchangeOf(std::string_view method);

  // These need mutex_ held.
  void Close();
  void FlushLocked();
  void Write(const std::vector<TRecord>& Records);
  void Insert(const TRecord& Record);
  bool PrepareInsert(const std::string& Table);
  // Brings a day file of an earlier layout to this one (its tables get the exchange column).
  void UpgradeLayout();

  void Writer();
  // After each commit: a write-ahead log of many pages is copied back by the writer.
  static int Committed(void* Self, sqlite3* Db, const char* Name, int Pages);
  void Checkpoint();
  // Starts the writer unless it runs; false when it cannot run. Needs queue_mutex_ held.
  bool WriterRunning();

  // The connection, the text of the insert that goes with its table, and that table.
  mutable std::mutex mutex_;
  sqlite::TDb db_{"", ThrowLogError};
  std::string insert_sql_;
  std::string insert_table_;
  std::filesystem::path file_;
  std::atomic<bool> connected_{false};

  // The writer's connection for copying the write-ahead log back; set and closed with mutex_ held too.
  std::mutex checkpoint_mutex_;
  sqlite::TDb checkpoint_db_{"", ThrowLogError};

  // The table new records go to, the records not yet written and the writer's state.
  mutable std::mutex queue_mutex_;
  std::condition_variable queued_;
  std::string table_;
  std::vector<TRecord> pending_;
  std::string process_tag_;
  uint64_t exchanges_ = 0;
  std::vector<std::pair<std::thread::id, std::string>> open_exchanges_;
  size_t pending_bytes_ = 0;
  bool stopping_ = false;
  bool checkpoint_due_ = false;
  bool writer_idle_ = false;  // waiting for a record: the next one queued wakes it
  const std::chrono::milliseconds gather_time_;
  std::thread writer_;
};

// The name of the log file of a day: "Tolvane_Kassa.log." and the date as "yyyymmdd".
std::string DayLogFileName(std::chrono::year_month_day Day);

// How many days of the API log are kept when the setting says nothing usable.
inline constexpr int kLogKeepDaysDefault = 180;
// Removes the day files of the log folder (with their -wal, -shm and -journal files) whose day is
// KeepDays days or more before the local day of Now: KeepDays 1 keeps today's file alone, 0 keeps
// every file. The file of Now's day and of any later day (a clock set back) always stay, and so does
// any other file. Answers how many day files went; one that cannot be removed stays, said nowhere.
int RemoveOldDayFiles(std::chrono::system_clock::time_point Now, int KeepDays);

// A day's log as support reads it: the file opened read-only, so nothing done here can change it
// while the plug-in goes on writing. Table names are taken only when the file has such a table.
class TLogReader {
 public:
  // The file of Day in the log folder; throws TLogError when there is none or it cannot be read.
  explicit TLogReader(std::chrono::year_month_day Day);
  ~TLogReader();
  TLogReader(const TLogReader&) = delete;
  TLogReader& operator=(const TLogReader&) = delete;

  const std::filesystem::path& File() const { return file_; }
  // The tables of the file, the database's own left out.
  std::vector<std::string> Tables() const;
  // The newest Limit records of Table after skipping the Offset newest, in the order written: one
  // object per record with every column under its name. Throws TLogError for a table the file does
  // not have.
  TJson Records(const std::string& Table, int64_t Limit, int64_t Offset) const;
  // Every record of Table as the summary reads it, in the order written.
  std::vector<TLogEntry> Entries(const std::string& Table) const;

 private:
  // Table quoted, after checking that the file has it.
  std::string KnownTable(const std::string& Table) const;

  // Statements are kept on it, also by the const readers.
  mutable sqlite::TDb db_{"", ThrowLogError};
  std::filesystem::path file_;
};

// "file=<module file>; version=a.b.c.d; filedate=yyyy-mm-dd hh:nn:ss", as far as it can be built.
std::string ModuleVersionText();

}  // namespace quorvel
