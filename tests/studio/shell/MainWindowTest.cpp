// The main window as plvtool ui shot main and plovora run it, checked with
// the probes' output and real tools (pngcheck, ImageMagick, xmllint, Xvfb's
// xwininfo, xprop and import).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/UiApplication.h"
#include "studio/shell/MainView.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    dir = plvtest::MakeTempFolder("mainwindow").string();
    ASSERT_FALSE(dir.empty());
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    // The instance lock of this test alone: tests run side by side.
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::vector<std::string> Shot(std::vector<std::string> args, int* status = nullptr) {
    args.insert(args.begin(), {tool, "ui", "shot", "main"});
    const std::string out = Path("out.txt");
    const int rc = plvtest::RunProgram(args, out);
    if (status) *status = rc;
    else EXPECT_EQ(rc, 0);
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Path(const std::string& name) const { return (fs::path(dir) / name).string(); }

  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // The rectangles of the first rects probe, by name.
  static std::map<std::string, Rect> Rects(const std::vector<std::string>& lines, size_t probe = 0) {
    std::map<std::string, Rect> rects;
    size_t seen = 0;
    for (const std::string& l : lines) {
      if (l.rfind("rect ", 0) != 0) continue;
      std::istringstream in(l.substr(5));
      std::string name;
      Rect r;
      in >> name >> r.x >> r.y >> r.w >> r.h;
      if (name == "frame") ++seen;
      if (seen == probe + 1) rects[name] = r;
    }
    return rects;
  }
  // The settings file's text (UTF-16) as the ASCII it holds here.
  std::string Settings() const {
    std::string text = plvtest::ReadWholeFile(Path("data/Tamrin/Tamrin Plovora 3/AppSettings3.xml"));
    std::string ascii;
    for (char c : text)
      if (c != '\0') ascii += c;
    return ascii;
  }
  std::string tool, dir;
};

// The layout rules on screens of several sizes and resolutions.
TEST_F(MainWindow, LayoutRules) {
  const struct {
    const char* screen;
    int frameW, frameH;
  } screens[] = {{"1280x1024", 1024, 768}, {"1600x1200@120", 1280, 960}, {"1024x768@72", 800, 600}};
  for (const auto& s : screens) {
    // A first start on each screen: no placement stored.
    std::error_code ec;
    fs::remove_all(Path("data"), ec);
    const std::vector<std::string> lines = Shot({Path("out.png"), "--screen", s.screen, "rects"});
    auto r = Rects(lines);
    ASSERT_EQ(r.size(), 15u) << s.screen;
    EXPECT_EQ(r["frame"].w, s.frameW) << s.screen;
    EXPECT_EQ(r["frame"].h, s.frameH) << s.screen;
    const Rect view = r["view"], p = r["12127"], f = r["preview-frame"], area = r["12140"], coach = r["coach"];
    EXPECT_TRUE(p.w == 240 || p.w == 320 || p.w == 400 || p.w == 480) << s.screen << " " << p.w;
    EXPECT_EQ(p.h, p.w * 3 / 4);
    EXPECT_EQ(f.w, p.w + 12);
    EXPECT_EQ(f.h, p.h + 12);
    EXPECT_EQ(f.y, 6);
    EXPECT_EQ(p.x, f.x + 6);
    EXPECT_EQ(p.y, f.y + 6);
    EXPECT_EQ(area.x, f.x + p.w + 22);
    EXPECT_EQ(area.x + area.w, view.w);
    EXPECT_EQ(area.y + area.h, view.h - 10 - 124);
    EXPECT_EQ(coach.h, 120);
    EXPECT_EQ(coach.y + coach.h, view.h - 10);
    EXPECT_EQ(coach.x, area.x);
    EXPECT_EQ(coach.x + coach.w, view.w);
    // The splitter's bar at 60 % of the area before the coach took its share.
    EXPECT_EQ(r["splitter-bar"].y - area.y, (view.h - 10 - area.y) * 60 / 100) << s.screen;
    EXPECT_EQ(r["teleprompter"].y, area.y);
    EXPECT_EQ(r["browser"].y, r["splitter-bar"].y + r["splitter-bar"].h);
    // The five buttons keep their spacing and are centred on the tab control.
    const Rect tab = r["12124"], first = r["12126"], last = r["12192"];
    EXPECT_NEAR((first.x + last.x + last.w) / 2.0, tab.x + tab.w / 2.0, 1.0);
    EXPECT_NEAR(r["12125"].x - first.x, r["12130"].x - r["12125"].x, 1);
  }
}

