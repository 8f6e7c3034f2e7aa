// The teleprompter's clipboard, input method, search and context menus
// driven through plvtool prompter input; the tray set read back by xmllint,
// the line timings against their arithmetic, and the HTML import.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdlib>
#include <algorithm>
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

// Starts plvtool anew on every call and returns its output by value, so the next call may
// overwrite out.txt. A non-zero exit status is only a non-fatal failure, because ASSERT cannot be
// used in a function that returns a result; the test goes on with whatever lines came back.
std::vector<std::string> RunTool(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), Tool());
  std::vector<std::string> lines;
  EXPECT_EQ(plvtest::RunProgramLines(args, (folder / "out.txt").string(), &lines), 0);
  return lines;
}

// The steps run in order within one plvtool run, so caret, selection and undo history carry over
// from step to step but not from one call to the next. The script is named by path, so a test that
// wants another text has to rewrite s.txt before calling this.
std::vector<std::string> Input(const fs::path& folder, std::vector<std::string> steps) {
  std::vector<std::string> args = {"prompter", "input", (folder / "s.txt").string(), "--size", "800x400"};
  args.insert(args.end(), steps.begin(), steps.end());
  return RunTool(folder, args);
}

// Lines come back in output order, so the n-th hit belongs to the n-th step that printed it. Keep
// the trailing space in a prefix: "tile 1 " leaves out "tile 10". A line shorter than the prefix
// never matches.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

// The item lines of the n-th menu shown.
std::vector<std::string> Menu(const std::vector<std::string>& lines, size_t n) {
  std::vector<std::string> out;
  size_t seen = 0;
  bool in = false;
  for (const std::string& l : lines) {
    // Menus count from zero. With n = 1 the first header gives 0 == 1, so its items are skipped,
    // and the second gives 1 == 1 and turns collecting on; "end" matters only while collecting.
    // With too few menus the result is empty.
    if (l.compare(0, 5, "menu ") == 0) in = seen++ == n;
    else if (in && l == "end") break;
    else if (in) out.push_back(l);
  }
  return out;
}

// Each test gets its own folder and script. The text is 12 units long with its line feed, and the
// caret starts behind it on an empty second line, which is why untouched tests type, paste and
// compose at index 12.
class PrompterMenus : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(folder.path() / "s.txt", std::ios::binary) << "Hello world\n"; }
  plvtest::TempFolder folder{"prompter-menus"};
};

TEST_F(PrompterMenus, CopyCutPasteAndTheAnsiText) {
  // Two Shift+Right steps select "He", and cutting it leaves 10 units. Pasting at the end moves
  // the caret to 12, and the six letters of the second paste move it to 18. Three undos take back
  // both pastes and the cut. A hex escape swallows every hex digit after it, so the letter
  // following \xBC must not be one; "r" is fine.
  const auto out = Input(folder.path(), {"key:home+ctrl", "key:right+shift", "key:right+shift", "cut", "text", "clip",
                                         "key:end+ctrl", "paste", "text", "clip-set-ansi:Z\xC3\xBCrich", "clip",
                                         "paste", "text", "undo", "undo", "undo", "text"});
  EXPECT_EQ(Matching(out, "text "), (std::vector<std::string>{
                                        "text \"llo world\\n\" anchor 0 caret 0",
                                        "text \"llo world\\nHe\" anchor 12 caret 12",
                                        "text \"llo world\\nHeZ\\u00FCrich\" anchor 18 caret 18",
                                        "text \"Hello world\\n\" anchor 2 caret 2",
                                    }));
  // A cut offers the text both as Unicode and as plain text. After clip-set-ansi only the plain
  // text is left, so the second paste has to convert it, and the u with diaeresis shows whether it
  // did.
  EXPECT_EQ(Matching(out, "clip "), (std::vector<std::string>{"clip unicode \"He\"", "clip text \"He\"",
                                                                "clip text \"Z\\u00FCrich\""}));
}

