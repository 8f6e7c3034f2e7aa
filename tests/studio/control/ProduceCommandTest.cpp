// plvtool studio publish, new, export and livestream, run as a user runs
// them: published files are read by ffprobe and ffmpeg, exported trees are
// walked and compared byte for byte by Python.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Each test builds its input in the temporary folder with Picture and MakeShow, starts plvtool as
// a separate process through Run, then picks the output lines it needs with Starting. Results on
// disk are judged by other programs (ffprobe, ffmpeg, cmp, Python), so an error in the tool's own
// reading of a file cannot hide an error in its writing.
class ProduceCommand : public ::testing::Test {
 protected:
  // Returns the exit status, which is what the tests compare. Several tests pass one vector to run
  // after run and expect only the latest output in it, so the lines have to be replaced, not
  // appended: the "frames 20" of one run must be gone when the next is expected to give just "0".
  int Run(const std::vector<std::string>& args, std::vector<std::string>* lines = nullptr) {
    return plvtest::RunProgramLines(args, (folder.path() / "stdout.txt").string(), lines);
  }
  // A line counts only when the prefix stands at its very beginning, and the prefix is cut off the
  // result. Prefixes are therefore given with their trailing space: "frames " turns "frames 90"
  // into "90". The order of the output is kept, so the tests can compare whole sequences.
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
  }
  // Makes the parent folders first because convert does not create them. The check is an EXPECT
  // because a fatal assertion cannot be used in a function that returns a value; a failed
  // conversion is reported, and the path is still returned.
  std::string Picture(const std::string& relative, const std::string& colours) {
    const fs::path p = folder.path() / relative;
    fs::create_directories(p.parent_path());
    EXPECT_EQ(Run({"convert", "-size", "64x48", "gradient:" + colours, p.string()}), 0);
    return p.string();
  }
  // A show of still pictures; speed 17 makes one script unit 20 ms.
  std::string MakeShow(const std::string& name, const std::vector<std::string>& items, int speed = 17) {
    const std::string show = (folder.path() / name).string();
    std::vector<std::string> args = {tool, "studio", "make-show", show, "--speed", std::to_string(speed)};
    // Each item is a picture path and its script offset joined by '@', such as "a.png@25". They go
    // after the options as plain arguments, in the order given.
    args.insert(args.end(), items.begin(), items.end());
    EXPECT_EQ(Run(args), 0);
    return show;
  }
  // One value of ffprobe for the first stream of a kind.
  std::string Probe(const std::string& file, const std::string& stream, const std::string& entry) {
    // Frame counts come from -count_frames, which makes ffprobe decode the stream, so
    // nb_read_frames is what a player would get and not a number out of a header. Without any
    // output the result is an empty string, which makes the caller's comparison fail.
    std::vector<std::string> lines;
    Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries", "stream=" + entry,
         "-of", "default=noprint_wrappers=1:nokey=1", file},
        &lines);
    return lines.empty() ? std::string() : lines.front();
  }
  // The presentation time of each video packet in seconds, in the order ffprobe lists them. A file
  // without packets gives an empty vector, which the test of the brief show relies on. Text that
  // is not a number makes std::stod throw and so fails the test.
  std::vector<double> PacketTimes(const std::string& file) {
    std::vector<std::string> lines;
    Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time", "-of",
         "default=noprint_wrappers=1:nokey=1", file},
        &lines);
    std::vector<double> times;
    for (const std::string& l : lines) times.push_back(std::stod(l));
    return times;
  }
  // The digest is taken over the sound as ffmpeg writes it to its md5 output, not over the file,
  // so two files can be compared by sound alone whatever their headers or pictures hold. An empty
  // string means that ffmpeg printed nothing.
  std::string AudioDigest(const std::string& file) {
    std::vector<std::string> lines;
    Run({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"}, &lines);
    return lines.empty() ? std::string() : lines.front();
  }
  // Show lengths are in units of 100 ns, so 30000000 is 3 s. A missing line gives -1, which no
  // real length can equal.
  static int64_t LengthOf(const std::vector<std::string>& lines) {
    const std::vector<std::string> l = Starting(lines, "length ");
    return l.empty() ? -1 : std::stoll(l.front());
  }

  plvtest::TempFolder folder{"plv-produce"};
  std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
};

TEST_F(ProduceCommand, PublishedFramesFillTheShowAtEachRate) {
  const std::string show = MakeShow("show.tsh", {Picture("a.png", "red-blue") + "@25"});
  // The text goes to the tool as typed, while rate is the exact value it stands for: "29.97" means
  // 30000/1001. The flag integral chooses the cases whose frame times are checked too.
  struct Case {
    std::string fps;
    double rate;
    bool integral;
  };
  for (const Case& c : {Case{"30", 30.0, true}, Case{"29.97", 30000.0 / 1001.0, false}, Case{"4", 4.0, true},
                        Case{"25", 25.0, true}}) {
    SCOPED_TRACE(c.fps);
    const std::string out = (folder.path() / ("out" + c.fps + ".avi")).string();
    std::vector<std::string> lines;
    ASSERT_EQ(Run({tool, "studio", "publish", show, out, "--fps", c.fps, "--script-end", "140"}, &lines), 0);
    const int64_t length = LengthOf(lines);
    ASSERT_EQ(length, 30000000);  // half the look-ahead (10) and 140 units of 20 ms
    // Only whole frames that fit in the 3 s count: 90 at 30 fps, 75 at 25 and 12 at 4, but 89 at
    // 29.97, where the product is 89.91. The small addend keeps a product that should be whole
    // from being floored one too low by rounding.
    const int64_t expected = static_cast<int64_t>(std::floor(static_cast<double>(length) * c.rate / 1e7 + 1e-9));
    EXPECT_EQ(Starting(lines, "frames "), std::vector<std::string>{std::to_string(expected)});
    EXPECT_EQ(Probe(out, "v", "nb_read_frames"), std::to_string(expected));
    EXPECT_EQ(Probe(out, "v", "width") + "x" + Probe(out, "v", "height"), "320x240");
    if (!c.integral) continue;
    // The file's frame period is the integer rate's.
    const std::vector<double> times = PacketTimes(out);
    // Fatal because the loop below compares each time with its index, which means little once the
    // count is wrong. Frame k belongs at k / rate seconds, so at 25 fps frame 3 is expected at
    // 0.12.
    ASSERT_EQ(times.size(), static_cast<size_t>(expected));
    for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], static_cast<double>(k) / c.rate, 1e-5) << k;
  }
  // The publisher's format reaches the engine before the first frame.
  const std::string sized = (folder.path() / "sized.avi").string();
  ASSERT_EQ(Run({tool, "studio", "publish", show, sized, "--fps", "30", "--size", "176x144", "--script-end", "140"}), 0);
  EXPECT_EQ(Probe(sized, "v", "width") + "x" + Probe(sized, "v", "height"), "176x144");
  // The same 3 s at 30 fps as above: another picture size must not change the number of frames.
  EXPECT_EQ(Probe(sized, "v", "nb_read_frames"), "90");
}

