// A reference-counted thread that runs a Runnable. Win32Thread creates it
// suspended; it runs after Start.
#pragma once

#include <atomic>
#include <string>

#include "platform/win32/Types.h"
#include "studio/core/RefCounted.h"

class Thread : public RefCounted {
 public:
  class Runnable {
   public:
    virtual ~Runnable() = default;
    virtual void Run() = 0;
  };

  // Resumes the thread; returns the previous suspend count.
  virtual DWORD Start() = 0;
  // True while the thread still runs after waiting `ms` (INFINITE, or -1,
  // without limit); false once it has ended.
  virtual bool Wait(DWORD ms) = 0;
  // Level 0 (idle) to 6 (time critical), 3 normal; false for other levels.
  virtual bool SetPriority(int level) = 0;

  // The runnable, or null once a thread created with a name has finished Run.
  Runnable* GetRunnable() const { return m_runnable.load(std::memory_order_acquire); }

 protected:
  ~Thread() override = default;
  std::atomic<Runnable*> m_runnable{nullptr};
};

class Win32Thread final : public Thread {
 public:
  // A suspended thread for `runnable` with two references: the caller's and
  // the thread's own, dropped after Run returns. Null when out of memory.
  static Win32Thread* Create(Runnable* runnable);
  // The same, naming the thread `name` (the system keeps 15 bytes); after Run
  // the thread also lets go of the runnable, which it never deletes.
  static Win32Thread* Create(Runnable* runnable, const char* name);

  DWORD Start() override;
  bool Wait(DWORD ms) override;
  bool SetPriority(int level) override;

  HANDLE GetHandle() const { return m_handle; }

 private:
  Win32Thread() = default;
  ~Win32Thread() override;
  static Win32Thread* Make(Runnable* runnable, const char* name);
  static DWORD Routine(LPVOID parameter);

  HANDLE m_handle = nullptr;
  std::string m_name;
  bool m_named = false;
};