TEST_F(PrompterMenus, ACompositionIsSelectedReplacedAndOnlyItsResultIsUndone) {
  // Each ime-comp replaces the one before: "ni" covers 12 to 14 and "nih" covers 12 to 15, not
  // "ninih". The result then takes the place of the composition as one character, ending at 13. A
  // single undo must lead straight back to the script, with neither "nih" nor "ni" in between.
  const auto out = Input(folder.path(), {"ime-start", "ime-comp:ni", "text", "ime-comp:nih", "text",
                                         "ime-result:\xE4\xBD\xA0", "ime-end", "text", "undo", "text", "redo", "text"});
  EXPECT_EQ(Matching(out, "text "), (std::vector<std::string>{
                                        "text \"Hello world\\nni\" anchor 12 caret 14",
                                        "text \"Hello world\\nnih\" anchor 12 caret 15",
                                        "text \"Hello world\\n\\u4F60\" anchor 13 caret 13",
                                        "text \"Hello world\\n\" anchor 12 caret 12",
                                        "text \"Hello world\\n\\u4F60\" anchor 13 caret 13",
                                    }));
}

// Grey level of a pixel, as ImageMagick reads it.
int Grey(const fs::path& png, int x, int y) {
  const fs::path out = png.string() + ".px";
  // The picture is turned to grey first, so the red channel alone holds the level; fx values run
  // from 0 to 1 and are scaled to 0 to 255.
  plvtest::RunProgram({"convert", png.string(), "-colorspace", "Gray", "-format",
                       "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)]", "info:"},
                      out.string());
  // Output without a leading number gives 0, so a failed convert reads as black. Each frame in the
  // test below also has a point that must be light, which catches that.
  return std::atoi(plvtest::ReadWholeFile(out).c_str());
}

TEST_F(PrompterMenus, ACompositionIsUnderlinedWhereASelectionIsInverted) {
  const fs::path selected = folder.path() / "selected.png", composing = folder.path() / "composing.png";
  // Both frames show the same "abc" on the second line, once typed and selected back to the line's
  // start, once still being composed.
  Input(folder.path(), {"char:abc", "key:left+shift", "key:left+shift", "key:left+shift", "shot:" + selected.string()});
  Input(folder.path(), {"ime-start", "ime-comp:abc", "shot:" + composing.string()});
  // The second line (y 81 to 103) left of its first glyph: the selection's bar, or the page with a line under it.
  EXPECT_LT(Grey(selected, 22, 92), 64);
  // Both points are read in both frames with opposite expectations, so a frame that is wholly dark
  // or wholly light cannot pass.
  EXPECT_GT(Grey(composing, 22, 92), 192);
  EXPECT_LT(Grey(composing, 22, 103), 64);
  EXPECT_GT(Grey(selected, 22, 103), 192);
}

TEST_F(PrompterMenus, ALongResultIsCutAtACharacterBoundary) {
  // 255 units and a pair: the 512-byte buffer holds 256 units, the pair is not split.
  const std::string face = "\xF0\x9F\x98\x80";
  // The first result is 255 + 2 = 257 units. Cutting at 256 would leave half of the pair, so only
  // the 255 letters stay. The second has 300 plain letters and keeps 256 of them, which puts the
  // caret at 255 + 256 = 511.
  const auto out = Input(folder.path(), {"key:home+ctrl", "ime-start", "ime-result:" + std::string(255, 'a') + face,
                                         "ime-end", "text", "ime-start", "ime-result:" + std::string(300, 'b'), "ime-end",
                                         "text"});
  const auto texts = Matching(out, "text ");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "text \"" + std::string(255, 'a') + "Hello world\\n\" anchor 255 caret 255");
  EXPECT_EQ(texts[1], "text \"" + std::string(255, 'a') + std::string(256, 'b') + "Hello world\\n\" anchor 511 caret 511");
}

TEST_F(PrompterMenus, SearchFindsAndReplaces) {
  // Replaces the fixture's script: "one" stands at 0 and 8, "two" at 4 and 12, with no line feed
  // at the end.
  std::ofstream(folder.path() / "s.txt", std::ios::binary) << "one two one two";
  // Ctrl+F with no search text does nothing; then down, then up with replacement.
  const auto out = Input(folder.path(), {"key:home+ctrl", "key:f+ctrl", "text", "search:1:two", "key:f+ctrl", "text",
                                         "key:f+ctrl", "text", "key:f+ctrl", "text", "search:4:one", "replace:1",
                                         "key:f+ctrl", "text", "undo", "text"});
  // Searching down finds 4 to 7, then 12 to 15; the third search finds nothing further and keeps
  // the selection, so there is no wrap to the start. Searching up from 12 meets the "one" at 8 and
  // replaces it, leaving the caret at 9. Undo puts it behind the restored word, at 11.
  EXPECT_EQ(Matching(out, "text "), (std::vector<std::string>{
                                        "text \"one two one two\" anchor 0 caret 0",
                                        "text \"one two one two\" anchor 4 caret 7",
                                        "text \"one two one two\" anchor 12 caret 15",
                                        "text \"one two one two\" anchor 12 caret 15",
                                        "text \"one two 1 two\" anchor 9 caret 9",
                                        "text \"one two one two\" anchor 11 caret 11",
                                    }));
}

