// Threads by handle: creation (optionally suspended), resumption, exit codes
// and priorities. A thread handle is signalled when the thread ends.
#pragma once

#include "platform/win32/Sync.h"
#include "platform/win32/Types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts `start(parameter)` on a new thread (stackSize 0: the default). With
// CREATE_SUSPENDED the thread waits until ResumeThread brings its suspend
// count to 0. Returns the thread's handle (null on failure) and its id.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* threadId);
// Waits until the thread has ended completely, its thread-local clean-up
// included (a wait on the handle returns once the routine has returned,
// while that clean-up may still run). FALSE for a bad handle or the calling
// thread itself.
BOOL JoinThread(HANDLE thread);
// Returns the previous suspend count, (DWORD)-1 for a bad handle.
DWORD ResumeThread(HANDLE thread);
// Raises the suspend count of a thread that has not started running yet;
// a running thread cannot be suspended ((DWORD)-1, ERROR_NOT_SUPPORTED).
DWORD SuspendThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the value its routine returned.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// Accepts the seven THREAD_PRIORITY_* levels. Levels below normal raise the
// thread's nice value; levels above normal are tried (lower nice value,
// round-robin scheduling for time critical) and kept as asked when the
// system refuses. GetThreadPriority returns the level last asked for.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

DWORD GetCurrentThreadId();
// The pseudo handle that means the calling thread; closing it does nothing.
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();

// Names the calling thread for debuggers and process listings (the system
// keeps at most 15 bytes).
void SetCurrentThreadName(const char* name);
