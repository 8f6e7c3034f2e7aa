// plvtool graph play, run as a user runs it: the printed sample lines and
// the PNG frames it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/dshow/MediaClips.h"

namespace fs = std::filesystem;

namespace {

// Each test works in its own temporary folder, which holds the clips, the captured output and the
// PNG files, and starts the built tool as a separate process.
class GraphPlayCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = plvtest::MakeTempFolder("plv-graphplay");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(fs::exists(tool)) << tool;
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Makes a clip with ffmpeg from lavfi inputs and the given codecs.
  fs::path MakeClip(const std::string& name, const std::vector<std::string>& inputs, const std::vector<std::string>& codecs) {
    std::vector<std::string> args = {"ffmpeg", "-loglevel", "error"};
    // ffmpeg applies input options to the next input only, so "-f lavfi" is repeated for each one.
    // The codecs follow all inputs and so apply to the output.
    for (const std::string& in : inputs) args.insert(args.end(), {"-f", "lavfi", "-i", in});
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.insert(args.end(), {"-y", (dir / name).string()});
    // ASSERT_EQ can't be used in a function that returns a value, so a failure is recorded and the
    // path is still returned.
    EXPECT_EQ(clips::Run(args), 0) << name;
    return dir / name;
  }
  // Runs plvtool graph play; returns its exit status and its stdout lines.
  int Play(const fs::path& clip, const std::vector<std::string>& options, std::vector<std::string>* lines) {
    std::vector<std::string> args = {tool.string(), "graph", "play", clip.string()};
    args.insert(args.end(), options.begin(), options.end());
    const std::string out = (dir / "stdout.txt").string();
    // Each run reuses the same output file, so the lines have to be read before the next call.
    const int status = clips::Run(args, out);
    std::istringstream text(clips::ReadText(out));
    lines->clear();
    for (std::string line; std::getline(text, line);) lines->push_back(line);
    return status;
  }
  // Builds the expected output: kind "video" with times 0 and 400000 gives "video 0" and "video
  // 400000".
  static std::vector<std::string> Lines(const char* kind, const std::vector<int64_t>& times) {
    std::vector<std::string> out;
    for (int64_t t : times) out.push_back(std::string(kind) + " " + std::to_string(t));
    return out;
  }
  static std::vector<std::string> OfKind(const std::vector<std::string>& lines, const std::string& kind) {
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the added space keeps a longer word from matching.
    for (const std::string& l : lines)
      if (l.rfind(kind + " ", 0) == 0) out.push_back(l);
    return out;
  }

  fs::path tool = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
  fs::path dir;
};

// A video-only file: the graph also holds an audio sink that stays
// unconnected, which must not end the stream before the first frame.
TEST_F(GraphPlayCommandTest, VideoOnlyFilePrintsEveryFrameAndWritesPngs) {
  const fs::path clip = MakeClip("t.mp4", {"testsrc=s=64x48:d=1"}, {"-c:v", "libx264"});
  const std::vector<int64_t> times = clips::ProbeVideoTimes(clip, dir);
  // The frame-limited run below takes the first three times, which would be out of range on a
  // shorter list.
  ASSERT_GE(times.size(), 3u);

  std::vector<std::string> lines;
  ASSERT_EQ(Play(clip, {}, &lines), 0);
  // Comparing whole lists also proves the order and that nothing else is printed to stdout.
  EXPECT_EQ(lines, Lines("video", times));

  const fs::path pngs = dir / "png";
  fs::create_directories(pngs);
  ASSERT_EQ(Play(clip, {"--frames", "3", "--sink", "png:" + pngs.string()}, &lines), 0);
  EXPECT_EQ(lines, Lines("video", {times.begin(), times.begin() + 3}));
  for (int i = 0; i < 3; ++i) {
    char name[32];
    // Names are numbered from zero with five digits, so the third frame is frame00002.png.
    std::snprintf(name, sizeof name, "frame%05d.png", i);
    const std::string size = (dir / "size.txt").string();
    ASSERT_EQ(clips::Run({"/usr/bin/identify", "-format", "%m %w %h", (pngs / name).string()}, size), 0) << name;
    EXPECT_EQ(clips::ReadText(size), "PNG 64 48") << name;
  }
  // A fourth file would show that the frame limit did not stop the writing.
  EXPECT_FALSE(fs::exists(pngs / "frame00003.png"));
}

TEST_F(GraphPlayCommandTest, AudioAndVideoBothReachTheirSinks) {
  const fs::path clip = MakeClip("av.mkv", {"testsrc=s=64x48:d=1", "sine=d=1"}, {"-c:v", "libx264", "-c:a", "flac"});
  std::vector<std::string> lines;
  ASSERT_EQ(Play(clip, {"--sink", "null"}, &lines), 0);
  EXPECT_EQ(OfKind(lines, "video"), Lines("video", clips::ProbeVideoTimes(clip, dir)));
  EXPECT_FALSE(OfKind(lines, "audio").empty());
  // If the two kinds add up to the total, no line of another kind was printed.
  EXPECT_EQ(OfKind(lines, "audio").size() + OfKind(lines, "video").size(), lines.size());
}

TEST_F(GraphPlayCommandTest, BadInputFailsWithAStatus) {
  std::vector<std::string> lines;
  EXPECT_NE(Play(dir / "missing.mp4", {}, &lines), 0);
  const fs::path clip = MakeClip("t.mp4", {"testsrc=s=64x48:d=1"}, {"-c:v", "libx264"});
  // The clip itself is valid here, so the failure has to come from the sink option. It must also
  // leave stdout empty.
  EXPECT_NE(Play(clip, {"--sink", "bogus"}, &lines), 0);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