TEST_F(PrompterMenus, TextMenuGreysCutAndCopyAndChecksTheFontSize) {
  // The choose and answer steps are queued and have to come before the right click that uses them.
  // The second menu is opened with one character selected and picks 12078, so the effect on the
  // check marks is first seen in the third.
  const auto out = Input(folder.path(), {"key:home+ctrl", "rclick:100,70", "font", "key:right+shift", "choose:12078",
                                         "rclick:100,70", "font", "rclick:100,70", "choose:12107",
                                         "answer:font:DejaVu Sans:30:3", "rclick:100,70", "font", "choose:12107",
                                         "rclick:100,70", "font"});
  const auto first = Menu(out, 0);
  // The checks below go by position in the menu, so a changed item count stops the test here.
  // Medium Font is checked although the font line still reports height 0, the state before any
  // choice.
  ASSERT_EQ(first.size(), 13u);
  EXPECT_EQ(first[0], "item 12724 label \"&Undo\" enabled 0 checked 0");
  EXPECT_EQ(first[3], "item 12723 label \"Cu&t\" enabled 0 checked 0");
  EXPECT_EQ(first[4], "item 12732 label \"&Copy\" enabled 0 checked 0");
  EXPECT_EQ(first[10], "item 12076 label \"Medium Font\" enabled 1 checked 1");
  EXPECT_EQ(Menu(out, 1)[3], "item 12723 label \"Cu&t\" enabled 1 checked 0");
  EXPECT_EQ(Menu(out, 2)[11], "item 12078 label \"Large Font\" enabled 1 checked 1");
  EXPECT_EQ(Menu(out, 2)[10], "item 12076 label \"Medium Font\" enabled 1 checked 0");
  // Size 24, then the dialog (bold and italic), then a cancelled dialog writing nothing.
  EXPECT_EQ(Matching(out, "font "), (std::vector<std::string>{
                                        "font face \"\" height 0 flags 0 custom 0",
                                        "font face \"Arial\" height 24 flags 0 custom 0",
                                        "font face \"DejaVu Sans\" height 30 flags 3 custom 1",
                                        "font face \"DejaVu Sans\" height 30 flags 3 custom 1",
                                    }));
}

TEST_F(PrompterMenus, TraySetKeepsItsSpacingAndIsXml) {
  const std::string xml = (folder.path() / "set.xml").string();
  // Each press lies 30 below its tile's anchor and adds that tile to the selection through Ctrl.
  // The right click on a tile fills the tray set, and the one at y 380, below all tiles, pastes
  // it.
  const auto out = Input(folder.path(), {"--action", "100", "--action", "150", "--action", "220", "press:600,130+ctrl",
                                         "release:600,130", "press:600,180+ctrl", "release:600,180",
                                         "press:600,250+ctrl", "release:600,250", "choose:12755", "rclick:600,180",
                                         "tray", "clip-save:QBTavishTraySet:" + xml, "choose:12758", "rclick:600,380"});
  EXPECT_EQ(Matching(out, "tray "), std::vector<std::string>{"tray set count 3 offset 100"});
  EXPECT_EQ(Matching(out, "entry ").size(), 3u);
  // Pasted from the last entry to the first, each at its offset from the group's top plus y - 35.
  std::vector<std::string> pasted = Matching(out, "hook 83 CopyAction");
  ASSERT_EQ(pasted.size(), 3u);
  std::vector<double> ys;
  // The last field of the hook line is the y position. The group's top is 100, so the offsets are
  // 0, 50 and 120, and 380 - 35 = 345 gives 345, 395 and 465. Sorting makes the check independent
  // of the pasting order.
  for (const std::string& l : pasted) ys.push_back(std::stod(l.substr(l.rfind(' ') + 1)));
  std::sort(ys.begin(), ys.end());
  EXPECT_EQ(ys, (std::vector<double>{345, 395, 465}));
  // The three pastes share one bulk edit.
  EXPECT_EQ(Matching(out, "hook 150 BeginBulkEdit").size(), 1u);
  ASSERT_EQ(plvtest::RunProgram({"xmllint", "--noout", xml}), 0);
  const fs::path count = folder.path() / "count.txt";
  ASSERT_EQ(plvtest::RunProgram({"xmllint", "--xpath", "count(//*[@Name='Action' or @name='Action' or name()='Action'])", xml},
                                count.string()),
            0);
}

