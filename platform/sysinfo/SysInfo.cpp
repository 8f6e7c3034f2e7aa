/*
 * Gathers facts about the processor, system, memory, disks and display, and gives some of them in
 * the shape of Win32 calls. The small parsers at the top turn lines of /proc, /sys and os-release
 * into strings and numbers, with empty or 0 for what cannot be read, and the public functions
 * choose fallbacks from that. The files are read afresh on each call; the only state kept here is
 * the installed display provider.
 */
#include "platform/sysinfo/SysInfo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include <sys/statvfs.h>
#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"

namespace plv::sysinfo {
namespace {

// Null means that no window layer has installed a provider.
std::atomic<DisplayFactsProvider> g_displayProvider{nullptr};

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// The value of the first "key : value" line of /proc/cpuinfo.
std::string CpuInfoValue(const char* key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The key is trimmed too, because /proc/cpuinfo pads it with tabs before the colon.
    if (Trim(std::string_view(line).substr(0, colon)) == key) return Trim(std::string_view(line).substr(colon + 1));
  }
  return {};
}

// Reads the leading number and stops at the first other character, so "16318480 kB" gives
// 16318480. There is no sign handling, and text without a leading number gives 0.
double ParseDouble(const std::string& text) {
  // C locale whatever the process locale: digits, one '.', digits.
  double value = 0, scale = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      any = true;
      // A scale of 0 means that no '.' has been seen. For "2.5" the 2 goes into value, the '.'
      // sets scale to 0.1, and the 5 adds 0.5.
      if (scale == 0) {
        value = value * 10 + (c - '0');
      } else {
        value += (c - '0') * scale;
        scale /= 10;
      }
    } else if (c == '.' && scale == 0) {
      scale = 0.1;
    } else {
      break;
    }
  }
  return any ? value : 0;
}

std::string OsReleaseValue(const char* key) {
  // The second file is tried only when the first cannot be opened. A first file that opens but
  // lacks the key gives an empty result.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    const std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
      // The comparison is anchored at the start of the line and includes the '=', so NAME does not
      // match PRETTY_NAME.
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      std::string v = line.substr(prefix.size());
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
          // Drops the backslash and keeps the character after it. The bound stops a backslash just
          // before the closing quote from pulling that quote into the value.
          if (v[i] == '\\' && i + 2 < v.size()) ++i;
          out += v[i];
        }
        return out;
      }
      return v;
    }
    return {};
  }
  return {};
}

}  // namespace

double ProcessorMHz() {
  std::ifstream max("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  std::string khz;
  if (max && std::getline(max, khz)) {
    double v = ParseDouble(Trim(khz));
    // cpufreq gives kHz: 3600000 becomes 3600 MHz. A value that parses to 0 falls through to
    // /proc/cpuinfo.
    if (v > 0) return v / 1000.0;
  }
  return ParseDouble(CpuInfoValue("cpu MHz"));
}

CpuIdentity IdentifyProcessor() {
  CpuIdentity id;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  // __get_cpuid returns 0 for a leaf the processor lacks; the identity then stays all zero, with
  // cpuidAvailable false.
  if (!__get_cpuid(0, &a, &b, &c, &d)) return id;
  id.cpuidAvailable = true;
  id.maxLeaf = a;
  // The vendor text lies in EBX, EDX, ECX, in that order. The 13th byte of the array stays zero
  // and ends the string.
  memcpy(id.vendor, &b, 4);
  memcpy(id.vendor + 4, &d, 4);
  memcpy(id.vendor + 8, &c, 4);
  if (id.maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
    id.signature = a;
    id.ebx1 = b;
    id.features = d;
  }
  if (id.maxLeaf >= 2 && __get_cpuid(2, &a, &b, &c, &d)) {
    id.cache[0] = a;
    id.cache[1] = b;
    id.cache[2] = c;
    id.cache[3] = d;
  }
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d)) id.maxExtendedLeaf = a;
  // The brand needs all three leaves. They fill 3 x 16 = 48 bytes, and the 49th stays zero as the
  // terminator.
  if (id.maxExtendedLeaf >= 0x80000004u) {
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
      unsigned regs[4] = {a, b, c, d};
      memcpy(id.brand + 16 * leaf, regs, 16);
    }
  }
#endif
  return id;
}

