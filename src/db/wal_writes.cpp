/*
 * Builds a SQLite VFS on top of the engine's default one and gives files opened as a write-ahead
 * log their own method table. A small log write is copied into the file's buffer and goes out
 * together with the next write if that one starts exactly where it ends. Calls that read, change,
 * size or lock the file, or close it, push the buffer out first. All calls reach the layer below
 * through one global pointer, which registration sets before the engine can open a file here.
 */
#include "db/wal_writes.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace brisel::db {
namespace {

constexpr const char* kVfsName = "brisel-joined-wal";
// Enough for the log's own header and a frame header behind it.
constexpr int kHeldBytes = 64;

sqlite3_vfs* g_system_vfs = nullptr;  // set once, before the layer is registered

// A log file: this header, then the operating system layer's file object.
struct JoinedFile {
  sqlite3_file base;  // first: the engine sees this
  // Points into the same allocation, kRealOffset bytes behind this header, so it is closed but not
  // freed separately.
  sqlite3_file* real;
  // 0 means nothing is held; otherwise 1 to kHeldBytes bytes of `held` are waiting.
  int held_n;
  // File offset of held[0], meaningful only while held_n is above 0.
  sqlite3_int64 held_at;
  unsigned char* joined;  // a held write and the one that continues it
  int joined_size;
  unsigned char held[kHeldBytes];
};
// Rounds the header up to a multiple of 16 so that the real file object behind it is aligned: 104
// gives 119 / 16 = 7, so 112, and 112 stays 112.
constexpr int kRealOffset = static_cast<int>((sizeof(JoinedFile) + 15) / 16 * 16);

// The cast holds only for log files, whose pMethods joined_open set to kJoinedIo.
JoinedFile* joined_of(sqlite3_file* f) { return reinterpret_cast<JoinedFile*>(f); }
const sqlite3_io_methods& real_io(JoinedFile* f) { return *f->real->pMethods; }

int write_held(JoinedFile* f) {
  if (f->held_n == 0) return SQLITE_OK;
  const int n = f->held_n;
  // Cleared before the write: a failure is reported once, to the call that caused the flush, and
  // these bytes are not tried again.
  f->held_n = 0;
  return real_io(f).xWrite(f->real, f->held, n, f->held_at);
}

// With 4,096-byte pages, a frame header of 24 bytes at offset 32 is held; the page at 56 continues
// it, and one write of 4,120 bytes goes out at 32.
int joined_write(sqlite3_file* file, const void* data, int n, sqlite3_int64 at) {
  JoinedFile* f = joined_of(file);
  // A write that leaves a gap or goes back cannot be joined, so the held bytes go out before it
  // and the order of writes is kept.
  if (f->held_n > 0 && at != f->held_at + f->held_n) {
    if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
  }
  // Success here means copied, not written: an error from the real file shows up in a later call.
  if (n <= kHeldBytes - f->held_n) {
    // Only the first piece sets the offset. A 32-byte log header at 0 and a 24-byte frame header
    // at 32 add up to 56 held bytes, still starting at 0.
    if (f->held_n == 0) f->held_at = at;
    std::memcpy(f->held + f->held_n, data, static_cast<std::size_t>(n));
    f->held_n += n;
    return SQLITE_OK;
  }
  if (f->held_n == 0) return real_io(f).xWrite(f->real, data, n, at);
  const int total = f->held_n + n;
  // The buffer only grows and is kept until close, so frames of one size need a single allocation.
  if (total > f->joined_size) {
    auto* grown = static_cast<unsigned char*>(std::realloc(f->joined, static_cast<std::size_t>(total)));
    if (grown == nullptr) {  // two writes, as the engine asked
      if (const int rc = write_held(f); rc != SQLITE_OK) return rc;
      return real_io(f).xWrite(f->real, data, n, at);
    }
    // Stored only after success: a failed realloc leaves the old block valid, and joined_close
    // still frees it.
    f->joined = grown;
    f->joined_size = total;
  }
  std::memcpy(f->joined, f->held, static_cast<std::size_t>(f->held_n));
  std::memcpy(f->joined + f->held_n, data, static_cast<std::size_t>(n));
  const sqlite3_int64 start = f->held_at;
  f->held_n = 0;
  return real_io(f).xWrite(f->real, f->joined, total, start);
}

// The real file is closed even when the last held write fails, so its handle is released; the
// write's error then takes precedence over the result of the close.
int joined_close(sqlite3_file* file) {
  JoinedFile* f = joined_of(file);
  const int held = write_held(f);
  const int closed = real_io(f).xClose(f->real);
  std::free(f->joined);
  f->joined = nullptr;
  return held != SQLITE_OK ? held : closed;
}

// Every other method writes what is held first, then is the real file's.
#define BRISEL_AFTER_HELD(call)                                 \
  JoinedFile* f = joined_of(file);                              \
  if (const int rc = write_held(f); rc != SQLITE_OK) return rc; \
  return real_io(f).call

// Without the flush, a read over a held range would miss bytes the engine was already told are
// written.
int joined_read(sqlite3_file* file, void* out, int n, sqlite3_int64 at) {
  BRISEL_AFTER_HELD(xRead(f->real, out, n, at));
}
int joined_truncate(sqlite3_file* file, sqlite3_int64 size) { BRISEL_AFTER_HELD(xTruncate(f->real, size)); }
// A flush has to cover the held bytes too, or it would report success for data still in memory.
int joined_sync(sqlite3_file* file, int flags) { BRISEL_AFTER_HELD(xSync(f->real, flags)); }
int joined_file_size(sqlite3_file* file, sqlite3_int64* size) { BRISEL_AFTER_HELD(xFileSize(f->real, size)); }
int joined_lock(sqlite3_file* file, int level) { BRISEL_AFTER_HELD(xLock(f->real, level)); }
int joined_unlock(sqlite3_file* file, int level) { BRISEL_AFTER_HELD(xUnlock(f->real, level)); }
int joined_check_reserved(sqlite3_file* file, int* out) { BRISEL_AFTER_HELD(xCheckReservedLock(f->real, out)); }
int joined_file_control(sqlite3_file* file, int op, void* arg) { BRISEL_AFTER_HELD(xFileControl(f->real, op, arg)); }
int joined_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  BRISEL_AFTER_HELD(xShmMap(f->real, page, size, extend, out));
}
// The held bytes reach the file before a lock changes hands, so a connection that gets in
// afterwards can read them.
int joined_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  BRISEL_AFTER_HELD(xShmLock(f->real, offset, n, flags));
}
int joined_shm_unmap(sqlite3_file* file, int delete_flag) { BRISEL_AFTER_HELD(xShmUnmap(f->real, delete_flag)); }
// A mapped page is read without xRead, so the held bytes must be in the file before the pointer is
// handed out.
int joined_fetch(sqlite3_file* file, sqlite3_int64 at, int n, void** out) {
  BRISEL_AFTER_HELD(xFetch(f->real, at, n, out));
}
int joined_unfetch(sqlite3_file* file, sqlite3_int64 at, void* p) { BRISEL_AFTER_HELD(xUnfetch(f->real, at, p)); }