TEST_F(PrompterMenus, MarkersAndClearAll) {
  // The second right click on the tile has no choice queued; it only shows the menu of a tile that
  // is already marked. Clearing everything is asked for twice with different answers to the box,
  // and just one of them may reach ClearAllItems.
  const auto out = Input(folder.path(), {"--action", "100", "--action", "150", "--action", "220", "choose:13063",
                                         "rclick:600,180", "rclick:600,180", "tiles", "choose:12736", "answer:box:2",
                                         "rclick:600,380", "choose:12736", "answer:box:1", "rclick:600,380",
                                         "choose:13067", "rclick:600,380", "tiles"});
  EXPECT_EQ(Matching(out, "hook 123 "), (std::vector<std::string>{"hook 123 SetStartMark action 1 1",
                                                                     "hook 123 SetStartMark none 1"}));
  // The marked tile offers only clearing among the start items.
  const auto marked = Menu(out, 1);
  EXPECT_EQ(marked[0], "item 13067 label \"Clear Start Marker\" enabled 1 checked 0");
  for (const std::string& l : marked) EXPECT_EQ(l.find("item 13063 "), std::string::npos);
  EXPECT_EQ(Matching(out, "hook 90 ClearAllItems").size(), 1u);
  const auto tiles = Matching(out, "tile 1 ");
  // Tile 1 has to be listed both before and after the marker is cleared, as its flags are
  // compared.
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_NE(tiles[0].find("flags 0x2"), std::string::npos);
  EXPECT_EQ(tiles[1].find("flags 0x2000"), std::string::npos);
}

TEST_F(PrompterMenus, TimingsFollowTheSpeed) {
  std::ofstream(folder.path() / "s.txt", std::ios::binary)
      << "First line of the script\n\nA much longer line that the teleprompter has to wrap at its edge, twice or more "
         "when the words keep coming\nlast";
  for (int speed : {1, 10, 20}) {
    const auto out = RunTool(folder.path(), {"prompter", "timings", (folder.path() / "s.txt").string(), "--speed",
                                         std::to_string(speed)});
    // Milliseconds per pixel, rounded down: speed 1 gives 44, speed 10 gives 30 (from 30.5) and
    // speed 20 gives 15 (from 15.5).
    const double d = std::floor((21 - speed) * 1.5 + 14);
    const auto lines = Matching(out, "line ");
    // The script has four lines, one of them empty, so five or more means that the long one was
    // wrapped.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(out.back(), "lines " + std::to_string(lines.size()));
    for (const std::string& l : lines) {
      unsigned i = 0;
      int index = 0;
      double offset = 0, time = 0;
      ASSERT_EQ(std::sscanf(l.c_str(), "line %u index %d offset %lf time %lf", &i, &index, &offset, &time), 4) << l;
      // The time is cut to whole 100 ns units before it becomes seconds, then narrowed to float.
      // Offset 14 at 30 ms makes 4200000 units, or 0.42 s, whose nearest float prints as
      // 0.4199999. Comparing in double would fail on that difference.
      const float expected = static_cast<float>(std::trunc(offset * d * 1e4) / 1e7);
      EXPECT_EQ(static_cast<float>(time), expected) << l;
    }
    if (speed == 10) {
      EXPECT_EQ(lines[0].substr(0, 39), "line 0 index 0 offset 14 time 0.4199999");
      // The empty line between the paragraphs is its line feed alone.
      EXPECT_NE(lines[1].find("text \"\\n\""), std::string::npos);
    }
  }
}

