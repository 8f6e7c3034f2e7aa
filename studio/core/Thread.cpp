/*
 * Ties one system thread to a reference-counted object: Make creates both, with the system thread
 * suspended, Start lets it run, and Routine executes the runnable on it. The thread's own
 * reference keeps the object alive until Routine ends, even if the caller lets go earlier. The
 * handle is closed with the last reference.
 */
#include "studio/core/Thread.h"

#include <new>

#include "platform/win32/Threads.h"

namespace {

constexpr int kPriorities[7] = {
    THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
    THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
    THREAD_PRIORITY_TIME_CRITICAL,
};

}  // namespace

Win32Thread* Win32Thread::Create(Runnable* runnable) { return Make(runnable, nullptr); }

Win32Thread* Win32Thread::Create(Runnable* runnable, const char* name) {
  // A null name becomes empty but still takes the named path, so the runnable is cleared after
  // Run.
  return Make(runnable, name ? name : "");
}

Win32Thread* Win32Thread::Make(Runnable* runnable, const char* name) {
  auto* thread = new (std::nothrow) Win32Thread;
  if (!thread) return nullptr;
  thread->m_runnable.store(runnable, std::memory_order_release);
  if (name) {
    thread->m_named = true;
    thread->m_name = name;
  }
  // Taken before the thread exists, so that Routine has a reference to drop.
  thread->AddRef();
  DWORD id = 0;
  thread->m_handle = ::CreateThread(nullptr, 0, &Win32Thread::Routine, thread, CREATE_SUSPENDED, &id);
  // Without a system thread nothing will drop the thread's own reference.
  if (!thread->m_handle) thread->Release();
  return thread;
}

DWORD Win32Thread::Routine(LPVOID parameter) {
  auto* self = static_cast<Win32Thread*>(parameter);
  if (self->m_named) SetCurrentThreadName(self->m_name.c_str());
  if (Runnable* runnable = self->GetRunnable()) runnable->Run();
  if (self->m_named) self->m_runnable.store(nullptr, std::memory_order_release);
  // This may destroy the object, so nothing after it touches self.
  self->Release();
  return 0;
}

Win32Thread::~Win32Thread() {
  if (m_handle) CloseHandle(m_handle);
}

DWORD Win32Thread::Start() { return ResumeThread(m_handle); }

bool Win32Thread::Wait(DWORD ms) {
  // A thread that was never created is not running.
  if (!m_handle) return false;
  // A failed wait counts as still running, like a timeout.
  return WaitForSingleObject(m_handle, ms) != WAIT_OBJECT_0;
}

bool Win32Thread::SetPriority(int level) {
  if (level < 0 || level > 6) return false;
  return SetThreadPriority(m_handle, kPriorities[level]) != FALSE;
}
