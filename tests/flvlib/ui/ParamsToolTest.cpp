// plvtool ui shot|drive flv-params and flv encode --progress-dialog on clips
// ffmpeg makes: the preview against ffmpeg's frame (ImageMagick's PSNR), the
// crop frame's checker, pngcheck, and every driven record read back from its
// base64 form by a reader of the test's own (settings_atoms.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using plvtest::RunProgram;
using plvtest::RunProgramLines;
using Lines = std::vector<std::string>;

// Runs the built plvtool as a separate process on clips made once for the suite, and judges it by
// its stdout, its stderr and the images it writes. Tool returns the filtered stdout lines; Record
// turns "key value" lines into a map, Matching picks lines by prefix, and Ints reads coordinates
// from stderr. CheckedRecord adds a second opinion by decoding the base64 record with a Python
// script and comparing it with the printed fields. The tests share one folder and fixed file
// names, so a later Tool call overwrites the output files of an earlier one.
class ParamsToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new plvtest::TempFolder("flvparams");
    // Without ffmpeg no clips are made and nothing fails here; SetUp then skips the tests one by
    // one.
    if (RunProgram({"ffmpeg", "-version"}, "/dev/null") != 0) return;
    // The two videos are uncompressed, so no codec loss enters the image comparisons. vga.avi is
    // 4:3 with sound, dvd.avi is 3:2 and silent, and tone.wav has no picture; both videos last 4
    // seconds at 25 frames per second, and the expected times and sizes in the tests rest on these
    // figures.
    const std::vector<std::pair<const char*, std::vector<std::string>>> clips = {
        {"vga.avi", {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=4", "-f", "lavfi", "-i",
                     "sine=frequency=500:duration=4", "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}},
        {"dvd.avi", {"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=25:duration=4", "-c:v", "rawvideo", "-pix_fmt",
                     "bgr24"}},
        {"tone.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=2"}},
    };
    for (const auto& [name, args] : clips) {
      std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y"};
      cmd.insert(cmd.end(), args.begin(), args.end());
      cmd.push_back(Path(name));
      EXPECT_EQ(RunProgram(cmd), 0) << "ffmpeg could not make " << name;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    tool_ = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    // A negative status from both calls is taken as a program that did not start. A positive one
    // still counts as present, since not all of these programs accept the same option.
    for (const char* t : {"ffmpeg", "convert", "compare", "pngcheck"})
      if (RunProgram({t, "-version"}, "/dev/null") < 0 && RunProgram({t, "-h"}, "/dev/null") < 0)
        GTEST_SKIP() << t << " is missing";
  }
  static std::string Path(const std::string& name) { return (dir_->path() / name).string(); }

  // The tool's stdout lines without the sources' own chatter.
  Lines Tool(std::vector<std::string> args, int* status = nullptr, std::string* err = nullptr) {
    // The tool's path goes in front, so args[1] and args[2] in the failure message are the
    // caller's first two words. Callers that leave status null must therefore pass at least two.
    args.insert(args.begin(), tool_);
    const std::string out = Path("out.txt"), errFile = Path("err.txt");
    const int s = RunProgram(args, out, errFile);
    // A caller that passes status judges the exit code itself; otherwise a nonzero exit fails the
    // test.
    if (status) *status = s;
    else EXPECT_EQ(s, 0) << args[1] << " " << args[2];
    if (err) {
      std::ifstream e(errFile);
      std::stringstream b;
      b << e.rdbuf();
      *err = b.str();
    }
    Lines lines;
    std::ifstream text(out);
    for (std::string line; std::getline(text, line);) {
      // rfind(n, 0) == 0 tests for a prefix. A result line that began with one of these words
      // would vanish from what the tests see.
      static const char* noise[] = {"ENCODE:", "Source::", "CanQT", "Data ref", "QT wants", "Opening "};
      if (std::none_of(std::begin(noise), std::end(noise), [&](const char* n) { return line.rfind(n, 0) == 0; }))
        lines.push_back(line);
    }
    return lines;
  }
  // Keeps lines that have exactly one space after the prefix is removed. "default cropTop 0" is
  // thus skipped with an empty prefix but read as cropTop = 0 with the prefix "default ", which
  // keeps the defaults out of the dialog's record. When a key repeats, as "combo" does, the last
  // value wins.
  static std::map<std::string, std::string> Record(const Lines& lines, const std::string& prefix = "") {
    std::map<std::string, std::string> r;
    for (const std::string& l : lines) {
      if (l.rfind(prefix, 0) != 0) continue;
      const std::string rest = l.substr(prefix.size());
      const size_t sp = rest.find(' ');
      if (sp != std::string::npos && rest.find(' ', sp + 1) == std::string::npos) r[rest.substr(0, sp)] = rest.substr(sp + 1);
    }
    return r;
  }
  // The record of a drive read back through its base64 form: every field the
  // container holds equals the printed one.
  std::map<std::string, std::string> CheckedRecord(const Lines& lines) {
    std::string text;
    // The loop runs on after a match, so the last base64 line counts.
    for (const std::string& l : lines)
      if (l.rfind("base64 ", 0) == 0) text = l.substr(7);
    EXPECT_FALSE(text.empty());
    const std::string script = (fs::path(PLV_SOURCE_DIR) / "tests/flvlib/ui/settings_atoms.py").string();
    Lines read;
    EXPECT_EQ(RunProgramLines({"python3", script, text}, Path("atoms.txt"), &read), 0);
    std::map<std::string, std::string> printed = Record(lines);
    // Guards the loop below, which would pass without comparing anything if the reader printed
    // nothing.
    EXPECT_GT(read.size(), 15u);
    for (const std::string& l : read) {
      if (l.rfind("cue ", 0) == 0) continue;
      const size_t sp = l.find(' ');
      // operator[] gives an empty string for a field the tool did not print, so a missing field
      // shows up as a mismatch instead of an exception. A field that is printed but absent from
      // the container is not noticed here.
      EXPECT_EQ(printed[l.substr(0, sp)], l.substr(sp + 1)) << l;
    }
    // The cue points, their parameters included, as the container holds them.
    EXPECT_EQ(Matching(read, "cue "), Matching(lines, "cue "));
    return printed;
  }
  // The record `flv settings --cue TIME:TYPE:NAME[:K=V]...` makes, in its base64 form.
  std::string CueSettings(const std::vector<std::string>& cues) {
    std::vector<std::string> args = {"flv", "settings"};
    for (const std::string& c : cues) args.insert(args.end(), {"--cue", c});
    args.insert(args.end(), {"--save", "base64"});
    for (const std::string& l : Tool(args))
      if (l.rfind("base64 ", 0) == 0) return l.substr(7);
    ADD_FAILURE() << "no settings made";
    return {};
  }
  static std::vector<std::string> Matching(const Lines& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // Reads up to n integers after the first occurrence of key and returns how many it got: "picture
  // 10 20 330 240" fills v with the four numbers and returns 4. A missing key gives 0, and reading
  // stops at the first word that is no integer, so callers assert the count before they use v.
  static int Ints(const std::string& err, const char* key, int* v, int n) {
    const size_t at = err.find(key);
    if (at == std::string::npos) return 0;
    std::istringstream in(err.substr(at + std::string(key).size()));
    int got = 0;
    while (got < n && in >> v[got]) ++got;
    return got;
  }
  std::string PSNR(const std::string& a, const std::string& b) {
    // compare writes the metric to standard error, hence both streams go to one file. Its exit
    // status is not checked because it is 1 for images that merely differ.
    RunProgram({"compare", "-metric", "PSNR", a, b, Path("null.png")}, Path("psnr.txt"), Path("psnr.txt"));
    std::ifstream in(Path("psnr.txt"));
    std::string value;
    in >> value;
    return value;
  }

  // Static because the clips are made once, before the first fixture object exists; the suite's
  // set-up and tear-down own the folder.
  static plvtest::TempFolder* dir_;
  std::string tool_;
};
plvtest::TempFolder* ParamsToolTest::dir_ = nullptr;

// Cuts the picture's rectangle out of the screenshot and compares it with the frame ffmpeg takes
// at 2 seconds, scaled to the same size. This is done for the dialog and for the embedded form.
// The last check needs the frame at 0.5 seconds to score lower, so a preview stuck on that frame
// would not pass.
TEST_F(ParamsToolTest, PreviewShowsTheFrameAtTheSliderTime) {
  for (const bool embed : {false, true}) {
    std::vector<std::string> args = {"ui", "shot", "flv-params", Path("shot.png"), "--source", Path("dvd.avi"),
                                     "--at", "2000"};
    if (embed) args.push_back("--embed");
    std::string err;
    const Lines lines = Tool(args, nullptr, &err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(Path("shot.png") + ": ", 0), 0u) << lines.back();
    EXPECT_EQ(RunProgram({"pngcheck", "-q", Path("shot.png")}), 0);
    int p[4] = {};
    ASSERT_EQ(Ints(err, "picture ", p, 4), 4) << err;
    // The four numbers are left, top, right and bottom, with right and bottom just outside the
    // picture. The tolerance of the ratio below covers rounding to whole pixels: 320 x 213 gives
    // 1.502.
    const int w = p[2] - p[0], h = p[3] - p[1];
    // 720 x 480 fills the width of the area or its height without distortion.
    EXPECT_NEAR(double(w) / h, 1.5, 0.02);
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h);
    RunProgram({"convert", Path("shot.png"), "-crop", geometry + "+" + std::to_string(p[0]) + "+" + std::to_string(p[1]),
                "+repage", Path("area.png")});
    RunProgram({"ffmpeg", "-v", "error", "-y", "-ss", "2", "-i", Path("dvd.avi"), "-frames:v", "1", "-vf",
                "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area", Path("ref.png")});
    const double psnr = std::stod(PSNR(Path("area.png"), Path("ref.png")));
    EXPECT_GE(psnr, 30.0) << (embed ? "embedded" : "dialog");
    // A different time shows another frame.
    RunProgram({"ffmpeg", "-v", "error", "-y", "-ss", "0.5", "-i", Path("dvd.avi"), "-frames:v", "1", "-vf",
                "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area", Path("other.png")});
    EXPECT_LT(std::stod(PSNR(Path("area.png"), Path("other.png"))), psnr);
  }
}

