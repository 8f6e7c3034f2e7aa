/*
 * Gathers the machine's facts in one pass of the constructor and answers separate questions about
 * disk space and file versions. Every version travels as two 32-bit halves, each holding two
 * 16-bit numbers, and CompareVersions puts them in order. The DirectX version is inferred by
 * holding system files against a table of thresholds, with d3d9.dll consulted last because it
 * overrides the table. A fact that cannot be read keeps its default, so construction itself
 * reports no failure.
 */
#include "studio/app/SystemInfo.h"

#include "platform/sysinfo/SysInfo.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"

namespace {

// Packs two version numbers as a file version does, so V(4, 9) is 0x00040009. The second must stay
// below 65536 or it would spill into the first.
constexpr uint32_t V(uint32_t a, uint32_t b) { return (a << 16) | b; }

struct DirectXRow {
  const WCHAR* file;
  uint32_t ms, ls;        // threshold for a file of major version 4 (or any)
  uint32_t ms5, ls5;      // threshold for a 5.x file; 0 when the row has none
  uint32_t major, minor;
  WCHAR letter;
};

// Rows run from the oldest DirectX to the newest, and DirectXFromFiles relies on that order: a row
// that is met overwrites the answer of the rows before it. A new row belongs at its place in that
// sequence.
const DirectXRow kDirectXRows[] = {
    {u"ddraw.dll", V(4, 2), V(0, 95), 0, 0, 1, 0, u' '},
    {u"ddraw.dll", V(4, 3), V(0, 1096), 0, 0, 2, 0, u' '},
    {u"ddraw.dll", V(4, 4), V(0, 68), 0, 0, 3, 0, u' '},
    {u"d3drg8x.dll", V(4, 4), V(0, 70), 0, 0, 3, 0, u'a'},
    {u"ddraw.dll", V(4, 5), V(0, 155), 0, 0, 5, 0, u' '},
    {u"ddraw.dll", V(4, 6), V(0, 318), 0, 0, 6, 0, u' '},
    {u"ddraw.dll", V(4, 6), V(0, 436), 0, 0, 6, 1, u' '},
    {u"dplayx.dll", V(4, 6), V(3, 518), 0, 0, 6, 1, u'a'},
    {u"ddraw.dll", V(4, 7), V(0, 700), 0, 0, 7, 0, u' '},
    {u"dinput.dll", V(4, 7), V(0, 716), 0, 0, 7, 0, u'a'},
    {u"ddraw.dll", V(4, 8), V(0, 400), V(5, 1), V(2258, 400), 8, 0, u' '},
    {u"d3d8.dll", V(4, 8), V(1, 881), V(5, 1), V(2600, 881), 8, 1, u' '},
    {u"d3d8.dll", V(4, 8), V(1, 901), V(5, 1), V(2600, 901), 8, 1, u'a'},
    {u"mpg2splt.ax", V(6, 3), V(1, 885), 0, 0, 8, 1, u'b'},
    {u"dpnet.dll", V(4, 9), V(0, 134), V(5, 2), V(3677, 134), 8, 2, u' '},
};

}  // namespace

// The low half comes before the high half in each pair, the reverse of the ms, ls order used
// elsewhere here, so swapped arguments still compile but compare wrongly.
int32_t CompareVersions(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh) {
  if (aHigh != bHigh) return aHigh > bHigh ? 1 : -1;
  if (aLow != bLow) return aLow > bLow ? 1 : -1;
  return 0;
}

void CSystemInfo::DirectXFromFiles(FileVersionFn version, uint32_t* major, uint32_t* minor, WCHAR* letter) {
  *major = 0;
  *minor = 0;
  *letter = u' ';
  // There is no early exit: the last row met wins, and a file that gives no version merely leaves
  // the answer so far.
  for (const DirectXRow& row : kDirectXRows) {
    uint32_t ms = 0, ls = 0;
    if (FAILED(version(row.file, &ms, &ls))) continue;
    uint32_t needMs = row.ms, needLs = row.ls;
    if (row.ms5 && (ms >> 16) == 5) {
      needMs = row.ms5;
      needLs = row.ls5;
    }
    if (CompareVersions(ls, ms, needLs, needMs) >= 0) {
      *major = row.major;
      *minor = row.minor;
      *letter = row.letter;
    }
  }
  uint32_t ms = 0, ls = 0;
  // The mere presence of a version for d3d9.dll means 9.0, whatever the table found.
  if (SUCCEEDED(version(u"d3d9.dll", &ms, &ls))) {
    *major = 9;
    *minor = 0;
    // The last of the four version numbers picks the letter: an ls of V(2600, 904) leaves 904,
    // which gives 'c'.
    const uint32_t last = ls & 0xFFFF;
    if (last >= 903) *letter = u'c';
    else if (last == 902) *letter = u'b';
    else if (last == 901) *letter = u'a';
  }
}