// A published show carries its actions: each flat colour is first seen on
// the frame at or after its action's start (offset less the look-ahead of
// 20 at the scroll step), +-1, in frames ffmpeg extracts.
TEST_F(ProduceCommand, APublicationFiresEveryActionOnItsFrame) {
  // The speed sets the length of a script unit, and the offsets are in those units. The script end
  // lies beyond the last offset so that the last colour still has frames to appear in.
  struct Case {
    int speed;
    int fps;
    std::vector<double> offsets;
    std::string scriptEnd;
  };
  const Case cases[] = {{20, 30, {60, 120, 200}, "250"}, {10, 25, {45, 90.5, 130}, "150"}};
  // The second name is "lime" because that is the colour 00FF00 for convert; its "green" is the
  // darker 008000. Names and values are paired by index with the offsets.
  const char* names[] = {"red", "lime", "blue"};
  const uint32_t rgb[] = {0xFF0000, 0x00FF00, 0x0000FF};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    std::vector<std::string> items;
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      const std::string file = (folder.path() / (std::string(names[i]) + ".png")).string();
      EXPECT_EQ(Run({"convert", "-size", "160x120", std::string("xc:") + names[i], file}), 0);
      // A stream writes 60 as "60" and 90.5 as "90.5", which keeps the half unit in the item
      // without the padding zeros of std::to_string.
      std::ostringstream item;
      item << file << "@" << c.offsets[i];
      items.push_back(item.str());
    }
    const std::string show = MakeShow("flat.tsh", items, c.speed);
    const std::string out = (folder.path() / "flat.avi").string();
    std::vector<std::string> lines;
    ASSERT_EQ(Run({tool, "studio", "publish", show, out, "--fps", std::to_string(c.fps), "--script-end", c.scriptEnd},
                  &lines),
              0);
    EXPECT_EQ(Starting(lines, "EXECUTING ACTION #").size(), c.offsets.size());
    const std::string raw = (folder.path() / "flat.rgb").string();
    // Each frame is shrunk to 4 x 3 pixels of three bytes, so one frame takes 36 bytes and frame k
    // starts at byte k * 36. Nearest-neighbour scaling picks existing pixels and blends none,
    // which the exact colour comparison below needs.
    ASSERT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-i", out, "-vf", "scale=4:3:flags=neighbor", "-f", "rawvideo",
                   "-pix_fmt", "rgb24", raw}),
              0);
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 36u);
    // Milliseconds per script unit, from the speed: speed 20 gives floor(15.5) = 15 and speed 10
    // gives floor(30.5) = 30. The same formula makes 20 of speed 17, the default of MakeShow.
    const int step = static_cast<int>(std::floor((21 - c.speed) * 1.5 + 14));
    for (size_t a = 0; a < c.offsets.size(); ++a) {
      // The action's start in units of 100 ns. At speed 20, offset 60 gives 15 * 40 * 10000 =
      // 6000000, or 0.6 s, and the loop below stops at frame 18 of 30 fps. At speed 10, offset
      // 90.5 gives 2.115 s, which is 52.875 frames at 25 fps, so frame 53 is expected.
      const auto start = static_cast<int64_t>(step * (c.offsets[a] - 20) * 10000);
      int64_t expected = 0;
      while (static_cast<int64_t>(static_cast<double>(expected) * 1e7 / c.fps) < start) ++expected;
      // Stays -1 if the colour never turns up. The earliest expected frame in the table is 18, so
      // -1 cannot fall within the tolerance of one frame.
      int64_t first = -1;
      for (size_t k = 0; k * 36 < bytes.size() && first < 0; ++k) {
        // Samples the pixel in column 1 of row 1, byte 15 of the frame, and so keeps away from the
        // top and left edges. The scan ends at the first frame that matches exactly.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + k * 36 + (1 * 4 + 1) * 3);
        if ((static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]) == rgb[a])
          first = static_cast<int64_t>(k);
      }
      EXPECT_NEAR(static_cast<double>(first), static_cast<double>(expected), 1.0) << names[a];
    }
  }
}

