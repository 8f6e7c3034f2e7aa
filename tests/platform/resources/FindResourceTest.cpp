/*
 * Checks how resources are found and read in a small pack built in memory, how module handles are
 * counted and cleared, and how module names turn into pack file names. The lookup tests load the
 * sample pack through ScopedModule, while the handle tests call the loader and FreeLibrary
 * directly, because the effect of each release is what they check. Failures are told apart by the
 * last error code, which is mostly reset before the call under test.
 */
#include <gtest/gtest.h>

#include "platform/resources/PackLocator.h"
#include "platform/win32/ResultCodes.h"
#include "tests/platform/resources/PackFixture.h"

namespace {

using packtest::Bytes;
using packtest::PackOf;
using packtest::ScopedModule;

// Each path is a type and a name, and # marks a number: "#2/#101" is number 101 of type 2, which
// is RT_BITMAP. The entries mix named and numbered types and names, and the last one has no data.
std::vector<uint8_t> SamplePack() {
  return PackOf({{1, u"one"}}, {{"DEFAULTS/imgdef.xml", Bytes("<defaults/>")},
                                {"Images/StudioSplash", Bytes("splash")},
                                {"#2/#101", Bytes("bitmap 101")},
                                {"#23/Page.htm", Bytes("<html/>")},
                                {"Misc/#7", Bytes("seven")},
                                {"EMPTY/Nothing", {}}});
}

std::string DataOf(HMODULE module, HRSRC found) {
  HGLOBAL handle = LoadResource(module, found);
  EXPECT_NE(handle, nullptr);
  const char* data = static_cast<const char*>(LockResource(handle));
  // The length comes from SizeofResource, since the data is not taken to end in a zero.
  return std::string(data, SizeofResource(module, found));
}

TEST(FindResource, FindsByNameAndNumberWithoutRegardToCase) {
  auto bytes = SamplePack();
  ScopedModule module(bytes);
  ASSERT_NE(module.get(), nullptr) << GetLastResourcePackMessage();
  // The number forms come in pairs: MAKEINTRESOURCEW(101) and the text "#101" must find the same
  // entry.
  struct Case {
    LPCWSTR name;
    LPCWSTR type;
    const char* data;
  } cases[] = {
      {u"IMGDEF.XML", u"defaults", "<defaults/>"},
      {u"imgdef.xml", u"DEFAULTS", "<defaults/>"},
      {u"STUDIOSPLASH", u"IMAGES", "splash"},
      {MAKEINTRESOURCEW(101), RT_BITMAP, "bitmap 101"},
      {u"#101", u"#2", "bitmap 101"},
      {u"page.HTM", RT_HTML, "<html/>"},
      {MAKEINTRESOURCEW(7), u"misc", "seven"},
      {u"#7", u"Misc", "seven"},
  };
  for (const Case& c : cases) {
    HRSRC found = FindResourceW(module.get(), c.name, c.type);
    ASSERT_NE(found, nullptr) << c.data;
    EXPECT_EQ(DataOf(module.get(), found), c.data);
  }
}

TEST(FindResource, ReportsWhatIsMissing) {
  auto bytes = SamplePack();
  ScopedModule module(bytes);
  // A missing type and a missing name give different codes. Number 102 fails by name because
  // bitmaps exist, while 101 as a dialog fails by type because the pack has no dialogs. "#7x" is
  // not a number and must not find 7.
  struct Case {
    LPCWSTR name;
    LPCWSTR type;
    DWORD error;
  } cases[] = {
      {u"nothere.xml", u"DEFAULTS", ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"imgdef.xml", u"NOTYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {MAKEINTRESOURCEW(102), RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEW(101), RT_DIALOG, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {u"#7x", u"Misc", ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"", u"Misc", ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, u"Misc", ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"Nothing", nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Reset for each case, so a code from the previous one cannot pass.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(module.get(), c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(FindResource, EmptyResourceLoadsWithSizeZero) {
  auto bytes = SamplePack();
  ScopedModule module(bytes);
  HRSRC found = FindResourceW(module.get(), u"nothing", u"empty");
  // An empty resource still has a handle, because null means not found.
  ASSERT_NE(found, nullptr);
  EXPECT_NE(LoadResource(module.get(), found), nullptr);
  EXPECT_EQ(SizeofResource(module.get(), found), 0u);
}

TEST(FindResource, RefusesHandlesOfOtherModules) {
  auto bytes = SamplePack();
  // Both modules come from the same bytes, so a handle from one can be refused by the other only
  // because of its owner, not its contents.
  ScopedModule a(bytes), b(bytes);
  HRSRC inA = FindResourceW(a.get(), u"StudioSplash", u"Images");
  ASSERT_NE(inA, nullptr);
  SetLastError(0);
  EXPECT_EQ(LoadResource(b.get(), inA), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SizeofResource(b.get(), inA), 0u);
  int bogus = 0;
  // The address of a local variable was never given out as a module, so the call must refuse it.
  EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(&bogus), u"StudioSplash", u"Images"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // One byte past a real handle must not count as that handle; the size is then 0.
  EXPECT_EQ(SizeofResource(a.get(), reinterpret_cast<HRSRC>(reinterpret_cast<char*>(inA) + 1)), 0u);
}

TEST(ModuleHandles, FreeLibraryDropsOneReferenceAtATime) {
  auto bytes = SamplePack();
  HMODULE module = LoadResourcePackMemory(bytes.data(), bytes.size());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  SetLastError(0);
  // The first call dropped the only reference, so the handle is no longer known and a second
  // release must fail.
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(ModuleHandles, LanguageModuleIsClearedWhenFreed) {
  auto bytes = SamplePack();
  HMODULE module = LoadResourcePackMemory(bytes.data(), bytes.size());
  SetResourceModule(module);
  EXPECT_EQ(GetResourcePackModule(), module);
  // Freeing the module must also clear the stored language module, or later lookups would use a
  // handle that is gone.
  FreeLibrary(module);
  EXPECT_EQ(GetResourcePackModule(), nullptr);
}

TEST(ModuleNames, MapToPackFileNames) {
  // Folders are cut off at either kind of slash, and a .dll ending in any case, or no ending,
  // becomes .pack: "../up/Plovora30en_US" gives "Plovora30en_US.pack". Other endings and names
  // with nothing left before the ending are refused.
  struct Case {
    std::u16string module;
    const char* pack;  // null: not a pack name
  } cases[] = {
      {u"Plovora30en_US.dll", "Plovora30en_US.pack"},
      {u"C:\\Program Files\\Plovora\\Plovora30ja_JP.DLL", "Plovora30ja_JP.pack"},
      {u"../up/Plovora30en_US", "Plovora30en_US.pack"},
      {u"Plovora.pack", "Plovora.pack"},
      {u"kernel32.exe", nullptr},
      {u"libc.so.6", nullptr},
      {u"", nullptr},
      {u"folder/", nullptr},
      {u".dll", nullptr},
  };
  for (const Case& c : cases) {
    std::string pack;
    bool ok = plv::resources::PackFileNameForModule(c.module, &pack);
    EXPECT_EQ(ok, c.pack != nullptr) << pack;
    // The name is compared only when one was expected and given; the check above has already
    // reported a mismatch.
    if (c.pack && ok) {
      EXPECT_EQ(pack, c.pack);
    }
  }
}

TEST(ModuleNames, NamesThatAreNotPacksLoadNothing) {
  // Names of a refused form and a well-formed name without a pack must fail alike, with
  // ERROR_MOD_NOT_FOUND.
  for (LPCWSTR name : {u"libc.so.6", u"evil.exe", u"", u"NoSuchPack.dll"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
}

}  // namespace
