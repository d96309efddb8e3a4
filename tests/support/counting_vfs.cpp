/*
 * Wraps SQLite's default VFS so that tests can count log writes, syncs and openings of the
 * registry database, and can make log writes fail. CountingVfs registers a copy whose open call
 * passes through to the real one and then swaps the new file's method table for a counting copy.
 * The totals are shared through DiskCounts, while ThreadSyncs covers the calling thread alone.
 * CountingVfs must run before files are opened through the copy, since it finds the real VFS.
 */
#include "counting_vfs.hpp"

#include <sqlite3.h>

#include <ctime>
#include <string_view>

namespace quorvel::testing {
namespace {

// The default VFS's file methods (a log's and a database's differ: a log takes no locks), and copies
// of them that count. Files of other kinds are left as they are.
sqlite3_vfs* real_vfs = nullptr;
const sqlite3_io_methods* real_log = nullptr;
const sqlite3_io_methods* real_db = nullptr;
sqlite3_io_methods counted_log;
sqlite3_io_methods counted_db;
sqlite3_vfs counting_vfs;
thread_local long long thread_syncs = 0;

int LogWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  TDiskCounts& counts = DiskCounts();
  ++counts.log_writes;
  // A refused write is still counted but never reaches the file; SQLite sees a full disk.
  if (counts.fail_log_writes) return SQLITE_FULL;
  return real_log->xWrite(file, data, amount, offset);
}

int TimedSync(const sqlite3_io_methods* real, sqlite3_file* file, int flags) {
  TDiskCounts& counts = DiskCounts();
  ++counts.syncs;
  ++thread_syncs;
  // std::clock measures processor time of the whole process, so time spent blocked on the disk
  // adds nothing by itself.
  const std::clock_t start = std::clock();
  const int rc = real->xSync(file, flags);
  counts.sync_cpu_ticks += static_cast<long long>(std::clock() - start);
  return rc;
}

int LogSync(sqlite3_file* file, int flags) {
  return TimedSync(real_log, file, flags);
}

int DbSync(sqlite3_file* file, int flags) {
  return TimedSync(real_db, file, flags);
}

// The first file of each kind shows its methods; later ones are counted when they have the same.
void Count(sqlite3_file* file, const sqlite3_io_methods*& real, sqlite3_io_methods& counted, bool log) {
  if (real == nullptr) {
    real = file->pMethods;
    counted = *real;
    counted.xSync = log ? LogSync : DbSync;
    if (log) counted.xWrite = LogWrite;
  }
  // A file with another method table keeps it, because the counting methods forward to the one
  // table remembered in real.
  if (file->pMethods == real) file->pMethods = &counted;
}

int CountingOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  const int rc = real_vfs->xOpen(real_vfs, name, file, flags, out_flags);
  if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
  if ((flags & SQLITE_OPEN_WAL) != 0) Count(file, real_log, counted_log, true);
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    Count(file, real_db, counted_db, false);
    constexpr std::string_view kStore = "registry.db";
    const std::string_view path = name != nullptr ? name : "";
    if (path.size() >= kStore.size() && path.substr(path.size() - kStore.size()) == kStore)
      ++DiskCounts().store_opens;
  }
  return rc;
}

}  // namespace

long long ThreadSyncs() {
  return thread_syncs;
}

TDiskCounts& DiskCounts() {
  static TDiskCounts counts;
  return counts;
}

sqlite3_vfs* CountingVfs(bool MakeDefault) {
  static sqlite3_vfs* const vfs = [] {
    sqlite3_initialize();
    real_vfs = sqlite3_vfs_find(nullptr);
    // Copying keeps szOsFile, so SQLite allocates file objects large enough for the real VFS.
    counting_vfs = *real_vfs;
    counting_vfs.zName = "quorvel-test-counting";
    counting_vfs.xOpen = CountingOpen;
    sqlite3_vfs_register(&counting_vfs, 0);
    return &counting_vfs;
  }();
  // Registering an already registered VFS again with 1 just makes it the default.
  if (MakeDefault) sqlite3_vfs_register(vfs, 1);
  return vfs;
}

void RestoreDefaultVfs() {
  if (real_vfs != nullptr) sqlite3_vfs_register(real_vfs, 1);
}

}  // namespace quorvel::testing
