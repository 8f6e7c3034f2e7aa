/*
 * Checks the system report: how file versions become a DirectX version, how versions compare, and
 * what CSystemInfo, the disk-space call and the version reader return on the running system. The
 * DirectX rules are tested apart from that system, because DirectXFromFiles takes its version
 * reader as a function and FakeVersion answers from g_files. The other tests call the real
 * functions, so their results depend on the platform layer and its files.
 */
#include "studio/app/SystemInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"

namespace {

// File name to version halves, high then low; each case replaces the whole table before the call.
std::map<std::u16string, std::pair<uint32_t, uint32_t>> g_files;

// A name not in the table fails and leaves both outputs unwritten, as for a file that is not
// installed.
HRESULT FakeVersion(const WCHAR* name, uint32_t* ms, uint32_t* ls) {
  auto it = g_files.find(name);
  if (it == g_files.end()) return E_FAIL;
  *ms = it->second.first;
  *ls = it->second.second;
  return S_OK;
}

// Packs two 16-bit parts into one half: V(4, 7) is 0x00040007.
constexpr uint32_t V(uint32_t a, uint32_t b) { return (a << 16) | b; }

TEST(SystemInfoTest, DirectXFromFileVersions) {
  struct Case {
    std::map<std::u16string, std::pair<uint32_t, uint32_t>> files;
    uint32_t major, minor;
    WCHAR letter;
  } cases[] = {
      {{}, 0, 0, u' '},
      {{{u"ddraw.dll", {V(4, 7), V(0, 700)}}}, 7, 0, u' '},
      {{{u"ddraw.dll", {V(4, 7), V(0, 700)}}, {u"dinput.dll", {V(4, 7), V(0, 716)}}}, 7, 0, u'a'},
      {{{u"ddraw.dll", {V(5, 1), V(2258, 400)}}, {u"d3d8.dll", {V(5, 1), V(2600, 881)}}}, 8, 1, u' '},
      {{{u"d3d8.dll", {V(5, 1), V(2600, 880)}}}, 0, 0, u' '},
      {{{u"d3d9.dll", {V(4, 9), V(0, 904)}}}, 9, 0, u'c'},
      {{{u"d3d9.dll", {V(4, 9), V(0, 902)}}}, 9, 0, u'b'},
      {{{u"d3d8.dll", {V(4, 8), V(1, 901)}}, {u"d3d9.dll", {V(4, 9), V(0, 900)}}}, 9, 0, u'a'},
  };
  for (const Case& c : cases) {
    g_files = c.files;
    // No case expects 99 or '?', so an output that is left unwritten fails the comparison.
    uint32_t major = 99, minor = 99;
    WCHAR letter = u'?';
    CSystemInfo::DirectXFromFiles(&FakeVersion, &major, &minor, &letter);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(letter, c.letter);
  }
}

TEST(SystemInfoTest, CompareVersionsHighPartsFirst) {
  EXPECT_EQ(CompareVersions(5, 7, 5, 7), 0);
  // The high half is the second of each pair: 8 beats 7 even against the largest low half.
  EXPECT_EQ(CompareVersions(0, 8, 0xFFFFFFFF, 7), 1);
  EXPECT_EQ(CompareVersions(0xFFFFFFFF, 7, 0, 8), -1);
  EXPECT_EQ(CompareVersions(2, 7, 1, 7), 1);
}

TEST(SystemInfoTest, ThisSystemIsAnNtSystemWithDirectX9c) {
  CSystemInfo info(true);
  EXPECT_EQ(info.platformId, 2u);
  EXPECT_EQ(info.windowsType, 8);
  EXPECT_EQ(Utf16ToUtf8(info.windowsText.GetString()).rfind("Windows XP ", 0), 0u);
  EXPECT_EQ(info.directXText, u"9.0c");
  EXPECT_GT(info.physicalMemoryMB, 0u);
  EXPECT_EQ(info.physicalMemoryMB % 8, 0u);
  EXPECT_FALSE(info.IsNvidiaAdapter());
  // The check reads the field at call time, so changing the id flips its answer.
  info.adapterVendorId = 0x10DE;
  EXPECT_TRUE(info.IsNvidiaAdapter());
  CSystemInfo noDirectX(false);
  EXPECT_EQ(noDirectX.directXMajor, 0u);
}

TEST(SystemInfoTest, WindowsTypes) {
  EXPECT_EQ(CSystemInfo::WindowsType(1, 4, 10), 3);
  EXPECT_EQ(CSystemInfo::WindowsType(2, 5, 0), 7);
  EXPECT_EQ(CSystemInfo::WindowsType(2, 6, 0), 9);
  // A version outside the table gives type 0.
  EXPECT_EQ(CSystemInfo::WindowsType(2, 6, 1), 0);
  EXPECT_EQ(std::u16string(CSystemInfo::WindowsName(9)), u"Windows Vista");
}

TEST(SystemInfoTest, DiskFreeBytesClimbsToAnExistingFolder) {
  const std::filesystem::path deep = std::filesystem::temp_directory_path() / "plv_no_such" / "a" / "b";
  const std::u16string path = Utf8ToUtf16(deep.string());
  EXPECT_EQ(GetDiskFreeBytes(path.c_str(), false), 0u);
  EXPECT_GT(GetDiskFreeBytes(path.c_str(), true), 0u);
  EXPECT_GT(GetDiskFreeBytes(u"C:\\", false), 0u);
  // A relative path without an existing parent ends the climb with 0.
  EXPECT_EQ(GetDiskFreeBytes(u"relative-missing", true), 0u);
}

TEST(SystemInfoTest, FileVersions) {
  WCHAR self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  uint32_t ms = 0, ls = 0;
  ASSERT_EQ(GetFileVersionNumbers(self, &ms, &ls), S_OK);
  EXPECT_EQ(ms, V(3, 0));
  EXPECT_EQ(ls, V(0, 0));
  EXPECT_EQ(GetFileVersionNumbers(u"/etc/hostname", &ms, &ls), E_FAIL);
  EXPECT_EQ(GetFileVersionNumbers(nullptr, &ms, &ls), E_INVALIDARG);
  ASSERT_EQ(GetFileVersionNumbers(u"C:\\Windows\\System32\\D3D9.DLL", &ms, &ls), S_OK);
  // The low word of ls is the fourth part of the version.
  EXPECT_EQ(ls & 0xFFFF, 904u);
}

}  // namespace
