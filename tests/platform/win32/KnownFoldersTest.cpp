/*
 * Checks where the Windows special folders land on a system that follows the XDG conventions, and
 * how the running program's path is reported. The fixture points HOME at a temporary folder and
 * clears the XDG variables, so each folder test starts from the defaults and adds only the
 * variables or the user-dirs.dirs file it needs. Results are compared as UTF-8 text through one
 * helper.
 */
#include "platform/win32/KnownFolders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class KnownFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home = plvtest::MakeTempFolder("plv_known");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* v = getenv(name);
      // An empty optional records that the variable was unset, so TearDown removes it again
      // instead of leaving it set to an empty string.
      m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", m_home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (auto& [name, value] : m_saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(m_home);
  }
  static std::string Folder(int csidl) {
    WCHAR path[MAX_PATH];
    // Failures become a text no real path equals, so tables can list them like other results.
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return "(failed)";
    return Utf16ToUtf8(path);
  }
  fs::path m_home;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(KnownFoldersTest, DefaultsFollowTheHomeFolder) {
  const std::string home = m_home.string();
  // The last two rows must fail: a virtual folder that has no path, and an id that is not known.
  struct Case {
    int csidl;
    std::string expected;
  } cases[] = {{CSIDL_PERSONAL, home + "/Documents"},        {CSIDL_LOCAL_APPDATA, home + "/.local/share"},
               {CSIDL_APPDATA, home + "/.config"},           {CSIDL_MYPICTURES, home + "/Pictures"},
               {CSIDL_DESKTOP, home + "/Desktop"},           {CSIDL_PROGRAM_FILES, "/opt"},
               {CSIDL_DRIVES, "(failed)"},                   {0x7777, "(failed)"}};
  for (const Case& c : cases) EXPECT_EQ(Folder(c.csidl), c.expected) << c.csidl;
  EXPECT_EQ(plv::win32::TamrinConfigFolder(), home + "/.config/Tamrin");
}

TEST_F(KnownFoldersTest, XdgVariablesAndUserDirsWin) {
  fs::create_directories(m_home / "cfg");
  setenv("XDG_CONFIG_HOME", (m_home / "cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", (m_home / "data/").c_str(), 1);
  // The file is looked up under XDG_CONFIG_HOME. $HOME is expanded and a trailing slash dropped,
  // while the relative pictures entry is ignored, so that folder stays at its default below HOME.
  std::ofstream(m_home / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                    "XDG_PICTURES_DIR=\"relative/ignored\"\n"
                                                    "XDG_MUSIC_DIR=\"/srv/music/\"\n";
  EXPECT_EQ(Folder(CSIDL_PERSONAL), m_home.string() + "/Dokumente");
  EXPECT_EQ(Folder(CSIDL_MYPICTURES), m_home.string() + "/Pictures");
  EXPECT_EQ(Folder(CSIDL_MYMUSIC), "/srv/music");
  // The variable was set to "data/"; the slash at its end does not come through.
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), m_home.string() + "/data");
  EXPECT_EQ(plv::win32::TamrinConfigFolder(), m_home.string() + "/cfg/Tamrin");
  // A relative XDG variable is ignored.
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), m_home.string() + "/.local/share");
}

TEST_F(KnownFoldersTest, CreateFlagMakesTheFolder) {
  EXPECT_FALSE(fs::exists(m_home / "Documents"));
  // The create flag is or-ed into the folder id. The check before it proves that the folder was
  // not there already.
  EXPECT_EQ(Folder(CSIDL_PERSONAL | CSIDL_FLAG_CREATE), m_home.string() + "/Documents");
  EXPECT_TRUE(fs::is_directory(m_home / "Documents"));
}

TEST(ModuleFileNameTest, NamesTheRunningProgramAndCutsToTheBuffer) {
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(fs::path(Utf16ToUtf8(std::u16string(path, n))), fs::canonical("/proc/self/exe"));
  WCHAR tiny[4];
  // A cut path returns the buffer size, not the length copied: 4 here, for three units and the
  // terminator in tiny[3].
  EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(tiny[3], 0);
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x10), path, MAX_PATH), 0u);
}

}  // namespace
