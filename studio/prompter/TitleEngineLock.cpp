/*
 * Hands out one registered adapter pointer under a process-wide recursive mutex. The lock
 * functions check the pointer first, to return early without an adapter, and read it again once
 * they hold the mutex. A non-null result leaves the mutex held by the calling thread.
 */
#include "studio/prompter/TitleEngineLock.h"

#include <mutex>
#include <thread>

namespace {

std::recursive_timed_mutex& Lock() {
  static std::recursive_timed_mutex* lock = new std::recursive_timed_mutex();  // never destroyed
  return *lock;
}
std::atomic<IUnknown*> g_adapter{nullptr};

}  // namespace

void RegisterTitleEngineAdapter(IUnknown* adapter) {
  std::lock_guard<std::recursive_timed_mutex> hold(Lock());
  g_adapter.store(adapter);
}

IUnknown* LockTitleEngine() {
  if (!g_adapter.load()) return nullptr;
  Lock().lock();
  IUnknown* adapter = g_adapter.load();
  // The adapter may have been unregistered while this thread waited; null must mean nothing held.
  if (!adapter) Lock().unlock();
  return adapter;
}

void UnlockTitleEngine() { Lock().unlock(); }

IUnknown* TryLockTitleEngine() {
  if (!g_adapter.load() || !Lock().try_lock()) return nullptr;
  IUnknown* adapter = g_adapter.load();
  if (!adapter) Lock().unlock();
  return adapter;
}

IUnknown* PollLockTitleEngine(const std::atomic<bool>& stop, std::chrono::milliseconds interval) {
  while (!stop.load()) {
    if (!g_adapter.load()) return nullptr;
    if (IUnknown* adapter = TryLockTitleEngine()) return adapter;
    std::this_thread::sleep_for(interval);
  }
  return nullptr;
}