TEST_F(MainWindow, ResizingGrowsTheAreaAndMovesTheCoach) {
  const std::vector<std::string> lines = Shot({Path("out.png"), "rects", "resize:100x50", "rects"});
  auto before = Rects(lines, 0), after = Rects(lines, 1);
  ASSERT_EQ(after.size(), 15u);
  EXPECT_EQ(after["frame"].w, before["frame"].w + 100);
  EXPECT_EQ(after["12140"].w, before["12140"].w + 100);
  EXPECT_EQ(after["12140"].h, before["12140"].h + 50);
  EXPECT_EQ(after["coach"].y, before["coach"].y + 50);
  EXPECT_EQ(after["coach"].w, before["coach"].w + 100);
  EXPECT_EQ(after["coach"].h, 120);
  EXPECT_EQ(after["12127"].x, before["12127"].x);
}

TEST_F(MainWindow, TabsQueueTheirCoachTopicsAndTellTheController) {
  const std::vector<std::string> lines =
      Shot({Path("out.png"), "--trace", "coach", "tab:1", "coach", "tab:2", "coach", "tab:3", "coach", "tab:4", "coach",
            "state", "click:12449", "coach", "state", "tab:0", "coach", "tab:0", "coach"});
  // The new show at start clears the content and effect pages, each queuing
  // tab 0's topics, then the coach's blank page and the blank show's two
  // messages; choosing the tab in front again queues nothing and tells nobody.
  const std::vector<std::string> coach = Starting(lines, "coach");
  const std::vector<std::string> expected = {
      "coach 6 7 8 9 6 7 8 9 blank 4 5", "coach 10 11 12 13", "coach 14", "coach 15 16 17 18 19 20", "coach 21 22 23 24 25 26",
      "coach blank 27 28 29 30", "coach 6 7 8 9", "coach"};
  EXPECT_EQ(coach, expected);
  const std::vector<std::string> states = Starting(lines, "state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_NE(states[0].find("tab 4 page 9 "), std::string::npos) << states[0];
  EXPECT_NE(states[1].find("tab 4 page 10 "), std::string::npos) << states[1];
  EXPECT_NE(states[1].find("setup-page 10"), std::string::npos) << states[1];
  // Pages 8 and 10 enter input setup; the others leave it.
  const std::vector<std::string> input = Starting(lines, "ctrl 14");
  const std::vector<std::string> inputExpected = {
      "ctrl 141 LeaveInputSetup -> 0x00000000", "ctrl 141 LeaveInputSetup -> 0x00000000",
      "ctrl 140 EnterInputSetup -1 -> 0x00000000", "ctrl 141 LeaveInputSetup -> 0x00000000",
      "ctrl 140 EnterInputSetup -1 -> 0x00000000", "ctrl 141 LeaveInputSetup -> 0x00000000"};
  EXPECT_EQ(input, inputExpected);
}

TEST_F(MainWindow, AFailedStartLeavesShowMode) {
  // A show without actions: review fails and leaves the controller's state
  // alone, rehearsal fails and the controller goes idle itself.
  const std::string show = Path("empty.tsh");
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show}), 0);
  const std::vector<std::string> lines =
      Shot({Path("out.png"), "--trace", "command:12130", "state", "command:12126", "state", "tab:0", "state", "--", show});
  EXPECT_EQ(Starting(lines, "ctrl 69"), std::vector<std::string>{"ctrl 69 StartReview -> 0x80004005"});
  EXPECT_EQ(Starting(lines, "ctrl 67"), std::vector<std::string>{"ctrl 67 StartRehearsal -> 0x80004005"});
  const std::vector<std::string> states = Starting(lines, "state");
  ASSERT_EQ(states.size(), 3u);
  const std::string editing =
      "state editing 1 show-mode 0 performing 0 reviewing 0 fullscreen 0 tab 1 page 1 action-page 2 setup-page 9";
  EXPECT_EQ(states[0], editing);
  EXPECT_EQ(states[1], editing);
  // Back in the editing state every tab can be chosen.
  EXPECT_NE(states[2].find("tab 0 page 0"), std::string::npos);
}

