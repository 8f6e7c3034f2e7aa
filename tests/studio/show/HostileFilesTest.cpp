// plvtool's readers given what is not a file to read: a FIFO no one writes,
// links to endless devices, a 2.5 GB sparse file. Each command answers at
// once (no wait for a writer, no read without end) with its error, and
// prints no sanitizer report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class HostileFiles : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the command with `input` for IN under a 20 s guard; its exit status
  // (124 when the guard ended it) and its seconds.
  int Run(const std::vector<std::string>& command, const std::string& input, double* seconds) {
    std::vector<std::string> all = {"timeout", "20", tool_.string()};
    for (const std::string& word : command) {
      std::string w = word;
      const size_t at = w.find("IN");
      if (at != std::string::npos) w.replace(at, 2, input);
      all.push_back(w);
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = plvtest::RunProgram(all, P("out.txt"), P("err.txt"));
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
  }

  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(HostileFiles, ReadersRefuseFifosAndDevicesAtOnce) {
  const std::vector<std::vector<std::string>> commands = {
      {"show", "dump", "IN.tsh"},
      {"show", "timing", "IN.tsh"},
      {"show", "save", "IN.tsh"},
      {"studio", "open", "IN.tsh"},
      {"perform", "IN.tsh", "--mode", "rehearse", "--virtual-clock"},
      {"hdv", "info", "IN.m2t"},
      {"hdv", "thumb", "IN.m2t", "OUT.png"},
      {"mpa", "decode", "IN.mpa", "OUT.wav"},
      {"prompter", "lines", "IN.txt"},
      {"prompter", "render", "IN.txt", "OUT.png", "--at", "0"},
      {"title", "palette", "IN.pal"},
  };
  // Each shape under every name the commands read.
  for (const char* ext : {".tsh", ".m2t", ".mpa", ".txt", ".pal"}) {
    ASSERT_EQ(::mkfifo(P(std::string("fifo") + ext).c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", P(std::string("zero") + ext));
    fs::create_symlink("/dev/urandom", P(std::string("random") + ext));
  }
  for (const std::string shape : {"fifo", "zero", "random"}) {
    for (const auto& command : commands) {
      double seconds = 0;
      const int status = Run(command, P(shape), &seconds);
      const std::string err = Get("err.txt");
      EXPECT_EQ(status, 1) << shape << " " << command[0] << " " << command[1] << ": " << err;
      EXPECT_LT(seconds, 10.0) << shape << " " << command[0] << " " << command[1];
      EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
      EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
    }
  }
}

TEST_F(HostileFiles, ScriptsPicturesAndShowsBeyondTheirBoundsAreNotRead) {
  // Sparse: 2.5 GB that take no room on the disk.
  for (const char* name : {"huge.txt", "huge.png", "huge.tsh", "huge.xml"}) {
    Put(name, "");
    fs::resize_file(P(name), uintmax_t{2500} << 20);
  }
  struct Case {
    std::vector<std::string> command;
    int status;
  };
  const std::vector<Case> cases = {
      {{"prompter", "lines", P("huge.txt")}, 1},
      {{"show", "dump", P("huge.tsh")}, 1},
      // The text form is parsed whole: refused before it is read.
      {{"show", "dump", P("huge.xml")}, 1},
      {{"show", "content", "frame", "5:" + P("huge.png"), P("out.png")}, 1},
      // The picture is not read: the show keeps its path as for a missing picture.
      {{"studio", "make-show", P("made.tsh"), P("huge.png") + "@10"}, 0},
  };
  for (const Case& c : cases) {
    double seconds = 0;
    const int status = Run(c.command, "", &seconds);
    EXPECT_EQ(status, c.status) << c.command[0] << " " << c.command[1] << ": " << Get("err.txt");
    EXPECT_LT(seconds, 5.0) << c.command[0] << " " << c.command[1];
  }
}

}  // namespace
