// The teleprompter window driven by Qt input through plvtool prompter input,
// its tiles and skin in rendered frames read by ImageMagick, and the
// crossings of the scroll log against arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/RunProgram.h"
#include "../../common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string Tool() { return (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string(); }

std::vector<std::string> RunPrompter(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {Tool(), "prompter"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path out = folder / "out.txt";
  EXPECT_EQ(plvtest::RunProgram(argv, out.string()), 0);
  std::istringstream in(plvtest::ReadWholeFile(out));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> Input(const fs::path& folder, std::vector<std::string> steps) {
  std::vector<std::string> args = {"input", (folder / "s.txt").string(), "--size", "800x400"};
  args.insert(args.end(), steps.begin(), steps.end());
  return RunPrompter(folder, args);
}

// "srgb(r,g,b)" of a pixel, as ImageMagick reads it.
std::string Pixel(const fs::path& png, int x, int y) {
  const fs::path out = png.string() + ".px";
  plvtest::RunProgram({"convert", png.string(), "-format", "%[pixel:p{" + std::to_string(x) + "," +
                                                               std::to_string(y) + "}]",
                       "info:"},
                      out.string());
  return plvtest::ReadWholeFile(out);
}

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

class PrompterInput : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(folder.path() / "s.txt", std::ios::binary) << "Hello world\n"; }
  plvtest::TempFolder folder{"prompter-input"};
};

TEST_F(PrompterInput, TypingUndoAndRedo) {
  const auto out = Input(folder.path(), {"key:left", "key:left+shift", "char:X", "text", "undo", "text", "redo", "text",
                                         "char:\xEE\x80\x80", "text", "key:home+ctrl", "key:delete", "text"});
  const auto texts = Matching(out, "text ");
  ASSERT_EQ(texts.size(), 5u);
  // The caret starts after the text; two steps left with Shift select "d", typed over.
  EXPECT_EQ(texts[0], "text \"Hello worlX\\n\" anchor 11 caret 11");
  EXPECT_EQ(texts[1], "text \"Hello world\\n\" anchor 11 caret 11");
  EXPECT_EQ(texts[2], "text \"Hello worlX\\n\" anchor 11 caret 11");
  // A character the script font cannot show changes nothing.
  EXPECT_EQ(texts[3], texts[2]);
  EXPECT_EQ(texts[4], "text \"ello worlX\\n\" anchor 0 caret 0");
}

TEST_F(PrompterInput, DraggingATileMovesItsActionAndUndoMovesItBack) {
  const auto out = Input(folder.path(), {"--action", "100", "--action", "250:1:10", "press:600,120", "move:600,160",
                                         "move:600,200", "release:600,200", "tiles", "undo", "tiles"});
  EXPECT_EQ(Matching(out, "hook 121 "), (std::vector<std::string>{"hook 121 MoveAction action 0 180 0",
                                                                     "hook 121 MoveAction action 0 100 0"}));
  const auto tiles = Matching(out, "tile 0 ");
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(tiles[0].substr(0, 18), "tile 0 anchor 180 ");
  EXPECT_EQ(tiles[1].substr(0, 18), "tile 0 anchor 100 ");
  EXPECT_EQ(Matching(out, "hook 142 BeginBatch").size(), 1u);
  EXPECT_EQ(Matching(out, "hook 143 EndBatch").size(), 1u);
  // A drag that ends where it began moves nothing and records nothing.
  const auto back = Input(folder.path(), {"--action", "100", "press:600,120", "move:600,160", "move:600,120",
                                          "release:600,120", "undo", "tiles"});
  EXPECT_TRUE(Matching(back, "hook 121 ").empty());
  EXPECT_EQ(Matching(back, "tile 0 ")[0].substr(0, 18), "tile 0 anchor 100 ");
}

TEST_F(PrompterInput, SelectingBeyondTheEdgesScrolls) {
  // 50 px above the view: 10 px a message (the clamp); 20 px above the bottom: 5 px.
  const auto out = Input(folder.path(), {"--from", "200", "press:100,100", "move:100,-50", "move:101,-50",
                                         "move:100,380", "release:100,380"});
  const auto offsets = Matching(out, "hook 82 SetStartOffset");
  ASSERT_GE(offsets.size(), 3u);
  const auto value = [&](size_t i) { return std::stod(offsets[i].substr(offsets[i].rfind(' ') + 1)); };
  EXPECT_EQ(value(0), 190);
  EXPECT_EQ(value(1) - value(0), -10);
  EXPECT_EQ(value(2) - value(1), 5);
}