// A rehearsal from the transport buttons on the virtual clock: Space pauses
// it, Stop ends it and takes the pause back; closing resets the engine.
TEST_F(MainWindow, RehearsalStartedPausedAndStopped) {
  const std::string picture = Path("pic.bmp"), show = Path("show.tsh");
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "xc:blue", picture}), 0);
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, picture + "@100", picture + "@300"}), 0);
  const std::vector<std::string> lines =
      Shot({Path("out.png"), "--trace", "--virtual-clock", "--answer", "7", "command:12126", "state", "tick:10",
            "key:Space", "state", "command:12192", "state", "--", show});
  EXPECT_EQ(Starting(lines, "ctrl 67"), std::vector<std::string>{"ctrl 67 StartRehearsal -> 0x00000000"});
  const std::vector<std::string> states = Starting(lines, "state");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0],
            "state editing 0 show-mode 1 performing 1 reviewing 0 fullscreen 0 tab 1 page 1 action-page 2 setup-page 9");
  EXPECT_EQ(states[1], states[0]);
  EXPECT_EQ(states[2],
            "state editing 1 show-mode 0 performing 0 reviewing 0 fullscreen 0 tab 1 page 1 action-page 2 setup-page 9");
  // Space toggled the pause once; Stop found it paused and toggled it back.
  std::vector<std::string> calls;
  for (const std::string& l : lines)
    if (l.rfind("ctrl 56 ", 0) == 0 || l.rfind("ctrl 28 ", 0) == 0 || l.rfind("ctrl 64 ", 0) == 0) calls.push_back(l);
  const std::vector<std::string> expected = {"ctrl 64 TogglePause -> 0x00000000", "ctrl 56 StopPerformance -> 0x00000000",
                                             "ctrl 28 IsNotPaused -> 0x00000000", "ctrl 64 TogglePause -> 0x00000000"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(Starting(lines, "ctrl 49"), std::vector<std::string>{"ctrl 49 CloseShow 1 0 -> 0x00000000"});
  EXPECT_EQ(Starting(lines, "ctrl 17"), std::vector<std::string>{"ctrl 17 ResetEngine -> 0x00000000"});
}

TEST_F(MainWindow, ExitClosesThroughTheControllerAndSavesTheSettings) {
  // A new show nobody touched closes without a question.
  std::vector<std::string> lines = Shot({Path("out.png"), "--trace", "--answer", "1", "command:57665", "state"});
  EXPECT_TRUE(Starting(lines, "state").empty());
  EXPECT_TRUE(Starting(lines, "message caption=11057").empty());
  EXPECT_EQ(Starting(lines, "ctrl 17"), std::vector<std::string>{"ctrl 17 ResetEngine -> 0x00000000"});
  EXPECT_TRUE(Starting(lines, "close cancelled").empty());
  // A new show with a typed script asks to be saved: Cancel keeps the window and the engine.
  lines = Shot({Path("out.png"), "--trace", "--answer", "2", "type:Hi", "command:57665", "state"});
  EXPECT_EQ(Starting(lines, "state").size(), 1u);
  EXPECT_EQ(Starting(lines, "ctrl 49 CloseShow 1 0 -> 0x80004005").size(), 2u);
  EXPECT_TRUE(Starting(lines, "ctrl 17").empty());
  EXPECT_EQ(Starting(lines, "close cancelled").size(), 1u);
  // A show opened unchanged closes without a question.
  const std::string show = Path("empty.tsh");
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show}), 0);
  lines = Shot({Path("out.png"), "--trace", "command:57665", "state", "--", show});
  EXPECT_TRUE(Starting(lines, "state").empty());
  EXPECT_TRUE(Starting(lines, "message").empty());
  EXPECT_EQ(Starting(lines, "ctrl 49"), std::vector<std::string>{"ctrl 49 CloseShow 1 0 -> 0x00000000"});
  EXPECT_EQ(Starting(lines, "ctrl 17"), std::vector<std::string>{"ctrl 17 ResetEngine -> 0x00000000"});
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", Path("out.png")}), 0);
  const std::string text = Settings();
  EXPECT_NE(text.find("APPSCREENWIDTH"), std::string::npos);
  EXPECT_NE(text.find("PERFORMANCESETNGSINDEX"), std::string::npos);
}

