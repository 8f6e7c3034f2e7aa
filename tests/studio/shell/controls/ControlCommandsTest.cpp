// The plvtool ui commands of the shell's controls, checked against
// ImageMagick and a Python reader of WAV files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Each test runs plvtool as a child process and compares what it prints, or the picture it writes,
// with expected text or with the output of another program. The working files go into a folder
// made anew for each test.
class ControlCommands : public ::testing::Test {
 protected:
  // The Qt platform is set with overwrite 0, so a value already in the environment wins; the pack
  // path is set with overwrite 1, so these tests read the built pack whatever the caller had set.
  void SetUp() override {
    tool = fs::path(PLV_BINARY_DIR) / "bin/plvtool";
    // The skip returns from SetUp before dir is filled, and TearDown still runs after it.
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
    dir = plvtest::MakeTempFolder("controls").string();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure instead of throwing, so a file that can't
    // be deleted does not fail the test. The empty check covers a skipped or failed SetUp.
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  // Puts the tool's path in front, so args[1] and args[2] are the caller's first two words; a call
  // without status must give at least two. Without status a nonzero exit is recorded as a failure,
  // but the lines still come back. With status the caller judges the exit code. The lines are in
  // memory before the return, so the next Run may reuse out.txt.
  std::vector<std::string> Run(std::vector<std::string> args, int* status = nullptr) {
    args.insert(args.begin(), tool.string());
    const std::string out = (fs::path(dir) / "out.txt").string();
    const int rc = plvtest::RunProgram(args, out);
    if (status) *status = rc;
    else EXPECT_EQ(rc, 0) << args[1] << " " << args[2];
    return Lines(out);
  }
  // A file that can't be opened gives an empty list and not an error, so callers check the size or
  // emptiness before indexing.
  static std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Path(const std::string& name) const { return (fs::path(dir) / name).string(); }
  fs::path tool;
  std::string dir;
};

// Frames are the fraction of a second times the rate, cut to a whole number: 3725.5 s is 1 h 2 min
// 5.5 s, and 0.5 x 25 = 12.5 gives 12. Reading the text back therefore yields 3725.48, as 12 / 25
// = 0.48. In the edit rows without a rate type a frame is 1/30 s, so 7 frames read 0.233333.
TEST_F(ControlCommands, TimecodeExamples) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"ui", "timecode", "format", "3725.5", "--rate-type", "1"}, "01:02:05.12"},
      {{"ui", "timecode", "format", "61.5", "--rate-type", "3"}, "00:01:01.50"},
      {{"ui", "timecode", "format", "-0.5"}, "00:00:00.00"},
      {{"ui", "timecode", "format", "3725.5", "--no-frames"}, "01:02:05"},
      {{"ui", "timecode", "edit", "char:1"}, "text \"10:00:00.00\" caret 1 focus box beeps 0 seconds 36000"},
      {{"ui", "timecode", "edit", "--time", "90.5", "key:End"},
       "text \"00:01:30.15\" caret 11 focus box beeps 0 seconds 90.5"},
      {{"ui", "timecode", "edit", "char:a"}, "text \"00:00:00.00\" caret 0 focus box beeps 1 seconds 0"},
      {{"ui", "timecode", "edit", "key:End", "key:Left", "char:7"},
       "text \"00:00:00.07\" caret 11 focus parent beeps 0 seconds 0.233333"},
      // Backspace clears the position it removed and steps back over the colon.
      {{"ui", "timecode", "edit", "char:1", "char:2", "key:Back", "key:Back", "char:9"},
       "text \"19:00:00.00\" caret 3 focus box beeps 0 seconds 68400"},
      // Typed at the colon: the colon stays and the caret passes it.
      {{"ui", "timecode", "edit", "key:Right", "key:Right", "char:5"},
       "text \"00:00:00.00\" caret 3 focus box beeps 0 seconds 0"},
      // A Backspace at the start changes nothing and is forgotten by the next key.
      {{"ui", "timecode", "edit", "key:Back", "char:3"}, "text \"30:00:00.00\" caret 1 focus box beeps 0 seconds 108000"},
      // Delete clears the input position at the caret at once.
      {{"ui", "timecode", "edit", "--time", "36000", "key:Delete"},
       "text \"00:00:00.00\" caret 1 focus box beeps 0 seconds 0"},
      {{"ui", "timecode", "edit", "--rate-type", "1", "--time", "3725.5", "key:Home"},
       "text \"01:02:05.12\" caret 0 focus box beeps 0 seconds 3725.48"},
  };
  // Only the last printed line is compared. A command that prints nothing ends the whole test,
  // since back() needs a line, while a wrong line lets the remaining rows run.
  for (const Case& c : cases) {
    const auto lines = Run(c.args);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
  }
}

