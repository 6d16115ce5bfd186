// A disk that fills up on demand, for the history's tests: an SQLite VFS
// over the default one, installed as the default, whose writes answer
// SQLITE_FULL (what SQLite's own VFS answers on ENOSPC) while the disk is
// "full". Reads, locks and the -shm's mapping go on as on a real full disk.
#pragma once

namespace meterlo::history::testing {

// Installs the VFS once per process (later calls do nothing).
void install_full_disk_vfs();

// Whether writes fail as on a full disk. Any thread.
void set_disk_full(bool full);

// Fills the disk for its lifetime.
class FullDisk {
 public:
  FullDisk() { set_disk_full(true); }
  ~FullDisk() { set_disk_full(false); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
};

}  // namespace meterlo::history::testing
