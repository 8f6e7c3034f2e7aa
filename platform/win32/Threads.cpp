/*
 * Runs threads behind kernel handles on top of pthreads. CreateThread makes a KThread holding two
 * references, one for the handle and one for the running thread, and returns once the new thread
 * has published its id at the start gate in Main. The suspend count works only at that gate:
 * ResumeThread opens it, and SuspendThread can hold it shut but cannot stop a routine already let
 * through. KernelLock guards the suspend count, exit code, ended flag and stored priority, while a
 * separate mutex serialises joins.
 */
#include "platform/win32/Threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/win32/KernelInternal.h"
#include "platform/win32/ResultCodes.h"

namespace plv::win32 {
namespace {

class KThread;
// Set while Main runs on a thread created here and null on other threads, which is how the
// priority functions choose between m_priority and t_priority.
thread_local KThread* t_self = nullptr;
thread_local int t_priority = THREAD_PRIORITY_NORMAL;  // threads we did not create

class KThread final : public KernelObject {
 public:
  KThread(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD suspendCount)
      : m_start(start), m_parameter(parameter), m_suspendCount(suspendCount) {}
  // The system thread is joinable so that JoinThread can wait for its very
  // end; one nobody joined is detached when its last reference goes.
  ~KThread() override {
    // m_hasNative is false when pthread_create failed, so there is nothing to detach then. A
    // joined pthread_t is no longer valid and must not be detached.
    if (m_hasNative && !m_joined) pthread_detach(m_native);
  }

  // m_ended never goes back to false, so a handle stays signalled once its thread has ended,
  // however many waits it satisfies.
  bool IsSignaled(DWORD) const override { return m_ended; }

  // Takes over the reference CreateThread added for it, so the object outlives the routine even if
  // the handle is closed early.
  static void* Main(void* arg) {
    auto* self = static_cast<KThread*>(arg);
    t_self = self;
    {
      std::unique_lock<std::mutex> guard(KernelLock());
      // The id must be stored before m_started is set, because CreateThread reads m_tid as soon as
      // it sees that flag.
      self->m_tid = GetCurrentThreadId();
      self->m_started = true;
      self->m_state.notify_all();
      // With a count of 0 the predicate holds at once and the thread goes straight on. Otherwise
      // the wait releases the kernel lock, which lets ResumeThread get in to lower the count.
      self->m_state.wait(guard, [self] { return self->m_suspendCount == 0; });
    }
    DWORD code = self->m_start(self->m_parameter);
    // Comes before m_ended is set, so a thread woken by this one's end does not run ahead of the
    // mutex release.
    ReleaseOwnedMutexes();
    {
      std::lock_guard<std::mutex> guard(KernelLock());
      // Code and flag change under one lock, so whoever sees the thread as ended also reads its
      // final exit code.
      self->m_exitCode = code;
      self->m_ended = true;
      self->WakeWaiters();
    }
    // Cleared before Unref, which may delete the object. Thread-local destructors that run later
    // and ask for the priority then use t_priority instead of a dangling pointer.
    t_self = nullptr;
    self->Unref();
    return nullptr;
  }

  LPTHREAD_START_ROUTINE m_start;
  LPVOID m_parameter;
  // Both the creator and the new thread can wait on this, for different conditions, hence
  // notify_all with a predicate on each wait.
  std::condition_variable m_state;  // started, resumed
  DWORD m_suspendCount;
  DWORD m_tid = 0;
  DWORD m_exitCode = STILL_ACTIVE;
  bool m_started = false;
  bool m_ended = false;
  int m_priority = THREAD_PRIORITY_NORMAL;
  pthread_t m_native{};
  bool m_hasNative = false;
  // Kept apart from KernelLock because the ending thread needs that lock to finish; holding it
  // across pthread_join would deadlock.
  std::mutex m_joinMutex;
  bool m_joined = false;
};

// The levels are not a continuous range: 2 and 15 are accepted, 3 is not.
bool IsPriorityLevel(int p) {
  switch (p) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

// A lower nice value means a larger share of the processor. Normal takes the default branch and
// gives 0.
int NiceFor(int p) {
  switch (p) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -15;
    default: return 0;
  }
}

// Best effort: the system may refuse raised priorities (and, without the
// right to, lowering the nice value again); the asked level is kept anyway.
void ApplyPriority(DWORD tid, int priority) {
  const auto id = static_cast<pid_t>(tid);
  sched_param param{};
  if (priority == THREAD_PRIORITY_TIME_CRITICAL) {
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    // Once round-robin is granted the nice value no longer matters, so the function stops. If it
    // is refused, control falls through to setpriority with -15.
    if (sched_setscheduler(id, SCHED_RR, &param) == 0) return;
  } else if (sched_getscheduler(id) != SCHED_OTHER) {
    param.sched_priority = 0;
    sched_setscheduler(id, SCHED_OTHER, &param);
  }
  setpriority(PRIO_PROCESS, static_cast<id_t>(id), NiceFor(priority));
}

// The referenced thread object of a handle; null, with ERROR_INVALID_HANDLE,
// when the handle names no thread.
KThread* ThreadOf(HANDLE handle) {
  KThread* thread = ReferenceHandleAs<KThread>(handle);
  if (!thread) SetLastError(ERROR_INVALID_HANDLE);
  return thread;
}

}  // namespace
}  // namespace plv::win32