// The order of the lines is part of the check: large, medium, normal. The first two are bold
// (700), the last has regular weight (400).
TEST_F(ControlCommands, FontsFromThePack) {
  const auto lines = Run({"ui", "fonts"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "large face \"Arial\" height 24 weight 700 charset 0");
  EXPECT_EQ(lines[1], "medium face \"Arial\" height 16 weight 700 charset 0");
  EXPECT_EQ(lines[2], "normal face \"Arial\" height 14 weight 400 charset 0");
}

// The expected picture: the strip's cells pasted at the slots on black, the
// separators first (neighbouring slots overlap; the digits lie over them).
TEST_F(ControlCommands, ClockMatchesImageMagickComposition) {
  const std::string strip = PLV_SOURCE_DIR "/resources/en_US/files/Images/ClockNums";
  // One process takes the three times in turn. Going from 00:00.00 to 01:01.14 changes four
  // digits, so four cells are drawn; repeating 61.5 draws none. The picture must still hold the
  // whole clock, not just the last update.
  const auto lines = Run({"ui", "clock", "0", Path("clock.png"), "--then", "61.5", "--then", "61.5"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "update 00:00.00 cells 0");
  EXPECT_EQ(lines[1], "update 01:01.14 cells 4");
  EXPECT_EQ(lines[2], "update 01:01.14 cells 0");
  // A cell is 40 x 60 pixels, centred vertically in the 100-pixel picture, so its top is at 20.
  const int cw = 40, ch = 60, top = (100 - ch) / 2;
  // Slot centres, measured in cell widths from the middle of the 300-pixel picture. Slot 3 has its
  // left edge at -0.5 x 40 + 150 - 20 = 110.
  const double k[8] = {-2.7, -1.7, -1.1, -0.5, 0.5, 1.1, 1.7, 2.7};
  // Which cell of the strip each slot shows: 0 to 9 are the digits, 10 and 11 the two separators,
  // so the row reads 01:01.14.
  const int cells[8] = {0, 1, 10, 0, 1, 11, 1, 4};
  std::vector<std::string> args = {"convert", "-size", "300x100", "xc:black"};
  // Slots 2 and 5 are the separators. Slot 2 covers x 86 to 125 and slot 3 starts at 110, so
  // pasting in plain slot order would put separator pixels over a digit.
  for (int i : {2, 5, 0, 1, 3, 4, 6, 7}) {
    const int x = static_cast<int>(k[i] * cw + 150 - cw / 2);
    // Built by appending: GCC 12 at -O3 warns falsely on literal + temporary.
    std::string source = "png:", crop = "40x60+0+", geometry = "+";
    // The strip's file name has no extension, so the png: prefix names its format for ImageMagick.
    source.append(strip);
    // The cells are stacked downwards in the strip: cell 10 begins at row 600.
    crop.append(std::to_string(cells[i] * ch));
    geometry.append(std::to_string(x)).append("+").append(std::to_string(top));
    // The parentheses keep the crop to the strip just read and off the canvas. +repage drops the
    // offset the crop leaves behind, which would otherwise shift the cell when it is pasted.
    args.insert(args.end(), {"(", source, "-crop", crop, "+repage", ")", "-geometry", geometry, "-composite"});
  }
  args.push_back(Path("expected.png"));
  ASSERT_EQ(plvtest::RunProgram(args), 0);
  const std::string diff = Path("diff.txt");
  // AE counts the pixels that differ, and compare prints the count on its error stream, hence the
  // third argument. Its exit status is not asserted, because the count decides; if nothing was
  // written, ae stays empty and the check below fails.
  plvtest::RunProgram({"compare", "-metric", "AE", Path("clock.png"), Path("expected.png"), "null:"}, "", diff);
  std::ifstream in(diff);
  std::string ae;
  in >> ae;
  EXPECT_EQ(ae, "0");
}

// The compact clock is 68 pixels narrower than its window at construction,
// and its picture is that client area.
TEST_F(ControlCommands, CompactClockHasItsClientSize) {
  // The compact case follows from 284 - 68 = 216; the other keeps the full width.
  const struct {
    bool compact;
    const char* size;
  } cases[] = {{true, "216x70"}, {false, "284x70"}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"ui", "clock", "61.5", Path("clock.png"), "--size", "284x70"};
    if (c.compact) args.push_back("--compact");
    Run(args);
    const std::string size = Path("size.txt");
    // The format string has no newline, so the whole file can be compared with the size text.
    ASSERT_EQ(plvtest::RunProgram({"identify", "-format", "%wx%h", Path("clock.png")}, size), 0);
    EXPECT_EQ(plvtest::ReadWholeFile(size), c.size) << c.compact;
  }
}

// Collects the numbers of each line whose first word is "record", reading until something is not a
// number. The key is the record's position as text, so two outputs are paired by order. The map
// sorts "10" before "2", which does no harm as long as records are looked up by key.
std::map<std::string, std::vector<double>> Records(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<double>> out;
  int n = 0;
  for (const std::string& line : lines) {
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word != "record") continue;
    std::vector<double> v;
    for (double d; s >> d;) v.push_back(d);
    out[std::to_string(n++)] = v;
  }
  return out;
}