TEST_F(PrompterInput, DroppedFilesAreSpacedAndAShowIsOpened) {
  const std::string a = (folder.path() / "a.png").string(), b = (folder.path() / "b.jpg").string();
  const std::string show = (folder.path() / "c.tsh").string(), d = (folder.path() / "d.png").string();
  const std::string longName = (folder.path() / (std::string(260, 'x') + ".png")).string();
  const auto out = Input(folder.path(), {"drop:" + a + "," + longName + "," + b + "," + show + "," + d + "@600,150"});
  // 3 s apart at 30 ms a pixel: 100 px; the drop y is a script position (y - 35).
  EXPECT_EQ(Matching(out, "hook 84 "), (std::vector<std::string>{"hook 84 AddFileAtPosition " + a + " 600 115 1 -1",
                                                                    "hook 84 AddFileAtPosition " + b + " 600 215 1 -1"}));
  EXPECT_EQ(Matching(out, "open-show"), std::vector<std::string>{"open-show " + show});
  // Outside the tile column nothing is added; while presenting only the first file.
  EXPECT_TRUE(Matching(Input(folder.path(), {"drop:" + a + "@100,150"}), "hook 84").empty());
  const auto presenting = Input(folder.path(), {"--presenting", "drop:" + a + "," + b + "@600,150", "char:abc", "text"});
  EXPECT_EQ(Matching(presenting, "hook 84 ").size(), 1u);
  EXPECT_EQ(Matching(presenting, "text ")[0], "text \"Hello world\\n\" anchor 12 caret 12");
}

TEST_F(PrompterInput, ZonesOfATileCallTheController) {
  const auto out = Input(folder.path(), {"--action", "100", "press:640,120", "release:640,120", "press:720,120",
                                         "release:720,120", "tiles"});
  // The effect zone, then the content zone (pressing a zone releases the
  // others without their hooks).
  EXPECT_EQ(Matching(out, "hook 104 "), std::vector<std::string>{"hook 104 SelectActionEffect action 0"});
  EXPECT_TRUE(Matching(out, "hook 103 ").empty());
  EXPECT_EQ(Matching(out, "hook 94 "), std::vector<std::string>{"hook 94 SelectAction action 0"});
  const auto tiles = Matching(out, "tile 0 ");
  ASSERT_EQ(tiles.size(), 1u);
  unsigned flags = 0;
  ASSERT_EQ(std::sscanf(tiles[0].c_str(), "tile 0 anchor 100 flags 0x%X", &flags), 1);
  EXPECT_EQ(flags & 0x62, 0x42u);  // selected, content pressed, effect released
}

