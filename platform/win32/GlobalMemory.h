// Global memory handles. A fixed block's handle is its address; a movable
// block's handle stays the same while the block moves, and GlobalLock gives
// its current address. Every handle is checked: a bad one fails with
// ERROR_INVALID_HANDLE instead of being followed.
#pragma once

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

constexpr DWORD ERROR_NOT_LOCKED = 158;

// Null when out of memory (ERROR_NOT_ENOUGH_MEMORY).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block keeps its handle when movable. A locked movable block, or a fixed
// block that must grow, moves only when `flags` holds GMEM_MOVEABLE (a fixed
// block then gets a new handle). GMEM_ZEROINIT clears the bytes added.
// Null on failure, the old block untouched.
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
void* GlobalLock(HGLOBAL block);
// FALSE when the block is no longer locked (or was not), as on Windows.
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
UINT GlobalFlags(HGLOBAL block);  // lock count in the low byte
// Null on success, the handle itself on failure.
HGLOBAL GlobalFree(HGLOBAL block);