TEST_F(ParamsToolTest, WithoutASourceTheAreaIsBlackAndFrameless) {
  std::string err;
  Tool({"ui", "shot", "flv-params", Path("empty.png"), "--advanced"}, nullptr, &err);
  int p[8] = {};
  // The picture's rectangle goes to p[0] to p[3] and the frame's to p[4] to p[7], so p[0] and p[4]
  // are the left edges and p[3] and p[7] the bottom ones.
  ASSERT_EQ(Ints(err, "picture ", p, 4), 4) << err;
  ASSERT_EQ(Ints(err, "frame ", p + 4, 4), 4) << err;
  EXPECT_EQ(p[0], p[4]);
  EXPECT_EQ(p[3], p[7]);
  // fx:maxima prints the largest channel value on a scale from 0 to 1, so 0 means that every pixel
  // of the area is black.
  RunProgram({"convert", Path("empty.png"), "-crop",
              std::to_string(p[2] - p[0]) + "x" + std::to_string(p[3] - p[1]) + "+" + std::to_string(p[0]) + "+" +
                  std::to_string(p[1]),
              "+repage", "-format", "%[fx:maxima]", "info:"},
             Path("max.txt"));
  std::ifstream in(Path("max.txt"));
  // Starts at 1 because reading from a missing or empty file leaves the variable alone, and the
  // check below then fails instead of passing by accident.
  double maximum = 1;
  in >> maximum;
  EXPECT_EQ(maximum, 0.0);
}

