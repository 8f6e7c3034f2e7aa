// The video action page and its colour-correction editor driven in the
// studio by plvtool ui drive over shows of ffmpeg-made clips and
// ImageMagick-made stills; the saved shows are read back with plvtool props
// dump (the "BCCS" block decoded here from its bytes), the lengths checked
// against ffprobe, the pictures with pngcheck.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Each test works in its own temporary folder: Clip and Still make the media, Show packs them into
// a show, Drive plays a script against it, and Dumped reads the show file back. The helpers reuse
// fixed file names such as script.txt, out.txt and dump.txt, so a later call overwrites an earlier
// one's files; results are returned in memory for that reason.
class VideoPageDrive : public ::testing::Test {
 protected:
  // Home, config and data folders all point into the temporary folder, so a run neither reads nor
  // changes the user's own settings. DISPLAY is removed and Qt's offscreen platform chosen, so no
  // screen is needed.
  void SetUp() override {
    tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    // The skip returns from SetUp here, before dir is set; TearDown still runs and relies on dir
    // being empty.
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    dir = plvtest::MakeTempFolder("videopage").string();
    // Must be fatal: with an empty dir the lines below would set HOME to nothing and the config
    // path to "/config".
    ASSERT_FALSE(dir.empty());
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // The error_code overload keeps a failed removal from throwing out of the test.
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return (fs::path(dir) / name).string(); }

  // The rate is passed to ffmpeg as text so that a fraction such as "30000/1001" stays exact. The
  // clip carries a test pattern and a 440 Hz tone, and -y lets a loop make the same name again.
  std::string Clip(const std::string& name, const std::string& rate, double seconds) {
    const std::string avi = Path(name + ".avi");
    EXPECT_EQ(plvtest::RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=" + rate + ":duration=" + std::to_string(seconds), "-f",
                                   "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" +
                                   std::to_string(seconds), "-c:v", "mjpeg", "-c:a", "pcm_s16le", avi}),
              0);
    return avi;
  }
  std::string Still(const std::string& name, int w, int h) {
    const std::string png = Path(name + ".png");
    EXPECT_EQ(plvtest::RunProgram({"convert", "-size", std::to_string(w) + "x" + std::to_string(h),
                                   "gradient:blue-yellow", png}),
              0);
    return png;
  }
  // Each item is passed to make-show with "@100" appended. A failed run is only recorded, and the
  // path is returned all the same, so the test goes on and fails at its next check.
  std::string Show(const std::string& name, const std::vector<std::string>& items) {
    const std::string show = Path(name + ".tsh");
    std::vector<std::string> args = {tool, "studio", "make-show", show};
    for (const std::string& item : items) args.push_back(item + "@100");
    EXPECT_EQ(plvtest::RunProgram(args, Path("make.txt")), 0);
    return show;
  }
  // The first line of `prefix` ffprobe prints for the entry.
  std::string Probe(const std::string& file, const std::string& entry) {
    const std::string out = Path("probe.txt");
    // The "nw=1:nk=1" format drops section wrappers and keys, leaving a bare value that callers
    // can compare with "30/1" or hand to std::stod. Output without a line break is returned whole,
    // since find then gives npos.
    EXPECT_EQ(plvtest::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entry, "-of",
                                   "default=nw=1:nk=1", file},
                                  out),
              0);
    std::string text = plvtest::ReadWholeFile(out);
    return text.substr(0, text.find('\n'));
  }

  // The extra arguments follow the script's path; the tests pass "--" and the show. The exit
  // status goes to the caller, who must check it before trusting the lines.
  std::vector<std::string> Drive(const std::string& script, const std::vector<std::string>& extra, int* status) {
    const std::string file = Path("script.txt");
    // The temporary stream is closed at the end of this statement, so the script is completely on
    // disk before the program starts.
    std::ofstream(file) << script;
    std::vector<std::string> args = {tool, "ui", "drive", file};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string out = Path("out.txt"), err = Path("err.txt");
    *status = plvtest::RunProgram(args, out, err);
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::ifstream errIn(err);
    // Error output comes after all normal output and carries its own prefix. Starting therefore
    // never takes it for a "control" or "undo" line, yet it shows when a failed assertion prints
    // the lines.
    for (std::string line; std::getline(errIn, line);) lines.push_back("stderr: " + line);
    return lines;
  }
  // Order is kept, so the n-th "control" line answers the n-th control step of the script; the
  // tests index the result on that basis.
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // Every dump line of the named content property, in show order.
  std::vector<std::string> Dumped(const std::string& show, const std::string& name) {
    const std::string dump = Path("dump.txt");
    EXPECT_EQ(plvtest::RunProgram({tool, "props", "dump", show}, dump), 0);
    std::istringstream in(plvtest::ReadWholeFile(dump));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find_first_not_of(' ');
      // The compared text includes the opening bracket, so a longer property name that merely
      // begins with this one does not match. Leading spaces are cut from the returned line, which
      // lets tests compare it whole.
      if (at != std::string::npos && line.compare(at, name.size() + 1, name + "[") == 0) out.push_back(line.substr(at));
    }
    return out;
  }
  // A dumped data value's bytes ("NAME[0] DATA 00 01 ...").
  static std::vector<uint8_t> DataBytes(const std::string& line) {
    std::vector<uint8_t> bytes;
    const size_t data = line.find(" DATA ");
    if (data == std::string::npos) return bytes;
    // The 6 skips " DATA " itself. What follows is read as blank-separated hex pairs, so a
    // trailing space adds no byte; a line of another kind gives an empty vector.
    std::istringstream in(line.substr(data + 6));
    for (std::string hex; in >> hex;) bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    return bytes;
  }
  // The colour block's ten little-endian float32 values.
  static std::vector<float> ColorBlock(const std::string& line) {
    const std::vector<uint8_t> bytes = DataBytes(line);
    std::vector<float> out;
    // Any other size gives an empty result, which fails the caller's comparison instead of reading
    // past the end.
    if (bytes.size() != 40) return out;
    for (size_t i = 0; i < 10; ++i) {
      // Bytes 00 00 80 3F become 0x3F800000, which is 1.0. The top byte is widened to unsigned
      // before its shift, because a value of 0x80 or more (any negative float) would overflow a
      // signed int.
      const uint32_t bits = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                            static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
      float v;
      std::memcpy(&v, &bits, 4);
      out.push_back(v);
    }
    return out;
  }
  // "mm:ss.ff" of whole frames.
  static std::string Duration(int64_t frames, int rate) {
    // The last field counts leftover frames, not hundredths of a second: 105 frames at 30 give 3
    // whole seconds and 15 frames, "00:03.15".
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld", static_cast<long long>(frames / rate / 60),
                  static_cast<long long>(frames / rate % 60), static_cast<long long>(frames % rate));
    return text;
  }

  // Both are set in SetUp; dir stays empty until the folder exists.
  std::string tool, dir;
};

