// The virtual-set page driven in the studio by plvtool ui drive with a
// simulated camera playing an ffmpeg-made green clip: the key controls, the
// settings they write, the background file (pictures, links, refusals) and
// the background's colour correction, read back with plvtool props dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/authoring/VirtualSetStudio.h"

namespace {

namespace fs = std::filesystem;

class VScreenPageDrive : public plvtest::VirtualSetStudio {
 protected:
  std::vector<std::string> Drive(const std::string& script, int* status) { return DriveScript(script, "1", status); }
  std::vector<std::string> Dumped(const std::string& name) {
    const std::string dump = Path("dump.txt");
    EXPECT_EQ(plvtest::RunProgram({tool, "props", "dump", show}, dump), 0);
    std::istringstream in(plvtest::ReadWholeFile(dump));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find_first_not_of(' ');
      if (at != std::string::npos && line.compare(at, name.size() + 1, name + "[") == 0) out.push_back(line.substr(at));
    }
    return out;
  }
};

TEST_F(VScreenPageDrive, MasterKeyShowsTheKeyingControlsAndTheyWriteTheirSettings) {
  int status = 0;
  const std::vector<std::string> lines = Drive(
      "tab:3\npage\ncontrol:12432\ncontrol:12434\n"
      "click:12432\ncontrol:12432\ncontrol:12434\ncontrol:12457\ncontrol:13919\n"
      "click:12457\nsetting:Performance.EnableKeyingAlways\n"
      "click:12236\nsetting:Controller.FreezeVScreen\n"
      "click:12236\nsetting:Controller.FreezeVScreen\n"
      "click:12433\nundo\n"
      "click:12432\ncontrol:12434\n",
      &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "page"), std::vector<std::string>{"page 8 dialog 12070"});
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 7u) << ::testing::PrintToString(lines);
  // A camera is there: the master key may be ticked; the keying controls wait for it.
  EXPECT_TRUE(Has(controls[0], "visible 1 enabled 1 checked 0")) << controls[0];
  EXPECT_TRUE(Has(controls[1], "visible 0 enabled 0")) << controls[1];
  EXPECT_TRUE(Has(controls[2], "visible 1 enabled 1 checked 1")) << controls[2];
  EXPECT_TRUE(Has(controls[3], "visible 1 enabled 1")) << controls[3];
  // "EnableKeyingAlways" absent counts as 1: the box shows its negation.
  EXPECT_TRUE(Has(controls[4], "visible 1 enabled 1 checked 0")) << controls[4];
  // The setup wizard is one of the keying controls.
  EXPECT_TRUE(Has(controls[5], "visible 1 enabled 1")) << controls[5];
  EXPECT_TRUE(Has(controls[6], "visible 0 enabled 0")) << controls[6];
  EXPECT_EQ(Starting(lines, "setting"),
            (std::vector<std::string>{"setting Performance.EnableKeyingAlways 0", "setting Controller.FreezeVScreen 1",
                                      "setting Controller.FreezeVScreen 0"}));
  EXPECT_EQ(Starting(lines, "undo"), std::vector<std::string>{"undo 1 15025 redo 0 -"});
}

TEST_F(VScreenPageDrive, BackgroundFilesAreTakenFollowedOrRefused) {
  std::ofstream(Path("notes.txt")) << "not a picture\n";
  fs::create_symlink(Path("blue.png"), Path("shortcut.lnk"));
  fs::create_symlink(Path("gone.png"), Path("dangling.lnk"));
  fs::create_directory(Path("folder.png"));
  int status = 0;
  const std::vector<std::string> lines = Drive(
      "tab:3\nclick:12432\n"
      "type:12301=" + Path("notes.txt") + "\nfocus:12167\ncontrol:12301\n"
      "type:12301=" + Path("dangling.lnk") + "\nfocus:12167\n"
      "type:12301=" + Path("folder.png") + "\nfocus:12167\n"
      "type:12301=" + Path("shortcut.lnk") + "\nfocus:12167\ncontrol:12301\n"
      "drop:12333=" + Path("notes.txt") + "\n"
      "drop:12333=" + Path("first.png") + "\ncontrol:12301\n"
      "tab:0\nclick:12184\n",
      &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  // The text file, the dangling link, the folder and the dropped text file are refused.
  const std::vector<std::string> messages = Starting(lines, "message caption=12793");
  EXPECT_EQ(messages.size(), 4u) << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(controls[0], "text \"\"")) << controls[0];
  // The link is followed once: its target is the background.
  EXPECT_TRUE(Has(controls[1], "text \"" + Path("blue.png") + "\"")) << controls[1];
  EXPECT_TRUE(Has(controls[2], "text \"" + Path("first.png") + "\"")) << controls[2];
  EXPECT_EQ(Dumped("BKGDVIDEO"), std::vector<std::string>{"BKGDVIDEO[0] WCSTRING \"" + Path("first.png") + "\""});
}

TEST_F(VScreenPageDrive, BackgroundColourCorrectionEditsTheBackgroundsBlock) {
  int status = 0;
  const std::vector<std::string> lines = Drive(
      "tab:3\nclick:12432\n"
      "type:12301=" + Path("blue.png") + "\nfocus:12167\n"
      "click:12149\ntype:12196=2.5\nfocus:12197\nclick:12149\nclick:1\nwait:50\n"
      "click:12149\ncontrol:12196\nclick:2\nwait:50\n"
      "undo\ntab:0\nclick:12184\n",
      &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(controls[0], "text \"2.50\"")) << controls[0];
  EXPECT_EQ(Starting(lines, "undo"), std::vector<std::string>{"undo 1 15000 redo 0 -"});
  // The background's block: luma 2.5 (0x40200000) first, the rest the defaults.
  const std::vector<std::string> blocks = Dumped("BCCS");
  bool found = false;
  for (const std::string& b : blocks)
    found = found || b == "BCCS[0] DATA 00 00 20 40 00 00 00 00 00 00 80 3F 00 00 00 00 00 00 80 3F 00 00 80 3F 00 00 80 "
                          "3F 00 00 00 00 00 00 00 00 00 00 00 00 ";
  EXPECT_TRUE(found) << ::testing::PrintToString(blocks);
}

