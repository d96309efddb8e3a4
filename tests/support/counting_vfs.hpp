// A VFS over the default one that counts the writes to write-ahead logs and the syncs of every file,
// and fails the log writes on demand: what the journal costs the disk, and a disk that fills up.
#pragma once

#include <atomic>

struct sqlite3_vfs;

namespace quorvel::testing {

struct TDiskCounts {
  std::atomic<long long> log_writes{0};
  std::atomic<long long> syncs{0};
  std::atomic<long long> sync_cpu_ticks{0};  // CPU time spent in them, std::clock() ticks
  std::atomic<long long> store_opens{0};     // opens of the settings store's file ("registry.db")
  std::atomic<bool> fail_log_writes{false};
};

// Syncs made so far by the calling thread: what an operation on this thread waited for, apart from
// the syncs of background threads (the API log's writer) counted in TDiskCounts::syncs as well.
long long ThreadSyncs();

// Registered on first use; MakeDefault makes later connections (and VFSs built over the default
// one) go through it.
sqlite3_vfs* CountingVfs(bool MakeDefault = false);
// The VFS that was the default before, the default again.
void RestoreDefaultVfs();
TDiskCounts& DiskCounts();

}  // namespace quorvel::testing
