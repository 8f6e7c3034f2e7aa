/*
 * Exercises the AppEnvironment singleton and the free functions beside it: folder discovery,
 * registry flags and language, help topics, path shortening, stream text and the title engine
 * hooks. Every test runs in the temporary home set up by AppServicesTest, so expected folders are
 * built from m_home. Tests fetch the singleton with Get and leave it for TearDown to destroy while
 * that home still exists. A stream over a byte vector and two counting functions take the place of
 * a real COM stream and title engine, so sizes and call counts can be controlled.
 */
#include "studio/app/AppEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/Registry.h"
#include "platform/win32/WideChar.h"
#include "tests/studio/app/AppServicesFixture.h"

namespace fs = std::filesystem;

namespace {

using plvtest::U16;

class AppEnvironmentTest : public plvtest::AppServicesTest {
 protected:
  // Destroy runs first, while the hooks, the language pack and the temporary home are still in
  // place; the base class takes the last two away. The hooks are global and would otherwise reach
  // the next test. Some tests never call Get, so Destroy has to accept that there is no instance.
  void TearDown() override {
    AppEnvironment::Destroy();
    SetTitleEngineHooks(nullptr);
    plvtest::AppServicesTest::TearDown();
  }
};

TEST_F(AppEnvironmentTest, InitFindsFoldersVersionTitleAndCreatesUserFolders) {
  AppEnvironment* env = AppEnvironment::Get();
  EXPECT_EQ(env, AppEnvironment::Get());
  EXPECT_EQ(env->Init(), 0);
  const AppFolders& f = *env->folders;
  // The link is resolved because Init is expected to report the real location of the running
  // program.
  const fs::path exe = fs::canonical("/proc/self/exe");
  // The test program lives in build/tests: no Bin folder in its path.
  EXPECT_EQ(f[AppFolders::kBin], U16(exe.parent_path()).c_str());
  // The program folder is the parent of the program's own folder: for build/tests/x, kBin is
  // build/tests, kProgram is build and kContent is build/Content.
  EXPECT_EQ(f[AppFolders::kProgram], U16(exe.parent_path().parent_path()).c_str());
  EXPECT_EQ(f[AppFolders::kContent], U16(exe.parent_path().parent_path() / "Content").c_str());
  EXPECT_EQ(f[AppFolders::kDocuments], U16(m_home / "Documents/Tamrin Plovora 3").c_str());
  // The fixture unsets XDG_DATA_HOME, so user data falls back to .local/share under HOME.
  EXPECT_EQ(f[AppFolders::kUserData], U16(m_home / ".local/share/Tamrin/Tamrin Plovora 3").c_str());
  EXPECT_TRUE(fs::is_directory(m_home / "Documents/Tamrin Plovora 3"));
  EXPECT_TRUE(fs::is_directory(m_home / ".local/share/Tamrin/Tamrin Plovora 3"));
  EXPECT_EQ(env->version, u"3.0.0.0");
  EXPECT_EQ(env->identity.title, u"Plovora 3");
  EXPECT_EQ(env->identity.splashImage, u"Images/STUDIOSPLASH");
  EXPECT_EQ(env->identity.programName, U16(exe.filename()).c_str());
  EXPECT_EQ(env->GetAppSettingsPath(), U16(m_home / ".local/share/Tamrin/Tamrin Plovora 3/AppSettings3.xml").c_str());
  EXPECT_GT(env->physicalMemoryMB, 0u);
  EXPECT_TRUE(env->colour32);
}

TEST_F(AppEnvironmentTest, FolderThatCannotBeCreatedStaysEmpty) {
  // A regular file in the middle of the path makes creating blocker/docs fail whatever rights the
  // test runs with. Only that entry becomes empty; the others are still filled in.
  std::ofstream(m_home / "blocker") << "a file where a folder should go";
  AppFolders folders(u"/opt/prog", u"/opt/prog/Bin", U16(m_home / "blocker/docs").c_str(),
                     U16(m_home / "data/x").c_str());
  EXPECT_TRUE(folders[AppFolders::kDocuments].IsEmpty());
  EXPECT_EQ(folders[AppFolders::kUserData], U16(m_home / "data/x").c_str());
  EXPECT_EQ(folders[AppFolders::kContent], u"/opt/prog/Content");
}

TEST_F(AppEnvironmentTest, UserFlagsAndLanguageGoThroughTheRegistry) {
  AppEnvironment* env = AppEnvironment::Get();
  EXPECT_FALSE(env->GetUserFlag(u"IgnoreMinReqs"));
  env->SetUserFlag(u"IgnoreMinReqs", true);
  EXPECT_TRUE(env->GetUserFlag(u"IgnoreMinReqs"));
  env->SetUserFlag(u"IgnoreMinReqs", false);
  EXPECT_FALSE(env->GetUserFlag(u"IgnoreMinReqs"));

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Tamrin\\Tamrin Plovora 3", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // A stored 2 reads as false, so a flag is more than a test for nonzero.
  DWORD two = 2;
  RegSetValueExW(key, u"Ignore32Bit", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4);
  RegCloseKey(key);
  EXPECT_FALSE(env->GetUserFlag(u"Ignore32Bit"));

  // The seed text shows whether GetLanguage writes to its argument: a missing key gives en_US,
  // while a key without the value leaves the text alone.
  Quelbrook::String language(u"unchanged");
  env->GetLanguage(language);
  EXPECT_EQ(language, u"en_US");  // no key
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tamrin\\Tamrin Plovora 3", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  language = u"unchanged";
  env->GetLanguage(language);
  EXPECT_EQ(language, u"unchanged");  // key without the value
  const std::u16string de = u"de_DE";
  // Twelve bytes are the five UTF-16 units of de_DE plus the terminating null.
  RegSetValueExW(key, u"Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(de.c_str()), 12);
  RegCloseKey(key);
  env->GetLanguage(language);
  EXPECT_EQ(language, u"de_DE");

  // Explicit folders replace discovery. The help path then combines the program folder with the
  // language still stored in the registry.
  env->Init(new AppFolders(u"/opt/plovora", u"/opt/plovora/Bin", U16(m_home / "d").c_str(), U16(m_home / "u").c_str()));
  EXPECT_EQ(env->GetHelpFilePath(), u"/opt/plovora/Help/Plovora3Helpde_DE.chm");
}

TEST_F(AppEnvironmentTest, HelpMapAnswersTopicsByUpperCaseIds) {
  ContextSensitiveHelp::ChmHelper help;
  // The map text mixes spaces, a tab and both line endings as separators. It also repeats
  // IDD_ABOUT, where the first page, about.htm, is the one kept.
  EXPECT_EQ(help.Load(u"/p/Help/x.chm", u"IDD_ABOUT about.htm\r\nidd_main\tmain.htm\n  IDD_ABOUT second.htm"), 0);
  Quelbrook::String url;
  help.GetTopicUrl(u"IDD_ABOUT", url);
  EXPECT_EQ(url, u"/p/Help/x.chm::/about.htm");
  help.GetTopicUrl(u"IDD_MAIN", url);
  EXPECT_EQ(url, u"/p/Help/x.chm::/main.htm");
  // Ids are put in upper case when loaded but not when looked up, so the lower-case id misses and
  // the answer is the bare help file.
  help.GetTopicUrl(u"idd_main", url);
  EXPECT_EQ(url, u"/p/Help/x.chm");
  help.GetTopicUrl(u"", url);
  EXPECT_EQ(url, u"/p/Help/x.chm");
  ContextSensitiveHelp::ChmHelper empty;
  // An empty map makes Load return 1, yet the file path is kept for GetTopicUrl to answer with.
  EXPECT_EQ(empty.Load(u"/p/y.chm", u""), 1);
  empty.GetTopicUrl(u"IDD_ABOUT", url);
  EXPECT_EQ(url, u"/p/y.chm");

  // The built pack's help map is loaded by Init.
  AppEnvironment* env = AppEnvironment::Get();
  env->Init();
  env->help.GetTopicUrl(u"ID_HELP_VSCREEN", url);
  EXPECT_NE(Utf16ToUtf8(url.GetString()).find(".chm::/"), std::string::npos);
}

TEST_F(AppEnvironmentTest, DocumentsRelativePaths) {
  // The result keeps the folder's own name, Documents. The match is case-sensitive and must end at
  // a separator or at the end of the path, which is why DocumentsX is returned whole.
  struct Case {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"/home/u/Documents/x/y.tsh", u"Documents/x/y.tsh"},
      {u"/home/u/Documents\\x\\y.tsh", u"Documents\\x\\y.tsh"},
      {u"/home/u/Documents/", u"Documents/"},
      {u"/home/u/Documents", u"Documents"},
      {u"/home/u/DocumentsX/a", u"/home/u/DocumentsX/a"},
      {u"/home/u/documents/a", u"/home/u/documents/a"},
      {u"/elsewhere/a", u"/elsewhere/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDocumentsRelativePath(c.path, u"/home/u/Documents"), c.expected) << Utf16ToUtf8(c.path);
  }
}

// A stream over bytes in memory (enough for ReadStreamText).
class BytesStream final : public IStream {
 public:
  explicit BytesStream(std::vector<BYTE> bytes, bool lieAboutSize = false)
      : m_bytes(std::move(bytes)), m_lie(lieAboutSize) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    // m_pos never passes the end, so the subtraction cannot wrap. With 4 bytes left and 8 asked
    // for, 4 are copied and S_FALSE is returned.
    ULONG n = static_cast<ULONG>(std::min<size_t>(count, m_bytes.size() - m_pos));
    memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    if (read) *read = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    // The lying stream claims four bytes more than Read can deliver.
    stat->cbSize.QuadPart = m_bytes.size() + (m_lie ? 4 : 0);
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::vector<BYTE> m_bytes;
  size_t m_pos = 0;
  bool m_lie;
};

TEST_F(AppEnvironmentTest, ReadStreamTextSkipsTheMarkAndNeedsEveryByte) {
  // After the two-byte mark come three little-endian units, the last being 0x3B, 0x26 for U+263B;
  // the ninth byte is half a unit.
  BytesStream good({0xFF, 0xFE, 'h', 0, 'i', 0, 0x3B, 0x26, 'x'});  // odd: the last byte is dropped
  Quelbrook::String text(u"old");
  EXPECT_EQ(AppEnvironment::ReadStreamText(&good, text), 0);
  EXPECT_EQ(text, u"hi\u263B");
  // Stat reports 8 bytes but only 4 can be read, so the call fails and clears the old text instead
  // of returning a part.
  BytesStream shortStream({0xFF, 0xFE, 'h', 0}, true);
  EXPECT_EQ(AppEnvironment::ReadStreamText(&shortStream, text), 1);
  EXPECT_TRUE(text.IsEmpty());
  BytesStream tiny({0xFF});
  EXPECT_EQ(AppEnvironment::ReadStreamText(&tiny, text), 1);
  EXPECT_EQ(AppEnvironment::ReadStreamText(nullptr, text), 1);
}

// The hooks are plain function pointers without a context argument, so the counts live in globals.
// Nothing resets them; another test using them must do so.
int g_opened = 0;
int g_closed = 0;
HRESULT FakeOpen() {
  ++g_opened;
  return S_OK;
}
void FakeClose() { ++g_closed; }

TEST_F(AppEnvironmentTest, TitleEngineFailsCleanlyUntilItsAdapterIsInstalled) {
  EXPECT_EQ(OpenTitleEngine(), REGDB_E_CLASSNOTREG);
  CloseTitleEngine();
  // Static, so the table outlives the test body: TearDown calls Destroy again before it clears the
  // hooks.
  static const TitleEngineHooks hooks = {&FakeOpen, &FakeClose};
  SetTitleEngineHooks(&hooks);
  AppEnvironment* env = AppEnvironment::Get();
  env->Init();
  EXPECT_EQ(env->LoadAppSettings(), S_OK);
  EXPECT_EQ(g_opened, 1);
  AppEnvironment::Destroy();
  EXPECT_EQ(g_closed, 1);
}

TEST_F(AppEnvironmentTest, ResourceLibraryNameFollowsTheLocale) {
  // Either name is accepted because the result depends on the locale of the run.
  const std::string name = Utf16ToUtf8(GetResourceLibraryName().GetString());
  EXPECT_TRUE(name == "Plovora30en_US.dll" || name == "Plovora30ja_JP.dll") << name;
  EXPECT_EQ(&GetResourceLibraryName(), &GetResourceLibraryName());
}

}  // namespace
