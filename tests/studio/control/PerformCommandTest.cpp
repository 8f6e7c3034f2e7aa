// plvtool perform, run as a user runs it: a headless studio rehearses,
// records and reviews shows of flat-colour pictures on the virtual clock.
// The anchors come from an independent oracle (anchor_oracle.py), the output
// file is read by ffprobe and ffmpeg.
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

namespace fs = std::filesystem;

namespace {

// Drives plvtool as a child process and judges it by its exit code, printed lines and files.
// MakeShow paints the pictures and builds a show, Perform plays it and turns the log into Executed
// records, and the tests compare these with Oracle's anchors, the trace or the decoded video. Runs
// in one test share the fixture's folder, so a show recorded by one run can be reviewed by the
// next, and logs to be kept need names of their own.
struct Executed {
  int index = -1;
  double offset = 0;
  // Show time at which the action is due, in units of 100 ns, so 10000000 is one second.
  int64_t anchor = 0;
  int64_t frame = 0;
  // Show time of the frame the action fired on, in the same units as the anchor and not before it.
  int64_t time = 0;
};

// The colour also names the PNG file, so pictures of one colour share a file within a test.
struct Picture {
  std::string colour;  // an ImageMagick colour name
  double offset;
};

class PerformCommand : public ::testing::Test {
 protected:
  // The same stdout.txt is given for each run, so a caller that needs the output has to take it
  // through lines.
  int Run(const std::vector<std::string>& args, std::vector<std::string>* lines = nullptr) {
    return plvtest::RunProgramLines(args, (folder.path() / "stdout.txt").string(), lines);
  }
  std::string MakeShow(const std::string& name, int speed, const std::vector<Picture>& pictures) {
    std::vector<std::string> args = {tool, "studio", "make-show", (folder.path() / name).string(), "--speed",
                                     std::to_string(speed)};
    for (const Picture& p : pictures) {
      const std::string file = (folder.path() / (p.colour + ".png")).string();
      // Tests with several cases call MakeShow repeatedly in one folder; a picture painted for an
      // earlier case is used again.
      if (!fs::exists(file)) {
        EXPECT_EQ(Run({"convert", "-size", "160x120", "xc:" + p.colour, file}), 0);
      }
      // A stream writes 90.5 as "90.5", where std::to_string would give "90.500000".
      std::ostringstream item;
      item << file << "@" << p.offset;
      args.push_back(item.str());
    }
    EXPECT_EQ(Run(args), 0);
    return (folder.path() / name).string();
  }
  // Runs perform on the virtual clock; the log's lines and the trace lines.
  std::vector<Executed> Perform(const std::string& show, std::vector<std::string> options,
                                std::vector<std::string>* trace = nullptr, const std::string& logName = "log.txt") {
    const std::string log = (folder.path() / logName).string();
    std::vector<std::string> args = {tool, "perform", show, "--virtual-clock", "--log", log};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> lines;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and does not compile
    // in a function that returns one. After a failed run the code goes on, so callers check the
    // size of the log before they index it.
    EXPECT_EQ(Run(args, &lines), 0) << show;
    if (trace) *trace = lines;
    std::vector<Executed> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string a, o, an, f, t;
      Executed e;
      words >> a >> e.index >> o >> e.offset >> an >> e.anchor >> f >> e.frame >> t >> e.time;
      // The five labels are read between the values and checked as one joined word, so a renamed
      // or reordered column fails here instead of filling the wrong field.
      EXPECT_EQ(a + o + an + f + t, "actionoffsetanchorframetime") << line;
      out.push_back(e);
    }
    return out;
  }
  // The script takes the speed, the look-ahead and the offsets, and prints one integer a line; the
  // results are matched to the offsets by position.
  std::vector<int64_t> Oracle(int speed, int lookAhead, const std::vector<double>& offsets) {
    std::vector<std::string> args = {"python3", (fs::path(PLV_SOURCE_DIR) / "tests/studio/control/data/anchor_oracle.py").string(),
                                     std::to_string(speed), std::to_string(lookAhead)};
    for (double o : offsets) {
      std::ostringstream s;
      s << o;
      args.push_back(s.str());
    }
    std::vector<std::string> lines;
    EXPECT_EQ(Run(args, &lines), 0);
    std::vector<int64_t> out;
    for (const std::string& l : lines) out.push_back(std::stoll(l));
    return out;
  }
  // Keeps the order of the trace, so front and back of the result are the first and last such
  // lines printed.
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  plvtest::TempFolder folder{"plv-perform"};
  std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
};