// The same WAV file goes through plvtool and through the Python reference with equal gain,
// thresholds and height, and the records must agree one by one. The samples cover tones, a square
// wave, silence and 24-bit ranges held in 32-bit words.
TEST_F(ControlCommands, MeterRecordsMatchAPythonReader) {
  struct Case {
    std::string name;
    std::vector<std::string> make;  // ffmpeg arguments before the output, or empty for Python
    std::string python;  // the left samples; the right ones are their negation
    // Bytes per sample, read only for the files that Python writes.
    int width;
    // Kept as text, so both programs are given exactly the same digits. The thresholds are one
    // "a,b" word for plvtool and two arguments for the reference.
    std::string gain, thresholds;
  } cases[] = {
      {"sine48.wav", {"-f", "lavfi", "-i", "sine=frequency=997:sample_rate=48000:duration=0.3", "-ac", "2",
                      "-c:a", "pcm_s16le"}, "", 2, "1", "1,1"},
      {"sine44.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.3", "-ac", "2",
                      "-c:a", "pcm_s16le"}, "", 2, "8", "1,0.5"},
      {"square.wav", {}, "[32767 if (i // 24) % 2 else -32767 for i in range(9600)]", 2, "1", "1,1"},
      {"silence.wav", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "0.2", "-c:a", "pcm_s16le"}, "",
       2, "1", "0,0"},
      {"s24in32.wav", {}, "[int(8000000 * math.sin(i / 7.0)) for i in range(7000)]", 4, "1", "1,1"},
      {"s24in32g.wav", {}, "[(i * 7919) % 16777216 - 8388608 for i in range(5000)]", 4, "0.5", "0.3,1"},
  };
  for (const Case& c : cases) {
    const std::string wav = Path(c.name);
    if (c.make.empty()) {
      // WAV samples are little-endian: two 16-bit values a frame for width 2, two 32-bit values
      // for width 4. The right channel is -x, so x must have a negation that fits; this is why the
      // square wave uses -32767 and not -32768.
      const std::string f = c.width == 2 ? "<hh" : "<ii";
      const std::string script = "import math,wave,struct\nv=" + c.python + "\nw=wave.open('" + wav +
                                 "','wb');w.setnchannels(2);w.setsampwidth(" + std::to_string(c.width) +
                                 ");w.setframerate(48000)\nw.writeframes(b''.join(struct.pack('" + f +
                                 "',x,-x) for x in v));w.close()\n";
      ASSERT_EQ(plvtest::RunProgram({"python3", "-c", script}), 0);
    } else {
      std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
      args.insert(args.end(), c.make.begin(), c.make.end());
      args.push_back(wav);
      ASSERT_EQ(plvtest::RunProgram(args), 0) << c.name;
    }
    const auto ours = Records(Run({"ui", "meter", wav, "--gain", c.gain, "--thresholds", c.thresholds,
                                   "--virtual-clock", "--height", "104"}));
    const std::string ref = Path("ref.txt");
    const std::string a = c.thresholds.substr(0, c.thresholds.find(','));
    const std::string b = c.thresholds.substr(c.thresholds.find(',') + 1);
    ASSERT_EQ(plvtest::RunProgram({"python3", PLV_SOURCE_DIR "/tests/studio/shell/controls/meter_reference.py", wav,
                                   "480", c.gain, a, b, "104"},
                                  ref),
              0);
    const auto theirs = Records(Lines(ref));
    // Equal sizes mean equal keys, 0 to size - 1, so at() below finds each record. The emptiness
    // check stops two empty outputs from passing as a match.
    ASSERT_EQ(ours.size(), theirs.size()) << c.name;
    ASSERT_FALSE(ours.empty()) << c.name;
    for (const auto& [n, v] : ours) {
      const auto& w = theirs.at(n);
      ASSERT_EQ(v.size(), 6u);
      // The tolerance is 0.01 or a hundred-thousandth of the reference value, whichever is larger:
      // a value of 8388608 may be off by about 84, a value of 100 by 0.01.
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], w[i], std::max(0.01, std::fabs(w[i]) * 1e-5)) << c.name << " " << n;
    }
  }
}