TEST_F(ProduceCommand, ProgressIsWrittenFiveTimesASecondOfShowTime) {
  const std::string show = MakeShow("show.tsh", {Picture("a.png", "red-blue") + "@25"});
  const std::string out = (folder.path() / "out.avi").string();
  std::vector<std::string> lines;
  // Half the look-ahead (10) and 490 units of 20 ms: 10 s, 300 frames at 30 fps.
  ASSERT_EQ(Run({tool, "studio", "publish", show, out, "--fps", "30", "--script-end", "490"}, &lines), 0);
  std::vector<std::string> expected;
  // Ten seconds at five reports a second make 50 values, each 0.2 s or 2 percent after the last.
  // The first is 0 and the last 98: 100 is not reported.
  for (int p = 0; p <= 98; p += 2) expected.push_back(std::to_string(p));
  EXPECT_EQ(Starting(lines, "progress "), expected);
  EXPECT_EQ(Starting(lines, "frames "), std::vector<std::string>{"300"});
  EXPECT_EQ(Probe(out, "v", "nb_read_frames"), "300");
}

TEST_F(ProduceCommand, AnAbortEndsThePublicationEarly) {
  const std::string show = MakeShow("show.tsh", {Picture("a.png", "red-blue") + "@25"});
  const std::string out = (folder.path() / "out.avi").string();
  std::vector<std::string> lines;
  ASSERT_EQ(Run({tool, "studio", "publish", show, out, "--fps", "30", "--script-end", "490", "--abort-at", "20"},
                &lines),
            0);
  EXPECT_EQ(Starting(lines, "frames "), std::vector<std::string>{"20"});
  EXPECT_EQ(Probe(out, "v", "nb_read_frames"), "20");
  // Progress stopped with the frames.
  const std::vector<std::string> progress = Starting(lines, "progress ");
  ASSERT_FALSE(progress.empty());
  // Twenty of 300 frames are 6.67 percent of the show, and a report falls on every sixth frame (0,
  // 6, 12 and 18), so 6 is the highest value that can come before the abort.
  EXPECT_LE(std::stoi(progress.back()), 6);

  // A show shorter than one frame: the end of the stream comes at once.
  const std::string brief = MakeShow("brief.tsh", {Picture("b.png", "red-blue") + "@0"}, 20);
  const std::string empty = (folder.path() / "empty.avi").string();
  // At speed 20 a unit is 15 ms, so half the look-ahead of 10 units and a script end of 0 leave
  // 150 ms. That is less than the 1 s of a single frame at 1 fps. The run still has to succeed and
  // leave a file, only one without video packets.
  ASSERT_EQ(Run({tool, "studio", "publish", brief, empty, "--fps", "1", "--script-end", "0"}, &lines), 0);
  EXPECT_LT(LengthOf(lines), 10000000);
  EXPECT_EQ(Starting(lines, "frames "), std::vector<std::string>{"0"});
  EXPECT_TRUE(Starting(lines, "progress ").empty());
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_TRUE(PacketTimes(empty).empty());
}

