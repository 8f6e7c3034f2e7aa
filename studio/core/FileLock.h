// An exclusive lock between programs over one file: an advisory lock of the
// file "<file>.lock" beside it, held for the lock's scope. Saves that load,
// merge and write a file shared by several programs take it around the whole
// load-merge-write, so two writers never interleave.
//
// Lifecycle: constructed (waits up to `waitMs` for the lock), queried with
// Held(), released when destroyed.
#pragma once

#include <string>

class FileLock {
 public:
  FileLock(const std::u16string& file, int waitMs);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False when the lock file cannot be made or another program held the lock
  // for the whole wait.
  bool Held() const { return held_; }
  // The lock file is there but another program held the lock for the whole
  // wait. (When the lock file cannot be made, the caller goes on unguarded.)
  bool Busy() const { return fd_ >= 0 && !held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};