TEST_F(PerformCommand, RehearsalFiresEveryActionOnItsAnchor) {
  struct Case {
    int speed;
    // The first case has offset 100 twice: two actions share an anchor, and both must still be
    // logged, in index order.
    std::vector<double> offsets;
    int fps;
    // Must reach past the last anchor. At speed 10 a unit lasts 30 ms, so offset 250 less the
    // look-ahead of 20 is due at 6.9 s, within the 8 s.
    double seconds;
  };
  // Speed 35 would give a step below 1 ms: the step is 1.
  const Case cases[] = {{10, {100, 100, 250}, 30, 8}, {20, {40, 90.5}, 60, 2}, {1, {30, 45}, 30, 1.5}, {35, {200, 260}, 30, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("speed " + std::to_string(c.speed));
    std::vector<Picture> pictures;
    // Three colours, so a case can have at most three offsets.
    const char* colours[] = {"red", "lime", "blue"};
    for (size_t i = 0; i < c.offsets.size(); ++i) pictures.push_back({colours[i], c.offsets[i]});
    // The show is made with a speed of at most 20; the case's real speed, such as 35, reaches
    // perform through its --speed option.
    const std::string show = MakeShow("show.tsh", std::min(c.speed, 20), pictures);
    const std::vector<std::string> options = {"--mode", "rehearse", "--fps", std::to_string(c.fps), "--speed",
                                              std::to_string(c.speed), "--seconds", std::to_string(c.seconds)};
    std::vector<std::string> trace;
    const std::vector<Executed> log = Perform(show, options, &trace);
    const std::vector<int64_t> anchors = Oracle(c.speed, 20, c.offsets);
    ASSERT_EQ(log.size(), c.offsets.size());
    // Integer division: 333333 at 30 fps, a little under the true period.
    const int64_t period = 10000000 / c.fps;
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].index, static_cast<int>(i));
      EXPECT_EQ(log[i].anchor, anchors[i]);
      EXPECT_GE(log[i].time, log[i].anchor);
      // Together with the check above: an action fires on the first frame at or after its anchor,
      // so it is late by no more than one period, 333333 at 30 fps.
      EXPECT_LT(log[i].time - log[i].anchor, period + 1);
    }
    // The trace as the director prints it, in order.
    EXPECT_EQ(Starting(trace, "@@@").front(), "@@@@@@@@@@@@@@@@@@@@@@@@ STARTING REHEARSING @@@@@@@@@@@@@@@@@@@@@.");
    EXPECT_EQ(Starting(trace, "@@@").back(), "@@@@@@@@@@@@@@@@@@@@@@@@ STOPPED PERFORMANCE @@@@@@@@@@@@@@@@@@@@@.");
    const std::vector<std::string> executing = Starting(trace, "EXECUTING ACTION #");
    ASSERT_EQ(executing.size(), log.size());
    for (size_t i = 0; i < log.size(); ++i) {
      char expected[96];
      // The trace gives the time in seconds with two decimals, so a logged time of 24000000 prints
      // as 2.40.
      std::snprintf(expected, sizeof(expected), "EXECUTING ACTION #%zu, OFFSET %f AT: %2.2f.", i, c.offsets[i],
                    static_cast<double>(log[i].time) / 1e7);
      EXPECT_EQ(executing[i], expected);
    }
    // One performance sets its start time exactly once.
    EXPECT_EQ(Starting(trace, "CQBShow::SetStartTime to: ").size(), 1u);
    // A second run gives the same log.
    const std::vector<Executed> again = Perform(show, options, nullptr, "again.txt");
    EXPECT_EQ(plvtest::ReadWholeFile((folder.path() / "log.txt").string()),
              plvtest::ReadWholeFile((folder.path() / "again.txt").string()));
  }
}

