/*
 * Checks the map between folder and file names on disk and their localised names, loaded from an
 * XML manifest. SetUp writes the manifest and loads it for a root path, the tests look names up in
 * both directions, and TearDown clears the map. The map is static state of ContentFolderMap, so a
 * test that left it loaded would affect the next one. Failed loads and shortcut links inside the
 * content folder are covered as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/WideChar.h"
#include "studio/app/ContentFolderMap.h"

#include "tests/common/TempFolder.h"

namespace {

// NAME is the name on disk and LOCALE the name shown. Effects has a DEMO attribute and must report
// 1, while Wipes has none and must report 0. The character reference in Backgrounds must arrive as
// the single letter U+00FC.
const char kManifest[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<CONTENT NAME="Content" LOCALE="Inhalt">
  <DIRECTORY NAME="Effects" LOCALE="Effekte" DEMO="">
    <FILE NAME="Fade.TFX" LOCALE="Blende.tfx"/>
    <FILE NAME="demo_wipe.tfx" LOCALE="Wischen (Demo).tfx"/>
    <DIRECTORY NAME="Wipes" LOCALE="Wischer"/>
  </DIRECTORY>
  <DIRECTORY NAME="Backgrounds" LOCALE="Hintergr&#xFC;nde"/>
  <OTHER NAME="x" LOCALE="y"/>
</CONTENT>
)";

class ContentMap : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    plvtest::TempFolderTest::SetUp();
    root_ = W("Program");
    Put("manifest.xml", kManifest);
    ASSERT_EQ(ContentFolderMap::Load(W("manifest.xml").c_str(), root_.c_str()), S_OK);
  }
  void TearDown() override {
    ContentFolderMap::Clear();
    plvtest::TempFolderTest::TearDown();
  }
  std::u16string In(const char16_t* rest) const { return root_ + rest; }
  std::u16string root_;
};

TEST_F(ContentMap, LocalisesFoldersAndFilesWithoutRegardToCase) {
  struct Case {
    std::u16string path;
    bool folder;
    const char16_t* name;
    int32_t demo;
    HRESULT result;
  };
  // Misses differ by kind. An unknown folder returns S_OK and leaves both outputs as they were,
  // while an unknown file returns E_FAIL but still hands back the last part of its path. File
  // lookups leave demo at -1 whether they hit or miss.
  const Case cases[] = {
      {In(u"/Effects"), true, u"Effekte", 1, S_OK},
      {In(u"/effects/"), true, u"Effekte", 1, S_OK},
      {In(u"\\Effects\\Wipes"), true, u"Wischer", 0, S_OK},
      {In(u"/Backgrounds"), true, u"Hintergr\u00FCnde", 0, S_OK},
      {In(u"/Nowhere"), true, u"(untouched)", -1, S_OK},
      {In(u"/Effects/fade.tfx"), false, u"Blende.tfx", -1, S_OK},
      {In(u"/Effects/other.tfx"), false, u"other.tfx", -1, E_FAIL},
      // The content root counts only at the start of a path.
      {u"/elsewhere" + In(u"/Effects"), true, u"(untouched)", -1, S_OK},
  };
  for (const Case& c : cases) {
    std::u16string name = u"(untouched)";
    int32_t demo = -1;
    EXPECT_EQ(ContentFolderMap::Localize(c.path.c_str(), &name, &demo, c.folder), c.result) << Utf16ToUtf8(c.path);
    EXPECT_EQ(name, c.name) << Utf16ToUtf8(c.path);
    EXPECT_EQ(demo, c.demo) << Utf16ToUtf8(c.path);
  }
  // Node addresses are compared, so a trailing slash must lead to the very same node, not to an
  // equal copy.
  EXPECT_EQ(ContentFolderMap::FindNode(In(u"/Effects/").c_str(), true),
            ContentFolderMap::FindNode(In(u"/Effects").c_str(), true));
  EXPECT_EQ(ContentFolderMap::FindNode(root_.c_str(), true), ContentFolderMap::Root());
}

TEST_F(ContentMap, ReverseMapKeepsTheDiskCase) {
  std::u16string disk;
  // A localised path includes the root's own name, unlike the paths given to FindNode: Inhalt
  // becomes Content, Effekte becomes Effects and Wischer becomes Wipes.
  EXPECT_EQ(ContentFolderMap::GetRealPath(In(u"/Inhalt/Effekte/Wischer").c_str(), &disk), S_OK);
  EXPECT_EQ(disk, In(u"/Content/Effects/Wipes"));
  // Backslashes are accepted and come back as forward slashes.
  ContentFolderMap::GetRealPath(In(u"\\Inhalt\\Effekte").c_str(), &disk);
  EXPECT_EQ(disk, In(u"/Content/Effects"));
  // A path outside the map is handed back unchanged.
  ContentFolderMap::GetRealPath(u"/never/entered", &disk);
  EXPECT_EQ(disk, u"/never/entered");

  EXPECT_EQ(ContentFolderMap::Delocalize(In(u"/Effects").c_str(), u"Blende.tfx", &disk), S_OK);
  EXPECT_EQ(disk, u"Fade.TFX");
  // Delocalize does regard case, unlike Localize. On a miss it fails and returns the name it was
  // given.
  EXPECT_EQ(ContentFolderMap::Delocalize(In(u"/Effects").c_str(), u"blende.tfx", &disk), E_FAIL);
  EXPECT_EQ(disk, u"blende.tfx");
}

TEST_F(ContentMap, CountsEntriesBySubstring) {
  // Passing false asks for the folder's file list rather than its subfolders.
  const ContentFolderMap::Node* files = ContentFolderMap::FindNode(In(u"/Effects").c_str(), false);
  ASSERT_NE(files, nullptr);
  int32_t n = 0;
  ContentFolderMap::CountEntries(files, &n, true, nullptr);
  EXPECT_EQ(n, 2);
  // The count replaces the old value of n; adding to it would give 3 here. Both flag values find
  // the same single entry, because its disk name demo_wipe.tfx and its localised name Wischen
  // (Demo).tfx both contain the word, whatever its case.
  ContentFolderMap::CountEntries(files, &n, true, u"DEMO");
  EXPECT_EQ(n, 1);
  ContentFolderMap::CountEntries(files, &n, false, u"demo");
  EXPECT_EQ(n, 1);
  std::u16string name;
  EXPECT_EQ(ContentFolderMap::GetLocalizedName(files, u"DEMO_WIPE.TFX", &name), S_OK);
  EXPECT_EQ(name, u"Wischen (Demo).tfx");
}

TEST_F(ContentMap, BadManifestsLeaveTheMapEmpty) {
  Put("broken.xml", "<CONTENT NAME=\"a\"><DIRECTORY NAME=\"b\"></CONTENT>");
  Put("entity.xml",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE CONTENT [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>\n"
      "<CONTENT NAME=\"c\"><DIRECTORY NAME=\"Effects\" LOCALE=\"&secret;\"/></CONTENT>");
  // SetUp has already loaded a good manifest, so a failing Load must also drop the old map and not
  // just decline the new one.
  for (const char* file : {"broken.xml", "missing.xml", "entity.xml"}) {
    const HRESULT hr = ContentFolderMap::Load(W(file).c_str(), root_.c_str());
    std::u16string name = u"(untouched)";
    int32_t demo = -1;
    EXPECT_EQ(ContentFolderMap::Localize(In(u"/Effects").c_str(), &name, &demo, true), S_OK) << file;
    // Load may accept or refuse the manifest with the external entity. In both cases the text of
    // the file that the entity names must not turn up in a localised name.
    EXPECT_EQ(name.find(u"root:"), std::u16string::npos) << file;
    if (FAILED(hr)) {
      EXPECT_EQ(ContentFolderMap::Root(), nullptr) << file;
      EXPECT_EQ(name, u"(untouched)") << file;
    }
    std::u16string disk;
    ContentFolderMap::GetRealPath(In(u"/Inhalt").c_str(), &disk);
    EXPECT_EQ(disk, In(u"/Inhalt")) << file;
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "broken.xml"));
}

}  // namespace

namespace {

TEST_F(ContentMap, AShortcutStandsForTheFolderItPointsAt) {
  std::filesystem::create_directories(dir_ / "Program" / "Effects" / "Wipes");
  // Shortcuts are symbolic links whose name ends in .lnk. This one has an absolute target, and the
  // next has a relative one that is resolved from the folder holding the link.
  std::filesystem::create_directory_symlink(dir_ / "Program" / "Effects" / "Wipes", dir_ / "Program" / "Wipes.lnk");
  std::filesystem::create_directory_symlink("Effects", dir_ / "Program" / "Relative.lnk");
  std::filesystem::create_directory_symlink(dir_ / "Program" / "Effects", dir_ / "Program" / "NotAShortcut");
  for (const char16_t* link : {u"/Wipes.lnk", u"/Wipes.lnk/"}) {
    std::u16string name;
    EXPECT_EQ(ContentFolderMap::Localize(In(link).c_str(), &name, nullptr, true), S_OK);
    EXPECT_EQ(name, u"Wischer");
  }
  EXPECT_EQ(ContentFolderMap::FindNode(In(u"/Relative.lnk").c_str(), true),
            ContentFolderMap::FindNode(In(u"/Effects").c_str(), true));
  std::u16string name;
  // A shortcut in the middle of a path is followed too, and the file is then looked up in Effects
  // without regard to case.
  EXPECT_EQ(ContentFolderMap::Localize(In(u"/Relative.lnk/fade.tfx").c_str(), &name, nullptr, false), S_OK);
  EXPECT_EQ(name, u"Blende.tfx");
  // Only ".lnk" names are shortcuts.
  EXPECT_EQ(ContentFolderMap::FindNode(In(u"/NotAShortcut").c_str(), true), nullptr);
}

}  // namespace