int32_t CSystemInfo::WindowsType(DWORD platformId, DWORD major, DWORD minor) {
  switch (platformId) {
    case 0: return 1;
    // On this platform the minor number alone decides: 0, 10 and 90 give types 2, 3 and 4.
    case 1: return minor == 0 ? 2 : minor == 10 ? 3 : minor == 90 ? 4 : 0;
    // Majors 3 and 4 ignore the minor number, while 5 and 6 need an exact one, so 5.2 and 6.1 come
    // out as 0, "Unknown".
    case 2:
      if (major == 3) return 5;
      if (major == 4) return 6;
      if (major == 5 && minor == 0) return 7;
      if (major == 5 && minor == 1) return 8;
      if (major == 6 && minor == 0) return 9;
      return 0;
    default: return 0;
  }
}

// The position in kNames is the type number that WindowsType returns, so both change together,
// along with the upper bound of 9 below.
const WCHAR* CSystemInfo::WindowsName(int32_t type) {
  static const WCHAR* const kNames[] = {u"Unknown",         u"Windows 3.1", u"Windows 95",   u"Windows 98",
                                        u"Windows Me",      u"Windows NT 3.51", u"Windows NT 4", u"Windows 2000",
                                        u"Windows XP",      u"Windows Vista"};
  return type >= 0 && type <= 9 ? kNames[type] : kNames[0];
}

CSystemInfo::CSystemInfo(bool detectDirectX) {
  installerText = u"0.0";
  browserText = u"Unknown";
  mediaPlayerText = u"0.0.0.0";
  mediaFormatText = u"0.0.0.0";

  OSVERSIONINFOW os = {};
  // The call reads the size to learn which structure it was given, so it has to be set first; the
  // memory query below has the same rule.
  os.dwOSVersionInfoSize = sizeof os;
  if (GetVersionExW(&os)) {
    platformId = os.dwPlatformId;
    majorVersion = os.dwMajorVersion;
    minorVersion = os.dwMinorVersion;
    buildNumber = os.dwBuildNumber;
    servicePackText = os.szCSDVersion;
    windowsType = WindowsType(platformId, majorVersion, minorVersion);
    windowsText.Format(u"%s %s (%d.%d.%d)", WindowsName(windowsType), servicePackText.GetString(),
                       static_cast<int>(majorVersion), static_cast<int>(minorVersion), static_cast<int>(buildNumber));
  }

  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) {
    // Drops to whole megabytes, then rounds up to a multiple of 8: 2047 + 7 is 2054, and clearing
    // the low three bits gives 2048.
    physicalMemoryMB = static_cast<uint32_t>(((memory.ullTotalPhys >> 20) + 7) & ~uint64_t{7});
  }
  memoryText.Format(u"%d", static_cast<int>(physicalMemoryMB));

  if (detectDirectX) {
    DirectXFromFiles(&plv::sysinfo::SystemFileVersion, &directXMajor, &directXMinor, &directXLetter);
    directXText.Format(u"%d.%d%c", static_cast<int>(directXMajor), static_cast<int>(directXMinor),
                       static_cast<int>(directXLetter));
  }
}

uint64_t GetDiskFreeBytes(const WCHAR* path, bool climb) {
  if (!path || !*path) return 0;
  std::u16string p(path);
  for (;;) {
    ULARGE_INTEGER free;
    if (GetDiskFreeSpaceExW(p.c_str(), &free, nullptr, nullptr)) return free.QuadPart;
    // Without climbing, 0 stands both for a full volume and for no answer.
    if (!climb) return 0;
    // Cut the last component and the separators before it.
    while (!p.empty() && (p.back() == u'\\' || p.back() == u'/')) p.pop_back();
    // Nothing is left above an empty path or a bare drive such as "C:", so the climb stops here
    // instead of looping.
    const bool atRoot = p.empty() || (p.size() == 2 && p[1] == u':');
    if (atRoot) return 0;
    size_t cut = p.find_last_of(u"\\/");
    if (cut == std::u16string::npos) return 0;
    p.resize(cut);
    while (!p.empty() && (p.back() == u'\\' || p.back() == u'/')) p.pop_back();
    // The separator makes a drive be asked as its root "C:/", not as its current folder, and turns
    // the parent of "/a" into "/" instead of an empty path.
    p += u'/';
  }
}

HRESULT GetFileVersionNumbers(const WCHAR* path, uint32_t* mostSignificant, uint32_t* leastSignificant) {
  if (!path || !mostSignificant || !leastSignificant) return E_INVALIDARG;
  WCHAR self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A returned length of MAX_PATH means the name was cut off, so it cannot be compared.
  if (n > 0 && n < MAX_PATH && WcsCmp(self, path) == 0) {
    *mostSignificant = kProductVersionMS;
    *leastSignificant = kProductVersionLS;
    return S_OK;
  }
  // Only the part after the last separator is looked up, so the folder of a system file has no
  // influence on the answer.
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p; ++p) {
    if (*p == u'\\' || *p == u'/') name = p + 1;
  }
  return SUCCEEDED(plv::sysinfo::SystemFileVersion(name, mostSignificant, leastSignificant)) ? S_OK : E_FAIL;
}

HRESULT GetDxDiagDirectXVersion(uint32_t* major, uint32_t* minor, WCHAR* letter) {
  if (!major || !minor || !letter) return E_FAIL;
  plv::sysinfo::DirectXVersion(major, minor, letter);
  return S_OK;
}