// A show of three pictures with a script, rehearsed on the virtual clock
// from the Rehearse button: every frame tick moves the teleprompter and the
// clock together, the actions run when plvtool perform runs them, and Exit
// saves the script as typed before the rehearsal.
TEST_F(MainWindow, RehearsalMovesTheTeleprompterAndTheClockAndExitSavesTheScript) {
  const std::string picture = Path("pic.bmp"), show = Path("show.tsh");
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "xc:blue", picture}), 0);
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, picture + "@100", picture + "@300", picture + "@500"}),
            0);
  ASSERT_EQ(plvtest::RunProgram({tool, "props", "set", show, "TPScript%S", "Hello"}), 0);
  // The times plvtool perform executes the actions at.
  const std::string log = Path("perform.log");
  ASSERT_EQ(plvtest::RunProgram({tool, "perform", show, "--mode", "rehearse", "--virtual-clock", "--seconds", "16",
                                 "--log", log}),
            0);
  std::vector<std::string> performed;
  {
    std::istringstream in(plvtest::ReadWholeFile(log));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.rfind(" time ");
      ASSERT_NE(at, std::string::npos) << line;
      char text[16];
      std::snprintf(text, sizeof text, "%2.2f", std::stod(line.substr(at + 6)) / 1e7);
      performed.push_back(line.substr(0, line.find(" offset")) + " " + text);
    }
  }
  ASSERT_EQ(performed.size(), 3u);
  const std::vector<std::string> lines =
      Shot({Path("out.png"), "--trace", "--virtual-clock", "--answer", "6", "type: again", "click:12126", "tick:600",
            "click:12192", "command:57665", "--", show});
  EXPECT_EQ(Starting(lines, "ui 18 SetTeleprompterText"), std::vector<std::string>{"ui 18 SetTeleprompterText 22 \"Hello\""});
  EXPECT_EQ(Starting(lines, "ctrl 67"), std::vector<std::string>{"ctrl 67 StartRehearsal -> 0x00000000"});
  std::vector<std::string> executed;
  for (const std::string& l : Starting(lines, "EXECUTING ACTION #")) {
    const size_t at = l.find(" AT: ");
    executed.push_back("action " + l.substr(18, l.find(',') - 18) + " " + l.substr(at + 5, l.size() - at - 6));
  }
  EXPECT_EQ(executed, performed);
  // From the first position to the show's end, each tick of the rehearsal carries
  // one clock time and one position, 1000 / 30 pixels a second at speed 10.
  // (On the frame an action runs the director takes its tracking up again
  // and may skip that frame's position.)
  std::vector<std::string> ticking;
  bool moved = false;
  for (const std::string& l : lines) {
    if (moved && l.rfind("ui 4 LeaveShowMode", 0) == 0) break;
    moved = moved || l.rfind("ui 5 ", 0) == 0;
    if (moved && (l.rfind("ui 5 ", 0) == 0 || l.rfind("ui 9 ", 0) == 0 || l.rfind("ctrl 58 ", 0) == 0))
      ticking.push_back(l);
  }
  int ticks = 0, withoutPosition = 0, positions = 0, clocks = 0;
  double y = -1, t = -1, lastY = -1, lastT = -1;
  for (const std::string& l : ticking) {
    if (l.rfind("ui 5 ", 0) == 0) {
      ++positions;
      y = std::stod(l.substr(29));
    } else if (l.rfind("ui 9 ", 0) == 0) {
      ++clocks;
      t = std::stod(l.substr(18));
    } else {
      ASSERT_EQ(clocks, 1) << "tick " << ticks;
      ASSERT_LE(positions, 1) << "tick " << ticks;
      // The frames are stepped one by one until the end of the show nears
      // (its stop runs the clock free).
      if (t > 14.7) break;
      EXPECT_GT(t, lastT) << "tick " << ticks;
      if (positions == 1) {
        EXPECT_NEAR(y, t * 1000.0 / 30.0, 0.01) << "tick " << ticks << " at " << t;
        EXPECT_GT(y, lastY) << "tick " << ticks;
        lastY = y;
      } else {
        ++withoutPosition;
      }
      lastT = t;
      ++ticks;
      positions = clocks = 0;
    }
  }
  EXPECT_GT(ticks, 400);
  EXPECT_LE(withoutPosition, 3);
  EXPECT_GT(lastT, 14.42);
  const std::string dump = Path("dump.txt");
  ASSERT_EQ(plvtest::RunProgram({tool, "props", "dump", show}, dump), 0);
  EXPECT_NE(plvtest::ReadWholeFile(dump).find("TPSCRIPT[0] WCSTRING \"Hello again\""), std::string::npos);
}