TEST_F(PerformCommand, TheWideDebuggerLineGoesToTheDebugOutput) {
  const std::string show = MakeShow("show.tsh", 20, {{"red", 40}, {"blue", 60}});
  const std::string debug = (folder.path() / "debug.txt").string();
  setenv("PLOVORA_DEBUG_LOG", debug.c_str(), 1);
  const std::vector<Executed> log = Perform(show, {"--mode", "rehearse", "--fps", "30", "--seconds", "1.5"});
  // Removed before the first ASSERT, which could leave the test early and keep the variable set
  // for later tests.
  unsetenv("PLOVORA_DEBUG_LOG");
  ASSERT_EQ(log.size(), 2u);
  // This line gives whole milliseconds: the logged time is divided by 10000 and cut, so 6333333
  // becomes 633.
  std::string expected;
  for (const Executed& e : log)
    expected += "EXECUTING ACTION #" + std::to_string(e.index) + " AT: " + std::to_string(e.time / 10000) + ".\n";
  std::string lines;
  std::istringstream text(plvtest::ReadWholeFile(debug));
  for (std::string line; std::getline(text, line);)
    if (line.rfind("EXECUTING", 0) == 0) lines += line + "\n";
  EXPECT_EQ(lines, expected);
}

// The program output read by ffprobe and ffmpeg: one frame per frame period
// and each action's colour from its logged frame on (+-1).
TEST_F(PerformCommand, ProgramAviHoldsTheOutputFramesOnTheFramePeriod) {
  const std::string show = MakeShow("show.tsh", 20, {{"red", 60}, {"lime", 120}, {"blue", 200}});
  const fs::path out = folder.path() / "out";
  const std::vector<Executed> log =
      Perform(show, {"--mode", "rehearse", "--fps", "30", "--seconds", "3.4", "--out", out.string()});
  ASSERT_EQ(log.size(), 3u);
  const std::string avi = (out / "program.avi").string();
  std::vector<std::string> lines;
  ASSERT_EQ(Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
                 avi},
                &lines),
            0);
  // Frames are numbered by their time over the frame period (the first one
  // starts the file at 0); within the performance they follow each other at 1/30 s.
  std::vector<int64_t> index;
  for (const std::string& l : lines) {
    // A time of 1.033333 s gives 30.99999, which counts as frame 31; the tolerance covers the
    // decimals ffprobe prints.
    const double n = std::stod(l) * 30.0;
    EXPECT_NEAR(n, std::round(n), 0.01) << l;
    index.push_back(std::llround(n));
  }
  ASSERT_FALSE(index.empty());
  // The video has to run on past the last action, or its colour could not be looked for.
  EXPECT_GT(index.back(), log.back().frame + 1);
  // Starts at 2 because a gap is allowed between the file's first frame and the one after it.
  for (size_t k = 2; k < index.size(); ++k) {
    // With actions on frames 18 to 81 this covers frames 17 to 83; gaps before and after that
    // stretch are not judged.
    const bool within = index[k] > log.front().frame - 2 && index[k] <= log.back().frame + 2;
    if (within) {
      EXPECT_EQ(index[k], index[k - 1] + 1) << k;
    }
  }
  // Every frame as 4 x 3 RGB pixels; the centre one tells the colour.
  const std::string raw = (folder.path() / "frames.rgb").string();
  // Passthrough keeps ffmpeg from repeating or dropping frames, so raw frame k belongs to line k
  // of ffprobe's list. Neighbour scaling picks existing pixels and does not blend colours.
  ASSERT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-i", avi, "-fps_mode", "passthrough", "-vf", "scale=4:3:flags=neighbor",
                 "-f", "rawvideo", "-pix_fmt", "rgb24", raw}),
            0);
  const std::string bytes = plvtest::ReadWholeFile(raw);
  // A frame is 4 x 3 pixels of 3 bytes, 36 bytes in all; the sizes agree only if both programs saw
  // the same number of frames.
  ASSERT_EQ(bytes.size(), lines.size() * 36);
  // In the order of the show's pictures. In ImageMagick "lime" is the full 00FF00, while "green"
  // is a darker 008000.
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
  for (size_t a = 0; a < 3; ++a) {
    // Stays -1 when the colour is not found, which is out of tolerance for an action logged on
    // frame 1 or later.
    int64_t first = -1;
    for (size_t k = 0; k < lines.size() && first < 0; ++k) {
      // Row 1, column 1: pixel 5 of the frame, at byte 15.
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + k * 36 + (1 * 4 + 1) * 3);
      const uint32_t rgb = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
      if (rgb == colours[a]) first = index[k];
    }
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(log[a].frame), 1.0) << "action " << a;
  }
}