using namespace plv::win32;

DWORD GetCurrentThreadId() {
  // The system call is made once per thread and its result kept for later calls.
  thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

// A fixed marker value. The priority, exit code and resume functions compare against it before
// looking up a handle, and take no reference for it.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId) {
  if (threadId) *threadId = 0;
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* thread = new (std::nothrow) KThread(start, parameter, (flags & CREATE_SUSPENDED) ? 1 : 0);
  if (!thread) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->Ref();  // the running thread's reference
  HANDLE handle = InsertHandle(thread);
  if (!handle) {
    thread->Unref();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize > 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
    // Rounds up to whole pages, as some systems reject other sizes. With 4096-byte pages, 20000
    // becomes 24095 / 4096 * 4096 = 20480.
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t native;
  int rc = pthread_create(&native, &attr, &KThread::Main, thread);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Main will not run, so the reference meant for it is given back here, and CloseHandle gives
    // up the handle. The error is set last so that neither call can overwrite it.
    thread->Unref();
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    // The id is known once the thread has run up to its start gate.
    std::unique_lock<std::mutex> guard(KernelLock());
    thread->m_native = native;
    thread->m_hasNative = true;
    // Also returns for a suspended thread, since Main sets m_started before it waits on the
    // suspend count.
    thread->m_state.wait(guard, [thread] { return thread->m_started; });
    if (threadId) *threadId = thread->m_tid;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL JoinThread(HANDLE handle) {
  KThread* thread = ThreadOf(handle);
  if (!thread) return FALSE;
  // A thread waiting for its own end would never return.
  if (pthread_equal(thread->m_native, pthread_self())) {
    thread->Unref();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(thread->m_joinMutex);
    // Joining a pthread twice is undefined. A second caller blocks on the mutex until the first
    // join is done, then finds m_joined set and returns TRUE at once.
    if (!thread->m_joined) {
      pthread_join(thread->m_native, nullptr);
      thread->m_joined = true;
    }
  }
  thread->Unref();
  return TRUE;
}

DWORD ResumeThread(HANDLE handle) {
  if (handle == GetCurrentThread()) return 0;
  KernelRef<KThread> thread(ThreadOf(handle));
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> guard(KernelLock());
  DWORD previous = thread->m_suspendCount;
  // From 2 the count drops to 1, 2 is returned and the thread keeps waiting; from 1 it reaches 0
  // and the gate opens. A count of 0 is left alone, so it cannot wrap.
  if (previous > 0 && --thread->m_suspendCount == 0) thread->m_state.notify_all();
  return previous;
}

DWORD SuspendThread(HANDLE handle) {
  KernelRef<KThread> thread(ThreadOf(handle));
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> guard(KernelLock());
  // A count of 0 means the gate is open, even if the thread has not woken yet. Above 0 it is still
  // held there, so raising the count is enough.
  if (thread->m_suspendCount == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
  }
  return thread->m_suspendCount++;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (handle == GetCurrentThread()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  KernelRef<KThread> thread(ThreadOf(handle));
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> guard(KernelLock());
  *exitCode = thread->m_exitCode;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  if (!IsPriorityLevel(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (handle == GetCurrentThread()) {
    // m_priority can be read through a handle by other threads and needs the lock; t_priority
    // belongs to this thread alone.
    if (t_self) {
      std::lock_guard<std::mutex> guard(KernelLock());
      t_self->m_priority = priority;
    } else {
      t_priority = priority;
    }
    ApplyPriority(GetCurrentThreadId(), priority);
    return TRUE;
  }
  KernelRef<KThread> thread(ThreadOf(handle));
  if (!thread) return FALSE;
  // Applied under the lock so that an ended thread's id, which the system
  // may give to a new thread, is never touched.
  std::lock_guard<std::mutex> guard(KernelLock());
  thread->m_priority = priority;
  if (!thread->m_ended) ApplyPriority(thread->m_tid, priority);
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  if (handle == GetCurrentThread()) {
    if (!t_self) return t_priority;
    std::lock_guard<std::mutex> guard(KernelLock());
    return t_self->m_priority;
  }
  KernelRef<KThread> thread(ThreadOf(handle));
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> guard(KernelLock());
  return thread->m_priority;
}

void SetCurrentThreadName(const char* name) {
  if (!name) return;
  char buffer[16];
  // Fifteen bytes plus the terminator fill the buffer. If the first byte left out continues a
  // sequence, n moves back to that sequence's start: 14 ASCII letters and a two-byte character
  // give n = 15, then 14.
  size_t n = std::min<size_t>(std::strlen(name), 15);
  // Never cut a UTF-8 sequence in two.
  while (n > 0 && n < std::strlen(name) && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
  pthread_setname_np(pthread_self(), buffer);
}
