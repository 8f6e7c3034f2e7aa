// The process-wide lock of the title-engine adapter: every use of the adapter
// (title page editor, show wizard previews, title thumbnails) is bracketed by
// LockTitleEngine and UnlockTitleEngine. The adapter registers itself once it
// exists; until then every lock answers "no adapter" (null, nothing held).
//
// Lifecycle: RegisterTitleEngineAdapter at start-up (null at shutdown); the
// lock is recursive and lives for the process. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/com/Unknown.h"

// Makes `adapter` (not AddRef'd; null: none) the one the locks hand out.
void RegisterTitleEngineAdapter(IUnknown* adapter);

// The adapter with its lock held, or null (nothing held) when there is none.
IUnknown* LockTitleEngine();
// Leaves the lock a successful LockTitleEngine or TryLockTitleEngine took.
void UnlockTitleEngine();
// Like LockTitleEngine but never waits: null when there is no adapter or
// another thread holds the lock.
IUnknown* TryLockTitleEngine();
// Tries every `interval` until the lock is had, there is no adapter, or
// `stop` is set; null in the last two cases. For worker threads, which must
// never block on the user-interface thread's editor.
IUnknown* PollLockTitleEngine(const std::atomic<bool>& stop,
                              std::chrono::milliseconds interval = std::chrono::milliseconds(10));
