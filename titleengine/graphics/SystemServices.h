// Small platform services of the title engine: system time as a FILETIME,
// the platform test, keyboard message pumping, memory and file queries, and
// packed DIBs.
#pragma once

#include <cstdint>

#include "platform/win32/Bitmap.h"

// (Unix seconds + 11,644,473,600) × 10^7 + 100-ns units.
void Sys_GetSystemFileTime(uint64_t* time);
bool Sys_IsWindowsNT();
int Sys_PumpKeyboardMessages();
// Total physical memory in KB (twice) and total swap in KB.
void Sys_GetMemoryStatus(uint32_t* physical, uint32_t* physicalAgain, uint32_t* pageFile);
// 0 when the file cannot be opened.
void Sys_GetFileWriteTime(const char* path, uint64_t* time);
int Sys_FolderExists(const char* path);
// Removes the folder's regular files matching the pattern; 0 on success.
int Sys_DeleteMatchingFiles(const char* folder, const char* pattern);

// A packed DIB (header then zeroed rows), made with new[]; free with Dib_Free.
// Null when the size is refused (over 2^28 pixels) or the depth is not 1-32.
BITMAPINFOHEADER* Dib_Create(int32_t width, int32_t height, int32_t bits, void** pixels);
void Dib_Free(BITMAPINFOHEADER* dib);
int64_t Dib_FailedCreations();
