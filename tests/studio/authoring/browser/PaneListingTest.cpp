// A pane's listing against Python's os.scandir with the same rules: items,
// order, variant merging, name stripping and names that are not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../common/RunProgram.h"
#include "../../../common/TempFolder.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/browser/PaneListing.h"

namespace {

namespace fs = std::filesystem;

// Flattens each item to "folder " or "file " plus its label in UTF-8. This is the shape the oracle
// script's output lines are compared with, so changing the prefix or spacing here means changing
// the script too.
std::vector<std::string> Lines(const std::vector<PaneItem>& items) {
  std::vector<std::string> out;
  for (const PaneItem& item : items)
    out.push_back((item.info.IsFolder() ? "folder " : "file ") + Utf16ToUtf8(item.text));
  return out;
}

class PaneListing : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Made by Python, a name that is not UTF-8 among them.
    const std::string script =
        "import os,sys\n"
        "d=os.fsencode(sys.argv[1])\n"
        "for n in [b'Alpha', b'beta', b'Docs']: os.mkdir(os.path.join(d, n))\n"
        "for n in [b'Intro.avi', b'Intro_NTSC.avi', b'Solo_PAL.avi', b'Kite_TV.avi', b'Kite.avi',"
        " b'Show.tsh', b'Glow.tfx', b'Camera1.bmp', b'Photo.bmp', b'Zeta.lnk', b'notes', b'Mix.mp3',"
        " b'bad\\xff.avi', b'Rock.mp3']:\n"
        "    open(os.path.join(d, n), 'wb').write(b'x')\n";
    // The listed folder sits one level below the temporary folder because Oracle writes oracle.txt
    // into dir_. In the same folder, that file would turn up in the listings being compared.
    tree_ = dir_ / "tree";
    fs::create_directory(tree_);
    ASSERT_EQ(plvtest::RunProgram({"python3", "-c", script, tree_.string()}), 0);
  }

  // Runs the Python script over the same tree, with the content type as decimal text and the
  // filter as the last argument, and returns the lines it printed. The exit code is checked with
  // EXPECT_EQ because the fatal ASSERT form cannot be used in a function that returns a value.
  std::vector<std::string> Oracle(int contentType, const std::string& filter) {
    std::vector<std::string> lines;
    const std::string out = (dir_ / "oracle.txt").string();
    EXPECT_EQ(plvtest::RunProgramLines({"python3", PLV_SOURCE_DIR "/tests/studio/authoring/browser/pane_listing_oracle.py",
                                        tree_.string(), std::to_string(contentType), filter},
                                       out, &lines),
              0);
    return lines;
  }

  fs::path tree_;
};

TEST_F(PaneListing, ItemsAndOrderFollowTheRulesOverScandir) {
  struct Case {
    int contentType;
    const char* filter;
    int viewType;
  } cases[] = {
      {1, "", kPaneViewThumbnails}, {0, "", kPaneViewList}, {2, "", kPaneViewDetails},
      {1, ".avi;", kPaneViewList},  {0, ".avi;.tsh;", kPaneViewThumbnails}, {1, "*.*", kPaneViewList},
  };
  for (const Case& c : cases) {
    std::vector<PaneItem> items;
    ASSERT_EQ(ListPaneFolder(Utf8ToUtf16(tree_.string()), Utf8ToUtf16(c.filter), c.viewType, c.contentType, &items),
              S_OK);
    // "*.*" goes to ListPaneFolder as it is, but the oracle gets an empty filter. That case
    // therefore also proves that the wildcard lists exactly what no filter lists.
    const std::string filter = std::string(c.filter) == "*.*" ? "" : c.filter;
    EXPECT_EQ(Lines(items), Oracle(c.contentType, filter)) << "content type " << c.contentType << " filter " << c.filter;
    // The label may have lost a suffix or an ending, so only info.path leads back to the file. A
    // listed name that is not UTF-8 passes only if its path converts back to the same bytes as on
    // disk.
    for (const PaneItem& item : items) EXPECT_TRUE(fs::exists(Utf16ToUtf8(item.info.path))) << Utf16ToUtf8(item.text);
  }
}