// Checks the first and the last "show" line: the tone must light the bar by the decibel formula,
// and after the tone the levels and the lit heights must be back at zero.
TEST_F(ControlCommands, MeterShowsLitHeightsAndDropsToZero) {
  const std::string wav = Path("tone.wav");
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=1000:sample_rate=48000:duration=0.3", "-ac", "2", "-af", "volume=8",
                                 "-c:a", "pcm_s16le", wav}),
            0);
  const auto lines = Run({"ui", "meter", wav, "--virtual-clock", "--height", "104", "--shot-at", "200",
                          Path("meter.png")});
  std::vector<std::string> shows;
  for (const std::string& l : lines)
    if (l.rfind("show ", 0) == 0) shows.push_back(l);
  // With a single line, front and back would be the same one, and it can't be both loud and zero.
  ASSERT_GE(shows.size(), 2u);
  // A loud tone lights most of the bar.
  std::istringstream first(shows.front());
  std::string word;
  double tick, l1, l2;
  int lit1, lit2;
  first >> word >> tick >> l1 >> l2 >> lit1 >> lit2;
  // The level in decibels relative to 8388608, with the top 50 dB spread over 100 pixels and
  // rounded. A level of 2097152 is -12.04 dB, and (50 - 12.04) / 50 x 100 gives 76.
  EXPECT_EQ(lit1, int((20 * std::log10(l1 / 8388608.0) + 50) / 50 * 100 + 0.5));
  // 80 pixels correspond to a level of about -10 dB or louder.
  EXPECT_GE(lit1, 80);
  // The search starts behind "show " and finds the space after the tick, so the time of the last
  // line is left out and only its values are compared.
  EXPECT_EQ(shows.back().substr(shows.back().find(' ', 5)), " 0.0000 0.0000 0 0 0 0");
  // Checks only that the shot is a well-formed PNG, not what it shows.
  ASSERT_EQ(plvtest::RunProgram({"pngcheck", "-q", Path("meter.png")}), 0);
}

}  // namespace