// A file that cannot be created fails the publication at once, before the
// publisher's wait for the end of the file (600 s) runs out, and leaves no
// file behind.
TEST_F(ProduceCommand, APublicationToAPlaceNoFileCanBeMadeFails) {
  const std::string show = MakeShow("show.tsh", {Picture("a.png", "red-blue") + "@25"});
  // A regular file in the place where a folder is needed. The two outputs fail for different
  // reasons: one parent folder does not exist, the other parent is not a folder.
  std::ofstream(folder.path() / "plain").put('x');
  for (const fs::path& out : {folder.path() / "missing" / "out.avi", folder.path() / "plain" / "out.avi"}) {
    SCOPED_TRACE(out.string());
    std::vector<std::string> lines;
    EXPECT_NE(Run({tool, "studio", "publish", show, out.string(), "--fps", "30", "--script-end", "490"}, &lines), 0);
    // Even a failed publication writes its frames line, and just once. The number in it is left
    // open.
    EXPECT_EQ(Starting(lines, "frames ").size(), 1u);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(ProduceCommand, ASecondPassRepeatsTheFirstPassesFramesAndSound) {
  const std::string show = MakeShow("show.tsh", {Picture("a.png", "red-blue") + "@25"});
  const std::string out = (folder.path() / "out.avi").string();
  std::vector<std::string> lines;
  ASSERT_EQ(Run({tool, "studio", "publish", show, out, "--fps", "30", "--script-end", "140", "--two-pass"}, &lines),
            0);
  // The first pass writes a file of its own, named after the output with ".pass1.avi" added, and
  // it is still there after the run. That lets both passes be measured and compared here.
  const std::string first = out + ".pass1.avi";
  ASSERT_TRUE(fs::exists(first));
  EXPECT_EQ(Probe(first, "v", "nb_read_frames"), "90");
  EXPECT_EQ(Probe(out, "v", "nb_read_frames"), "90");
  // Both passes report their progress from 0.
  EXPECT_EQ(Starting(lines, "progress ").size(), 2u * 15u);
  const std::string digest = AudioDigest(first);
  ASSERT_FALSE(digest.empty());
  EXPECT_EQ(AudioDigest(out), digest);
}

TEST_F(ProduceCommand, NewProjectNamesFollowTheFolderAndTheTemplate) {
  const fs::path projects = folder.path() / "projects";
  struct Case {
    std::vector<std::string> files;  // made before (a trailing '/' makes a folder)
    std::string expected;
  };
  // A number is taken when its show file exists or when its media folder holds something; an empty
  // media folder does not block it. The last case mixes both: 1 and 2 are taken by shows and 3 by
  // a leftover media file, so the new show gets 4.
  for (const Case& c : {Case{{}, "Show1.tsh"}, Case{{"Show1.tsh"}, "Show2.tsh"}, Case{{"Show1_files/"}, "Show1.tsh"},
                        Case{{"Show1_files/take.avi"}, "Show2.tsh"},
                        Case{{"Show1.tsh", "Show2.tsh", "Show3_files/x"}, "Show4.tsh"}}) {
    SCOPED_TRACE(c.expected);
    fs::remove_all(projects);
    fs::create_directories(projects);
    for (const std::string& f : c.files) {
      // For "Show1_files/" the parent path is the folder itself, because nothing follows the
      // slash, so this call makes the empty folder. For the other entries it makes the folder the
      // file goes into.
      fs::create_directories((projects / f).parent_path());
      if (f.back() != '/') std::ofstream(projects / f) << "x";
    }
    std::vector<std::string> lines;
    ASSERT_EQ(Run({tool, "studio", "new", "--projects", projects.string()}, &lines), 0);
    EXPECT_EQ(Starting(lines, "path "), std::vector<std::string>{(projects / c.expected).string()});
  }
  // From a template: the base name drops the prefix and the video standard.
  fs::remove_all(projects);
  const std::string templ = MakeShow("News_Morning_NTSC.tsh", {Picture("t.png", "green-white") + "@40"});
  // The projects folder was just removed and is not made again here, so the first run has to
  // create it. The second run finds Morning1.tsh and moves on to the next number.
  for (const std::string expected : {"Morning1.tsh", "Morning2.tsh"}) {
    std::vector<std::string> lines;
    ASSERT_EQ(Run({tool, "studio", "new", "--projects", projects.string(), "--template", templ, "--kind", "1"}, &lines),
              0);
    EXPECT_EQ(Starting(lines, "path "), std::vector<std::string>{(projects / expected).string()});
    // The new show has to be a byte-for-byte copy of its template, not a show that was loaded and
    // written out anew.
    EXPECT_EQ(Run({"cmp", templ, (projects / expected).string()}), 0);
  }
  std::vector<std::string> lines;
  ASSERT_EQ(Run({tool, "studio", "open", (projects / "Morning2.tsh").string()}, &lines), 0);
  EXPECT_EQ(Starting(lines, "actions "), std::vector<std::string>{"1"});

  // Every name taken: the new project fails and nothing is written over.
  for (int n = 3; n <= 9999; ++n) std::ofstream(projects / ("Morning" + std::to_string(n) + ".tsh")) << n;
  // Counts the entries of the folder so that an extra file under any name would be noticed, not
  // only one that follows the numbering. The test loop above has filled the names from Morning3 to
  // Morning9999, and 1 and 2 were made by the tool.
  const auto count = [&] { return std::distance(fs::directory_iterator(projects), fs::directory_iterator()); };
  const auto before = count();
  EXPECT_EQ(Run({tool, "studio", "new", "--projects", projects.string(), "--template", templ, "--kind", "1"}, &lines),
            1);
  EXPECT_TRUE(Starting(lines, "path ").empty());
  EXPECT_EQ(count(), before);
  // Each filler file holds its own number. The last candidate still reading "9999" shows that
  // running out of names did not end in overwriting the final one.
  std::ifstream last(projects / "Morning9999.tsh");
  std::string text;
  last >> text;
  EXPECT_EQ(text, "9999");
}

// Walks the source show and the export, prints "ok" when every expected
// pair is byte-equal, the export holds nothing else, and the measured sizes
// are the os.stat sums.
constexpr const char* kWalk = R"PY(
import filecmp, os, sys
src, dest, name, flags, sizes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4], 0), sys.argv[5:]
media = os.path.join(src, name + "_files")
root = os.path.join(dest, name)
want = {os.path.join(root, name + ".tsh"): os.path.join(src, name + ".tsh")}
other = os.stat(os.path.join(src, name + ".tsh")).st_size
rec = 0
for e in os.listdir(media):
    p = os.path.join(media, e)
    if not os.path.isfile(p):
        continue
    is_rec = e.startswith("RawCamera") or e.startswith("RawAudio")
    if is_rec and not flags & 0x10:
        continue
    want[os.path.join(root, name + "_files", e)] = p
    if is_rec:
        rec += os.stat(p).st_size
    else:
        other += os.stat(p).st_size
