// The shell namespace of the file browser on Linux: the roots Desktop,
// Documents and Pictures (the XDG user folders) and Computer (the mounted
// file systems), folder listings with type filters into item records, and
// the double-null path lists of file operations.
//
// Lifecycle: ShellInit once in start-up (after the settings), ShellTeardown
// when the environment goes. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "studio/app/ShellItemInfo.h"

// What to list and what to fill.
constexpr uint32_t SHELL_LIST_FOLDERS = 0x20;
constexpr uint32_t SHELL_LIST_FILES = 0x40;
constexpr uint32_t SHELL_FILL_NAME = 0x1;
constexpr uint32_t SHELL_FILL_PATH = 0x2;
constexpr uint32_t SHELL_FILL_LARGE_ICON = 0x4;
constexpr uint32_t SHELL_FILL_SMALL_ICON = 0x8;
constexpr uint32_t SHELL_FILL_INFO = 0x20;
constexpr uint32_t SHELL_FILL_TEXTS = 0x40;

// The 68-byte settings record is kept, not read.
HRESULT ShellInit(int32_t platform, const void* settings);
void ShellTeardown();

// One record for a path ("My Computer" and "Network Neighborhood" for
// those roots).
HRESULT ShellItemFromPath(const WCHAR* path, ShellItemInfo* item, uint32_t fill);
// Desktop, Documents, Pictures and Computer (level 1, the desktop 0), every
// mount point of a block device (level 2), then Network (level 1).
HRESULT ShellAddStandardRoots(std::vector<ShellItemInfo>* result, uint32_t fill);
// Lists a folder ("My Computer": the mount points; "Network Neighborhood":
// the network file systems mounted here) into sorted records.
// Files need a type filter entry (".ext;" form, "*.*" for all) unless the
// filter is null or empty; ".zip;" and ".cab;" items are files; files that
// the input-file rule refuses (FIFOs, devices) are left out; links count as
// what they point at. A folder that cannot be read, or vanishes during the
// listing, gives its error code with the records read so far.
HRESULT ShellEnumFolderByName(const WCHAR* name, int32_t level, uint32_t what, uint32_t fill,
                              std::vector<ShellItemInfo>* result, const WCHAR* typeFilter);

// Makes the shortcut `shortcutFile` to `target`: a symbolic link. The working
// folder cannot be stored in one and is not kept. An existing shortcut (a
// link) is replaced; any other existing file is left alone
// (ERROR_ALREADY_EXISTS). E_UNEXPECTED before ShellInit.
HRESULT CreateShortcut(const WCHAR* target, const WCHAR* workingFolder, const WCHAR* shortcutFile);

// A double-null-terminated list of the paths, sized from their lengths.
std::u16string BuildPathList(const std::vector<std::u16string>& paths);