namespace {

TEST_F(ControlCommands, TooltipTextIsThePackString) {
  const std::string pack = PLV_BINARY_DIR "/bin/Plovora30en_US.pack";
  // The expected text is read from the pack by another plvtool command, so the test does not
  // depend on the wording of the string.
  const auto expected = Run({"pack", "string", pack, "12006"});
  ASSERT_EQ(expected.size(), 1u);
  auto lines = Run({"ui", "tooltip", "12006", "--timeout", "5000", "--set-enable", "0"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "tip \"" + expected[0] + "\"");
  EXPECT_EQ(lines[1], "delay 5000");
  EXPECT_EQ(lines[2], "tip none");
  lines = Run({"ui", "tooltip", "1"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "tip none");
  // Starts switched off and is switched on afterwards, the reverse of the first run. The delay
  // keeps 16 bits: 70000 - 65536 = 4464.
  lines = Run({"ui", "tooltip", "12006", "--enable", "0", "--timeout", "70000", "--set-enable", "1"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "tip none");
  EXPECT_EQ(lines[1], "delay 4464");  // the low 16 bits
  EXPECT_EQ(lines[2], "tip \"" + expected[0] + "\"");
}

}  // namespace

namespace {

// Each row plays its steps in order and compares the whole output, so an extra, missing or
// reordered line fails. The number after "click" is the elapsed virtual time in milliseconds,
// which only the wait steps move on. In the first row the release outside gives no click, but
// posts 2023 and returns to state 0.
TEST_F(ControlCommands, ButtonSequences) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      // Hover mode: entry, a press held outside and released there, then a click inside.
      {{"--style", "0x81", "move:5,5", "press:5,5", "move:60,5", "release:60,5", "move:5,5", "press:5,5",
        "release:5,5"},
       {"post 2022 0", "state 2 image 2", "cursor hand", "state 1 image 1", "cursor hand", "state 2 image 2",
        "cursor hand", "post 2023 0", "state 0 image 0", "cursor arrow", "post 2022 0", "state 2 image 2",
        "cursor hand", "state 1 image 1", "cursor hand", "click 0", "state 2 image 2", "cursor hand"}},
      // Auto-repeat: the first repeat after 500 ms, then every 29 ms; the release clicks once more.
      {{"--style", "0x20", "press:5,5", "wait:560", "release:5,5"},
       {"state 1 image 1", "cursor arrow", "click 500", "click 529", "click 558", "state 1 image 1", "cursor arrow",
        "click 560", "state 0 image 0", "cursor arrow"}},
      // Latched: one repeat and no more.
      {{"--style", "0x61", "move:5,5", "press:5,5", "wait:600"},
       {"post 2022 0", "state 2 image 2", "cursor hand", "state 1 image 1", "cursor hand", "click 500",
        "state 1 image 1", "cursor hand"}},
      // A forced fifth state whatever the mouse and focus do; a disabled button's own state.
      {{"--style", "0x04", "--forced", "4", "focus", "press:3,3", "release:3,3"},
       {"state 4 image 4", "cursor arrow", "state 4 image 4", "cursor arrow", "click 0", "state 4 image 4",
        "cursor arrow"}},
      {{"--style", "0x00", "focus", "disable"},
       {"state 2 image 2", "cursor arrow", "state 3 image 3", "cursor arrow"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ui", "button"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // args[1] is the style value, which tells the failing row apart in the message.
    EXPECT_EQ(Run(args), c.lines) << c.args[1];
  }
  // A step that can't be parsed must end in a nonzero exit. Passing status keeps Run from counting
  // that exit as a failure of its own.
  int status = 0;
  Run({"ui", "button", "--style", "0x01", "press:x"}, &status);
  EXPECT_NE(status, 0);
}

// Every state's image shows: the five cell colours are in ImageMagick's histogram of the shot.
TEST_F(ControlCommands, ControlsShowcaseShowsTheFiveButtonStates) {
  const auto lines = Run({"ui", "controls", Path("controls.png")});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(plvtest::RunProgram({"pngcheck", "-q", Path("controls.png")}), 0);
  const std::string histogram = Path("histogram.txt");
  // %c with the histogram: writer prints one line per colour: the pixel count, the channel values
  // and then the colour as # and hex digits.
  ASSERT_EQ(plvtest::RunProgram({"convert", Path("controls.png"), "-format", "%c", "histogram:info:-"}, histogram), 0);
  std::ifstream in(histogram);
  std::map<std::string, long> counts;
  for (std::string line; std::getline(in, line);) {
    const size_t hash = line.find('#');
    if (hash == std::string::npos) continue;
    // Seven characters are # and six hex digits, so alpha digits behind them are cut off and
    // entries that differ only there are added up. atol skips the leading blanks and stops at the
    // colon after the count.
    counts[line.substr(hash, 7)] += std::atol(line.c_str());
  }
  // A colour that is absent is created with count 0 by the lookup and fails; each one needs at
  // least 256 pixels.
  for (const char* colour : {"#466EAA", "#14286E", "#78B4F0", "#969696", "#E68C1E"})
    EXPECT_GE(counts[colour], 16 * 16) << colour;
}

}  // namespace
