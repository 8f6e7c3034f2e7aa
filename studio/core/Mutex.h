// The program's lock: an unnamed system mutex, recursive, so every Lock by
// the holder needs its own Unlock.
#pragma once

#include "platform/win32/Types.h"

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  // Takes the mutex when that needs no waiting (always for the holder).
  bool TryLock();
  void Unlock();

 private:
  HANDLE m_handle;
};

// Holds a Mutex for the lifetime of a scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~MutexLock() { m_mutex.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};