// A new show's teleprompter holds the default script text.
TEST_F(MainWindow, NewShowGetsTheDefaultScript) {
  const std::vector<std::string> lines = Shot({Path("out.png"), "--trace", "--answer", "1", "close"});
  EXPECT_EQ(Starting(lines, "ui 18 SetTeleprompterText"),
            std::vector<std::string>{"ui 18 SetTeleprompterText 22 default"});
}

// The teleprompter scrolls at the show's speed; a step down from the menu
// changes the show, which saves it.
TEST_F(MainWindow, ScrollSpeedIsTheShows) {
  const std::string picture = Path("pic.bmp"), show = Path("fast.tsh");
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "xc:blue", picture}), 0);
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, "--speed", "20", picture + "@100"}), 0);
  const std::vector<std::string> lines =
      Shot({Path("out.png"), "--answer", "6", "prompter", "command:12760", "prompter", "command:57665", "--", show});
  EXPECT_EQ(Starting(lines, "prompter"),
            (std::vector<std::string>{"prompter speed 20 bar 20", "prompter speed 19 bar 19"}));
  const std::string dump = Path("dump.txt");
  ASSERT_EQ(plvtest::RunProgram({tool, "props", "dump", show}, dump), 0);
  EXPECT_NE(plvtest::ReadWholeFile(dump).find("SCROLLSPEED[0] INT32 19"), std::string::npos);
}

// F12 twice: each press reaches the engine, and view and engine agree.
TEST_F(MainWindow, F12TogglesFullScreenOutputBothWays) {
  const std::vector<std::string> lines =
      Shot({Path("out.png"), "--trace", "--answer", "1", "key:F12", "state", "engine", "key:F12", "state", "engine"});
  EXPECT_EQ(Starting(lines, "ctrl 75"), std::vector<std::string>(2, "ctrl 75 EngineKeyDown 123 -> 0x00000000"));
  const std::vector<std::string> states = Starting(lines, "state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_NE(states[0].find("fullscreen 1"), std::string::npos) << states[0];
  EXPECT_NE(states[1].find("fullscreen 0"), std::string::npos) << states[1];
  EXPECT_EQ(Starting(lines, "engine"), (std::vector<std::string>{"engine fullscreen 1", "engine fullscreen 0"}));
}

TEST_F(MainWindow, PublishFailureMessagesAndFullScreenGuard) {
  // A show whose media are there; the publishing module is not registered.
  const std::string picture = Path("pic.bmp"), show = Path("show.tsh");
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "xc:blue", picture}), 0);
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, picture + "@100", picture + "@300"}), 0);
  std::vector<std::string> lines = Shot({Path("out.png"), "--trace", "--answer", "1", "command:12132", "--", show});
  std::vector<std::string> messages = Starting(lines, "message caption=12877");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("message caption=12877 flags=0x40010 text=\"The show could not be published.\"", 0), 0u)
      << messages[0];
  // While the output is full screen the publish button does nothing.
  lines = Shot({Path("out.png"), "--trace", "key:F12", "state", "command:12132"});
  EXPECT_TRUE(Starting(lines, "message caption=12877").empty());
  EXPECT_TRUE(Starting(lines, "ctrl 70").empty());
  ASSERT_EQ(Starting(lines, "state").size(), 1u);
  EXPECT_NE(Starting(lines, "state")[0].find("fullscreen 1"), std::string::npos);
}