// The show file carries the recorded times from the first run to the second, so both must use the
// same path and run in this order.
TEST_F(PerformCommand, ARecordingIsReviewedOnItsRecordedFramesPausesIncluded) {
  const std::string show = MakeShow("show.tsh", 20, {{"red", 50}, {"lime", 90}, {"blue", 140}});
  std::vector<std::string> trace;
  // Paused for one second at show time 1 s, before the second action's anchor.
  const std::vector<Executed> recorded =
      Perform(show, {"--mode", "record", "--fps", "30", "--seconds", "4", "--pause", "1:1"}, &trace, "record.txt");
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(Starting(trace, "@@@").front(), "@@@@@@@@@@@@@@@@@@@@@@@@ STARTING RECORDING @@@@@@@@@@@@@@@@@@@@@.");
  // One pause, of the paused engine time, counted for the actions after it.
  const std::vector<std::string> paused = Starting(trace, "Paused for ");
  ASSERT_EQ(paused.size(), 1u);
  // Only the start is compared, as the offset after it depends on the frame the pause began on.
  EXPECT_EQ(paused[0].rfind("Paused for 1.00 seconds for actions after offset ", 0), 0u) << paused[0];
  const std::vector<int64_t> anchors = Oracle(20, 20, {50, 90, 140});
  EXPECT_EQ(recorded[0].anchor, anchors[0]);
  // The oracle knows nothing of the pause, so later actions are one second behind its anchors. The
  // margin of 333334 is one frame at 30 fps, rounded up.
  for (size_t i = 1; i < 3; ++i) EXPECT_NEAR(recorded[i].anchor - anchors[i], 10000000, 333334) << i;

  // Perform replaces the contents of trace, so the checks below see the review's lines alone.
  const std::vector<Executed> reviewed =
      Perform(show, {"--mode", "review", "--fps", "30", "--seconds", "4"}, &trace, "review.txt");
  EXPECT_EQ(Starting(trace, "@@@").front(), "@@@@@@@@@@@@@@@@@@@@@@@@ STARTING REVIEWING @@@@@@@@@@@@@@@@@@@@@.");
  ASSERT_EQ(reviewed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The recorded times: the anchors the recording fired on.
    EXPECT_NEAR(static_cast<double>(reviewed[i].anchor), static_cast<double>(recorded[i].anchor), 333334);
    EXPECT_GE(reviewed[i].time, reviewed[i].anchor);
    EXPECT_LT(reviewed[i].time - reviewed[i].anchor, 333334);
    // The review has no --pause option, yet hits the same frames: the pause is already contained
    // in the recorded times.
    EXPECT_NEAR(static_cast<double>(reviewed[i].frame), static_cast<double>(recorded[i].frame), 1.0);
  }
}

TEST_F(PerformCommand, AdvanceToNextActionJumpsTheScriptWithANegativePause) {
  const std::string show = MakeShow("show.tsh", 10, {{"red", 60}, {"blue", 300}});
  std::vector<std::string> trace;
  const std::vector<Executed> log =
      Perform(show, {"--mode", "rehearse", "--fps", "30", "--seconds", "4", "--advance", "3"}, &trace);
  // Offset 300 is due at (300 - 20) x 30 ms = 8.4 s, beyond the 4 s run, so a second entry proves
  // that the advance worked.
  ASSERT_EQ(log.size(), 2u);
  const std::vector<std::string> paused = Starting(trace, "Paused for ");
  ASSERT_EQ(paused.size(), 1u);
  double seconds = 0, position = 0;
  ASSERT_EQ(std::sscanf(paused[0].c_str(), "Paused for %lf seconds for actions after offset %lf.", &seconds, &position),
            2);
  // From look-ahead + position to the next anchor, at 30 ms a unit.
  EXPECT_NEAR(position, 100.0, 1.2);
  // At position 100 this is -(300 - 20 - 100) x 0.030 = -5.4 s, which brings the anchor from 8.4 s
  // to 3 s.
  EXPECT_NEAR(seconds, -(300.0 - 20.0 - position) * 0.030, 0.006);
  // The advance comes after the first frame at or after 3 s; the next action
  // fires on the frame after it.
  EXPECT_GE(log[1].time, 30000000);
  EXPECT_LT(log[1].time, 30000000 + 2 * 333334);
  // The logged anchor includes the negative pause, so it lies near the firing time and not at 8.4
  // s.
  EXPECT_NEAR(static_cast<double>(log[1].anchor), static_cast<double>(log[1].time), 333334);
}

