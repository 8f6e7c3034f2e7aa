/*
 * Checks the answers given about the system: Windows version, memory, disk space, DirectX files
 * and display. Facts that vary with the machine are held to bounds, such as free space not above
 * the total, while the Windows and DirectX versions are fixed values. The display facts come from
 * a replaceable provider shared by the process, so a test that sets one must take it away again.
 */
#include "platform/sysinfo/SysInfo.h"

#include <gtest/gtest.h>

#include "platform/win32/WideChar.h"

namespace {

using namespace plv::sysinfo;

TEST(SysInfoTest, VersionMemoryAndDiskAnswersFromThisSystem) {
  OSVERSIONINFOW os = {};
  // The size field must be filled in first; a zeroed record is refused, and so is the memory
  // record below.
  EXPECT_FALSE(GetVersionExW(&os));
  os.dwOSVersionInfoSize = sizeof os;
  ASSERT_TRUE(GetVersionExW(&os));
  EXPECT_EQ(os.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(os.dwMajorVersion, 5u);
  EXPECT_EQ(os.dwMinorVersion, 1u);
  EXPECT_NE(Utf16ToUtf8(os.szCSDVersion).find("Linux"), std::string::npos);

  MEMORYSTATUSEX memory = {};
  EXPECT_FALSE(GlobalMemoryStatusEx(&memory));
  memory.dwLength = sizeof memory;
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  EXPECT_GT(memory.ullTotalPhys, 64ull << 20);
  EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);

  ULARGE_INTEGER free, total;
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"/", &free, &total, nullptr));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"/no/such/folder/here", &free, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  EXPECT_FALSE(OperatingSystemName().empty());
  EXPECT_FALSE(KernelRelease().empty());
  EXPECT_GE(ProcessorMHz(), 0.0);
}

TEST(SysInfoTest, DirectXAndDisplayStandIns) {
  uint32_t ms = 0, ls = 0;
  ASSERT_EQ(SystemFileVersion(u"D3D9.dll", &ms, &ls), S_OK);
  // Major version in the high word and minor in the low one: 4.9 is 0x00040009.
  EXPECT_EQ(ms, (4u << 16) | 9u);
  EXPECT_EQ(ls & 0xFFFF, 904u);
  EXPECT_EQ(SystemFileVersion(u"wmvcore.dll", &ms, &ls), E_FAIL);
  uint32_t major, minor;
  WCHAR letter;
  DirectXVersion(&major, &minor, &letter);
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(letter, u'c');

  struct Case {
    int32_t depth;
    uint32_t format;
  } cases[] = {{8, kFormatP8}, {15, kFormatX1R5G5B5}, {16, kFormatR5G6B5}, {24, kFormatX8R8G8B8}, {32, kFormatX8R8G8B8}};
  for (const Case& c : cases) EXPECT_EQ(FormatForDepth(c.depth), c.format) << c.depth;

  DisplayFacts facts = GetDisplayFacts();
  EXPECT_EQ(facts.width, 1024);
  EXPECT_EQ(facts.format, kFormatX8R8G8B8);
  SetDisplayFactsProvider([] {
    DisplayFacts f;
    f.width = 2560;
    return f;
  });
  EXPECT_EQ(GetDisplayFacts().width, 2560);
  // A null provider brings the built-in facts back, 1024 wide again.
  SetDisplayFactsProvider(nullptr);
  EXPECT_EQ(GetDisplayFacts().width, 1024);
}

}  // namespace