TEST_F(MainWindow, ScreenBelowTheMinimumRefusesToStart) {
  int status = 0;
  const std::vector<std::string> lines = Shot({Path("out.png"), "--screen", "1280x1024@144", "state"}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(Starting(lines, "state").empty());
  const std::vector<std::string> messages = Starting(lines, "message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("message caption=12326 flags=0x40010 text=\"Plovora 3 needs a larger screen", 0), 0u)
      << messages[0];
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

TEST_F(MainWindow, CommandLineShowIsOpenedAndRemembered) {
  const std::string show = Path("first.tsh");
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show}), 0);
  std::vector<std::string> lines = Shot({Path("out.png"), "--trace", "--", show});
  EXPECT_EQ(Starting(lines, "ctrl 45"), std::vector<std::string>{"ctrl 45 OpenShow \"" + show + "\" -> 0x00000000"});
  EXPECT_TRUE(Starting(lines, "ctrl 46").empty());
  // A missing show is reported by the file page (message 13408) and falls back
  // to a new one; a too long path is refused with a message.
  lines = Shot({Path("out.png"), "--trace", "--answer", "1", "--", Path("missing.tsh"), "-brz"});
  EXPECT_TRUE(Starting(lines, "ctrl 45").empty());
  EXPECT_EQ(Starting(lines, "message caption=12877 flags=0x40010 text=\"The show file cannot be found").size(), 1u);
  EXPECT_EQ(Starting(lines, "ctrl 46"), std::vector<std::string>{"ctrl 46 NewShow 1 -> 0x00000000"});
  lines = Shot({Path("out.png"), "--trace", "--answer", "1", "--", std::string(1, '/').append(300, 'a').append(".tsh")});
  EXPECT_TRUE(Starting(lines, "ctrl 45").empty());
  size_t refused = 0;
  for (const std::string& m : Starting(lines, "message"))
    if (m.find("longer than 259 characters") != std::string::npos) ++refused;
  EXPECT_EQ(refused, 1u);
  // The opened show heads the recent projects in the saved settings.
  const std::string settings = Path("data/Tamrin/Tamrin Plovora 3/AppSettings3.xml");
  ASSERT_TRUE(fs::exists(settings));
  EXPECT_EQ(plvtest::RunProgram({"xmllint", "--noout", settings}), 0);
  EXPECT_NE(Settings().find(show), std::string::npos);
}

TEST_F(MainWindow, PictureOfTheFrameWithItsMonitorFrame) {
  const std::string out = Path("out.png"), shot = Path("shot.png");
  Shot({out, "shot:" + shot, "close"});
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", out}), 0);
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", shot}), 0);
  const std::string size = Path("size.txt");
  ASSERT_EQ(plvtest::RunProgram({"identify", "-format", "%wx%h", out}, size), 0);
  EXPECT_EQ(plvtest::ReadWholeFile(size), "1024x768");
  // The monitor frame's ring (the preview covers its middle) against
  // ImageMagick's scaling of the pack's picture to the frame's size.
  const std::vector<std::string> lines = Shot({out, "rects"});
  auto r = Rects(lines);
  const Rect f = r["preview-frame"];
  const int menuBar = r["frame"].h - r["view"].h;
  const std::string mine = Path("mine.png"), theirs = Path("theirs.png"), metric = Path("metric.txt");
  const std::string inner = "rectangle 6,6 " + std::to_string(f.w - 7) + "," + std::to_string(f.h - 7);
  ASSERT_EQ(plvtest::RunProgram({"convert", out, "-crop",
                                 std::to_string(f.w) + "x" + std::to_string(f.h) + "+" + std::to_string(f.x) + "+" +
                                     std::to_string(f.y + menuBar),
                                 "+repage", "-fill", "black", "-draw", inner, mine}),
            0);
  ASSERT_EQ(plvtest::RunProgram({"convert", PLV_SOURCE_DIR "/resources/en_US/files/Images/MonitorFrame", "-resize",
                                 std::to_string(f.w) + "x" + std::to_string(f.h) + "!", "-fill", "black", "-draw",
                                 inner, theirs}),
            0);
  plvtest::RunProgram({"compare", "-metric", "RMSE", mine, theirs, "null:"}, "", metric);
  const std::string value = plvtest::ReadWholeFile(metric);
  const size_t open = value.find('(');
  ASSERT_NE(open, std::string::npos) << value;
  EXPECT_LT(std::stod(value.substr(open + 1)), 0.02) << value;
}

