/*
 * Wraps operating system calls for time, memory, files and the message queue, and builds bitmaps
 * as one block of header plus pixels. The services are independent of each other and hold no state
 * except the count of refused or failed bitmaps, which Dib_Create raises and Dib_FailedCreations
 * reads. Output pointers for the time and memory queries may be null.
 */
#include "titleengine/graphics/SystemServices.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <new>
#include <string>

#include "platform/ui/User.h"
#include "platform/win32/FileTime.h"
#include "titleengine/graphics/FileSystem.h"

namespace {
int64_t g_failedDibs = 0;
}

void Sys_GetSystemFileTime(uint64_t* time) {
  if (!time) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  *time = FileTimeToU64(FileTimeFromUnix(ns / 1000000000, ns % 1000000000));
}

bool Sys_IsWindowsNT() { return true; }

int Sys_PumpKeyboardMessages() {
  MSG msg{};
  // The filter leaves mouse and timer messages queued. Characters posted by TranslateMessage fall
  // inside the range, so this same loop delivers them.
  while (PeekMessageW(&msg, nullptr, WM_KEYDOWN, 0x108, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

void Sys_GetMemoryStatus(uint32_t* physical, uint32_t* physicalAgain, uint32_t* pageFile) {
  struct sysinfo info{};
  uint64_t ram = 0, swap = 0;
  if (sysinfo(&info) == 0) {
    // The counts are in units of mem_unit bytes, and widening first keeps the product from
    // overflowing 32 bits. 16 GB becomes 16,777,216 KB.
    ram = static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024;
    swap = static_cast<uint64_t>(info.totalswap) * info.mem_unit / 1024;
  }
  // Totals of 4 TB and more saturate instead of wrapping to a small number.
  const auto clamp32 = [](uint64_t v) { return static_cast<uint32_t>(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v); };
  if (physical) *physical = clamp32(ram);
  if (physicalAgain) *physicalAgain = clamp32(ram);
  if (pageFile) *pageFile = clamp32(swap);
}

void Sys_GetFileWriteTime(const char* path, uint64_t* time) {
  if (!time) return;
  uint64_t t = 0;
  *time = CGFileSys::GetFileTime(path, &t) ? t : 0;
}

int Sys_FolderExists(const char* path) { return CGFileSys::FolderExists(path); }

int Sys_DeleteMatchingFiles(const char* folder, const char* pattern) {
  if (!folder || !pattern) return -1;
  std::string base = folder;
  for (char& c : base)
    if (c == '\\') c = '/';
  DIR* d = opendir(base.c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (!CGFileSys::MatchesPattern(e->d_name, pattern)) continue;
    const std::string path = base + "/" + e->d_name;
    struct stat st{};
    // lstat judges a link itself rather than its target, so unlink removes the link. Directories,
    // including . and .., are skipped.
    if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
    chmod(path.c_str(), st.st_mode | S_IWUSR);
    unlink(path.c_str());
  }
  closedir(d);
  // Reaching this point yields 0 even when nothing matched; -1 is kept for null arguments or a
  // folder that cannot be opened.
  return 0;
}

BITMAPINFOHEADER* Dib_Create(int32_t width, int32_t height, int32_t bits, void** pixels) {
  if (pixels) *pixels = nullptr;
  // Widened before negation, because the lowest 32-bit height has no positive counterpart. The
  // header still receives the signed height.
  const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  if (width < 0 || bits < 1 || bits > 32 || static_cast<int64_t>(width) * rows > (int64_t{1} << 28)) {
    ++g_failedDibs;
    return nullptr;
  }
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, rounded to 128, so 16 bytes. At
  // 2^28 pixels of 32 bits the image is 2^30 bytes, which fits biSizeImage.
  const int64_t stride = ((static_cast<int64_t>(width) * bits + 31) & ~int64_t{31}) / 8;
  const int64_t image = stride * rows;
  auto* block = new (std::nothrow) uint8_t[static_cast<size_t>(sizeof(BITMAPINFOHEADER) + image)]();
  if (!block) {
    ++g_failedDibs;
    return nullptr;
  }
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(block);
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = static_cast<WORD>(bits);
  h->biCompression = BI_RGB;
  h->biSizeImage = static_cast<DWORD>(image);
  if (pixels) *pixels = block + sizeof(BITMAPINFOHEADER);
  return h;
}

void Dib_Free(BITMAPINFOHEADER* dib) { delete[] reinterpret_cast<uint8_t*>(dib); }

int64_t Dib_FailedCreations() { return g_failedDibs; }
