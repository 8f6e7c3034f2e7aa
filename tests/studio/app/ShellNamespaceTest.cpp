/*
 * Runs the shell listing calls against a small real folder tree and checks which items come back,
 * in what order, and with which names, levels, errors and icons. The fixture builds that tree in a
 * temporary folder before a test and starts the shell layer; its listing helper turns the returned
 * items into short tagged strings, so one comparison covers type, name and order together. Tests
 * that need other fields call the shell functions directly. The path list test stands apart and
 * needs neither the tree nor the shell layer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/GdiQt.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ShellNamespace.h"

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class ShellListing : public plvtest::TempFolderTest {
 protected:
  // The base class runs first because dir_ must exist before the tree is built in it. The names
  // mix upper and lower case so that a case-sensitive sort or filter would give a different
  // listing.
  void SetUp() override {
    plvtest::TempFolderTest::SetUp();
    ShellInit(2, nullptr);
    fs::create_directories(dir_ / "list" / "beta");
    fs::create_directories(dir_ / "list" / "Alpha");
    fs::create_directories(dir_ / "target");
    // The link's target lies outside "list", so a listing that contains "link" has found the link
    // itself, and removing "list" can leave the target in place.
    fs::create_directory_symlink(dir_ / "target", dir_ / "list" / "link");
    for (const char* f : {"b.jpg", "A.png", "c.JPG", "notes.txt", "pack.zip", "z.png"}) Put(std::string("list/") + f, "x");
    // The pipe's name passes a .jpg filter, yet no expected listing contains it: an entry that is
    // neither folder nor regular file must be left out by its type.
    ASSERT_EQ(mkfifo((dir_ / "list" / "pipe.jpg").c_str(), 0600), 0);
  }
  void TearDown() override {
    ShellTeardown();
    plvtest::TempFolderTest::TearDown();
  }
  // Tags folders with "D " and files with "F ", so a folder reported as a file fails the
  // comparison even when its name is right. The HRESULT is handed out only if the caller passes a
  // place for it.
  std::vector<std::string> List(const char16_t* filter, uint32_t what = SHELL_LIST_FOLDERS | SHELL_LIST_FILES,
                                HRESULT* result = nullptr) {
    std::vector<ShellItemInfo> items;
    const HRESULT hr = ShellEnumFolderByName(W("list").c_str(), 1, what, SHELL_FILL_NAME, &items, filter);
    if (result) *result = hr;
    std::vector<std::string> names;
    for (const ShellItemInfo& item : items) names.push_back((item.IsFolder() ? "D " : "F ") + Utf16ToUtf8(item.displayName));
    return names;
  }
};

TEST_F(ShellListing, FiltersByTypeAndSortsFoldersFirstThenByType) {
  using V = std::vector<std::string>;
  // Starts as a failure so that the later S_OK must have come from the call.
  HRESULT hr = E_FAIL;
  // Folders come first, sorted without regard to case, and the extension filter does not apply to
  // them. Files are grouped by extension before name: b.jpg and c.JPG precede A.png, although A
  // sorts before b.
  EXPECT_EQ(List(u".jpg;.png;", SHELL_LIST_FOLDERS | SHELL_LIST_FILES, &hr),
            (V{"D Alpha", "D beta", "D link", "F b.jpg", "F c.JPG", "F A.png", "F z.png"}));
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(List(u"*.*"), (V{"D Alpha", "D beta", "D link", "F b.jpg", "F c.JPG", "F A.png", "F z.png",
                             "F notes.txt", "F pack.zip"}));
  EXPECT_EQ(List(nullptr, SHELL_LIST_FOLDERS), (V{"D Alpha", "D beta", "D link"}));
  EXPECT_EQ(List(u".zip;", SHELL_LIST_FILES), (V{"F pack.zip"}));
}

TEST_F(ShellListing, AVanishedFolderIsAnErrorAndNothingIsDeleted) {
  // remove_all deletes the symbolic link but does not follow it, so "target" must still be there
  // at the end.
  fs::remove_all(dir_ / "list");
  HRESULT hr = S_OK;
  EXPECT_TRUE(List(nullptr, SHELL_LIST_FOLDERS | SHELL_LIST_FILES, &hr).empty());
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(fs::exists(dir_ / "target"));
}

TEST_F(ShellListing, RootsAndItemsOfPaths) {
  std::vector<ShellItemInfo> roots;
  ASSERT_EQ(ShellAddStandardRoots(&roots, SHELL_FILL_NAME), S_OK);
  // Stops the test here if the list is too short, since the checks below index up to roots[4].
  ASSERT_GE(roots.size(), 5u);
  EXPECT_EQ(roots[0].displayName, u"Desktop");
  EXPECT_EQ(roots[0].level, 0);
  EXPECT_EQ(roots[2].displayName, u"Pictures");
  EXPECT_FALSE(roots[2].path.empty());
  EXPECT_EQ(roots[3].displayName, u"Computer");
  EXPECT_TRUE(roots[3].IsVirtual());
  EXPECT_EQ(roots[4].path, u"/");
  EXPECT_EQ(roots[4].level, 2);
  EXPECT_FALSE(roots[4].IsVirtual());
  EXPECT_EQ(roots.back().displayName, u"Network");
  EXPECT_EQ(roots.back().path, kShellNetworkName);
  EXPECT_EQ(roots.back().level, 1);
  EXPECT_TRUE(roots.back().IsVirtual());
  // Entries from "/" up to the one before Network sit at level 2, below Computer; the bound i + 1
  // leaves out the last entry, which has level 1.
  for (size_t i = 4; i + 1 < roots.size(); ++i) EXPECT_EQ(roots[i].level, 2);
  std::vector<ShellItemInfo> network;
  EXPECT_EQ(ShellEnumFolderByName(kShellNetworkName, 1, SHELL_LIST_FOLDERS, SHELL_FILL_NAME, &network, nullptr), S_OK);
  // Network was enumerated with level 1, so its children are one deeper. With no shares found the
  // loop has nothing to check.
  for (const ShellItemInfo& share : network) EXPECT_EQ(share.level, 2);

  ShellItemInfo item;
  ASSERT_EQ(ShellItemFromPath(W("list/b.jpg").c_str(), &item, SHELL_FILL_NAME | SHELL_FILL_INFO), S_OK);
  EXPECT_EQ(item.displayName, u"b.jpg");
  EXPECT_EQ(item.extensionFilter, u".jpg;");
  // SetUp wrote the single character "x" into the file.
  EXPECT_EQ(item.size, 1);
  EXPECT_EQ(item.GetDisplayPath(), W("list/b.jpg"));
  // A link to a folder counts as a folder and still carries the link attribute.
  ASSERT_EQ(ShellItemFromPath(W("list/link").c_str(), &item, SHELL_FILL_NAME), S_OK);
  EXPECT_TRUE(item.IsFolder());
  EXPECT_TRUE(item.attributes & SFGAO_LINK);
  // A missing item gives "file not found", while listing a missing folder gives "path not found";
  // callers can tell the two apart.
  EXPECT_EQ(ShellItemFromPath(W("gone").c_str(), &item, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(ShellListing, IconsComeFromTheProgramPack) {
  // Must be set before the listing below asks for icons, so that they are looked up in the built
  // pack.
  setenv("PLOVORA_PACK_PATH", (std::string(PLV_BINARY_DIR) + "/bin").c_str(), 1);
  std::vector<ShellItemInfo> items;
  ASSERT_EQ(ShellEnumFolderByName(W("list").c_str(), 1, SHELL_LIST_FOLDERS | SHELL_LIST_FILES,
                                  SHELL_FILL_NAME | SHELL_FILL_LARGE_ICON | SHELL_FILL_SMALL_ICON, &items, u".png;"),
            S_OK);
  ASSERT_EQ(items.size(), 5u);  // Alpha, beta, link, A.png, z.png
  const QImage folder = plvgdi::IconImage(items[0].largeIcon.get());
  const QImage file = plvgdi::IconImage(items[3].largeIcon.get());
  EXPECT_EQ(folder.size(), QSize(32, 32));
  EXPECT_EQ(plvgdi::IconImage(items[0].smallIcon.get()).size(), QSize(16, 16));
  EXPECT_EQ(file.size(), QSize(32, 32));
  EXPECT_NE(folder, file);
  EXPECT_EQ(plvgdi::IconImage(items[2].largeIcon.get()), folder);  // a link to a folder
  EXPECT_EQ(plvgdi::IconImage(items[4].largeIcon.get()), file);
  // Copies share their icons.
  const ShellItemInfo copy = items[0];
  EXPECT_EQ(copy.largeIcon.get(), items[0].largeIcon.get());

  std::vector<ShellItemInfo> roots;
  ASSERT_EQ(ShellAddStandardRoots(&roots, SHELL_FILL_NAME | SHELL_FILL_SMALL_ICON), S_OK);
  // Just the small icon was requested, so the large one has to stay empty.
  for (const ShellItemInfo& root : roots) {
    EXPECT_TRUE(root.smallIcon) << Utf16ToUtf8(root.displayName);
    EXPECT_FALSE(root.largeIcon);
  }
  EXPECT_EQ(std::u16string(roots[0].IconName()), u"SHELLDESKTOP");
  EXPECT_EQ(std::u16string(roots[3].IconName()), u"SHELLCOMPUTER");
  EXPECT_EQ(std::u16string(roots[4].IconName()), u"SHELLDRIVE");
  EXPECT_EQ(std::u16string(roots.back().IconName()), u"SHELLNETWORK");
}

TEST(ShellPathList, IsSizedFromThePaths) {
  // 401 units, longer than the 260 of the Win32 MAX_PATH, so a buffer of that fixed size could not
  // hold it.
  const std::u16string longPath = u"/" + std::u16string(400, u'a');
  const std::u16string list = BuildPathList({longPath, u"/b"});
  // Each path ends in a NUL and one more closes the list: 402 + 3 + 1 = 406 units. The NULs are
  // appended as single characters because a string literal would be read only up to its first NUL.
  EXPECT_EQ(list, longPath + u'\0' + u"/b" + u'\0' + u'\0');
  EXPECT_EQ(BuildPathList({}), std::u16string(1, u'\0'));
}

}  // namespace
