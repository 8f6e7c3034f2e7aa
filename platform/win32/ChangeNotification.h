// Change notifications on a folder over inotify: a waitable handle that
// becomes signalled when something the filter names changes in the folder
// (or, with watchSubtree, in any folder below it), and stays signalled until
// FindNextChangeNotification re-arms it. A folder that vanishes, and a queue
// that overflowed, signal too.
//
// The subtree is watched folder by folder without following symbolic links,
// up to kMaxChangeWatches folders per handle; past that the handle is not
// complete (ChangeNotificationIsComplete) and its owner must look for
// changes in the rest itself. One thread, "ChangeNotify", reads every
// handle's events.
//
// Lifecycle: FindFirstChangeNotificationW opens, FindCloseChangeNotification
// (or CloseHandle) closes. Any thread.
#pragma once

#include <cstddef>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x040;
constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;

constexpr size_t kMaxChangeWatches = 256;

// INVALID_HANDLE_VALUE when the path is no folder (ERROR_PATH_NOT_FOUND,
// ERROR_DIRECTORY), the filter is empty (ERROR_INVALID_PARAMETER) or the
// system refuses a watch.
HANDLE FindFirstChangeNotificationW(LPCWSTR path, BOOL watchSubtree, DWORD filter);
BOOL FindNextChangeNotification(HANDLE handle);
BOOL FindCloseChangeNotification(HANDLE handle);
// FALSE when some folders of the subtree are not watched (too many, or
// refused by the system); also FALSE for a bad handle.
BOOL ChangeNotificationIsComplete(HANDLE handle);