// The crops are chosen as simple fractions of 640 x 480: 160 / 640 and 120 / 480 are 0.25, 80 /
// 640 and 60 / 480 are 0.125. The frame should therefore start a quarter into the displayed
// picture and end an eighth before its far edges, whatever size the picture is shown at.
TEST_F(ParamsToolTest, CropFrameIsACheckerOnTheCroppedRectangle) {
  const Lines made = Tool({"flv", "settings", "--set", "cropTop=120", "--set", "cropLeft=160", "--set",
                           "cropBottom=60", "--set", "cropRight=80", "--save", "base64"});
  std::string settings;
  for (const std::string& l : made)
    if (l.rfind("base64 ", 0) == 0) settings = l.substr(7);
  ASSERT_FALSE(settings.empty());
  std::string err;
  Tool({"ui", "shot", "flv-params", Path("crop.png"), "--source", Path("vga.avi"), "--settings", "base64:" + settings},
       nullptr, &err);
  int p[10] = {};
  ASSERT_EQ(Ints(err, "picture ", p, 4), 4) << err;
  ASSERT_EQ(Ints(err, "frame ", p + 4, 4), 4) << err;
  ASSERT_EQ(Ints(err, "item ", p + 8, 2), 2) << err;
  const int pw = p[2] - p[0], ph = p[3] - p[1];
  // The products are cut to whole pixels: in a picture 333 wide the left edge lies 83 pixels in
  // and the right one at 291.
  EXPECT_EQ(p[4], p[0] + int(pw * 0.25));
  EXPECT_EQ(p[5], p[1] + int(ph * 0.25));
  EXPECT_EQ(p[6], p[0] + int(pw * (1 - 0.125)));
  EXPECT_EQ(p[7], p[1] + int(ph * (1 - 0.125)));
  // The frame's top row: white where (x / 4) and (y / 4) differ in the 8 x 8
  // checker tiled from the area's own origin, black elsewhere.
  const int fw = p[6] - p[4];
  RunProgram({"convert", Path("crop.png"), "-crop",
              std::to_string(fw) + "x1+" + std::to_string(p[4]) + "+" + std::to_string(p[5]), "+repage", "-depth", "8",
              "gray:" + Path("row.raw")});
  std::ifstream raw(Path("row.raw"), std::ios::binary);
  const std::string row((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  // One grey byte per pixel is expected; the check also keeps the indexing below inside the
  // string.
  ASSERT_EQ(int(row.size()), fw);
  int wrong = 0;
  for (int i = 0; i < fw; ++i) {
    // The offset from the "item" origin fixes the pattern's phase. With y = 2, x = 5 gives 1
    // against 0 and is white, while x = 9 gives 0 against 0 and is black; along the row the colour
    // changes every 4 pixels.
    const int x = p[4] + i - p[8], y = p[5] - p[9];
    const bool white = ((x & 7) / 4) != ((y & 7) / 4);
    if ((static_cast<unsigned char>(row[size_t(i)]) > 127) != white) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// Picking an entry of 11034 by hand after preset 2 must change the audio fields and leave the
// preset's video fields alone: the record ends with the preset's 400000 video bitrate next to
// 16000 and mono from entry 0.
TEST_F(ParamsToolTest, PresetsAndTheCustomEntry) {
  const Lines lines = Tool({"ui", "drive", "flv-params", "--source", Path("vga.avi"), "advanced", "select=11034:0",
                            "select=11034:5", "preset=2", "select=11034:0", "ok"});
  // The value goes to 8 when entry 0 is picked by hand, back to 7 with entry 5, stays there for
  // the preset, and returns to 8 with entry 0.
  EXPECT_EQ(Matching(lines, "combo "),
            (std::vector<std::string>{"combo 7", "combo 8", "combo 7", "combo 7", "combo 8", "combo 8"}));
  EXPECT_EQ(Matching(lines, "result "), std::vector<std::string>{"result ok"});
  const auto r = CheckedRecord(lines);
  EXPECT_EQ(r.at("videoCodec"), "0");
  EXPECT_EQ(r.at("videoBitrate"), "400000");
  EXPECT_EQ(r.at("audioBitrate"), "16000");
  EXPECT_EQ(r.at("mono"), "1");
  // The confirmed dialog's encoding fields became the defaults.
  const auto d = Record(lines, "default ");
  EXPECT_EQ(d.at("audioBitrate"), "16000");
  EXPECT_EQ(d.at("videoCodec"), "0");
  // The crop is not among the fields carried over as defaults.
  EXPECT_EQ(d.count("cropTop"), 0u);
}

// A null in or out marks an end that was dragged. Its time is compared within 10 ms of the 1000 or
// 3000 asked for, because a slider position need not fall on the exact millisecond; the other ends
// must match exactly.
TEST_F(ParamsToolTest, TrimAndTheAuthoringRate) {
  const struct {
    std::vector<std::string> steps;
    const char *in, *out, *frameRate;
  } cases[] = {
      {{"ok"}, "0", "0", "0"},                                  // untrimmed: 0 and 0
      {{"slider=in:1000", "ok"}, nullptr, "4000", "0"},         // out at the end stays with an in point
      {{"slider=out:3000", "ok"}, "0", nullptr, "0"},
      {{"--flags", "1", "ok"}, "0", "0", "0"},                   // no slider: no trim
      {{"--tarvo", "25", "preset=0", "ok"}, "0", "0", "1638400"},  // 25 << 16 for "as the source"
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"ui", "drive", "flv-params", "--source", Path("vga.avi")};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    const Lines lines = Tool(args);
    const auto r = CheckedRecord(lines);
    if (c.in) {
      EXPECT_EQ(r.at("inPoint"), c.in) << c.steps[0];
    } else {
      EXPECT_NEAR(std::stod(r.at("inPoint")), 1000, 10) << c.steps[0];
    }
    if (c.out) {
      EXPECT_EQ(r.at("outPoint"), c.out) << c.steps[0];
    } else {
      EXPECT_NEAR(std::stod(r.at("outPoint")), 3000, 10) << c.steps[0];
    }
    EXPECT_EQ(r.at("frameRate"), c.frameRate) << c.steps[0];
  }
}

TEST_F(ParamsToolTest, ARefusedSaveLeavesTheRecord) {
  // A run that is cancelled at once supplies the untouched record the refused runs are measured
  // against.
  std::map<std::string, std::string> start =
      CheckedRecord(Tool({"ui", "drive", "flv-params", "--source", Path("vga.avi"), "cancel"}));
  // These keys come from other two-word lines of the output, not from fields of the settings, so
  // they are taken out before the comparison.
  for (const char* k : {"result", "combo", "base64"}) start.erase(k);
  // Video with no bitrate; then neither stream (and Cancel after the refusal).
  for (const std::vector<std::string>& steps :
       {std::vector<std::string>{"preset=1", "advanced", "select=11025:3", "type=11026:", "ok"},
        std::vector<std::string>{"preset=1", "advanced", "click=11021", "click=11032", "ok", "cancel"}}) {
    std::vector<std::string> args = {"ui", "drive", "flv-params", "--source", Path("vga.avi")};
    args.insert(args.end(), steps.begin(), steps.end());
    const Lines lines = Tool(args);
    EXPECT_EQ(Matching(lines, "message "), std::vector<std::string>{"message 13023 10087"});
    // A refusal leaves the dialog open. The first run ends in that state and reports "refused";
    // the second goes on to Cancel, and its one result line is the cancel.
    const std::string last = steps.back() == "ok" ? "result refused" : "result cancel";
    EXPECT_EQ(Matching(lines, "result "), std::vector<std::string>{last});
    std::map<std::string, std::string> r = CheckedRecord(lines);
    for (const auto& [field, value] : start) EXPECT_EQ(r[field], value) << field << " after " << steps[3];
    // Nor did the refused choice become the defaults.
    EXPECT_EQ(Record(lines, "default ").at("videoBitrate"), start.at("videoBitrate"));
  }
}

// The expected sizes follow from the 640 x 480 clip. A height of 240 gives 240 * 640 / 480 = 320.
// The size 400 x 400 has the ratio 1.0 against 1.333 and is reset, while 640 / 481 = 1.331 is
// within 0.01 and stays. In percent, 320 of 640 is 50.
TEST_F(ParamsToolTest, SizeEditsFollowTheAspect) {
  // The presets keep the aspect locked, so a first click on 11041 turns the lock off.
  const struct {
    std::vector<std::string> steps;
    const char *width, *height, *percent;
  } cases[] = {
      // A typed height sets the width by the cropped aspect.
      {{"click=11043", "type=11039:240"}, "320", "240", "0"},
      // Turning the lock on resets a size off the aspect; one within 0.01 stays.
      {{"click=11043", "click=11041", "type=11037:400", "type=11039:400", "click=11041"}, "640", "480", "0"},
      {{"click=11043", "click=11041", "type=11037:640", "type=11039:481", "click=11041"}, "640", "481", "0"},
      // Lock off: pixels to percent converts both edits, an empty one to 100.
      {{"click=11043", "click=11041", "type=11037:320", "select=11038:1"}, "50", "100", "1"},
      // In percent with the lock on, a typed height gives the same width.
      {{"click=11043", "select=11038:1", "type=11039:50"}, "50", "50", "1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"ui", "drive", "flv-params", "--source", Path("vga.avi"), "advanced"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    args.push_back("ok");
    const auto r = CheckedRecord(Tool(args));
    EXPECT_EQ(r.at("width"), c.width) << c.steps.back();
    EXPECT_EQ(r.at("height"), c.height) << c.steps.back();
    EXPECT_EQ(r.at("sizeInPercent"), c.percent) << c.steps.back();
  }
}

TEST_F(ParamsToolTest, TypedRatesAndOddAudioRates) {
  Lines lines = Tool({"ui", "drive", "flv-params", "--source", Path("vga.avi"), "advanced", "type=11024:29.97",
                      "select=11034:6", "ok"});
  auto r = CheckedRecord(lines);
  // The typed 29.97 is stored as 16.16 fixed point with the fraction cut: 1964113.
  EXPECT_EQ(r.at("frameRate"), std::to_string(uint32_t(29.97 * 65536)));
  // The odd audio rate comes in through a prepared settings record. The dialog replaces 100000
  // with 96000 on saving and clears the mono flag along with it.
  const Lines made = Tool({"flv", "settings", "--set", "audioBitrate=100000", "--set", "mono=1", "--save", "base64"});
  std::string settings;
  for (const std::string& l : made)
    if (l.rfind("base64 ", 0) == 0) settings = l.substr(7);
  lines = Tool({"ui", "drive", "flv-params", "--source", Path("vga.avi"), "--settings", "base64:" + settings, "ok"});
  r = CheckedRecord(lines);
  EXPECT_EQ(r.at("audioBitrate"), "96000");
  EXPECT_EQ(r.at("mono"), "0");
  // A source without pictures: video is off whatever the record says.
  lines = Tool({"ui", "drive", "flv-params", "--source", Path("tone.wav"), "ok"});
  r = CheckedRecord(lines);
  EXPECT_EQ(r.at("encodeVideo"), "0");
  EXPECT_EQ(r.at("encodeAudio"), "1");
}

// Arrow keys move the time by 1 ms a press: five to the right and two to the left leave 3 ms. A
// held key speeds up after 3 seconds, which the loop below models repeat by repeat.
TEST_F(ParamsToolTest, KeysMoveTheSliderTime) {
  const Lines lines = Tool({"ui", "drive", "flv-params", "--source", Path("vga.avi"), "key=rightx5", "key=leftx2",
                            "hold=right:3500", "slider=time:2000", "cancel"});
  const auto times = Matching(lines, "time ");
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[0], "time \"00:00:00.005\"");
  EXPECT_EQ(times[1], "time \"00:00:00.003\"");
  // 3.5 s held at 33 ms a repeat: 91 steps of 1 ms, then 16 of 10 ms, and the first press.
  int steps1 = 0, steps10 = 0;
  // The press at t = 0 is among the 91 single steps, and t = 3003 is the first fast one. The
  // expected time is 3 + 91 + 16 * 10 = 254 ms.
  for (int t = 0; t <= 3500; t += 33) (t >= 3000 ? steps10 : steps1)++;
  char expected[64];
  std::snprintf(expected, sizeof expected, "time \"00:00:00.%03d\"", 3 + steps1 + 10 * steps10);
  EXPECT_EQ(times[2], expected);
  // The 15 characters end just after the seconds, so the milliseconds the dragged slider lands on
  // are left open.
  EXPECT_EQ(times[3].substr(0, 15), "time \"00:00:02.");
  EXPECT_EQ(Matching(lines, "result "), std::vector<std::string>{"result cancel"});
}

// Answering no lets the encoding run to its normal end with result 0, while yes ends it with
// 0xDEAD000B. The batch button asks with its own pair of message ids. The exit status is taken
// into a variable so that a cancelled run does not fail inside Tool; the printed result line is
// what counts.
TEST_F(ParamsToolTest, ProgressWindowAsksBeforeCancelling) {
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> messages;
    const char* result;
  } cases[] = {
      {{}, {}, "result 0x00000000"},
      {{"--press", "cancel@2", "--answer", "no"}, {"message 10067 10068"}, "result 0x00000000"},
      {{"--press", "cancel@2", "--answer", "yes"}, {"message 10067 10068"}, "result 0xDEAD000B"},
      {{"--batch", "--press", "batch@3", "--answer", "yes"}, {"message 10072 10073"}, "result 0xDEAD000B"},
      {{"--keep-open"}, {}, "result 0x00000000"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"flv", "encode", Path("vga.avi"), Path("out.flv"), "--preset", "2",
                                     "--progress-dialog"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    int status = 0;
    const Lines lines = Tool(args, &status);
    const auto texts = Matching(lines, "texts ");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\"Sorenson Spark\" \"400 kbit/s\" \"MP3\" \"96 kbit/s stereo\""), std::string::npos)
        << texts[0];
    EXPECT_EQ(Matching(lines, "main "), std::vector<std::string>{"main disabled"});
    EXPECT_EQ(Matching(lines, "message "), c.messages);
    EXPECT_EQ(Matching(lines, "result "), std::vector<std::string>{c.result});
    const auto times = Matching(lines, "times ");
    ASSERT_FALSE(times.empty());
    // The length 38 stands for three times of eight characters: 6 for "times ", 10 for each quoted
    // time and 2 spaces between them.
    for (const std::string& t : times)
      EXPECT_TRUE(t == "times \"00:00:00\" \"Estimating...\" \"Estimating...\"" || t.size() == 38) << t;
    // With --keep-open the window stays up after the work is done and the main window remains
    // disabled; otherwise the window hides and the main window is enabled again.
    const bool keep = std::find(c.options.begin(), c.options.end(), "--keep-open") != c.options.end();
    EXPECT_EQ(Matching(lines, "done "),
              std::vector<std::string>{keep ? "done shown main disabled" : "done hidden main enabled"});
    if (keep) {
      // The prefix has no trailing space, so it matches both the "close" and the "closed" line.
      EXPECT_EQ(Matching(lines, "close"), (std::vector<std::string>{"close \"Close\"", "closed yes"}));
    }
  }
}

}  // namespace