// The engine's picture (black without a show) fills the preview and only
// the preview; the monitor frame around it stays the view's painting; the
// engine's ticks reach the view.
TEST_F(MainWindow, PreviewShowsTheEnginePicture) {
  const std::string out = Path("out.png");
  const std::vector<std::string> lines = Shot({out, "tick:10", "rects"});
  EXPECT_TRUE(Starting(lines, "step tick").empty());
  auto r = Rects(lines);
  const Rect p = r["12127"], f = r["preview-frame"];
  const int menuBar = r["frame"].h - r["view"].h;
  auto stats = [&](int x, int y, int w, int h) {
    const std::string file = Path("stats.txt");
    plvtest::RunProgram({"convert", out, "-crop",
                         std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                             std::to_string(y + menuBar),
                         "+repage", "-format", "%[fx:255*minima] %[fx:255*maxima]", "info:"},
                        file);
    return plvtest::ReadWholeFile(file);
  };
  struct Case {
    const char* name;
    int x, y, w, h;
    bool black;
  };
  const Case cases[] = {
      {"preview", p.x, p.y, p.w, p.h, true},
      {"frame above", f.x, f.y, f.w, p.y - f.y, false},
      {"frame left", f.x, p.y, p.x - f.x, p.h, false},
      {"tab control", r["12124"].x, r["12124"].y, r["12124"].w, 20, false},
  };
  for (const Case& c : cases) {
    const std::string value = stats(c.x, c.y, c.w, c.h);
    if (c.black) EXPECT_EQ(value, "0 0") << c.name;
    else EXPECT_NE(value.substr(value.find(' ') + 1), "0") << c.name << ": " << value;
  }
}

// Without capture devices (none named, an empty list, a list of lines that
// name none) the start still reaches the main window and chooses nothing.
TEST_F(MainWindow, StartsWithoutCaptureDevices) {
  const struct {
    const char* name;
    const char* file;  // null: PLV_VIRTUAL_DEVICES unset
  } cases[] = {{"unset", nullptr}, {"empty", ""}, {"unreadable lines", "camera\nmic Desk Mic\n"}};
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(Path("data"), ec);
    if (c.file) {
      std::ofstream(Path("devices.txt")) << c.file;
      ::setenv("PLV_VIRTUAL_DEVICES", Path("devices.txt").c_str(), 1);
    } else {
      ::unsetenv("PLV_VIRTUAL_DEVICES");
    }
    int status = -1;
    const std::vector<std::string> lines = Shot({Path("out.png"), "--answer", "7", "state"}, &status);
    ::unsetenv("PLV_VIRTUAL_DEVICES");
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(Starting(lines, "state editing 1 ").size(), 1u) << c.name;
    const std::string log = plvtest::ReadWholeFile(Path("data/Tamrin/Tamrin Plovora 3/StatusLog.txt"));
    EXPECT_NE(log.find("Main view:: The main view is ready."), std::string::npos) << c.name;
    EXPECT_EQ(Settings().find("plv-virtual#"), std::string::npos) << c.name;
  }
}

// Ends a child still running when the test leaves early.
struct ChildGuard {
  pid_t* pid;
  ~ChildGuard() {
    if (*pid <= 0) return;
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
  }
};