std::string ProcessorModelName() { return CpuInfoValue("model name"); }

std::string OperatingSystemName() {
  std::string name = OsReleaseValue("PRETTY_NAME");
  if (name.empty()) name = OsReleaseValue("NAME");
  return name.empty() ? "Linux" : name;
}

std::string KernelRelease() {
  struct utsname u;
  if (uname(&u) != 0) return {};
  return u.release;
}

HRESULT SystemFileVersion(const WCHAR* fileName, uint32_t* ms, uint32_t* ls) {
  if (!fileName || !ms || !ls) return E_INVALIDARG;
  // What the Direct3D and DirectDraw stand-ins stand for: DirectX 9.0c.
  if (WcsICmp(fileName, u"d3d9.dll") == 0 || WcsICmp(fileName, u"ddraw.dll") == 0) {
    *ms = (4u << 16) | 9u;
    *ls = (0u << 16) | 904u;
    return S_OK;
  }
  return E_FAIL;
}

void DirectXVersion(uint32_t* major, uint32_t* minor, WCHAR* letter) {
  if (major) *major = 9;
  if (minor) *minor = 0;
  if (letter) *letter = u'c';
}

uint32_t FormatForDepth(int32_t depth) {
  switch (depth) {
    case 8: return kFormatP8;
    case 15: return kFormatX1R5G5B5;
    case 16: return kFormatR5G6B5;
    default: return kFormatX8R8G8B8;
  }
}

void SetDisplayFactsProvider(DisplayFactsProvider provider) { g_displayProvider.store(provider); }

DisplayFactsProvider GetDisplayFactsProvider() { return g_displayProvider.load(); }

DisplayFacts GetDisplayFacts() {
  // Loaded once into a local, so a provider removed by another thread between the test and the
  // call cannot turn it into a null call.
  DisplayFactsProvider provider = g_displayProvider.load();
  return provider ? provider() : DisplayFacts();
}

}  // namespace plv::sysinfo

using namespace plv::sysinfo;

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  // The caller must fill in the size field before the call; any other size is refused and nothing
  // is written.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 2600;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::string text = OperatingSystemName();
  std::string kernel = KernelRelease();
  if (!kernel.empty()) text += ", Linux " + kernel;
  WcsCpyN(info->szCSDVersion, Utf8ToUtf16(text).c_str(), 128);
  return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::ifstream in("/proc/meminfo");
  std::string line;
  uint64_t total = 0, available = 0, swapTotal = 0, swapFree = 0;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    // The figures are in kB and the parser stops before the unit; the shift by 10 below makes them
    // bytes.
    const uint64_t kib = static_cast<uint64_t>(ParseDouble(Trim(std::string_view(line).substr(colon + 1))));
    if (key == "MemTotal") total = kib << 10;
    else if (key == "MemAvailable") available = kib << 10;
    else if (key == "SwapTotal") swapTotal = kib << 10;
    else if (key == "SwapFree") swapFree = kib << 10;
  }
  // Covers an unreadable file as well as a missing line, and keeps the division below from
  // dividing by zero.
  if (total == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  // The share in use: with 4 GiB available of 16 GiB it is 100 - 25 = 75. Without a MemAvailable
  // line it comes out as 100.
  status->dwMemoryLoad = static_cast<DWORD>(100 - (available * 100) / total);
  // The page file figures count physical memory and swap together.
  status->ullTotalPageFile = total + swapTotal;
  status->ullAvailPageFile = available + swapFree;
  // A fixed 128 TiB, not a measurement.
  status->ullTotalVirtual = 1ull << 47;
  status->ullAvailVirtual = 1ull << 47;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total, ULARGE_INTEGER* free) {
  // A null or empty path means the current directory.
  const std::string native = path && *path ? NativePath(path) : std::string(".");
  struct statvfs st;
  if (statvfs(native.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Counts are in units of f_frsize, and the cast comes first so that the product is formed in 64
  // bits. f_bavail leaves out blocks reserved for privileged users, which f_bfree includes.
  if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(st.f_bavail) * st.f_frsize;
  if (total) total->QuadPart = static_cast<ULONGLONG>(st.f_blocks) * st.f_frsize;
  if (free) free->QuadPart = static_cast<ULONGLONG>(st.f_bfree) * st.f_frsize;
  return TRUE;
}
