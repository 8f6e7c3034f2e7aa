// The file browser's file operations (copy, move, delete, rename) on
// double-null-terminated path lists, run on std::filesystem. Replacing an
// existing item and deleting ask the user through the message-box service
// unless the caller passes FOF_NOCONFIRMATION; errors are shown there unless
// FOF_NOERRORUI is passed. Nothing is deleted or replaced without either.
// Main thread only.
#pragma once

#include "platform/ui/User.h"

constexpr UINT FO_MOVE = 1;
constexpr UINT FO_COPY = 2;
constexpr UINT FO_DELETE = 3;
constexpr UINT FO_RENAME = 4;

// The result of an operation the user cancelled (ERROR_CANCELLED).
constexpr int kShellOperationCancelled = 1223;

constexpr uint32_t FOF_MULTIDESTFILES = 0x1;     // one target per source
constexpr uint32_t FOF_SILENT = 0x4;             // no progress (there is none)
constexpr uint32_t FOF_RENAMEONCOLLISION = 0x8;  // "name (2).ext" instead of replacing
constexpr uint32_t FOF_NOCONFIRMATION = 0x10;    // "yes" to every question
constexpr uint32_t FOF_ALLOWUNDO = 0x40;         // delete into the XDG trash
constexpr uint32_t FOF_NOCONFIRMMKDIR = 0x200;   // make a missing target folder without asking
constexpr uint32_t FOF_NOERRORUI = 0x400;

// Which lists are wide and which form of the operation runs.
constexpr uint32_t SHELL_LIST_SOURCE_WIDE = 1;
constexpr uint32_t SHELL_LIST_TARGET_WIDE = 2;
constexpr uint32_t SHELL_LIST_WIDE_FORM = 4;

// Runs `operation` on the source list (and the target list for copy, move
// and rename: one target, or one target per source with FOF_MULTIDESTFILES;
// a rename target without a folder names a file beside its source). A
// narrow list is UTF-8. Returns 0, kShellOperationCancelled when the user
// cancelled (*aborted is then TRUE), or the Win32 error that stopped it:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (no target folder),
// ERROR_ALREADY_EXISTS (a rename target, or a file against a folder),
// ERROR_INVALID_PARAMETER (bad lists, a folder into itself, an item onto
// itself) or the file system's error. Items done before an error stay done.
// An undoable delete never falls back to deleting for good.
int ShellFileOperation(HWND window, UINT operation, const void* source, const void* target, uint32_t flags,
                       uint32_t listKinds, BOOL* aborted);
