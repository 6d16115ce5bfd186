/*
 * A test-only SQLite VFS that wraps the process's default VFS and, while a global flag is set,
 * makes every file write return SQLITE_FULL. install_full_disk_vfs() registers it once as the new
 * default, so every connection opened afterwards goes through shim_open. shim_open places the real
 * VFS's file right after the shim's header, in the memory SQLite allocates per file, and points
 * the shim at forwarding functions. set_disk_full flips the flag for all those files at once.
 * Every other call, including reads, truncation, syncs, locks and shared-memory calls, passes
 * through to the real file unchanged.
 */
#include "full_disk.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace meterlo::history::testing {
namespace {

// Set from any thread and read by each write, so it is atomic.
std::atomic<bool> g_full{false};
// The VFS that was the default at install time; every shim forwards to it.
sqlite3_vfs* g_real = nullptr;
// Static storage: SQLite keeps pointers to the VFS and its method table for as long as the process
// runs.
sqlite3_vfs g_vfs{};
sqlite3_io_methods g_methods{};

// The shim's file: the real VFS's file follows it in the same allocation.
struct ShimFile {
  // base must be the first member so that the sqlite3_file* SQLite passes in can be cast to
  // ShimFile*.
  sqlite3_file base;
  // Points into the same allocation, just past this struct.
  sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* file) {
  return reinterpret_cast<ShimFile*>(file)->real;
}

int shim_close(sqlite3_file* f) {
  return real_of(f)->pMethods->xClose(real_of(f));
}
int shim_read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), data, amount, offset);
}
// The flag is read on every call, so setting it between two writes of one transaction makes the
// second one fail.
int shim_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (g_full.load()) return SQLITE_FULL;
  return real_of(f)->pMethods->xWrite(real_of(f), data, amount, offset);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int shim_sync(sqlite3_file* f, int flags) {
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int shim_lock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xLock(real_of(f), level);
}
int shim_unlock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int shim_check_reserved_lock(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int shim_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int shim_sector_size(sqlite3_file* f) {
  return real_of(f)->pMethods->xSectorSize(real_of(f));
}
int shim_device_characteristics(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int shim_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) {
  real_of(f)->pMethods->xShmBarrier(real_of(f));
}
int shim_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag);
}
int shim_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int shim_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, page);
}

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  // shim + 1 is the first byte past ShimFile; szOsFile reserved the real VFS's szOsFile bytes
  // there for the real file.
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  const int rc = g_real->xOpen(g_real, name, shim->real, flags, out_flags);
  // No methods after a failed open: SQLite then does not close it.
  shim->base.pMethods = rc == SQLITE_OK && shim->real->pMethods != nullptr ? &g_methods : nullptr;
  return rc;
}

int shim_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real->xDelete(g_real, name, sync_dir);
}
int shim_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int shim_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_real->xFullPathname(g_real, name, size, out);
}
void* shim_dl_open(sqlite3_vfs*, const char* name) {
  return g_real->xDlOpen(g_real, name);
}
void shim_dl_error(sqlite3_vfs*, int size, char* out) {
  g_real->xDlError(g_real, size, out);
}
// Returns a function pointer, as xDlSym's signature requires.
void (*shim_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_real->xDlSym(g_real, handle, symbol);
}
void shim_dl_close(sqlite3_vfs*, void* handle) {
  g_real->xDlClose(g_real, handle);
}
int shim_randomness(sqlite3_vfs*, int size, char* out) {
  return g_real->xRandomness(g_real, size, out);
}
int shim_sleep(sqlite3_vfs*, int micros) {
  return g_real->xSleep(g_real, micros);
}
int shim_current_time(sqlite3_vfs*, double* out) {
  return g_real->xCurrentTime(g_real, out);
}
int shim_get_last_error(sqlite3_vfs*, int size, char* out) {
  return g_real->xGetLastError(g_real, size, out);
}
int shim_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}

}  // namespace

void install_full_disk_vfs() {
  // call_once lets concurrent first calls wait for one setup; later calls skip it.
  static std::once_flag once;
  std::call_once(once, [] {
    g_real = sqlite3_vfs_find(nullptr);
    // The shim forwards xCurrentTimeInt64, which only VFS version 2 or later has; without it the
    // tests cannot run, so the process aborts.
    if (g_real == nullptr || g_real->iVersion < 2) std::abort();
    // Version 3 of the io methods includes the shared-memory calls that WAL mode needs and the
    // memory-mapped fetch calls; each entry forwards to the real file.
    g_methods = sqlite3_io_methods{3,
                                   shim_close,
                                   shim_read,
                                   shim_write,
                                   shim_truncate,
                                   shim_sync,
                                   shim_file_size,
                                   shim_lock,
                                   shim_unlock,
                                   shim_check_reserved_lock,
                                   shim_file_control,
                                   shim_sector_size,
                                   shim_device_characteristics,
                                   shim_shm_map,
                                   shim_shm_lock,
                                   shim_shm_barrier,
                                   shim_shm_unmap,
                                   shim_fetch,
                                   shim_unfetch};
    g_vfs = sqlite3_vfs{};
    // Version 2: version 3's system-call overrides are left unset.
    g_vfs.iVersion = 2;
    // If the real VFS's file takes N bytes, SQLite allocates sizeof(ShimFile) + N for each open
    // file, the shim's header first and the real file after it.
    g_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "meterlo-full-disk";
    g_vfs.xOpen = shim_open;
    g_vfs.xDelete = shim_delete;
    g_vfs.xAccess = shim_access;
    g_vfs.xFullPathname = shim_full_pathname;
    g_vfs.xDlOpen = shim_dl_open;
    g_vfs.xDlError = shim_dl_error;
    g_vfs.xDlSym = shim_dl_sym;
    g_vfs.xDlClose = shim_dl_close;
    g_vfs.xRandomness = shim_randomness;
    g_vfs.xSleep = shim_sleep;
    g_vfs.xCurrentTime = shim_current_time;
    g_vfs.xGetLastError = shim_get_last_error;
    g_vfs.xCurrentTimeInt64 = shim_current_time_int64;
    // The 1 makes it the default, so every later sqlite3_open_v2 that names no VFS, the store's
    // included, uses it.
    if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) std::abort();
  });
}

void set_disk_full(bool full) {
  // Files opened before the first install went straight to the real VFS and never see the flag, so
  // installing here covers only files opened afterwards.
  install_full_disk_vfs();
  g_full = full;
}

}  // namespace meterlo::history::testing