TEST_F(PaneListing, AVariantStandsForThePlainFileByContentType) {
  std::vector<PaneItem> items;
  ASSERT_EQ(ListPaneFolder(Utf8ToUtf16(tree_.string()), u".avi;", kPaneViewList, 1, &items), S_OK);
  auto find = [&](const std::u16string& label) -> const PaneItem* {
    for (const PaneItem& item : items)
      if (item.text == label) return &item;
    return nullptr;
  };
  const PaneItem* intro = find(u"Intro.avi");
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(Utf16ToUtf8(intro->info.path), (tree_ / "Intro_NTSC.avi").string());
  // The same vector is listed into again. The find lambda holds it by reference and so searches
  // the new items, but the earlier intro pointer belongs to the old listing and must be looked up
  // afresh before use.
  ASSERT_EQ(ListPaneFolder(Utf8ToUtf16(tree_.string()), u".avi;", kPaneViewList, 0, &items), S_OK);
  intro = find(u"Intro.avi");
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(Utf16ToUtf8(intro->info.path), (tree_ / "Intro.avi").string());
  EXPECT_EQ(find(u"Solo.avi"), nullptr);  // a variant alone is not listed with content type 0
}

// The table fixes the label rules. One suffix comes off wherever it stands, even inside a word
// (My_PALace gives Myace), and with two present _TV goes and _PAL stays. Suffixes match by exact
// case, while endings such as .TSH match in either case. A .bmp ending is dropped for names that
// begin with "camera" in either case but kept for Photo.bmp. A name that is only an ending leaves
// an empty label.
TEST(PaneFileLabel, SuffixesAndEndingsComeOff) {
  struct Case {
    const char16_t* name;
    const char16_t* label;
    bool suffixed;
  } cases[] = {
      {u"Intro_NTSC.avi", u"Intro.avi", true}, {u"A_TV_PAL.avi", u"A_PAL.avi", true},
      {u"My_PALace.avi", u"Myace.avi", true},  {u"intro_ntsc.avi", u"intro_ntsc.avi", false},
      {u"Show.tsh", u"Show", false},            {u"Show.TSH", u"Show", false},
      {u"Glow.tfx", u"Glow", false},            {u"Clip.avi.lnk", u"Clip.avi", false},
      {u"Camera 2.bmp", u"Camera 2", false},    {u"camera.BMP", u"camera", false},
      {u"Photo.bmp", u"Photo.bmp", false},      {u"Camera.png", u"Camera.png", false},
      {u"Show_PAL.tsh", u"Show", true},         {u".tsh", u"", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that left the flag unwritten would
    // fail.
    bool suffixed = !c.suffixed;
    EXPECT_EQ(PaneFileLabel(c.name, &suffixed), c.label) << Utf16ToUtf8(c.name);
    EXPECT_EQ(suffixed, c.suffixed) << Utf16ToUtf8(c.name);
  }
}

TEST(PaneListingErrors, AFolderThatIsNotThereGivesNoItems) {
  // Starts with two items so that the emptiness check below proves the failed call cleared the
  // list.
  std::vector<PaneItem> items(2);
  EXPECT_TRUE(FAILED(ListPaneFolder(u"/nonexistent/plv-pane", u"", kPaneViewList, 1, &items)));
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(PaneFillFlags(kPaneViewThumbnails, false), 3u);
  // With the second argument true, the details value differs from the list value only by bit 0x80
  // (0xE7 against 0x67).
  EXPECT_EQ(PaneFillFlags(kPaneViewList, true), 0x67u);
  EXPECT_EQ(PaneFillFlags(kPaneViewDetails, true), 0xE7u);
}

}  // namespace
