/*
 * Runs the folder helpers and the user-data migration on real files under the fixture's m_home.
 * The helper tests split paths, make folders and copy trees. The migration tests share a small
 * program tree made in SetUp; each one fills the QBPathUpdate table from the AppFolders object
 * before it migrates, then looks at what arrived under docs, data or shows.
 */
#include "studio/app/UserFolders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "tests/studio/app/AppServicesFixture.h"

namespace fs = std::filesystem;

namespace {

using plvtest::ReadFile;
using plvtest::U16;

// Makes the parent folders first, since ofstream does not create them. An mtime of 0 keeps the
// time of writing; another value sets both file times, which the newer-file cases depend on.
void Write(const fs::path& path, const std::string& text, time_t mtime = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (mtime) {
    struct utimbuf t = {mtime, mtime};
    utime(path.c_str(), &t);
  }
}

class UserFoldersTest : public plvtest::AppServicesTest {};

// Two leading backslashes stay with the server name, a single leading one is dropped, and a
// trailing one adds no empty part.
TEST_F(UserFoldersTest, SplitPathCases) {
  struct Case {
    const char16_t* path;
    std::vector<std::u16string> parts;
  } cases[] = {
      {u"\\\\server\\share\\dir\\", {u"\\\\server", u"share", u"dir"}},
      {u"\\a\\b", {u"a", u"b"}},
      {u"C:\\a\\b\\c", {u"C:", u"a", u"b", u"c"}},
      {u"single", {u"single"}},
  };
  for (const Case& c : cases) {
    std::vector<Quelbrook::String> list;
    SplitPath(list, c.path, u'\\');
    std::vector<std::u16string> got;
    for (const Quelbrook::String& s : list) got.emplace_back(s.GetString());
    EXPECT_EQ(got, c.parts) << Utf16ToUtf8(c.path);
  }
}

TEST_F(UserFoldersTest, CreateFolderPathMakesEveryMissingFolder) {
  fs::create_directories(m_home / "a");
  EXPECT_TRUE(CreateFolderPath(U16(m_home / "a/b/c").c_str()));
  EXPECT_TRUE(fs::is_directory(m_home / "a/b/c"));
  // Backslashes are accepted as separators too, and the one at the end does no harm.
  std::u16string backslashed = U16(m_home) + u"\\x\\y\\";
  EXPECT_TRUE(CreateFolderPath(backslashed.c_str()));
  EXPECT_TRUE(fs::is_directory(m_home / "x/y"));
  Write(m_home / "file", "x");
  // "file" is a regular file, so no folder can be made below it.
  EXPECT_FALSE(CreateFolderPath(U16(m_home / "file/sub").c_str()));
  Quelbrook::String path(U16(m_home / "file/sub").c_str());
  // Failure is reported through the argument: the string is emptied, while a path that could be
  // made keeps its text.
  EnsureFolderExists(path);
  EXPECT_TRUE(path.IsEmpty());
  Quelbrook::String fine(U16(m_home / "new/folder").c_str());
  EnsureFolderExists(fine);
  EXPECT_FALSE(fine.IsEmpty());
  EXPECT_TRUE(fs::is_directory(m_home / "new/folder"));
}

TEST_F(UserFoldersTest, CopyFolderFilesCopiesNewAndNewerAndRecurses) {
  const fs::path src = m_home / "src", dst = m_home / "dst";
  // The times decide the copy: a.qbp has no counterpart in dst and is copied, while the source's
  // b.qbp (1000000000) is older than the user's (1500000000) and must not replace it.
  Write(src / "a.qbp", "new a", 2000000000);
  Write(src / "b.qbp", "old b", 1000000000);
  Write(src / "show.tsh", "show");
  Write(src / "sub/c.qbp", "c");
  Write(dst / "b.qbp", "user's newer b", 1500000000);
  // A folder that comes after a successful copy is still a folder.
  fs::create_directories(src / "zz_folder");
  // A pipe is neither file nor folder. Opening one for reading without a writer would block, so
  // the copy has to pass over it.
  mkfifo((src / "pipe").c_str(), 0600);

  EXPECT_EQ(CopyFolderFiles(U16(src).c_str(), U16(dst).c_str(), nullptr, false), TRUE);
  EXPECT_EQ(ReadFile(dst / "a.qbp"), "new a");
  EXPECT_EQ(ReadFile(dst / "b.qbp"), "user's newer b");
  EXPECT_FALSE(fs::exists(dst / "sub"));
  EXPECT_FALSE(fs::exists(dst / "zz_folder"));
  EXPECT_FALSE(fs::exists(dst / "pipe"));

  fs::remove_all(dst);
  fs::create_directories(dst);  // callers make the destination; sub-folders are made here
  // The result is that of the last entry handled (a sub-folder here, perhaps).
  EXPECT_NE(CopyFolderFiles(U16(src).c_str(), U16(dst).c_str(), u"*.tsh", true), E_FAIL);
  EXPECT_TRUE(fs::exists(dst / "show.tsh"));
  EXPECT_FALSE(fs::exists(dst / "a.qbp"));
  EXPECT_TRUE(fs::is_directory(dst / "sub"));
  EXPECT_TRUE(fs::is_directory(dst / "zz_folder"));

  // A missing source gives FALSE, while the 300-character path below gives E_FAIL; callers can
  // tell the two apart.
  EXPECT_EQ(CopyFolderFiles(U16(m_home / "missing").c_str(), U16(dst).c_str(), nullptr, true), FALSE);
  std::u16string longPath(300, u'x');
  EXPECT_EQ(CopyFolderFiles(longPath.c_str(), U16(dst).c_str(), nullptr, true), E_FAIL);
  // show.tsh is already in dst from the filtered copy, and with the last argument true this call
  // reports failure.
  EXPECT_FALSE(CopyOneFile(U16(src).c_str(), U16(dst).c_str(), u"show.tsh", true));
}

// Lays out an installed program with new-user profiles, a demo show, a file that is not a show,
// and a project companion folder. The docs and data folders are not created here, so the migration
// has to make them.
class MigrationTest : public plvtest::AppServicesTest {
 protected:
  void SetUp() override {
    AppServicesTest::SetUp();
    program = m_home / "prog";
    bin = program / "Bin";
    Write(bin / "NewUserProfiles/PublishingProfiles/web.qbp", "publishing profile");
    Write(bin / "NewUserProfiles/LiveStreamingProfiles/live.qbp", "live profile");
    Write(bin / "NewUserProfiles/Projects/Demo.tsh", "demo show");
    Write(bin / "NewUserProfiles/Projects/readme.txt", "not a show");
    Write(program / "Projects/Demo_files/clip.avi", "clip");
    folders = std::make_unique<AppFolders>(U16(program).c_str(), U16(bin).c_str(), U16(m_home / "docs").c_str(),
                                           U16(m_home / "data").c_str());
  }
  fs::path program, bin;
  // Made in SetUp, once the paths under m_home have been put together.
  std::unique_ptr<AppFolders> folders;
};

TEST_F(MigrationTest, FreshInstallationGetsProfilesDemosAndEmptyFolders) {
  QBPathUpdate update;
  update.BuildFolderTable(*folders);
  update.MigrateUserData(nullptr);
  EXPECT_EQ(update.GetLastMessage(), u"Setting up the user folders...");
  for (const char* folder : {"data/Favorites", "data/Profiles/Live Streaming", "data/Profiles/Publishing",
                             "data/Wizard", "docs/My Output/My Captured Clips", "docs/My Output/My Published Shows",
                             "docs/My Projects/Demos"}) {
    EXPECT_TRUE(fs::is_directory(m_home / folder)) << folder;
  }
  EXPECT_EQ(ReadFile(m_home / "data/Profiles/Publishing/web.qbp"), "publishing profile");
  EXPECT_EQ(ReadFile(m_home / "data/Profiles/Live Streaming/live.qbp"), "live profile");
  EXPECT_TRUE(fs::exists(m_home / "docs/My Projects/Demos/Demo.tsh"));
  EXPECT_FALSE(fs::exists(m_home / "docs/My Projects/Demos/readme.txt"));
  // symlink_status looks at the link itself, so even a link with a missing target would be noticed
  // here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_home / "docs/My Projects/My Previous Projects.lnk")));
  EXPECT_EQ(update.GetFolder(QBPathUpdate::kProgramProjects), U16(program / "Projects").c_str());
  // An index without a folder gives an empty string.
  EXPECT_TRUE(update.GetFolder(10).IsEmpty());
}

TEST_F(MigrationTest, OldInstallationKeepsTheUsersCopiesAndGetsAShortcut) {
  // Files left in the program folder are what set this case apart from the fresh one.
  // AppSettings.xml also exists in the user's data folder, where the user's copy must win;
  // PubSettings.qbp exists only in Bin and is copied.
  Write(bin / "AppSettings.xml", "old settings");
  Write(bin / "PubSettings.qbp", "old publishing settings");
  Write(program / "Favorites/link.url", "favourite");
  Write(m_home / "data/AppSettings.xml", "user's settings");
  QBPathUpdate update;
  update.BuildFolderTable(*folders);
  update.MigrateUserData(nullptr);
  EXPECT_EQ(ReadFile(m_home / "data/AppSettings.xml"), "user's settings");
  EXPECT_EQ(ReadFile(m_home / "data/PubSettings.qbp"), "old publishing settings");
  EXPECT_EQ(ReadFile(m_home / "data/Favorites/link.url"), "favourite");
  const fs::path shortcut = m_home / "docs/My Projects/My Previous Projects.lnk";
  ASSERT_TRUE(fs::is_symlink(shortcut));
  EXPECT_EQ(fs::read_symlink(shortcut), program / "Projects");
}

TEST_F(MigrationTest, OpeningAShowCopiesItsCompanionFolder) {
  QBPathUpdate update;
  update.BuildFolderTable(*folders);
  fs::create_directories(m_home / "shows");
  // The companion folder is the show's name plus "_files", looked up in the program's Projects
  // folder: "Demo" finds Demo_files.
  update.MigrateProjectFiles(U16(m_home / "shows").c_str(), u"Demo");
  EXPECT_EQ(ReadFile(m_home / "shows/Demo_files/clip.avi"), "clip");
  // Without a companion folder for "Other", not even an empty one is made.
  update.MigrateProjectFiles(U16(m_home / "shows").c_str(), u"Other");
  EXPECT_FALSE(fs::exists(m_home / "shows/Other_files"));
}

}  // namespace