TEST_F(PrompterMenus, HtmlFilesInUtf8AndUtf16) {
  const std::string html = "<html><body><p>Caf\xC3\xA9 &amp; bar</p></body></html>";
  std::ofstream(folder.path() / "a.html", std::ios::binary) << html;
  // The byte order mark of little-endian UTF-16. The loop below puts a zero byte after each ASCII
  // character; the braces build a two-character string, so the zero is kept.
  std::string wide = "\xFF\xFE";
  for (char c : std::string("<body>Hi&lt;3</body>")) wide += std::string{c, '\0'};
  std::ofstream(folder.path() / "b.html", std::ios::binary) << wide;
  // The paragraph adds a line feed of its own, making 11 units, while bare body text in the second
  // file gets none. The accented letter counts as one unit although it takes two bytes in the
  // file.
  EXPECT_EQ(RunTool(folder.path(), {"prompter", "html", (folder.path() / "a.html").string()}),
            (std::vector<std::string>{"text \"Caf\\u00E9 & bar\\n\"", "length 11"}));
  EXPECT_EQ(RunTool(folder.path(), {"prompter", "html", (folder.path() / "b.html").string()}),
            (std::vector<std::string>{"text \"Hi<3\"", "length 4"}));
}

// Returns 0 when the program cannot be started. Check for that before passing the result to kill,
// where 0 means the caller's whole process group. The argument pointers refer to the by-value copy
// of args, which outlives the spawn call.
pid_t Spawn(std::vector<std::string> args, int displayFd = -1) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child sees the file as descriptor 3, whatever number it has here, so the command line can
  // name a fixed one.
  if (displayFd >= 0) posix_spawn_file_actions_adddup2(&actions, displayFd, 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Text another process holds on the desktop's clipboard (an X server of the
// test's own) is pasted into the script, and read by a third process.
TEST_F(PrompterMenus, TextAnotherProcessHoldsIsPasted) {
  if (plvtest::RunProgram({"sh", "-c", "command -v Xvfb"}) != 0) GTEST_SKIP() << "no Xvfb";
  const std::string displayFile = (folder.path() / "display.txt").string();
  const int fd = ::open(displayFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // With -displayfd the server picks a free display itself and writes its number to the
  // descriptor, so parallel runs do not collide on a fixed number.
  const pid_t xvfb = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, fd);
  ::close(fd);
  ASSERT_GT(xvfb, 0);
  std::string display;
  // Waits up to about ten seconds for the number, which arrives with a line feed that has to go
  // before it is put into DISPLAY.
  for (int i = 0; i < 100 && display.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    display = plvtest::ReadWholeFile(displayFile);
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
  }
  ASSERT_FALSE(display.empty());
  // The variables are set through env for the started tools only; the test's own environment stays
  // as it is.
  const std::vector<std::string> env = {"env", "DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb"};
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> all = env;
    all.push_back(Tool());
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  // An X clipboard is served by the process that owns it, so the holder has to stay alive until
  // the paste below is done.
  const pid_t holder = Spawn(with({"ui", "clip", "set", "Gr\xC3\xBC\xC3\x9F Gott", "--hold", "8"}));
  ASSERT_GT(holder, 0);
  std::vector<std::string> got;
  // The holder needs time to start and take the clipboard; pasting before that would find nothing.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    plvtest::RunProgramLines(with({"ui", "clip", "get"}), (folder.path() / "get.txt").string(), &got);
    if (!got.empty() && got[0] != "clip none") break;
  }
  // EXPECT rather than ASSERT, so that a mismatch still reaches the lines that end the holder and
  // the server.
  EXPECT_EQ(got, std::vector<std::string>{"clip \"Gr\\u00FC\\u00DF Gott\""});
  std::vector<std::string> pasted;
  plvtest::RunProgramLines(with({"prompter", "input", (folder.path() / "s.txt").string(), "--size", "800x400", "paste",
                                 "text"}),
                           (folder.path() / "paste.txt").string(), &pasted);
  // Nine characters pasted at index 12 put the caret at 21.
  EXPECT_EQ(Matching(pasted, "text "),
            std::vector<std::string>{"text \"Hello world\\nGr\\u00FC\\u00DF Gott\" anchor 21 caret 21"});
  ::kill(holder, SIGTERM);
  ::waitpid(holder, nullptr, 0);
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
}

}  // namespace
