/*
 * Wraps a Win32 mutex handle: Lock waits with no time limit, while TryLock's zero timeout makes it
 * answer at once.
 */
#include "studio/core/Mutex.h"

#include "platform/win32/Sync.h"

Mutex::Mutex() : m_handle(CreateMutexW(nullptr, FALSE, nullptr)) {}

Mutex::~Mutex() {
  if (m_handle) CloseHandle(m_handle);
}

void Mutex::Lock() { WaitForSingleObject(m_handle, INFINITE); }

bool Mutex::TryLock() { return WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0; }

void Mutex::Unlock() { ReleaseMutex(m_handle); }