// plovora on an X server of its own (Xvfb), started with the test's home.
class PlovoraOnX : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    if (IsSkipped()) return;
    plovora = (fs::path(PLV_BINARY_DIR) / "bin/plovora").string();
    if (!fs::exists(plovora) || plvtest::RunProgram({"sh", "-c", "command -v Xvfb xwininfo xprop import"}) != 0)
      GTEST_SKIP() << "plovora or the X tools are missing";
    const std::string displayFile = Path("display.txt");
    const int fd = ::open(displayFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 3);
    // Not on the test's own output: a server left behind would hold it open.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> xargs = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> xv;
    for (std::string& a : xargs) xv.push_back(a.data());
    xv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, xv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    std::string display;
    for (int i = 0; i < 100 && display.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      display = plvtest::ReadWholeFile(displayFile);
      while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    }
    ASSERT_FALSE(display.empty());
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("PLOVORA_CARD", "sim", 1);
  }
  void TearDown() override {
    endPlovora.reset();
    if (xvfb > 0) {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
      xvfb = 0;
    }
    ::unsetenv("DISPLAY");
    MainWindow::TearDown();
  }

  void Start(std::vector<std::string> args) {
    std::vector<char*> pv = {const_cast<char*>(plovora.c_str())};
    for (std::string& a : args) pv.push_back(a.data());
    pv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid, plovora.c_str(), &quiet, nullptr, pv.data(), environ), 0);
    endPlovora.reset(new ChildGuard{&pid});
    posix_spawn_file_actions_destroy(&quiet);
  }

  // The first line of xwininfo's tree holding `needle`; empty after 60 s.
  std::string WaitForWindow(const std::string& needle) {
    const std::string info = Path("xwininfo.txt");
    for (int i = 0; i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      plvtest::RunProgram({"xwininfo", "-root", "-tree"}, info);
      std::istringstream in(plvtest::ReadWholeFile(info));
      for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) return line;
      int early = 0;
      if (::waitpid(pid, &early, WNOHANG) == pid) {
        pid = 0;
        ADD_FAILURE() << "plovora ended with status " << early << " before showing " << needle;
        return {};
      }
    }
    ADD_FAILURE() << "no " << needle << " after 60 s";
    return {};
  }

  // SIGTERM, then plovora's wait status (-1 when it had to be killed).
  int Terminate() {
    ::kill(pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      status = -1;
    }
    if (status == -1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "plovora did not end after SIGTERM";
    }
    pid = 0;
    return status;
  }

  // A clean end: exit status 0, the placement saved, the end-of-run line logged.
  void ExpectCleanEnd(int status) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string settings = Path("data/Tamrin/Tamrin Plovora 3/AppSettings3.xml");
    EXPECT_EQ(plvtest::RunProgram({"xmllint", "--noout", settings}), 0);
    const std::string text = Settings();
    for (const char* key : {"APPSCREENPOSLEFT", "APPSCREENPOSTOP", "APPSCREENWIDTH", "APPSCREENHEIGHT"})
      EXPECT_NE(text.find(key), std::string::npos) << key;
    const std::string log = plvtest::ReadWholeFile(Path("data/Tamrin/Tamrin Plovora 3/StatusLog.txt"));
    EXPECT_NE(log.find("Tavish::_tWinMain():: Plovora 3 ended on "), std::string::npos);
  }

  std::string plovora;
  pid_t xvfb = 0, pid = 0;
  std::unique_ptr<ChildGuard> endPlovora;
};

// plovora itself on an X server: the window, its picture, and SIGTERM.
TEST_F(PlovoraOnX, WindowPictureAndSigterm) {
  // A saved show, opened unchanged, closes without a question.
  std::string show = Path("xvfb.tsh");
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show}), 0);
  Start({show});
  // The frame: "Plovora 3 - <show name>", 1024 x 768 at 128,128 on a first start.
  const std::string found = WaitForWindow("1024x768+128+128");
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found.find("\"Plovora 3 - "), std::string::npos) << found;
  EXPECT_NE(found.find("\": (\"plovora\" \"plovora\")"), std::string::npos) << found;
  std::istringstream words(found);
  std::string id;
  words >> id;
  const std::string picture = Path("import.png"), size = Path("size.txt");
  EXPECT_EQ(plvtest::RunProgram({"import", "-window", id, picture}), 0);
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", picture}), 0);
  EXPECT_EQ(plvtest::RunProgram({"identify", "-format", "%wx%h", picture}, size), 0);
  EXPECT_EQ(plvtest::ReadWholeFile(size), "1024x768");
  ExpectCleanEnd(Terminate());
}

// A first start with a fresh home shows the show wizard over the frame;
// SIGTERM inside the wizard's modal loop ends the program cleanly.
TEST_F(PlovoraOnX, SigtermInsideAModalBox) {
  Start({});
  ASSERT_FALSE(WaitForWindow("1024x768+128+128").empty());
  // The wizard: a "Plovora 3 Show Wizard" window over the frame.
  std::string box;
  for (int i = 0; i < 100 && box.empty(); ++i) {
    const std::string line = WaitForWindow("\"Plovora 3 Show Wizard\": (\"plovora\" \"plovora\")");
    std::istringstream in(plvtest::ReadWholeFile(Path("xwininfo.txt")));
    for (std::string l; std::getline(in, l);)
      if (l.find("\"Plovora 3 Show Wizard\": (\"plovora\" \"plovora\")") != std::string::npos)
        box = l;
    if (line.empty()) break;
  }
  ASSERT_FALSE(box.empty()) << "no wizard over the frame";
  ExpectCleanEnd(Terminate());
}

}  // namespace

namespace {

// A view whose creation failed before its pages were made tears down
// without touching them (the frame's unwind of a failed start).
TEST(MainViewTeardown, AViewWithoutPagesTearsDownQuietly) {
  InitUiApplication();
  shell::CTavishView view;
  EXPECT_EQ(view.ShowContentPage(nullptr, 0, 0), E_FAIL);
  view.Teardown();
}

}  // namespace