#undef BRISEL_AFTER_HELD

// This method and the next two do not flush: two return properties rather than a result code, and
// the barrier returns nothing, so a failed write could not be reported.
int joined_sector_size(sqlite3_file* file) {
  JoinedFile* f = joined_of(file);
  return real_io(f).xSectorSize(f->real);
}
int joined_device_characteristics(sqlite3_file* file) {
  JoinedFile* f = joined_of(file);
  return real_io(f).xDeviceCharacteristics(f->real);
}
void joined_shm_barrier(sqlite3_file* file) {
  JoinedFile* f = joined_of(file);
  real_io(f).xShmBarrier(f->real);
}

// Filled by position, so the order must match sqlite3_io_methods. Version 3 promises the
// shared-memory and fetch methods, which is why joined_open insists on it below.
constexpr sqlite3_io_methods kJoinedIo = {
    3,
    joined_close,
    joined_read,
    joined_write,
    joined_truncate,
    joined_sync,
    joined_file_size,
    joined_lock,
    joined_unlock,
    joined_check_reserved,
    joined_file_control,
    joined_sector_size,
    joined_device_characteristics,
    joined_shm_map,
    joined_shm_lock,
    joined_shm_barrier,
    joined_shm_unmap,
    joined_fetch,
    joined_unfetch,
};

// A log file gets the joining methods; any other file is the real layer's
// own object in the same memory.
int joined_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  // The real object starts at the beginning of the memory here, and its own methods are installed,
  // so later calls on such a file bypass this layer.
  if ((flags & SQLITE_OPEN_WAL) == 0) return g_system_vfs->xOpen(g_system_vfs, name, file, flags, out_flags);
  JoinedFile* f = joined_of(file);
  // The engine calls xClose after a failed open if pMethods is set. Null keeps it away from a
  // half-built header on each early return.
  f->base.pMethods = nullptr;
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  real->pMethods = nullptr;
  const int rc = g_system_vfs->xOpen(g_system_vfs, name, real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // The same rule applied to the layer below: if it set its methods despite failing, it expects
    // a close.
    if (real->pMethods) real->pMethods->xClose(real);
    return rc;
  }
  // The real methods must offer what the joining ones pass on.
  if (real->pMethods->iVersion < 3) {
    real->pMethods->xClose(real);
    return SQLITE_CANTOPEN;
  }
  f->real = real;
  f->held_n = 0;
  f->held_at = 0;
  f->joined = nullptr;
  f->joined_size = 0;
  // Set last, once the fields are ready; from here on the engine's xClose releases the real file.
  f->base.pMethods = &kJoinedIo;
  return SQLITE_OK;
}

