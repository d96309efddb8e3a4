/*
 * Holds back the writes SQLite makes to its write-ahead log and passes them to the underlying file
 * as fewer, larger ones. A VFS registered under its own name forwards to a base VFS, and only
 * files opened with SQLITE_OPEN_WAL get the gathering methods. Adjacent writes are appended to one
 * buffer, and the page that follows a commit header in the same run sends it out. Calls that
 * depend on the file's contents or size flush the buffer first, so SQLite sees what it has
 * written.
 */
#include "client/wal_gather.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace quorvel {
namespace {

// A write-ahead log frame header: page number, then the database size in pages, which only the
// frame that commits a transaction carries.
constexpr int kFrameHeaderBytes = 24;
// Gathered bytes are written anyway beyond this, so a transaction of many pages holds no more.
constexpr size_t kMaxGathered = 1 << 20;

// One unbroken run of bytes not yet in the real file, covering offset up to offset + bytes.size().
// The offset means nothing while bytes is empty.
struct TGathered {
  std::string bytes;
  sqlite3_int64 offset = 0;
  bool commit_page_next = false;  // the next write is the commit frame's page
};

// The file SQLite sees: its methods first, as SQLite requires, then the underlying file, which
// lives in the same allocation just after it.
struct TGatherFile {
  sqlite3_file base;
  sqlite3_file* real;
  // Owned: made by Open, deleted by Close. It is a pointer because SQLite supplies raw memory, in
  // which no constructor has run for a std::string.
  TGathered* gathered;
};

size_t RealFileOffset() {
  // Rounded up to a multiple of 8 to keep the real file aligned: three 8-byte pointers stay at 24,
  // three 4-byte ones go from 12 to 16.
  return (sizeof(TGatherFile) + 7) & ~size_t{7};
}

TGatherFile* Gather(sqlite3_file* file) {
  return reinterpret_cast<TGatherFile*>(file);
}

// The base VFS, kept in pAppData by the constructor. Forwarded calls must pass it, not the
// wrapper, as their first argument.
sqlite3_vfs* Base(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int Flush(TGatherFile* f) {
  TGathered& g = *f->gathered;
  g.commit_page_next = false;
  if (g.bytes.empty()) return SQLITE_OK;
  const int rc =
      f->real->pMethods->xWrite(f->real, g.bytes.data(), static_cast<int>(g.bytes.size()), g.offset);
  // Emptied even when the write failed: the error is returned once and these bytes are not tried
  // again.
  g.bytes.clear();
  return rc;
}

// A failed flush doesn't stop the close: the real file and the buffer are released either way, and
// the flush error outranks the close result.
int Close(sqlite3_file* file) {
  TGatherFile* f = Gather(file);
  const int flushed = Flush(f);
  const int closed = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  delete f->gathered;
  f->gathered = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  TGatherFile* f = Gather(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  TGatherFile* f = Gather(file);
  TGathered& g = *f->gathered;
  // With 24 bytes gathered from offset 32, only a write at 56 continues the run. Any other offset
  // sends the run out first, since one xWrite covers one range.
  if (!g.bytes.empty() && offset != g.offset + static_cast<sqlite3_int64>(g.bytes.size())) {
    if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  }
  if (g.bytes.empty()) g.offset = offset;
  // Taken before the flag is set anew below: it tells whether the previous write was a commit
  // header.
  const bool commit_page = g.commit_page_next;
  g.bytes.append(static_cast<const char*>(data), static_cast<size_t>(amount));
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The length test comes first, so bytes 4 to 7 exist when read. They hold the database size: 0 0
  // 0 5 marks a commit, four zeros a frame inside a transaction.
  g.commit_page_next = amount == kFrameHeaderBytes && (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
  if (commit_page || g.bytes.size() >= kMaxGathered) return Flush(f);
  // Success here only means the bytes are gathered; an error in writing them comes out of
  // whichever later call flushes.
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  TGatherFile* f = Gather(file);
  // Flushed before the cut, or a later flush could write beyond the new end and grow the file
  // again.
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int Sync(sqlite3_file* file, int flags) {
  TGatherFile* f = Gather(file);
  // A sync covers only what the real file has, so the gathered bytes must get there first.
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  TGatherFile* f = Gather(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

// Locks move no data, so the gathered bytes can stay where they are.
int Lock(sqlite3_file* file, int level) {
  sqlite3_file* real = Gather(file)->real;
  return real->pMethods->xLock(real, level);
}

int Unlock(sqlite3_file* file, int level) {
  sqlite3_file* real = Gather(file)->real;
  return real->pMethods->xUnlock(real, level);
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  sqlite3_file* real = Gather(file)->real;
  return real->pMethods->xCheckReservedLock(real, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  TGatherFile* f = Gather(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int SectorSize(sqlite3_file* file) {
  sqlite3_file* real = Gather(file)->real;
  return real->pMethods->xSectorSize(real);
}

int DeviceCharacteristics(sqlite3_file* file) {
  sqlite3_file* real = Gather(file)->real;
  return real->pMethods->xDeviceCharacteristics(real);
}

// A log is never memory-mapped nor shares memory: version 1 is all it needs.
const sqlite3_io_methods kGatherMethods = {
    1,        Close,       Read,      Write,     Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock,
    FileControl, SectorSize, DeviceCharacteristics,
    nullptr,  nullptr,     nullptr,   nullptr,   nullptr,  nullptr};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* base = Base(vfs);
  // Other files are opened by the base directly in SQLite's memory, with no wrapper around them.
  if ((flags & SQLITE_OPEN_WAL) == 0) return base->xOpen(base, name, file, flags, out_flags);
  TGatherFile* f = Gather(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + RealFileOffset());
  f->gathered = nullptr;
  const int rc = base->xOpen(base, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // SQLite closes a file whose methods are set even when its opening failed.
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    return rc;
  }
  // Must not throw, as an exception would have to pass through SQLite's C code.
  f->gathered = new (std::nothrow) TGathered;
  if (f->gathered == nullptr) {
    f->real->pMethods->xClose(f->real);
    return SQLITE_NOMEM;
  }
  // Set last: until then SQLite sees null methods and won't call Close on a half-built file.
  f->base.pMethods = &kGatherMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return Base(vfs)->xDelete(Base(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Base(vfs)->xAccess(Base(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Base(vfs)->xFullPathname(Base(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return Base(vfs)->xDlOpen(Base(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
  Base(vfs)->xDlError(Base(vfs), size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Base(vfs)->xDlSym(Base(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
  Base(vfs)->xDlClose(Base(vfs), handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xRandomness(Base(vfs), size, out);
}
int VfsSleep(sqlite3_vfs* vfs, int micros) {
  return Base(vfs)->xSleep(Base(vfs), micros);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return Base(vfs)->xCurrentTime(Base(vfs), out);
}
int VfsLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xGetLastError != nullptr ? Base(vfs)->xGetLastError(Base(vfs), size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* base = Base(vfs);
  // Only version 2 and later have this member, so the version is checked before the pointer.
  // Otherwise days become milliseconds: 1.5 gives 129600000.
  if (base->iVersion >= 2 && base->xCurrentTimeInt64 != nullptr) return base->xCurrentTimeInt64(base, out);
  double days = 0;
  const int rc = base->xCurrentTime(base, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

}  // namespace

// SQLite keeps pointers to vfs and to the text of name, so neither may move or change while
// registered.
struct TGatheringVfs::TState {
  sqlite3_vfs vfs;
  std::string name;
  bool registered = false;
};

// Every early return leaves registered false, which Name reports as null. A null Base means
// SQLite's default VFS.
TGatheringVfs::TGatheringVfs(sqlite3_vfs* Base) : state_(std::make_unique<TState>()) {
  if (sqlite3_initialize() != SQLITE_OK) return;
  if (Base == nullptr) Base = sqlite3_vfs_find(nullptr);
  if (Base == nullptr) return;
  TState& s = *state_;
  // Each its own name, from its own address: two journals open at once, or two copies of a library
  // loaded one after the other, never share one.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(&s));
  s.name = std::string("quorvel-gather-") + address;
  std::memset(&s.vfs, 0, sizeof s.vfs);
  s.vfs.iVersion = 2;
  // SQLite allocates this much per file: the wrapper and, behind it, whatever the base needs.
  s.vfs.szOsFile = static_cast<int>(RealFileOffset()) + Base->szOsFile;
  s.vfs.mxPathname = Base->mxPathname;
  s.vfs.zName = s.name.c_str();
  s.vfs.pAppData = Base;
  s.vfs.xOpen = Open;
  s.vfs.xDelete = Delete;
  s.vfs.xAccess = Access;
  s.vfs.xFullPathname = FullPathname;
  s.vfs.xDlOpen = DlOpen;
  s.vfs.xDlError = DlError;
  s.vfs.xDlSym = DlSym;
  s.vfs.xDlClose = DlClose;
  s.vfs.xRandomness = Randomness;
  s.vfs.xSleep = VfsSleep;
  s.vfs.xCurrentTime = CurrentTime;
  s.vfs.xGetLastError = VfsLastError;
  s.vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 0 keeps the default VFS as it is, so only connections that ask for this name use the
  // wrapper.
  s.registered = sqlite3_vfs_register(&s.vfs, 0) == SQLITE_OK;
}

// Connections opened through this VFS must be closed before, as they still point to it.
TGatheringVfs::~TGatheringVfs() {
  if (state_->registered) sqlite3_vfs_unregister(&state_->vfs);
}

const char* TGatheringVfs::Name() const {
  return state_->registered ? state_->name.c_str() : nullptr;
}

}  // namespace quorvel
