// A VFS over another one that hands each transaction's write-ahead log frames to the system in one
// write. SQLite writes a frame as two writes (its 24-byte header, then its page), so a transaction of
// three pages costs six system calls; through this VFS it costs one.
//
// Only the write-ahead log file is gathered; every other file is the underlying VFS's own. The
// gathered bytes are written when the frame that commits a transaction is complete, so the commit
// fails with the write's own error, before the transaction is published to other connections. Any
// other use of the log (a read, a sync, its size, a truncation, closing it) writes what is gathered
// first. A process that dies with bytes gathered dies before its transaction was committed.
#pragma once

#include <memory>

struct sqlite3_vfs;

namespace quorvel {

// A gathering VFS over Base (the default VFS when null), registered under a name of its own for the
// life of this object and never made the default. It must outlive every connection opened with it;
// unregistering it with the object leaves nothing of a library that is unloaded in a SQLite that
// outlives it.
class TGatheringVfs {
 public:
  explicit TGatheringVfs(sqlite3_vfs* Base = nullptr);
  ~TGatheringVfs();
  TGatheringVfs(const TGatheringVfs&) = delete;
  TGatheringVfs& operator=(const TGatheringVfs&) = delete;

  // The name to open connections with; null when it could not be registered.
  const char* Name() const;

  struct TState;

 private:
  std::unique_ptr<TState> state_;
};

}  // namespace quorvel