TEST(PrompterSkin, TilesAndSkinPicturesInTheFrame) {
  plvtest::TempFolder folder("prompter-skin");
  std::ofstream(folder.path() / "s.txt") << "A script with two actions beside it.";
  const auto frame = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {"render", (folder.path() / "s.txt").string(), (folder.path() / name).string(),
                                     "--size", "800x400", "--action", "100", "--action", "250:1:10"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPrompter(folder.path(), args);
  };
  frame("a.png", {"--at", "0"});
  const fs::path a = folder.path() / "a.png";
  // Tiles at (width - 215, anchor - scroll): opaque inside, the background at the corners.
  const std::string tray = "srgb(216,216,216)";
  EXPECT_EQ(Pixel(a, 800 - 215 + 15, 100 + 20), tray);
  EXPECT_EQ(Pixel(a, 800 - 215 + 180, 250 + 60), tray);
  EXPECT_EQ(Pixel(a, 800 - 215, 100), "srgb(255,255,255)");
  EXPECT_EQ(Pixel(a, 800 - 215 + 15, 100 - 2), "srgb(255,255,255)");
  // Title lines at the top of the script, the highlight bar from y 20 to 96,
  // the trigger strip at width - 250, the 1 s ruler tick at width - 234.
  EXPECT_EQ(Pixel(a, 300, 1), "srgb(238,238,238)");
  EXPECT_EQ(Pixel(a, 10, 50), "srgb(241,246,255)");
  EXPECT_EQ(Pixel(a, 10, 98), "srgb(255,255,255)");
  EXPECT_EQ(Pixel(a, 800 - 250 + 8, 390), "srgb(168,168,168)");
  EXPECT_EQ(Pixel(a, 800 - 234 + 1, 50), "srgb(96,96,96)");
  // 3 s later (100 px) the tiles and the title lines moved up with the script.
  frame("b.png", {"--at", "3"});
  const fs::path b = folder.path() / "b.png";
  EXPECT_EQ(Pixel(b, 800 - 215 + 15, 0 + 20), tray);
  EXPECT_EQ(Pixel(b, 800 - 215 + 15, 150 + 20), tray);
  EXPECT_EQ(Pixel(b, 300, 1), "srgb(255,255,255)");
  // A tile partly above the view is cut at the top edge: 30 px of it are above.
  frame("d.png", {"--at", "3.9"});
  EXPECT_EQ(Pixel(folder.path() / "d.png", 800 - 215 + 15, 20), tray);
  EXPECT_EQ(Pixel(folder.path() / "d.png", 800 - 215 + 15, 41), "srgb(241,246,255)");
  // Reversed colours: the dark background.
  frame("c.png", {"--at", "0", "--reverse"});
  EXPECT_EQ(Pixel(folder.path() / "c.png", 450, 390), "srgb(0,0,0)");
}

TEST(PrompterScrollTiles, EachTileCrossesTheReadLineOnTime) {
  plvtest::TempFolder folder("prompter-cross");
  std::ofstream(folder.path() / "s.txt") << "Script";
  const fs::path log = folder.path() / "log.txt";
  const double from = 7;
  const std::vector<double> anchors = {100, 250.5, 311};
  std::vector<std::string> args = {"scroll", (folder.path() / "s.txt").string(), "--fps", "60", "--seconds", "10",
                                   "--virtual-clock", "--log", log.string(), "--speed", "10", "--from", "7"};
  for (double a : anchors) args.insert(args.end(), {"--action", std::to_string(a)});
  RunPrompter(folder.path(), args);
  std::istringstream in(plvtest::ReadWholeFile(log));
  size_t crossings = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 6, "cross ") != 0) continue;
    unsigned index = 0;
    double anchor = 0;
    long tick = 0;
    long long time = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "cross %u anchor %lf tick %ld time %lld", &index, &anchor, &tick, &time), 4);
    ASSERT_LT(index, anchors.size());
    EXPECT_EQ(anchor, anchors[index]);
    EXPECT_EQ(index, crossings++);
    // The director's time of the anchor: (ActOffset - 20 - Y) pixels at 30 ms.
    const double due = (anchor - 20 - from) * 30 * 10000;
    EXPECT_LE(std::fabs(static_cast<double>(time) - due), 1e7 / 60) << line;
    EXPECT_EQ(time, static_cast<long long>(std::floor(tick * 1e7 / 60)));
  }
  EXPECT_EQ(crossings, anchors.size());
}

}  // namespace

TEST_F(PrompterInput, TheScrollBarBesideTheClientAreaScrollsTheScript) {
  // Input() uses an 800 x 400 client area: the bar lies at x 800 to 816.
  struct Case {
    std::vector<std::string> steps;
    std::string offset;  // the start offset the controller is told, "" for none
  } cases[] = {
      {{"press:808,300", "release:808,300"}, "hook 82 SetStartOffset 400"},                  // page down: a client height
      {{"--from", "500", "press:808,30", "release:808,30"}, "hook 82 SetStartOffset 100"},  // page up
      {{"--presenting", "press:808,300", "release:808,300"}, ""},                            // read only: ignored
      {{"press:790,300", "release:790,300"}, ""},                                            // the client beside it
  };
  for (const Case& k : cases) {
    const auto offsets = Matching(Input(folder.path(), k.steps), "hook 82 SetStartOffset");
    if (k.offset.empty()) {
      EXPECT_TRUE(offsets.empty()) << k.steps[0];
    } else {
      ASSERT_FALSE(offsets.empty()) << k.steps[0];
      EXPECT_EQ(offsets[0], k.offset);
    }
  }
}