// The rest of the layer is the real one's, called with the real layer.
int fwd_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_system_vfs->xDelete(g_system_vfs, name, sync_dir);
}
int fwd_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_system_vfs->xAccess(g_system_vfs, name, flags, out);
}
int fwd_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_system_vfs->xFullPathname(g_system_vfs, name, n, out);
}
void* fwd_dl_open(sqlite3_vfs*, const char* name) { return g_system_vfs->xDlOpen(g_system_vfs, name); }
void fwd_dl_error(sqlite3_vfs*, int n, char* out) { g_system_vfs->xDlError(g_system_vfs, n, out); }
void (*fwd_dl_sym(sqlite3_vfs*, void* lib, const char* symbol))(void) {
  return g_system_vfs->xDlSym(g_system_vfs, lib, symbol);
}
void fwd_dl_close(sqlite3_vfs*, void* lib) { g_system_vfs->xDlClose(g_system_vfs, lib); }
int fwd_randomness(sqlite3_vfs*, int n, char* out) { return g_system_vfs->xRandomness(g_system_vfs, n, out); }
int fwd_sleep(sqlite3_vfs*, int micros) { return g_system_vfs->xSleep(g_system_vfs, micros); }
int fwd_current_time(sqlite3_vfs*, double* out) { return g_system_vfs->xCurrentTime(g_system_vfs, out); }
int fwd_last_error(sqlite3_vfs*, int n, char* out) { return g_system_vfs->xGetLastError(g_system_vfs, n, out); }
int fwd_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_system_vfs->xCurrentTimeInt64(g_system_vfs, out);
}
int fwd_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
  return g_system_vfs->xSetSystemCall(g_system_vfs, name, p);
}
sqlite3_syscall_ptr fwd_get_system_call(sqlite3_vfs*, const char* name) {
  return g_system_vfs->xGetSystemCall(g_system_vfs, name);
}
const char* fwd_next_system_call(sqlite3_vfs*, const char* name) {
  return g_system_vfs->xNextSystemCall(g_system_vfs, name);
}

const char* register_layer() {
  // Initialising fills the engine's list of layers; a lookup before that could find no default.
  if (sqlite3_initialize() != SQLITE_OK) return nullptr;
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  // Versions 1 to 3 are what this layer passes on.
  if (base == nullptr || base->iVersion < 3) return nullptr;
  g_system_vfs = base;
  // Static because the engine keeps the pointer after registration and links the object into its
  // list.
  static sqlite3_vfs layer{};
  layer.iVersion = 3;
  // The engine allocates this much for each file opened through the layer, before joined_open sees
  // whether it is a log.
  layer.szOsFile = kRealOffset + base->szOsFile;  // a log file's header, then the real object
  layer.mxPathname = base->mxPathname;
  layer.zName = kVfsName;
  layer.xOpen = joined_open;
  layer.xDelete = fwd_delete;
  layer.xAccess = fwd_access;
  layer.xFullPathname = fwd_full_pathname;
  layer.xDlOpen = fwd_dl_open;
  layer.xDlError = fwd_dl_error;
  layer.xDlSym = fwd_dl_sym;
  layer.xDlClose = fwd_dl_close;
  layer.xRandomness = fwd_randomness;
  layer.xSleep = fwd_sleep;
  layer.xCurrentTime = fwd_current_time;
  layer.xGetLastError = fwd_last_error;
  layer.xCurrentTimeInt64 = fwd_current_time_int64;
  layer.xSetSystemCall = fwd_set_system_call;
  layer.xGetSystemCall = fwd_get_system_call;
  layer.xNextSystemCall = fwd_next_system_call;
  if (sqlite3_vfs_register(&layer, /*makeDflt=*/0) != SQLITE_OK) return nullptr;
  return kVfsName;
}

}  // namespace

const char* joined_wal_writes_vfs() {
  // Runs once, even with several threads arriving together. A null result is kept as well, so a
  // failed registration is not retried.
  static const char* name = register_layer();
  return name;
}

}  // namespace brisel::db