TEST_F(VideoPageDrive, LengthLineFollowsTheClipAndItsTrim) {
  struct Case {
    const char* rate;
    const char* probed;
    double seconds;
  };
  for (const Case& c : {Case{"30", "30/1", 3.5}, Case{"30000/1001", "30000/1001", 2.5}}) {
    SCOPED_TRACE(c.rate);
    const std::string clip = Clip("clip", c.rate, c.seconds);
    // Confirms that ffmpeg really wrote the requested rate, without which the fractional case
    // would prove nothing.
    ASSERT_EQ(Probe(clip, "stream=r_frame_rate"), c.probed);
    const double duration = std::stod(Probe(clip, "format=duration"));
    const std::string show = Show("length", {clip});
    // The page counts at the content's "Framerate", 30 unless the show says otherwise.
    const std::vector<std::string> rates = Dumped(show, "FRAMERATE");
    ASSERT_EQ(rates.size(), 1u);
    // The number is the text after the dump line's last space, rounded to whole frames per second.
    const int rate = static_cast<int>(std::lround(std::stod(rates[0].substr(rates[0].rfind(' ') + 1))));
    // Only whole frames count. The small addend keeps a product that rounding left just under a
    // whole number from losing a frame; 3.5 s at 30 gives 105, and 2.5025 s gives 75.075 and so
    // 75.
    const int64_t frames = static_cast<int64_t>(std::floor(duration * rate + 1e-6));
    int status = 0;
    // Control 12411, the length line, is read first and again last, after 1.00 has been typed into
    // 803. Focus moves on to 804 before the next click, so the field is left as a user would leave
    // it.
    const std::vector<std::string> lines = Drive(
        "tile:0\npage\ncontrol:12411\ncontrol:12407\ncontrol:13838\nclick:12416\ncoach\ntype:803=1.00\n"
        "focus:804\nclick:13302\ncoach\ncontrol:12411\n",
        {"--", show}, &status);
    ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
    EXPECT_EQ(Starting(lines, "page"), std::vector<std::string>{"page 6 dialog 12075"});
    const std::vector<std::string> controls = Starting(lines, "control");
    ASSERT_EQ(controls.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_NE(controls[0].find("visible 1"), std::string::npos) << controls[0];
    // The 3.5 s clip should read "Length 00:03.15" here and, with one second's 30 frames taken
    // off, "Length 00:02.15 (Trimmed)" at the end.
    EXPECT_NE(controls[0].find("text \"Length " + Duration(frames, rate) + "\""), std::string::npos)
        << controls[0] << " for " << duration << " s";
    EXPECT_NE(controls[1].find("text \"Video\""), std::string::npos) << controls[1];
    // Moving media have no crop controls.
    EXPECT_NE(controls[2].find("visible 0"), std::string::npos) << controls[2];
    // From one second in: the rest of the clip, marked as trimmed.
    EXPECT_NE(controls[3].find("text \"Length " + Duration(frames - rate, rate) + " (Trimmed)\""), std::string::npos)
        << controls[3];
    const std::vector<std::string> coach = Starting(lines, "coach");
    ASSERT_EQ(coach.size(), 2u);
    // The first list need only contain this run of numbers, while the second, printed after the
    // click on 13302, must match exactly.
    EXPECT_NE(coach[0].find("45 46 47 48 49"), std::string::npos) << coach[0];
    EXPECT_EQ(coach[1], "coach 39 40 41 42 43 44");
  }
}

TEST_F(VideoPageDrive, VolumeMuteAndColourCorrectionAreSavedWithTheirSteps) {
  const std::string show = Show("colour", {Clip("clip", "30", 2)});
  int status = 0;
  // The undo step only reports: redo stays 0 and the dragged volume is still in the saved show.
  // Button 12414 opens the editor, click:1 closes it keeping the values and click:2 cancels. The
  // final tab:0 and click:12184 must come before the show file is read back.
  const std::vector<std::string> lines = Drive(
      "tile:0\n"
      "slide:12412=30,25,20,10\n"
      "undo\n"
      "click:12418\n"
      "click:12414\n"
      "type:12196=5\n"
      "focus:12197\n"
      "type:12197=-200\n"
      "focus:12199\n"
      "type:12199=abc\n"
      "focus:12198\n"
      "slide:12230=64,128\n"
      "undo\n"
      "click:12414\n"
      "click:1\n"
      "wait:50\n"
      "click:12414\n"
      "control:12196\n"
      "control:12203\n"
      "type:12198=3\n"
      "focus:12196\n"
      "click:2\n"
      "wait:50\n"
      "undo\n"
      "tab:0\n"
      "click:12184\n",
      {"--", show}, &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  // The volume drag, the three typed values, the offset drag, the second editor's value; its Cancel adds no step.
  EXPECT_EQ(Starting(lines, "undo"), (std::vector<std::string>{"undo 1 15006 redo 0 -", "undo 5 15000 redo 0 -",
                                                               "undo 6 15000 redo 0 -"}));
  // The second editor (opened after the first closed) shows what the first stored.
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 2u) << ::testing::PrintToString(lines);
  // Luma was typed as 5 but is shown as 4.00, so the limited value was stored, not the typed one.
  EXPECT_NE(controls[0].find("text \"4.00\""), std::string::npos) << controls[0];
  EXPECT_NE(controls[1].find("text \"0.50\""), std::string::npos) << controls[1];
  const std::vector<std::string> volume = Dumped(show, "VOLUME");
  ASSERT_FALSE(volume.empty());
  EXPECT_EQ(volume[0], "VOLUME[0] FLOAT32 1.5");
  const std::vector<std::string> mss = Dumped(show, "MEDIASERVERSETTING");
  ASSERT_FALSE(mss.empty());
  const std::vector<uint8_t> server = DataBytes(mss[0]);
  // The size is asserted first so that the index below stays inside the block; its third byte must
  // be 0 after the click on 12418.
  ASSERT_EQ(server.size(), 112u);
  EXPECT_EQ(server[2], 0);
  // Luma 5 -> 4, hue -200 -> -179, contrast "abc" -> 0, red offset at 128 -> 0.5; the saturation typed
  // into the second editor went with its Cancel.
  const std::vector<std::string> blocks = Dumped(show, "BCCS");
  ASSERT_FALSE(blocks.empty());
  // In order the block begins with luma, hue, saturation and contrast, and the red offset is the
  // eighth value. Saturation is still 1 because the 3 was cancelled. Exact comparison works since
  // all these numbers have exact float forms.
  EXPECT_EQ(ColorBlock(blocks[0]), (std::vector<float>{4, -179, 1, 0, 1, 1, 1, 0.5f, 0, 0})) << blocks[0];
}

TEST_F(VideoPageDrive, StillsShowRotationStretchAndCroppingAndStoreThem) {
  struct Case {
    int w, h;
  };
  // A 4:3 picture, a 16:9 one and a tiny one go through the same steps, so the results must not
  // depend on size or shape.
  for (const Case& c : {Case{640, 480}, Case{1920, 1080}, Case{10, 10}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::string still = Still("still", c.w, c.h);
    const std::string size = Path("size.txt");
    ASSERT_EQ(plvtest::RunProgram({"identify", "-format", "%w %h", still}, size), 0);
    ASSERT_EQ(plvtest::ReadWholeFile(size), std::to_string(c.w) + " " + std::to_string(c.h));
    const std::string show = Show("still", {still});
    int status = 0;
    // The first click on 13838 turns cropping on and the last turns it off. Lock aspect, 13839,
    // has to be clicked between the two, as it is hidden otherwise.
    const std::vector<std::string> lines = Drive(
        "tile:0\ncontrol:12407\ncontrol:12411\ncontrol:12412\ncontrol:13833\ncontrol:13839\ncontrol:5451\n"
        "click:13838\ncontrol:13839\ncontrol:5451\ncontrol:13831\n"
        "click:13834\nclick:13831\nclick:13839\nclick:13838\ncontrol:13839\ncontrol:13834\ncontrol:13833\n"
        "tab:0\nclick:12184\n",
        {"--", show}, &status);
    ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
    const std::vector<std::string> controls = Starting(lines, "control");
    ASSERT_EQ(controls.size(), 12u) << ::testing::PrintToString(lines);
    EXPECT_NE(controls[0].find("text \"Picture\""), std::string::npos) << controls[0];
    EXPECT_NE(controls[1].find("visible 0"), std::string::npos) << controls[1];  // no length line
    EXPECT_NE(controls[2].find("visible 0"), std::string::npos) << controls[2];  // no volume
    EXPECT_NE(controls[3].find("visible 1 enabled 1 checked 1"), std::string::npos) << controls[3];
    // Lock aspect and the crop editor only while cropping is on.
    EXPECT_NE(controls[4].find("visible 0"), std::string::npos) << controls[4];
    EXPECT_NE(controls[5].find("visible 0"), std::string::npos) << controls[5];
    EXPECT_NE(controls[6].find("visible 1"), std::string::npos) << controls[6];
    EXPECT_NE(controls[7].find("visible 1"), std::string::npos) << controls[7];
    EXPECT_NE(controls[8].find("visible 1"), std::string::npos) << controls[8];
    // Cropping off again: lock aspect hidden, rotation and stretch stay.
    EXPECT_NE(controls[9].find("visible 0"), std::string::npos) << controls[9];
    EXPECT_NE(controls[10].find("visible 1 enabled 1 checked 1"), std::string::npos) << controls[10];
    // Nothing clicks 13833, yet it went from checked to unchecked when 13834 was clicked: the two
    // exclude each other.
    EXPECT_NE(controls[11].find("visible 1 enabled 1 checked 0"), std::string::npos) << controls[11];
    // The first three values result from the clicks, with cropping back at 0 after its two; the
    // last two are the still's own size, which no step may alter.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"ROTATION", "1"}, {"STRETCHTOFIT", "1"}, {"ENABLECROPPING", "0"},
             {"ORIGINALWIDTH", std::to_string(c.w)}, {"ORIGINALHEIGHT", std::to_string(c.h)}}) {
      const std::vector<std::string> stored = Dumped(show, name);
      // The show holds a single item, so each property must appear exactly once.
      ASSERT_EQ(stored.size(), 1u) << name;
      EXPECT_EQ(stored[0], name + "[0] INT32 " + value);
    }
    // Lock aspect flipped once from what the show had.
    const std::vector<std::string> lock = Dumped(show, "LOCKASPECT");
    ASSERT_EQ(lock.size(), 1u);
    // Only a stored 0 is ruled out, so the check does not depend on which number stands for "on".
    EXPECT_NE(lock[0], "LOCKASPECT[0] INT32 0");
  }
}

