// Frames of the teleprompter drawn through the Direct3D stand-in, checked
// with ImageMagick; glyph pages and timecodes.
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
#include "studio/prompter/TeleprompterGlyphFont.h"
#include "studio/prompter/Timecode.h"

namespace {

namespace fs = std::filesystem;

std::string Tool() { return (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string(); }

std::string Render(const fs::path& folder, const std::string& name, std::vector<std::string> options) {
  std::vector<std::string> argv = {Tool(), "prompter", "render", (folder / "s.txt").string(),
                                   (folder / name).string()};
  argv.insert(argv.end(), options.begin(), options.end());
  const fs::path out = folder / (name + ".txt");
  EXPECT_EQ(plvtest::RunProgram(argv, out.string()), 0) << name;
  std::string line = plvtest::ReadWholeFile(out);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// "W H X Y" of the inked box of a region (ImageMagick's trim).
std::vector<int> InkBox(const fs::path& png, const std::string& crop) {
  const fs::path out = png.string() + ".box";
  plvtest::RunProgram({"convert", png.string(), "-crop", crop, "+repage", "-negate", "-threshold", "10%", "-trim",
                       "-format", "%w %h %X %Y", "info:"},
                      out.string());
  std::istringstream in(plvtest::ReadWholeFile(out));
  std::vector<int> box(4, -1);
  in >> box[0] >> box[1] >> box[2] >> box[3];
  return box;
}

long Differences(const fs::path& a, const std::string& cropA, const fs::path& b, const std::string& cropB,
                 const fs::path& folder) {
  const fs::path ca = folder / "a.png", cb = folder / "b.png", err = folder / "ae.txt";
  plvtest::RunProgram({"convert", a.string(), "-crop", cropA, "+repage", ca.string()});
  plvtest::RunProgram({"convert", b.string(), "-crop", cropB, "+repage", cb.string()});
  plvtest::RunProgram({"compare", "-metric", "AE", ca.string(), cb.string(), "null:"}, "", err.string());
  std::istringstream in(plvtest::ReadWholeFile(err));
  long count = -1;
  in >> count;
  return count;
}

TEST(PrompterRender, TextScrollsAtTheSpeedInsideTheTextArea) {
  plvtest::TempFolder folder("prompter-render");
  std::ofstream(folder.path() / "s.txt")
      << "Good evening. This is the script that the presenter reads while it scrolls up the screen.\n\n"
         "A second paragraph follows, long enough to wrap over several lines of the text area.\n";
  const std::string first = Render(folder.path(), "f0.png", {"--at", "0", "--size", "800x400"});
  EXPECT_EQ(first, "scroll 0 lines 9 line-height 33 back-buffer 800x400 factors 1 1");
  // 3 s at speed 10 is 100 pixels: the frame moves up by exactly that (below
  // the highlight bar, which stays at y 20 to 97).
  const std::string later = Render(folder.path(), "f3.png", {"--at", "3", "--size", "800x400", "--speed", "10"});
  EXPECT_EQ(later.substr(0, later.find(' ', 7)), "scroll 100");
  EXPECT_EQ(Differences(folder.path() / "f0.png", "800x203+0+197", folder.path() / "f3.png", "800x203+0+97",
                        folder.path()),
            0);
  // Ink of the script: from the left margin 20 to the wrap edge 371, first line at y 59.
  const auto box = InkBox(folder.path() / "f0.png", "400x400+0+0");
  ASSERT_GT(box[0], 0);
  EXPECT_GE(box[2], 20);
  EXPECT_LE(box[2] + box[0], 371);
  EXPECT_GE(box[3], 59);
  EXPECT_LE(box[3], 59 + 10);
  // A selection is drawn inverted on a bar: more ink than before.
  Render(folder.path(), "sel.png", {"--at", "0", "--size", "800x400", "--select", "0:40"});
  EXPECT_GT(Differences(folder.path() / "f0.png", "800x400+0+0", folder.path() / "sel.png", "800x400+0+0",
                        folder.path()),
            500);
}

TEST(PrompterRender, FullScreenKeepsTheAspectOfTheScreen) {
  plvtest::TempFolder folder("prompter-full");
  std::ofstream(folder.path() / "s.txt") << "Full screen";
  EXPECT_EQ(Render(folder.path(), "a.png", {"--at", "0", "--size", "600x400", "--full-screen", "1920x1080"}),
            "scroll 0 lines 1 line-height 33 back-buffer 960x540 factors 0.5 0.5");
  EXPECT_EQ(Render(folder.path(), "b.png", {"--at", "0", "--size", "1200x675", "--full-screen", "1920x1080"}),
            "scroll 0 lines 1 line-height 33 back-buffer 1200x675 factors 0.625 0.625");
}

// The frame is shown by the window: its client area with its scroll bar
// beside it, and while full screen stretched over the detached window.
TEST(PrompterRender, TheWindowShowsTheFrameWithItsScrollBarOrOverTheScreen) {
  plvtest::TempFolder folder("prompter-window");
  std::ofstream(folder.path() / "s.txt")
      << "Good evening. This is the script that the presenter reads while it scrolls up the screen.\n";
  const auto size = [&](const std::string& name) {
    const fs::path out = folder.path() / (name + ".size");
    plvtest::RunProgram({"identify", "-format", "%w %h", (folder.path() / name).string()}, out.string());
    return plvtest::ReadWholeFile(out);
  };
  Render(folder.path(), "w.png", {"--at", "0", "--size", "600x400"});
  EXPECT_EQ(size("w.png"), "617 400");
  // The bar is not the frame: it has the ink of its arrows and thumb.
  const auto bar = InkBox(folder.path() / "w.png", "17x400+600+0");
  EXPECT_GT(bar[0], 0);
  EXPECT_EQ(Render(folder.path(), "f.png", {"--at", "0", "--size", "600x400", "--full-screen", "1920x1080"}),
            "scroll 0 lines 4 line-height 33 back-buffer 960x540 factors 0.5 0.5");
  EXPECT_EQ(size("f.png"), "1920 1080");
  // The 960 x 540 back buffer doubled (smoothing widens the ink by a pixel
  // or two): the script's ink within the wrap edge 371 x 2, below 59 x 2.
  const auto ink = InkBox(folder.path() / "w.png", "340x340+0+60");
  const auto big = InkBox(folder.path() / "f.png", "680x680+0+120");
  ASSERT_GT(ink[0], 0);
  EXPECT_NEAR(big[2], 2 * ink[2], 3);
  EXPECT_NEAR(big[0], 2 * ink[0], 4);
  EXPECT_NEAR(big[3], 2 * ink[3], 3);
  EXPECT_LE(big[2] + big[0], 2 * 371 + 2);
}

TEST(PrompterTimecode, FormsOfTheRateTypes) {
  struct Case {
    float seconds;
    int rate;
    const char16_t* text;
  } cases[] = {
      {-0.5f, 1, u"-0:00.12"}, {65.5f, 0, u"01:05.15"}, {0.0f, 2, u"00:00.00"},
      {10.5f, 1, u"00:10.12"}, {59.99f, 4, u"01:00.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quelbrook::FormatTimecode(c.seconds, c.rate), c.text) << c.seconds;
}

TEST(GlyphFont, PagesAndTabStops) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION_31);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), 0);
  struct Case {
    int points;
    int page;
  } cases[] = {{48, 1024}, {22, 512}, {20, 256}};
  for (const Case& c : cases) {
    Quelbrook::TeleprompterGlyphFont font(u"Arial", c.points, 0);
    ASSERT_EQ(font.Build(device, D3DFMT_A8), 0);
    EXPECT_EQ(font.PageWidth(), c.page);
    EXPECT_EQ(font.PageCount(), 0);
    const int32_t g = font.GlyphIndex(u'x');
    ASSERT_GE(g, 0);
    EXPECT_EQ(font.PageCount(), 1);
    // The first glyph sits at (4, 1): its cell starts one texel before.
    EXPECT_EQ(font.GlyphAt(g)->u0, 3.0f);
    EXPECT_EQ(font.GlyphAt(g)->v0, 0.0f);
  }
  // 27 pt is 36 px, where the space advances 10: a tab at 100 goes to 120.
  Quelbrook::TeleprompterGlyphFont font(u"Arial", 27, 0);
  ASSERT_EQ(font.Build(nullptr, D3DFMT_UNKNOWN), 0);
  ASSERT_EQ(font.Advance(u' ', 0), 10.0f);
  EXPECT_EQ(font.Advance(u'\t', 100), 20.0f);
  // Codes outside the face's ranges advance nothing.
  EXPECT_FALSE(font.IsCharCovered(0xE000));
  EXPECT_EQ(font.Advance(0xE000, 0), 0.0f);
  device->Release();
  d3d->Release();
}

}  // namespace

