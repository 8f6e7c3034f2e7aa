// System facts for diagnostics and the start-up checks, answered from Linux:
// /proc, /sys, os-release and uname; the display from the window layer.
//
// The answers that stand for Windows facts are chosen so that start-up goes
// on: the system is an NT 5.1 system (build 2600), DirectX is at the level the
// Direct3D stand-in gives (9.0c, from the file version of d3d9.dll), and the
// display is what the window layer reports, or 1024 x 768 at 32 bits per
// pixel when no window layer has said anything (a machine without a screen).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);

// Size field 276 required. szCSDVersion holds the Linux system's name from
// os-release and the kernel release ("Debian GNU/Linux 12 (bookworm), Linux
// 6.1.0"), cut to 127 units.
BOOL GetVersionExW(OSVERSIONINFOW* info);

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
};
// dwLength must be sizeof(MEMORYSTATUSEX). From /proc/meminfo.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

// Bytes of the path's volume (statvfs): available to the caller, total,
// free. Any output may be null. FALSE with ERROR_PATH_NOT_FOUND when the path
// does not exist.
BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total, ULARGE_INTEGER* free);

namespace plv::sysinfo {

// Clock rate of processor 0 in MHz: the highest frequency cpufreq reports,
// else the "cpu MHz" line of /proc/cpuinfo; 0 when neither is there.
double ProcessorMHz();

// Raw processor identification (CPUID on x86; zero and empty elsewhere).
struct CpuIdentity {
  bool cpuidAvailable = false;
  char vendor[13] = {};  // leaf 0
  uint32_t maxLeaf = 0;
  uint32_t signature = 0;  // leaf 1 EAX
  uint32_t ebx1 = 0;       // leaf 1 EBX
  uint32_t features = 0;   // leaf 1 EDX
  uint32_t cache[4] = {};  // leaf 2 EAX EBX ECX EDX
  uint32_t maxExtendedLeaf = 0;
  char brand[49] = {};  // leaves 0x80000002..4
};
CpuIdentity IdentifyProcessor();
// The "model name" line of /proc/cpuinfo (for processors without a brand
// string), empty when absent.
std::string ProcessorModelName();

// PRETTY_NAME of /etc/os-release (or /usr/lib/os-release), "Linux" when absent.
std::string OperatingSystemName();
// uname's release, e.g. "6.1.0-18-amd64".
std::string KernelRelease();

// The file version of one of the system files the stand-ins stand for
// ("d3d9.dll", "ddraw.dll", compared without case): S_OK with the two
// 32-bit halves, E_FAIL for any other name.
HRESULT SystemFileVersion(const WCHAR* fileName, uint32_t* mostSignificant, uint32_t* leastSignificant);
// The DirectX version the diagnostic interface reports: 9, 0, 'c'.
void DirectXVersion(uint32_t* major, uint32_t* minor, WCHAR* letter);

// Display formats, by their Direct3D 9 numbers.
constexpr uint32_t kFormatR8G8B8 = 20;
constexpr uint32_t kFormatA8R8G8B8 = 21;
constexpr uint32_t kFormatX8R8G8B8 = 22;
constexpr uint32_t kFormatR5G6B5 = 23;
constexpr uint32_t kFormatX1R5G5B5 = 24;
constexpr uint32_t kFormatP8 = 41;

struct DisplayFacts {
  int32_t width = 1024;
  int32_t height = 768;
  int32_t bitsPerPixel = 32;
  int32_t dpi = 96;
  // The Direct3D format of the desktop. A 24- or 32-bit X display is
  // X8R8G8B8 (pixels are stored in 32 bits), 16-bit R5G6B5, 15-bit X1R5G5B5,
  // 8-bit P8.
  uint32_t format = kFormatX8R8G8B8;
  // Whether the device can render windowed in X8R8G8B8 / A8R8G8B8.
  bool supports32BitColour = true;
  // Local and non-local video memory in bytes: the memory the software
  // renderer gives its surfaces.
  uint64_t localVideoMemory = 256ull << 20;
  uint64_t nonLocalVideoMemory = 256ull << 20;
  std::u16string adapterDescription = u"Plovora software renderer";
  uint32_t vendorId = 0;
};

// The format of an X visual's depth: 24 and 32 give X8R8G8B8.
uint32_t FormatForDepth(int32_t depth);

// The window layer installs the function that answers the display facts;
// null restores the default answer.
using DisplayFactsProvider = DisplayFacts (*)();
void SetDisplayFactsProvider(DisplayFactsProvider provider);
DisplayFactsProvider GetDisplayFactsProvider();
DisplayFacts GetDisplayFacts();

}  // namespace plv::sysinfo