TEST_F(VideoPageDrive, PicturesOfThePageAndTheEditor) {
  const std::string show = Show("shot", {Clip("clip", "30", 1)});
  const std::string page = Path("page.png"), editor = Path("editor.png"), none = Path("none.png");
  ASSERT_EQ(plvtest::RunProgram({tool, "ui", "shot", "video-page", page, "--show", show, "--tile", "0"}, Path("o1.txt")),
            0);
  // The extra click on 12414 opens the editor before the shot is taken; the last run below leaves
  // it out.
  ASSERT_EQ(plvtest::RunProgram({tool, "ui", "shot", "color-correction", editor, "--show", show, "--tile", "0",
                                 "click:12414"},
                                Path("o2.txt")),
            0);
  // Expectations rather than assertions, so a bad page picture does not hide the result for the
  // editor's.
  for (const std::string& png : {page, editor}) EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", png}), 0) << png;
  // Without the button the editor is not open, so there is no picture of it.
  EXPECT_EQ(plvtest::RunProgram({tool, "ui", "shot", "color-correction", none, "--show", show, "--tile", "0"},
                                Path("o3.txt"), Path("e3.txt")),
            1);
  // The refusal has to leave no file behind, not even an empty one; the separate name makes sure
  // an earlier picture cannot be mistaken for it.
  EXPECT_FALSE(fs::exists(none));
}

}  // namespace