for line in open(os.path.join(src, "contents.txt")):
    target, source = line.rstrip("\n").split("\t")
    want[os.path.join(root, name + "_files", "Export_files", target)] = source
got = set()
for d, dirs, files in os.walk(root):
    for f in files:
        got.add(os.path.join(d, f))
bad = [t for t, s in want.items() if t not in got or not filecmp.cmp(t, s, shallow=False)]
extra = sorted(got - set(want))
measured = [int(x) for x in sizes]
if bad or extra:
    print("bad", bad, "extra", extra)
elif measured and (measured[4] != rec or measured[5] != other):
    print("sizes", measured, rec, other)
else:
    print("ok")
)PY";

TEST_F(ProduceCommand, AnExportCopiesTheShowItsMediaAndTheChosenContents) {
  const std::string a = Picture("pictures/a.png", "red-blue");
  const std::string b = Picture("more/b.png", "green-black");
  const std::string show = MakeShow("show.tsh", {a + "@25", b + "@60"});
  const fs::path media = folder.path() / "show_files";
  fs::create_directories(media / "sub");
  std::ofstream(media / "notes.txt") << "notes";
  std::ofstream(media / "RawCamera1.avi") << std::string(3000, 'c');
  std::ofstream(media / "sub" / "inner.txt") << "inner";
  // One line for each picture the show uses: the name expected in Export_files, a tab, and the
  // source path. The walk script reads this list, so it must name every picture for the comparison
  // to come out even.
  std::ofstream(folder.path() / "contents.txt") << "a.png\t" << a << "\nb.png\t" << b << "\n";
  const fs::path dest = folder.path() / "dest";
  fs::create_directories(dest);
  std::vector<std::string> lines;
  ASSERT_EQ(Run({tool, "studio", "export", show, dest.string(), "--flags", "0x04"}, &lines), 0);
  // Four pairs: the show, notes.txt and the two pictures (no recording, no folder).
  std::vector<std::string> percents;
  for (const std::string& p : Starting(lines, "progress ")) percents.push_back(p.substr(0, p.find(' ')));
  // With four pairs each file is worth 25 percent. A line is written as each file is begun, at 0,
  // 25, 50 and 75, and 100 closes the export. The text after the percentage is cut off above.
  EXPECT_EQ(percents, (std::vector<std::string>{"0", "25", "50", "75", "100"}));
  EXPECT_EQ(Starting(lines, "error "), std::vector<std::string>{"0x00000000"});
  EXPECT_EQ(Starting(lines, "skipped "), std::vector<std::string>{(media / "sub").string()});
  std::vector<std::string> walk;
  // No sizes are passed, so the script compares the trees only. The flags go along because they
  // tell it whether files named RawCamera or RawAudio belong in the export: bit 0x10 is clear
  // here, so RawCamera1.avi must be absent.
  ASSERT_EQ(Run({"python3", "-c", kWalk, folder.path().string(), dest.string(), "show", "0x04"}, &walk), 0);
  EXPECT_EQ(walk, std::vector<std::string>{"ok"});

  // Again with the recordings, into the same place: files are replaced whole.
  std::ofstream(media / "notes.txt") << "notes, longer now";
  ASSERT_EQ(Run({tool, "studio", "export", show, dest.string(), "--flags", "0x14"}, &lines), 0);
  EXPECT_EQ(Starting(lines, "error "), std::vector<std::string>{"0x00000000"});
  ASSERT_EQ(Run({tool, "studio", "export", show, dest.string(), "--flags", "0x14", "--measure"}, &lines), 0);
  const std::vector<std::string> sizes = Starting(lines, "sizes ");
  ASSERT_EQ(sizes.size(), 1u);
  // The line alternates names and numbers, and only the numbers are passed on. Seven fixed
  // arguments and six sizes make the 13 checked below. The third size, args[9], is for the images;
  // the script itself checks the fifth and sixth against the recordings and the remaining files.
  std::istringstream fields(sizes.front());
  std::vector<std::string> args = {"python3", "-c", kWalk, folder.path().string(), dest.string(), "show", "0x14"};
  for (std::string key, value; fields >> key >> value;) args.push_back(value);
  ASSERT_EQ(args.size(), 13u);
  EXPECT_EQ(args[9], std::to_string(fs::file_size(a) + fs::file_size(b)));  // images
  ASSERT_EQ(Run(args, &walk), 0);
  EXPECT_EQ(walk, std::vector<std::string>{"ok"});
}