namespace {

TEST(PrompterScroll, TicksFollowTheFrameClockOnTheVirtualClock) {
  plvtest::TempFolder folder("prompter-scroll");
  std::ofstream(folder.path() / "s.txt") << "A script that scrolls, frame by frame, at a constant rate.";
  // The speed given is the speed scrolled: 30 ms a pixel at 10, 15 at 20.
  const struct {
    const char* fps;
    const char* speed;
    double msPerPixel;
  } cases[] = {{"60", "10", 30}, {"29.97", "10", 30}, {"60", "20", 15}};
  for (const auto& c : cases) {
    const fs::path log = folder.path() / "log.txt", out = folder.path() / "out.txt";
    ASSERT_EQ(plvtest::RunProgram({Tool(), "prompter", "scroll", (folder.path() / "s.txt").string(), "--fps", c.fps,
                                   "--seconds", "3", "--virtual-clock", "--log", log.string(), "--size", "640x300",
                                   "--speed", c.speed, "--from", "12"},
                                  out.string()),
              0);
    const double rate = std::stod(c.fps);
    const long expectTicks = static_cast<long>(std::floor(3 * rate));
    const std::string summary = "ticks " + std::to_string(expectTicks) + " dropped 0 late-max 0";
    EXPECT_EQ(plvtest::ReadWholeFile(out), summary + "\n");
    std::istringstream in(plvtest::ReadWholeFile(log));
    long n = 0;
    std::string last;
    for (std::string line; std::getline(in, line); last = line) {
      if (line.rfind("tick ", 0) != 0) continue;
      long tick = 0;
      long long due = 0, presented = 0;
      double scroll = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "tick %ld due %lld presented %lld scroll %lf", &tick, &due, &presented,
                            &scroll),
                4)
          << line;
      EXPECT_EQ(tick, n);
      EXPECT_EQ(due, static_cast<long long>(std::floor(n * 1e7 / rate)));
      EXPECT_EQ(presented, due);
      // From the tick's own time.
      EXPECT_NEAR(scroll, 12 + static_cast<double>(due) / (c.msPerPixel * 10000.0), 1e-3) << c.speed << ": " << line;
      ++n;
    }
    EXPECT_EQ(n, expectTicks);
    // The log ends with the summary.
    EXPECT_EQ(last, summary) << c.fps << " " << c.speed;
  }
}

}  // namespace
