// The pane's context menu by selection and folder, writable folders, media
// files (content files by their type) and what open and import act on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../common/TempFolder.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/browser/PaneCommands.h"
#include "studio/authoring/browser/PaneHistory.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/authoring/thumbnails/IconContentFile.h"

namespace {

namespace fs = std::filesystem;

// Checks the rules of a browser pane: which menu entries appear and are enabled, which folders
// take changes, which file a command acts on, and how back and forward move. The menu, folder and
// history tests work on invented paths and need no files. The command target test builds a real
// tree in a temporary folder, with property-set files that point at media. In the history test the
// test plays the pane, reporting listed folders to the history through Listed.
ShellItemInfo File(const std::u16string& path) {
  ShellItemInfo item;
  item.path = path;
  return item;
}

// The attribute bit alone marks the item as a folder; nothing on disk is consulted here.
ShellItemInfo Folder(const std::u16string& path) {
  ShellItemInfo item = File(path);
  item.attributes = SFGAO_FOLDER;
  return item;
}

// Flattens a menu into one string, so a single comparison covers ids, order, separators and
// greying. An entry with id 0 becomes "|", and a disabled 1024 becomes "1024-".
std::string Menu(const std::vector<PaneMenuEntry>& entries) {
  std::string out;
  for (const PaneMenuEntry& e : entries) {
    if (!out.empty()) out += " ";
    out += e.command == 0 ? std::string("|") : std::to_string(e.command) + (e.enabled ? "" : "-");
  }
  return out;
}

// A single clip or song enables 1024 and adds 2048, while a title page gets 8192 instead. Entries
// 4 and 8 appear only in a writable folder, and 8 is greyed for more than one item. My Computer
// greys 1024 and 1, and the favourites grey 128. With nothing selected a different menu appears,
// where 16 depends on files in the clipboard.
TEST(PaneMenu, EntriesFollowTheSelectionAndTheFolder) {
  const ShellItemInfo clip = File(u"/m/clip.avi"), song = File(u"/m/song.mp3"), page = File(u"/m/page.cgp");
  const ShellItemInfo note = File(u"/m/note.txt"), sub = Folder(u"/m/sub");
  PaneMenuState writable;
  writable.writable = true;
  PaneMenuState computer;
  computer.myComputer = true;
  // Copied from the writable state, so that only one flag differs between the cases.
  PaneMenuState favourites = writable;
  favourites.inFavorites = true;
  PaneMenuState withFiles = writable;
  withFiles.clipboardHasFiles = true;
  struct Case {
    const char* what;
    // These point at the local items above, which outlive the loop.
    std::vector<const ShellItemInfo*> selection;
    PaneMenuState state;
    const char* expected;  // command ids, "-" greyed, "|" separators
  } cases[] = {
      {"one clip", {&clip}, writable, "1024 2048 | 1 4 8 | 128"},
      {"one title page", {&page}, writable, "1024- 8192 | 1 4 8 | 128"},
      {"two media files", {&clip, &song}, writable, "1024- | 1 4 8- | 128"},
      {"a folder", {&sub}, writable, "1024- | 1 4 8 | 128"},
      {"a text", {&note}, PaneMenuState{}, "1024- | 1 | 128"},
      {"clip in My Computer", {&clip}, computer, "1024- 2048 | 1- | 128"},
      {"in the favourites", {&song}, favourites, "1024 2048 | 1 4 8 | 128-"},
      {"nothing, no files to paste", {}, writable, "16- | 256 512"},
      {"nothing, files to paste", {}, withFiles, "16 | 256 512"},
      {"nothing in My Computer", {}, computer, "16- | 256 512"},
  };
  for (const Case& c : cases) EXPECT_EQ(Menu(BuildPaneMenu(c.selection, c.state, u"/prog/Content")), c.expected) << c.what;
  const std::vector<PaneMenuEntry> home = BuildPaneMenu({}, writable, u"");
  // The empty-selection menu is "16- | 256 512" and the separator counts as an entry, so index 2
  // is 256 and index 3 is 512.
  EXPECT_TRUE(home[2].withPaneLabel);
  EXPECT_EQ(home[2].textId, 12847u);
  EXPECT_EQ(home[3].textId, 12848u);
}

// A folder at or below the content folder is read-only unless its path carries one of the two
// markers. The prefix must end at a separator, so /prog/Contents lies outside, and backslashes
// count as separators too. My Computer is not writable.
TEST(PaneMenu, WritableFoldersLieOutsideContentOrCarryAMarker) {
  struct Case {
    const char16_t* folder;
    bool myComputer, writable;
  } cases[] = {
      {u"/home/u/Documents", false, true},       {u"/prog/Content", false, false},
      {u"/prog/Content/Videos", false, false},   {u"/prog/Content/My Videos", false, true},
      {u"/prog/Content/User/x", false, true},    {u"/prog/Contents", false, true},
      {u"/prog\\Content\\Audio", false, false},  {u"My Computer", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsWritablePaneFolder(c.folder, c.myComputer, u"/prog/Content", u"My ", u"User"), c.writable)
        << Utf16ToUtf8(c.folder);
}

class PaneTargets : public plvtest::TempFolderTest {
 protected:
  // Writes a content file: a property set with a type and the path of the media it stands for.
  void Content(const std::string& name, const GUID& type, const std::u16string& path) {
    IQBPropertySet* set = nullptr;
    ASSERT_EQ(CreatePropertySet(&set), S_OK);
    set->SetProp(QBATOM_GUID, 0, AtomFromName("FILE_TYPE"), &type, sizeof type);
    // The size is in bytes, two for each UTF-16 unit, and the terminator is not counted.
    set->SetProp(QBATOM_WCSTRING, 0, AtomFromName("PATH"), path.data(), static_cast<uint32_t>(path.size() * 2));
    ASSERT_EQ(SavePropertySetFile(W(name).c_str(), set), S_OK);
    set->Release();
  }
};

TEST_F(PaneTargets, OpenAndImportActOnlyOnExistingMediaFiles) {
  Put("Content/Videos/clip.avi", "avi");
  Put("Content/Titles/page.cgp", "page");
  Put("outside/run.sh", "#!/bin/sh\n");
  Put("outside/app.desktop", "[Desktop Entry]\n");
  // A folder with a clip's name, to show that the extension alone is not enough.
  fs::create_directories(dir_ / "Content/Videos/folder.avi");
  Content("Content/clip.qbp", kContentVideoType, u"Videos/clip.avi");
  Content("Content/song.qbp", kContentAudioType, u"Music/missing.mp3");
  Content("Content/script.qbp", kContentVideoType, u"../outside/run.sh");
  Content("Content/desktop.qbp", kContentVideoType, u"../outside/app.desktop");
  Content("Content/dir.qbp", kContentVideoType, u"Videos/folder.avi");
  // The target is a real clip, so only the declared image type can make this one fail.
  Content("Content/picture.qbp", kContentImageType, u"Videos/clip.avi");
  const std::u16string content = W("Content");
  struct Case {
    const char* path;
    // Chooses the kind that is accepted: title pages when true, clips and sounds when false. The
    // same page.cgp therefore passes once and is refused once.
    bool titlePage;
    std::string expected;  // relative to the folder, "" for refused
  } cases[] = {
      {"Content/Videos/clip.avi", false, "Content/Videos/clip.avi"},
      {"Content/clip.qbp", false, "Content/Videos/clip.avi"},
      {"Content/song.qbp", false, ""},
      {"Content/script.qbp", false, ""},
      {"Content/desktop.qbp", false, ""},
      {"Content/dir.qbp", false, ""},
      {"Content/Videos/folder.avi", false, ""},
      {"outside/run.sh", false, ""},
      {"Content/Titles/page.cgp", true, "Content/Titles/page.cgp"},
      {"Content/Titles/page.cgp", false, ""},
      {"Content/clip.qbp", true, ""},
  };
  for (const Case& c : cases) {
    // W of an empty name would give a path instead of the empty string that stands for a refusal.
    const std::u16string expected = c.expected.empty() ? u"" : W(c.expected);
    EXPECT_EQ(PaneCommandTarget(W(c.path), content, c.titlePage), expected) << c.path;
  }
  EXPECT_TRUE(IsPaneMediaFile(W("Content/clip.qbp")));
  EXPECT_TRUE(IsPaneMediaFile(W("Content/song.qbp")));  // shown by type; the open checks the file
  EXPECT_FALSE(IsPaneMediaFile(W("Content/picture.qbp")));
  EXPECT_FALSE(IsPaneMediaFile(W("outside/run.sh")));
  EXPECT_TRUE(IsPaneTitleFile(W("Content/Titles/page.cgp")));
}

TEST(PaneHistory, BackNeedsTwoEntriesAndANewFolderEmptiesForward) {
  PaneHistory history;
  ShellItemInfo got;
  // The flags are noHistory and keepForward. A plain visit sets neither.
  history.Listed(Folder(u"/a"), false, false);
  EXPECT_FALSE(history.Back(&got));  // one entry: nothing
  EXPECT_FALSE(history.CanGoBack());
  history.Listed(Folder(u"/b"), false, false);
  history.Listed(Folder(u"/c"), false, false);
  ASSERT_TRUE(history.Back(&got));
  EXPECT_EQ(got.path, u"/b");
  // noHistory keeps /b from being entered twice and leaves the forward list alone, which is why
  // the next Back brings its count to 2, /c and /b.
  history.Listed(got, true, false);  // listed with noHistory
  ASSERT_TRUE(history.Back(&got));
  EXPECT_EQ(got.path, u"/a");
  EXPECT_EQ(history.ForwardCount(), 2u);
  ASSERT_TRUE(history.Forward(&got));
  EXPECT_EQ(got.path, u"/b");
  history.Listed(got, false, true);  // keepForward: /c stays ahead
  EXPECT_TRUE(history.CanGoForward());
  ASSERT_TRUE(history.Forward(&got));
  EXPECT_EQ(got.path, u"/c");
  history.Listed(got, false, true);
  // Going forward and listing with keepForward has restored /a, /b and /c.
  EXPECT_EQ(history.BackCount(), 3u);
  ASSERT_TRUE(history.Back(&got));
  history.Listed(got, true, false);
  // /c is ahead again after the last Back, so there is something for this visit to clear.
  history.Listed(Folder(u"/new"), false, false);  // a new folder
  EXPECT_FALSE(history.CanGoForward());
}

}  // namespace