// Show files as read: anchors that are not numbers, end times before start
// times, a negative pause. Nothing crashes or spins; a non-finite anchor never fires.
TEST_F(PerformCommand, BadShowFilesAreNeitherCrashNorSpin) {
  const std::string xml = MakeShow("show.xml", 20, {{"red", 40}, {"lime", 60}, {"blue", 80}});
  std::vector<std::string> trace;
  // Recording first puts end times into the file, which the cases below then damage.
  Perform(xml, {"--mode", "record", "--fps", "30", "--seconds", "2"}, &trace, "record.txt");
  const std::string original = plvtest::ReadWholeFile(xml);
  // The show's XML is searched as raw bytes of 16-bit text, low byte first, so "A" becomes 41 00.
  auto wide = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  };
  // Takes the text by value, so the original stays whole for the next case. A pattern that is not
  // found fails the test, since the case would otherwise run on an undamaged show.
  auto replaceFirst = [&](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(wide(from));
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, wide(from).size(), wide(to));
    return text;
  };
  // A pause record at offset 50 (the float 0x42480000) of -10 s.
  auto negativePause = [&](std::string text) {
    const std::string head = wide("<PROPERTYSET>\r\n");
    const size_t at = text.find(head);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
      text.insert(at + head.size(), wide("  <PROPERTY NAME=\"PAUSERECORD\"><ENTRY RAWDATA=\"true\"><DATA>00 00 48 42 00 00 "
                                         "00 00 00 1F 0A FA FF FF FF FF </DATA></ENTRY></PROPERTY>\r\n"));
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    // The most actions the log may hold: two of the three when one anchor is not finite. It is an
    // upper bound, as a run need not reach them all.
    size_t executed;
  };
  const Case cases[] = {
      {"nan anchor", replaceFirst(original, "<FLOAT32>60</FLOAT32>", "<FLOAT32>nan</FLOAT32>"), 2},
      {"infinite anchor", replaceFirst(original, "<FLOAT32>80</FLOAT32>", "<FLOAT32>inf</FLOAT32>"), 2},
      {"end before start", replaceFirst(original, "\"ENDTIME\"><ENTRY><INT64>", "\"ENDTIME\"><ENTRY><INT64>-9"), 3},
      {"negative pause", negativePause(original), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder.path() / "bad.xml").string();
    // The unnamed stream closes at the end of this statement, before Perform reads the file;
    // binary mode writes the zero bytes and line ends unchanged.
    std::ofstream(path, std::ios::binary) << c.text;
    // Rehearsing goes by the offsets and reviewing by the recorded times, so both kinds of damage
    // are met.
    for (const char* mode : {"rehearse", "review"}) {
      // Perform also expects exit code 0, which is how a crash shows up.
      const std::vector<Executed> log = Perform(path, {"--mode", mode, "--fps", "30", "--seconds", "3"});
      EXPECT_LE(log.size(), c.executed) << mode;
      for (const Executed& e : log) EXPECT_TRUE(std::isfinite(e.offset)) << mode;
    }
  }
}

}  // namespace

namespace {

// With the countdown the performance begins when the 4-second countdown
// timer fires; the anchors count from that start.
TEST_F(PerformCommand, TheCountdownDelaysTheStartByFourSeconds) {
  const std::string show = MakeShow("show.tsh", 20, {{"red", 40}, {"blue", 70}});
  std::vector<std::string> plain, counted;
  const std::vector<Executed> a = Perform(show, {"--mode", "rehearse", "--fps", "30", "--seconds", "1"}, &plain);
  const std::vector<Executed> b =
      Perform(show, {"--mode", "rehearse", "--fps", "30", "--seconds", "1", "--countdown"}, &counted, "countdown.txt");
  auto start = [&](const std::vector<std::string>& trace) {
    const std::vector<std::string> lines = Starting(trace, "CQBShow::SetStartTime to: ");
    // The prefix is 26 characters long, so the rest is the start time in seconds; anything but
    // exactly one such line gives -1.
    return lines.size() == 1 ? std::stod(lines[0].substr(26)) : -1.0;
  };
  // The virtual clock starts at 0: the countdown alone takes 4 s of it.
  EXPECT_GE(start(counted), 4.0);
  EXPECT_LT(start(plain), 4.0);
  ASSERT_EQ(a.size(), 2u);
  // Both actions fire with --seconds 1 as well, so the four seconds of countdown do not use up the
  // performance's time.
  ASSERT_EQ(b.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(a[i].anchor, b[i].anchor);
}

}  // namespace
