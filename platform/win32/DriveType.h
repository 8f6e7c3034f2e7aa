// The kind of drive a path lies on, as the system asks it: fixed, remote
// (network file systems) or CD-ROM (ISO 9660 and UDF), read from the file
// system type of the nearest existing folder.
#pragma once

#include "platform/win32/Types.h"

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;

// DRIVE_NO_ROOT_DIR when no folder of the path exists.
UINT GetDriveTypeW(LPCWSTR path);
