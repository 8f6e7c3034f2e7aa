/*
 * Loads resource packs made by the build, by the test helpers and by the packbuild tool, and reads
 * them through Win32-style module and resource calls. A global environment points
 * PLOVORA_PACK_PATH at the build's bin folder before the first test, and the tests that load a
 * module by name rely on it; the search test changes the variable and puts it back. The packbuild
 * tests run the tool as a child process on files in a temporary folder, then load its output by
 * path or check that there is none.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/win32/ResultCodes.h"
#include "resources/ResourceIds.h"
#include "tests/common/TempFolder.h"
#include "tests/platform/resources/PackFixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using packtest::PackOf;

const std::string kBin = std::string(PLV_BINARY_DIR) + "/bin";

// Packs are found in the build's bin folder, where the build puts them.
class PackPathEnvironment : public ::testing::Environment {
 public:
  // Runs from the test main, when the file's globals, kBin among them, are already constructed.
  void SetUp() override { setenv("PLOVORA_PACK_PATH", kBin.c_str(), 1); }
};
::testing::Environment* const kPackPath = ::testing::AddGlobalTestEnvironment(new PackPathEnvironment);

fs::path TempDir(const std::string& name) { return plvtest::MakeTempFolder("plv_resources_" + name); }

// Creates the parent folders as needed and writes in binary mode, so line ends and byte sequences
// reach the file unchanged.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LanguagePack, OpensByItsLibraryNameAndCountsReferences) {
  HMODULE module = LoadLibraryW(u"Plovora30en_US.dll");
  ASSERT_NE(module, nullptr) << GetLastResourcePackMessage();
  // The folders in the path are ignored and the same module comes back, with a second reference.
  EXPECT_EQ(LoadLibraryExW(u"C:\\Program Files\\Plovora\\Plovora30en_US.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE),
            module);
  // Looking up a handle ignores case and adds no reference, so the two loads above need exactly
  // two FreeLibrary calls.
  EXPECT_EQ(GetModuleHandleW(u"PLOVORA30EN_US.DLL"), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(u"Plovora30en_US.dll"), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(u"Plovora30en_US.dll"), nullptr);
}

TEST(LanguagePack, HoldsEveryNamedStringId) {
  HMODULE module = LoadLibraryW(u"Plovora30en_US.dll");
  ASSERT_NE(module, nullptr) << GetLastResourcePackMessage();
  for (const ResourceStringId& id : kResourceStringIds) {
    const WCHAR* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the string in the buffer argument
    // and returns its length, so no text is cut. A result above 0 means the string exists and is
    // not empty.
    EXPECT_GT(LoadStringW(module, id.id, reinterpret_cast<LPWSTR>(&text), 0), 0) << id.name;
  }
  WCHAR title[64];
  EXPECT_GT(LoadStringW(module, IDS_APP_TITLE, title, 64), 0);
  FreeLibrary(module);
}

TEST(ProgramPack, HoldsTheImageDefaultsAsUtf16) {
  HMODULE own = GetModuleHandleW(nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(FreeLibrary(own));  // the program's module is never unloaded
  HRSRC found = FindResourceW(nullptr, u"imgdef.xml", u"DEFAULTS");
  ASSERT_NE(found, nullptr) << GetLastError();
  const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(own, found)));
  DWORD size = SizeofResource(own, found);
  // Makes sure that the byte order mark can be read and that text follows it.
  ASSERT_GT(size, 2u);
  // FF FE marks little-endian UTF-16. The text starts after these two bytes, and the remaining
  // size is halved because each unit takes two bytes.
  EXPECT_EQ(data[0], 0xFF);
  EXPECT_EQ(data[1], 0xFE);
  std::u16string text(reinterpret_cast<const char16_t*>(data + 2), (size - 2) / 2);
  EXPECT_NE(text.find(u"<PROPERTYSET>"), std::u16string::npos);
  EXPECT_NE(text.find(u"{1A04CE01-90F8-4CF0-9E77-1D759C6BCF3E}"), std::u16string::npos);
}

TEST(PackSearch, MatchesFileNamesWithoutRegardToCaseAndRefusesDamagedPacks) {
  fs::path dir = TempDir("search");
  std::vector<uint8_t> pack = PackOf({{5, u"from the test folder"}});
  // The name on disk is in capitals while the load below asks in mixed case, so on a file system
  // that tells case apart only a search that ignores case finds it.
  WriteFile(dir / "PLOVORA30XX_YY.PACK", std::string(pack.begin(), pack.end()));
  WriteFile(dir / "Plovora30zz_ZZ.pack", "damaged");
  setenv("PLOVORA_PACK_PATH", (dir.string() + ":" + kBin).c_str(), 1);
  HMODULE module = LoadLibraryW(u"Plovora30xx_YY.dll");
  SetLastError(0);
  HMODULE damaged = LoadLibraryW(u"Plovora30zz_ZZ.dll");
  // Read straight after the load, before another call can replace it.
  DWORD damagedError = GetLastError();
  // Put back before the first ASSERT, because a failed one leaves the test and later tests would
  // search the wrong folders.
  setenv("PLOVORA_PACK_PATH", kBin.c_str(), 1);
  ASSERT_NE(module, nullptr) << GetLastResourcePackMessage();
  WCHAR text[32];
  // The text has 20 characters; the terminating zero is not counted.
  EXPECT_EQ(LoadStringW(module, 5, text, 32), 20);
  FreeLibrary(module);
  EXPECT_EQ(damaged, nullptr);
  EXPECT_EQ(damagedError, ERROR_BAD_FORMAT);
}

// Runs packbuild; returns its exit status.
int RunPackBuild(std::vector<std::string> args) {
  std::string tool = std::string(PLV_BINARY_DIR) + "/resources/packbuild";
  args.insert(args.begin(), tool);
  std::vector<char*> argv;
  // The loop must take references: the pointers go into the strings held by args, which stay
  // unchanged until the child has been started.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A tool that cannot be started gives -1, as does one ended by a signal, so neither is mistaken
  // for the tool's own exit status 1.
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PackBuild, BuildsStringsFilesAndResourceFolders) {
  fs::path dir = TempDir("build");
  // Mixes a comment, a blank line, a CRLF line end, escapes and raw UTF-8, all of which the tool
  // must accept.
  WriteFile(dir / "a.strings",
            "# comment\n"
            "IDS_ONE   1   \"Line one\\nline \\\"two\\\"\\t\\u00e9\"\r\n"
            "\n"
            "IDS_EMPTY 2   \"\"\n"
            "IDS_WIDE  40  \"G\xC3\xA9n\xC3\xA9ral\"\n");
  WriteFile(dir / "files/Images/Logo.png", "png");
  WriteFile(dir / "files/#2/#101", "bmp");
  WriteFile(dir / "files/DEFAULTS/DEF.XML.utf16", "\xEF\xBB\xBF<a>\xC3\xA9</a>");
  ASSERT_EQ(RunPackBuild({"--out", (dir / "t.pack").string(), "--strings", (dir / "a.strings").string(), "--files",
                          (dir / "files").string(), "--header", (dir / "Ids.h").string()}),
            0);
  HMODULE module = LoadResourcePackFile((dir / "t.pack").c_str());
  ASSERT_NE(module, nullptr) << GetLastResourcePackMessage();
  WCHAR text[64];
  // Counted after the escapes are resolved: 8 for the first words, 1 for the line break, 10 for
  // the second line up to its closing quote, then the tab and the accented letter make 21.
  ASSERT_EQ(LoadStringW(module, 1, text, 64), 21);
  EXPECT_EQ(std::u16string(text), u"Line one\nline \"two\"\t\u00e9");
  // An empty string returns 0 just as a missing one does, but the buffer must be emptied of the
  // earlier text.
  EXPECT_EQ(LoadStringW(module, 2, text, 64), 0);
  EXPECT_EQ(std::u16string(text), u"");
  // Seven UTF-16 units, although the name takes nine bytes in the UTF-8 source.
  EXPECT_EQ(LoadStringW(module, 40, text, 64), 7);
  // The folder #2 stands for type number 2, which is RT_BITMAP, and the file #101 for resource
  // number 101.
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(101), RT_BITMAP), nullptr);
  EXPECT_NE(FindResourceW(module, u"logo.PNG", u"images"), nullptr);
  // The .utf16 ending asks for conversion and is not part of the resource's name.
  HRSRC def = FindResourceW(module, u"def.xml", u"defaults");
  ASSERT_NE(def, nullptr);
  std::string bytes(static_cast<const char*>(LockResource(LoadResource(module, def))), SizeofResource(module, def));
  // The length is given because the literal contains zero bytes: 2 for the byte order mark and 2
  // for each of the 8 characters make 18.
  EXPECT_EQ(bytes, std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18));
  FreeLibrary(module);
  std::ifstream header(dir / "Ids.h");
  std::string all((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("constexpr UINT IDS_WIDE = 40;"), std::string::npos);
}

TEST(PackBuild, RefusesBadInputWithoutWritingAPack) {
  struct Case {
    const char* what;
    const char* strings;
    const char* file;  // a resource file path below files/, or null
  } cases[] = {
      {"duplicate id", "IDS_A 1 \"a\"\nIDS_B 1 \"b\"\n", nullptr},
      {"duplicate name", "IDS_A 1 \"a\"\nIDS_A 2 \"b\"\n", nullptr},
      {"unknown escape", "IDS_A 1 \"a\\q\"\n", nullptr},
      {"no closing quote", "IDS_A 1 \"a\n", nullptr},
      {"id too large", "IDS_A 65536 \"a\"\n", nullptr},
      {"text after the quote", "IDS_A 1 \"a\" x\n", nullptr},
      {"not UTF-8", "IDS_A 1 \"\xC3\x28\"\n", nullptr},
      {"file outside a type folder", "", "loose.txt"},
      {"nested folder", "", "Images/sub/x.png"},
      {"bad number", "", "#2/#0"},
      {"same name twice", "", "Images/LOGO"},
  };
  for (const Case& c : cases) {
    fs::path dir = TempDir("bad");
    WriteFile(dir / "a.strings", c.strings);
    // Valid by itself and present in every case; the last case adds LOGO, which clashes with it
    // when case is ignored.
    WriteFile(dir / "files/Images/logo", "x");
    if (c.file) WriteFile(dir / "files" / c.file, "x");
    // Status 1 shows that the tool ran and refused the input, since a failed start would give -1.
    EXPECT_EQ(RunPackBuild({"--out", (dir / "t.pack").string(), "--strings", (dir / "a.strings").string(),
                            "--files", (dir / "files").string()}),
              1)
        << c.what;
    EXPECT_FALSE(fs::exists(dir / "t.pack")) << c.what;
  }
}

}  // namespace
