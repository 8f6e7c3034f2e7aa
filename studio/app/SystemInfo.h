// Facts about the machine, gathered once at start-up for diagnostics and the
// start-up checks: the system version, the physical memory, the DirectX
// version derived from system file versions, and the versions of the other
// runtime components the program asks about.
#pragma once

#include <cstdint>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"
#include "studio/core/String.h"

class CSystemInfo {
 public:
  // Reads every fact; the DirectX version only when asked to.
  explicit CSystemInfo(bool detectDirectX);
  virtual ~CSystemInfo() = default;

  bool IsNvidiaAdapter() const { return adapterVendorId == 0x10DE; }

  // The Windows type of a platform id and version (0 "Unknown" ... 9
  // "Windows Vista").
  static int32_t WindowsType(DWORD platformId, DWORD major, DWORD minor);
  static const WCHAR* WindowsName(int32_t type);

  // DirectX from the versions of system files (the DirectX SDK's file
  // method); `version` answers a file's version or fails.
  using FileVersionFn = HRESULT (*)(const WCHAR* fileName, uint32_t* ms, uint32_t* ls);
  static void DirectXFromFiles(FileVersionFn version, uint32_t* major, uint32_t* minor, WCHAR* letter);

  // DirectX: "%d.%d%c" (a blank when there is no letter).
  Quelbrook::String directXText;
  uint32_t directXMajor = 0;
  uint32_t directXMinor = 0;
  WCHAR directXLetter = u' ';
  // Written by the component that learns about the display adapter.
  Quelbrook::String adapterDescription;
  uint32_t adapterVendorId = 0;
  // Windows Installer, Internet Explorer, Windows Media Player and the
  // Windows Media Format runtime: none is part of this system, so they stay
  // "0.0" / "Unknown" with zero numbers.
  Quelbrook::String installerText;
  uint32_t installerMajor = 0, installerMinor = 0;
  Quelbrook::String browserText;
  uint32_t browserMajor = 0, browserMinor = 0;
  Quelbrook::String mediaPlayerText;
  uint32_t mediaPlayerMajor = 0, mediaPlayerMinor = 0;
  Quelbrook::String mediaFormatText;
  uint32_t mediaFormatMajor = 0, mediaFormatMinor = 0;
  // The system version (GetVersionExW): platform id, version, build, the
  // service-pack text (here the Linux system's name), type and
  // "%s %s (%d.%d.%d)".
  DWORD platformId = 0;
  DWORD majorVersion = 0, minorVersion = 0, buildNumber = 0;
  Quelbrook::String servicePackText;
  int32_t windowsType = 0;
  Quelbrook::String windowsText;
  // Physical memory in megabytes, rounded up to a multiple of 8, and "%d".
  uint32_t physicalMemoryMB = 0;
  Quelbrook::String memoryText;
};

// Makes the display facts of the start-up checks come from the window layer
// (the screen's size, depth and DPI), unless a provider is installed.
void InstallWindowLayerDisplayFacts();

// Bytes free to the caller on the path's volume; with `climb`, a path that
// gives no answer is retried with its parent folder, one level at a time.
// 0 when nothing answers.
uint64_t GetDiskFreeBytes(const WCHAR* path, bool climb);

// The file version of a file: E_INVALIDARG for null arguments, E_FAIL when
// the file has no version. The program file answers the product version;
// the system files the stand-ins stand for answer theirs.
HRESULT GetFileVersionNumbers(const WCHAR* path, uint32_t* mostSignificant, uint32_t* leastSignificant);

// 1, 0 or -1: two 64-bit versions as (least, most significant) pairs, the
// most significant parts first.
int32_t CompareVersions(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);

// The version the DirectX diagnostic interface reports.
HRESULT GetDxDiagDirectXVersion(uint32_t* major, uint32_t* minor, WCHAR* letter);

// The product version of the program: 3.0.0.0.
constexpr uint32_t kProductVersionMS = (3u << 16) | 0u;
constexpr uint32_t kProductVersionLS = (0u << 16) | 0u;