TEST_F(VScreenPageDrive, BackgroundPictureShowsTheTakenBackgroundsThumbnail) {
  // The picture's middle in the page's shot, read by ImageMagick: the typed, the dropped and the linked file's colour.
  fs::create_symlink(Path("blue.png"), Path("shortcut.lnk"));
  struct Case {
    std::string steps;
    int red, green, blue;
  };
  const std::vector<Case> cases = {
      {"type:12301=" + Path("blue.png") + "|focus:12167", 0, 0, 255},
      {"drop:12333=" + Path("first.png"), 255, 0, 0},
      {"drop:12333=" + Path("shortcut.lnk"), 0, 0, 255},
  };
  for (const Case& c : cases) {
    // Each run from fresh settings (the camera's key is kept in them).
    std::error_code ec;
    fs::remove_all(Path("data"), ec);
    fs::remove_all(Path("config"), ec);
    std::vector<std::string> args = {tool, "ui", "shot", "vscreen-page", Path("page.png"), "--show", show, "tab:3",
                                     "wait:500", "click:12432"};
    for (size_t start = 0; start <= c.steps.size();) {
      const size_t bar = std::min(c.steps.find('|', start), c.steps.size());
      args.push_back(c.steps.substr(start, bar - start));
      start = bar + 1;
    }
    args.push_back("wait:300");
    ASSERT_EQ(plvtest::RunProgram(args, Path("shot.txt")), 0) << c.steps << plvtest::ReadWholeFile(Path("shot.txt"));
    ASSERT_EQ(plvtest::RunProgram({"convert", Path("page.png"), "-crop", "1x1+43+35", "-depth", "8", "txt:"},
                                  Path("pixel.txt")),
              0);
    // "0,0: (R,G,B)  ..." on the second line; the thumbnail's coding may move a channel by a step or two.
    const std::string pixel = plvtest::ReadWholeFile(Path("pixel.txt"));
    int r = -100, g = -100, b = -100;
    const size_t open = pixel.find('(', pixel.find('\n'));
    ASSERT_NE(open, std::string::npos) << pixel;
    ASSERT_EQ(std::sscanf(pixel.c_str() + open, "(%d,%d,%d)", &r, &g, &b), 3) << pixel;
    EXPECT_LE(std::abs(r - c.red) + std::abs(g - c.green) + std::abs(b - c.blue), 12) << c.steps << ": " << pixel;
  }
}

TEST_F(VScreenPageDrive, AKeyerLevelChangeShowsKeyedInThePreview) {
  // The green camera keyed over the blue background after calibration; the editor's four levels at 0 leave the
  // camera's picture whole, back at 1 the backdrop is keyed away again. Pictures of the main window (shot:),
  // compared by ImageMagick.
  const std::string keyed = Path("keyed.png"), opaque = Path("opaque.png"), again = Path("again.png");
  auto levels = [](const char* v) {
    std::string steps = "click:12422\n";
    for (const char* box : {"13928", "13935", "13929", "13930"})
      steps += std::string("type:") + box + "=" + v + "\nfocus:13931\n";
    return steps + "ok\nwait:800\n";
  };
  int status = 0;
  const std::vector<std::string> lines =
      Drive("tab:3\nwait:500\nclick:12432\ntype:12301=" + Path("blue.png") + "\nfocus:12167\nwait:300\nclick:12434\n"
            "wait:800\nshot:" + keyed + "\n" + levels("0") + "shot:" + opaque + "\n" + levels("1") + "shot:" + again + "\n",
            &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  // The preview's middle (the monitor frame's picture of 320 x 240 at the view's top left).
  auto middle = [this](const std::string& png) {
    EXPECT_EQ(plvtest::RunProgram({"convert", png, "-crop", "1x1+175+150", "-depth", "8", "txt:"}, Path("pixel.txt")), 0);
    const std::string text = plvtest::ReadWholeFile(Path("pixel.txt"));
    int r = -1, g = -1, b = -1;
    const size_t open = text.find('(', text.find('\n'));
    if (open != std::string::npos) std::sscanf(text.c_str() + open, "(%d,%d,%d)", &r, &g, &b);
    return std::vector<int>{r, g, b};
  };
  const std::vector<int> k = middle(keyed), o = middle(opaque), a = middle(again);
  EXPECT_TRUE(k[2] > 200 && k[1] < 60) << k[0] << "," << k[1] << "," << k[2];
  EXPECT_TRUE(o[1] > 100 && o[2] < 60) << o[0] << "," << o[1] << "," << o[2];
  EXPECT_EQ(a, k);
  // Most of the preview's 76,800 pixels change with the levels.
  plvtest::RunProgram({"compare", "-metric", "AE", keyed, opaque, Path("diff.png")}, Path("ae.txt"), Path("ae-err.txt"));
  EXPECT_GT(std::stod("0" + plvtest::ReadWholeFile(Path("ae-err.txt"))), 60000.0);
}

}  // namespace
