// plvtool thumbs: the lines each command prints, the files it writes, and a
// stop that no delivery follows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tests/studio/authoring/ThumbTestSupport.h"

namespace {

using namespace thumbtest;

// Drives the built plvtool binary as a separate program and checks its exit status, its printed
// lines and the files it leaves. Each test works in the fixture's folder dir_, while the pack with
// the icon art is shared and reaches the tool through an environment variable. ImageMagick makes
// the input pictures first, then Lines runs a command and hands back its output for comparison.
// Commands that share a data folder build on each other, so the order of calls inside a test
// matters.
const std::string kTool = PLV_BINARY_DIR "/bin/plvtool";

class ThumbCommands : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    plvtest::TempFolderTest::SetUp();
    Prepare();  // the pack with default-icon art
    setenv("PLOVORA_PACK_FILE", (SharedFolder() / "thumbs.pack").c_str(), 1);
  }
  void TearDown() override {
    // Removed again so that the pack path does not leak into later tests of the same process.
    unsetenv("PLOVORA_PACK_FILE");
    plvtest::TempFolderTest::TearDown();
  }
  // The arguments come by value, so putting the tool's path in front leaves the caller's list free
  // for reuse and extension. Tests pass one vector to several calls and compare it whole, which
  // relies on each call replacing the earlier lines.
  int Lines(std::vector<std::string> args, std::vector<std::string>* lines) {
    args.insert(args.begin(), kTool);
    return plvtest::RunProgramLines(args, (dir_ / "out.txt").string(), lines);
  }
};

TEST_F(ThumbCommands, GetPrintsOneLinePerPathAndWritesThePictures) {
  ASSERT_TRUE(Tool({"convert", "-size", "320x240", "gradient:red-blue", (dir_ / "pic.jpg").string()}));
  std::ofstream(dir_ / "notes.txt") << "text";
  fs::create_directories(dir_ / "out");
  const std::vector<std::string> common = {"--program", (dir_ / "prog").string(), "--data", (dir_ / "data").string(),
                                           "--out", (dir_ / "out").string()};
  // The test never creates key.cks, so index 2 is the failing path: it prints E_FAIL, leaves no
  // 2.png and turns the exit status to 1, while the first two are still served.
  std::vector<std::string> args = {"thumbs", "get", (dir_ / "pic.jpg").string(), (dir_ / "notes.txt").string(),
                                   (dir_ / "key.cks").string()};
  args.insert(args.end(), common.begin(), common.end());
  std::vector<std::string> lines;
  EXPECT_EQ(Lines(args, &lines), 1) << "a failed path fails the command";
  ASSERT_EQ(lines.size(), 3u);
  // 320x240 divided by 5 on both sides gives 64x48.
  EXPECT_EQ(lines[0], "thumb 0 64 48 source extract kind -1");
  EXPECT_EQ(lines[1], "thumb 1 64 48 source default kind 0");
  EXPECT_EQ(lines[2], "thumb 2 failed 0x80004005");
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", (dir_ / "out" / "0.png").string()}), 0);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "1.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "2.png"));
  // Asked again: the store, then at another size and with no extraction allowed.
  args = {"thumbs", "get", (dir_ / "pic.jpg").string()};
  args.insert(args.end(), common.begin(), common.end());
  ASSERT_EQ(Lines(args, &lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"thumb 0 64 48 source store kind -1"});
  // The data folder already holds this picture's record, yet with --force the line must report
  // extract, not store.
  args.insert(args.end(), {"--size", "32x24", "--force"});
  ASSERT_EQ(Lines(args, &lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"thumb 0 32 24 source extract kind -1"});
  // The database holds the record under the lower-cased path.
  ASSERT_EQ(Lines({"db", "ls", (dir_ / "data" / "qbdb.db").string(), Utf16ToUtf8(LowerKey(thumbtest::W(dir_)))}, &lines),
            0);
  // A search instead of a whole comparison, because the folder may list other names too.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "pic.jpg"), lines.end());
}

TEST_F(ThumbCommands, QueueStopsAfterKResultsAndNothingFollows) {
  ASSERT_TRUE(Tool({"convert", "-size", "1600x1200", "plasma:fractal", "-seed", "5", (dir_ / "m.jpg").string()}));
  std::vector<std::string> args = {"thumbs", "queue"};
  for (int i = 0; i < 30; ++i) {
    const fs::path file = dir_ / ("p" + std::to_string(i) + ".jpg");
    fs::copy_file(dir_ / "m.jpg", file);
    args.push_back(file.string());
  }
  args.insert(args.end(), {"--threads", "2", "--stop-after", "3", "--program", (dir_ / "prog").string(), "--data",
                           (dir_ / "data").string()});
  std::vector<std::string> lines;
  ASSERT_EQ(Lines(args, &lines), 0);
  // Guards the fixed indexes below: 30 queued lines, then active, stopped and delivered make 33,
  // and ready lines come on top.
  ASSERT_GE(lines.size(), 33u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(lines[i], "queued " + std::to_string(i) + " kind 4");
  const auto stopped = std::find(lines.begin(), lines.end(), "stopped");
  ASSERT_NE(stopped, lines.end());
  // Three is a lower bound, since a result may still arrive before the stop takes hold; after the
  // stopped line the count must be exactly zero. rfind with position 0 is a plain prefix test.
  EXPECT_GE(std::count_if(lines.begin(), stopped, [](const std::string& l) { return l.rfind("ready ", 0) == 0; }), 3);
  EXPECT_EQ(std::count_if(stopped, lines.end(), [](const std::string& l) { return l.rfind("ready ", 0) == 0; }), 0);
  EXPECT_EQ(lines[30], "active 1");
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("delivered [0-9]+")));
}

TEST_F(ThumbCommands, DefaultScoreAndData) {
  std::vector<std::string> lines;
  EXPECT_EQ(Lines({"thumbs", "default", "3", (dir_ / "vid.png").string()}, &lines), 0);
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", (dir_ / "vid.png").string()}), 0);
  EXPECT_EQ(Lines({"thumbs", "default", "16", (dir_ / "none.png").string()}, &lines), 1);
  EXPECT_FALSE(fs::exists(dir_ / "none.png"));
  ASSERT_TRUE(Tool({"convert", "-size", "64x48", "gradient:black-white", (dir_ / "grey.png").string()}));
  ASSERT_TRUE(Tool({"convert", "-size", "64x48", "plasma:fractal", "-seed", "2", (dir_ / "busy.png").string()}));
  ASSERT_EQ(Lines({"thumbs", "score", (dir_ / "grey.png").string()}, &lines), 0);
  // A rejected picture is a valid answer, so the command still exits with 0.
  EXPECT_EQ(lines, std::vector<std::string>{"score 0 threshold 921 reject"});
  ASSERT_EQ(Lines({"thumbs", "score", (dir_ / "busy.png").string()}, &lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("score [0-9]+ threshold 921 pass"))) << lines[0];
  ASSERT_EQ(Lines({"thumbs", "data", (dir_ / "busy.png").string(), (dir_ / "busy.qbp").string()}, &lines), 0);
  // 64 x 48 x 3 is 9216 bytes, three per pixel, and the file must be larger than that.
  EXPECT_GT(fs::file_size(dir_ / "busy.qbp"), 64u * 48 * 3);
}

}  // namespace