TEST_F(ProduceCommand, ExportsWithoutContentFlagsAndIntoBadPlaces) {
  const std::string a = Picture("pictures/a.png", "red-blue");
  const std::string show = MakeShow("show.tsh", {a + "@25"});
  const fs::path dest = folder.path() / "dest";
  fs::create_directories(dest);
  std::vector<std::string> lines;
  ASSERT_EQ(Run({tool, "studio", "export", show, dest.string(), "--flags", "0"}, &lines), 0);
  EXPECT_TRUE(fs::exists(dest / "show" / "show.tsh"));
  EXPECT_FALSE(fs::exists(dest / "show" / "show_files" / "Export_files"));

  // A destination beyond the path limit is refused, not cut.
  const fs::path deep = dest / std::string(120, 'd') / std::string(120, 'e');
  // Each part is 120 characters, short enough for a file name, but together with the show's own
  // folder and file names the path goes beyond 260. The refusal has to come before anything is
  // created, so the folder is still empty afterwards.
  fs::create_directories(deep);
  ASSERT_EQ(Run({tool, "studio", "export", show, deep.string(), "--flags", "0x04"}, &lines), 1);
  EXPECT_EQ(Starting(lines, "error "), std::vector<std::string>{"0x800700CE"});
  EXPECT_TRUE(fs::is_empty(deep));

  // A destination that does not exist: the error, and the command fails.
  ASSERT_EQ(Run({tool, "studio", "export", show, (folder.path() / "nowhere").string(), "--flags", "0"}, &lines), 1);
  EXPECT_EQ(Starting(lines, "error "), std::vector<std::string>{"0xC66D0006"});

  // A target that cannot be written stops the export with 0xC66D0007 (and
  // the command fails).
  fs::remove_all(dest / "show");
  // A folder stands where the picture should go, so the copy cannot be written as a file.
  fs::create_directories(dest / "show" / "show_files" / "Export_files" / "a.png");
  ASSERT_EQ(Run({tool, "studio", "export", show, dest.string(), "--flags", "0x04"}, &lines), 1);
  EXPECT_EQ(Starting(lines, "error "), std::vector<std::string>{"0xC66D0007"});
  const std::vector<std::string> progress = Starting(lines, "progress ");
  ASSERT_FALSE(progress.empty());
  // This export has two pairs, the show at 0 and the picture at 50. The last progress line
  // therefore names the file that failed, and no 100 follows.
  EXPECT_EQ(progress.back(), "50 a.png");
  // Nothing half-written is left beside the targets.
  for (const auto& entry : fs::recursive_directory_iterator(dest / "show"))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(ProduceCommand, AMeasureCountsFilesOfFourGigabytesInFull) {
  const std::string show = MakeShow("show.tsh", {Picture("a.png", "red-blue") + "@25"});
  const fs::path media = folder.path() / "show_files";
  fs::create_directories(media);
  // Sparse: no disk blocks behind it.
  std::ofstream(media / "RawCamera1.avi").close();
  fs::resize_file(media / "RawCamera1.avi", (5ull << 30) + 7);
  const fs::path dest = folder.path() / "dest";
  fs::create_directories(dest);
  std::vector<std::string> lines;
  ASSERT_EQ(Run({tool, "studio", "export", show, dest.string(), "--flags", "0x10", "--measure"}, &lines), 0);
  const std::vector<std::string> sizes = Starting(lines, "sizes ");
  ASSERT_EQ(sizes.size(), 1u);
  // The size is 5368709127 bytes, which cut to 32 bits would read 1073741831. The spaces around
  // the number make the match cover all of its digits.
  EXPECT_NE(sizes.front().find(" recordings " + std::to_string((5ull << 30) + 7) + " "), std::string::npos)
      << sizes.front();
  // A measurement makes the export folder as an export does.
  EXPECT_TRUE(fs::is_directory(dest / "show"));
}

TEST_F(ProduceCommand, LiveStreamerKindsComeFromTheSettingsOrTheProfile) {
  struct Case {
    std::vector<std::string> args;
    std::string kind;
  };
  const std::string rtmp = "{DC0FCE2D-2A46-4530-8735-ACE7E426692B}";
  const std::string network = "{E2B2A075-0568-40AA-9E77-DF14DE12A530}";
  const std::string real = "{AC591414-F109-4E9F-AD3C-16D9C2627CE2}";
  const std::string windowsMedia = "{FB70F666-12F0-493E-952A-02AC5AF15E1C}";
  // All four files hold the same text, so the kind can only follow from the extension. One of them
  // is in capitals, which must not matter.
  for (const char* name : {"p.nlv", "p.RPJF", "p.prx", "p.xml"}) std::ofstream(folder.path() / name) << "profile";
  const std::string settings = (folder.path() / "live.xml").string();
  for (const Case& c : {Case{{}, rtmp}, Case{{"--profile", (folder.path() / "p.nlv").string()}, network},
                        Case{{"--profile", (folder.path() / "p.RPJF").string()}, real},
                        Case{{"--profile", (folder.path() / "p.prx").string()}, windowsMedia},
                        Case{{"--profile", (folder.path() / "p.xml").string()}, windowsMedia}}) {
    SCOPED_TRACE(c.kind);
    std::vector<std::string> args = {tool, "studio", "livestream"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> lines;
    ASSERT_EQ(Run(args, &lines), 0);
    EXPECT_EQ(Starting(lines, "kind "), std::vector<std::string>{c.kind});
    // The exact order of calls on the streamer: it is created, initialized and given its sink
    // before any profile is loaded and applied. Without a profile the list ends at the sink. The
    // path is args[1] because args[0] is the option itself.
    std::vector<std::string> expected = {"Create " + c.kind, "Initialize writer=yes settings=yes clock=yes",
                                         "SetSink yes"};
    if (!c.args.empty()) {
      expected.push_back("LoadProfile " + c.args[1] + " keep");
      expected.push_back("ApplyProfile");
    }
    EXPECT_EQ(Starting(lines, "call "), expected);
  }
  // Settings saved as XML name their streamer; unreadable settings build none.
  ASSERT_EQ(Run({tool, "props", "set", settings, "LiveStreamingGUID%g", network}), 0);
  std::vector<std::string> lines;
  ASSERT_EQ(Run({tool, "studio", "livestream", "--settings", settings}, &lines), 0);
  EXPECT_EQ(Starting(lines, "kind "), std::vector<std::string>{network});
  EXPECT_EQ(Starting(lines, "call ").back(), "ApplyProfile");
  // Opening the stream empties the settings file saved above, so it exists but holds no settings.
  // The command must then fail before it makes a single call on a streamer.
  std::ofstream(settings) << "";
  EXPECT_NE(Run({tool, "studio", "livestream", "--settings", settings}, &lines), 0);
  EXPECT_TRUE(Starting(lines, "call ").empty());
}

}  // namespace