namespace {

// With 200 cut at the bottom, 280 lines remain. A top crop of 300 exceeds that and is held to
// leave 1 line, with a beep; 249 leaves 31, which is accepted as an edit but refused on saving;
// 248 leaves 32 and is saved. A refused save leaves both recorded crops at 0.
TEST_F(ParamsToolTest, CropEdgesKeepAPictureAndSavesNeedThirtyTwoPixels) {
  const struct {
    std::vector<std::string> steps;
    std::vector<std::string> sizes;
    int beeps;
    const char* result;
    const char *top, *bottom;
  } cases[] = {
      {{"type=11078:200", "type=11076:300", "ok"}, {"size \"640 x 280\"", "size \"640 x 1\""}, 1, "refused", "0", "0"},
      {{"type=11078:200", "type=11076:249", "ok"}, {"size \"640 x 280\"", "size \"640 x 31\""}, 0, "refused", "0", "0"},
      {{"type=11078:200", "type=11076:248", "ok"}, {"size \"640 x 280\"", "size \"640 x 32\""}, 0, "ok", "248", "200"},
      // With video off any crop is saved.
      {{"tab=0", "click=11021", "tab=2", "type=11078:470", "ok"}, {"size \"640 x 10\""}, 0, "ok", "0", "470"},
      // The top slider's value is the height minus the crop: dragging it to 400 cuts 80.
      {{"popup=11219:400", "ok"}, {}, 0, "ok", nullptr, "0"},
  };
  for (const auto& c : cases) {
    // The crop page follows the encoding and cue points pages.
    std::vector<std::string> args = {"ui", "drive", "flv-params", "--source", Path("vga.avi"), "advanced", "tab=2"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    const Lines lines = Tool(args);
    std::vector<std::string> sizes = Matching(lines, "size ");
    // The dragged slider has no exact expected size, so here just the number of size lines is
    // checked, and the text is checked below against the crop that was recorded.
    if (c.steps[0].rfind("popup", 0) == 0) {
      ASSERT_EQ(sizes.size(), 1u);
    } else {
      EXPECT_EQ(sizes, c.sizes) << c.steps[1];
    }
    EXPECT_EQ(int(Matching(lines, "beep").size()), c.beeps) << c.steps[1];
    EXPECT_EQ(Matching(lines, "result "), std::vector<std::string>{std::string("result ") + c.result}) << c.steps[1];
    const auto r = CheckedRecord(lines);
    if (c.top) {
      EXPECT_EQ(r.at("cropTop"), c.top) << c.steps[1];
    } else {
      EXPECT_NEAR(std::stod(r.at("cropTop")), 80, 4);
      // The displayed height must agree with the saved crop, wherever the drag ended: a recorded
      // 80 needs "640 x 400".
      EXPECT_EQ(sizes[0], "size \"640 x " + std::to_string(480 - std::stoi(r.at("cropTop"))) + "\"");
    }
    EXPECT_EQ(r.at("cropBottom"), c.bottom) << c.steps[1];
  }
}

// Points are added near 2500, 1000 and 3500 ms, so the saved order is the second, the first and
// the third addition. The four clicks on 11051 make three points, as the one on an existing point
// adds nothing. The last point gets two numbered parameters, of which the second has its value
// changed, and type 1.
TEST_F(ParamsToolTest, CuePointsAreAddedInTimeOrderWithNumberedParameters) {
  const Lines lines = Tool({"ui", "drive", "flv-params", "--source", Path("vga.avi"), "advanced", "tab=1",
                            "slider=time:2500", "click=11051", "cell=11050:0:0:Middle", "slider=time:1000",
                            "click=11051",
                            // A selected row (and a cue point at the slider's time) keeps Add from adding.
                            "click=11051", "slider=time:3500", "click=11051", "click=11062", "click=11062",
                            "cell=11061:1:1:two", "select=11058:1", "ok"});
  std::vector<uint64_t> at;  // the slider times of the three additions
  // The times are read from the output because the slider may land a little off the value asked
  // for; the cue points must carry exactly what it showed.
  for (const std::string& l : Matching(lines, "time \"")) {
    int h = 0, m = 0, sec = 0, ms = 0;
    ASSERT_EQ(std::sscanf(l.c_str(), "time \"%d:%d:%d.%d\"", &h, &m, &sec, &ms), 4) << l;
    // For example 00:00:02.500 becomes ((0 * 60 + 0) * 60 + 2) * 1000 + 500 = 2500.
    at.push_back(uint64_t(((h * 60 + m) * 60 + sec) * 1000 + ms));
  }
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(Matching(lines, "result "), Lines{"result ok"});
  CheckedRecord(lines);
  EXPECT_EQ(Matching(lines, "cue "),
            (Lines{"cue 0 " + std::to_string(at[1]) + " 0 \"New cue point\"",
                   "cue 1 " + std::to_string(at[0]) + " 0 \"Middle\"",
                   "cue 2 " + std::to_string(at[2]) + " 1 \"New cue point\" parameter0=value parameter1=two"}));
}

// Starting at 3000 ms selects point B without a click. The first removal is answered with no and B
// stays, the second with yes and B goes. At 2000 ms no row is selected, so the third click brings
// up no message: two messages in total, and A is left.
TEST_F(ParamsToolTest, CueRemovalAsksAndTheSliderTimeSelectsTheRow) {
  const std::string settings = CueSettings({"1000:event:A", "3000:navigation:B:k=v"});
  const Lines lines = Tool({"ui", "drive", "flv-params", "--source", Path("vga.avi"), "--settings",
                            "base64:" + settings, "--at", "3000", "advanced", "tab=1", "answer=no", "click=11052",
                            "answer=yes", "click=11052",
                            // Off every cue point nothing is selected: Remove asks nothing.
                            "slider=time:2000", "answer=yes", "click=11052", "ok"});
  EXPECT_EQ(Matching(lines, "message "), (Lines{"message 10085 10087", "message 10085 10087"}));
  EXPECT_EQ(Matching(lines, "result "), Lines{"result ok"});
  CheckedRecord(lines);
  EXPECT_EQ(Matching(lines, "cue "), Lines{"cue 0 1000 0 \"A\""});
}

// The first OK is refused because both points lie at 1000 ms, and the dialog stays open. Moving A
// to about 3000 puts B in row 0, so the second pass through the same cell addresses B. Its move
// onto A's time is rejected, B keeps 1000, and the final OK goes through.
TEST_F(ParamsToolTest, EqualCueTimesAreRefusedUntilTheMarkerMovesOne) {
  const std::string settings = CueSettings({"1000:event:A", "1000:event:B"});
  std::string err;
  const Lines lines = Tool({"ui", "drive", "flv-params", "--source", Path("vga.avi"), "--settings",
                            "base64:" + settings, "advanced", "tab=1", "ok",
                            // A click on the read-only time cell selects the row and shows its marker.
                            "cell=11050:0:1:x", "slider=cue:3000",
                            // B onto A's new time: not applied.
                            "cell=11050:0:1:x", "slider=cue:3000", "ok"},
                           nullptr, &err);
  EXPECT_NE(err.find("cell 0:1 of 11050 does not open"), std::string::npos) << err;
  EXPECT_EQ(Matching(lines, "message "), Lines{"message 13023 10087"});
  EXPECT_EQ(Matching(lines, "result "), Lines{"result ok"});
  // Both drags report the same slider time, which shows that the second one aimed at exactly the
  // time A already had.
  const Lines times = Matching(lines, "time \"");
  ASSERT_EQ(times.size(), 2u);
  int h = 0, m = 0, sec = 0, ms = 0;
  ASSERT_EQ(std::sscanf(times[0].c_str(), "time \"%d:%d:%d.%d\"", &h, &m, &sec, &ms), 4);
  const int moved = ((h * 60 + m) * 60 + sec) * 1000 + ms;
  EXPECT_NEAR(moved, 3000, 40);
  EXPECT_EQ(times[1], times[0]);
  EXPECT_EQ(Matching(lines, "cue "), (Lines{"cue 0 1000 0 \"B\"", "cue 1 " + std::to_string(moved) + " 0 \"A\""}));
  CheckedRecord(lines);
}

// The first cell step opens no editor but selects the cue point, which fills the parameter list
// for the steps after it. From the name in row 0 four Tabs pass value 0, name 1 and value 1 and
// come back to name 0, where "wrapped" is typed.
TEST_F(ParamsToolTest, InPlaceEditsWalkTheCellsAndKeepTextOnEscapeOrEmpty) {
  const std::string settings = CueSettings({"1000:event:A:p=v:q=w"});
  const Lines lines = Tool({"ui", "drive", "flv-params", "--source", Path("vga.avi"), "--settings",
                            "base64:" + settings, "advanced", "tab=1", "cell=11050:0:1:x", "cell=11061:0:0:first",
                            // Escape discards; Tab walks name, value, next row and wraps to row 0.
                            "key=down", "type=6060:zzz", "key=escape", "key=up", "key=tab", "key=tab", "key=tab",
                            "key=tab", "type=6060:wrapped", "key=enter",
                            // Empty names and values are refused.
                            "cell=11061:1:1:", "cell=11050:0:0:", "ok"});
  EXPECT_EQ(Matching(lines, "result "), Lines{"result ok"});
  // "wrapped" has replaced "first" while v is untouched, "zzz" was dropped by Escape, and w and A
  // have survived the empty entries.
  EXPECT_EQ(Matching(lines, "cue "), Lines{"cue 0 1000 0 \"A\" wrapped=v q=w"});
  CheckedRecord(lines);
}

}  // namespace
