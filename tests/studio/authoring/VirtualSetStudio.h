// The fixture of the tests that drive the virtual-set page through plvtool:
// a run's own home and settings, a simulated camera "Green" playing an
// ffmpeg-made green clip (30000/1001 fps), ImageMagick-made pictures
// (blue.png 320 x 240, first.png 64 x 48 red) and a show of one picture
// action, set.tsh.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace plvtest {

class VirtualSetStudio : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    dir = MakeTempFolder("virtualset").string();
    ASSERT_FALSE(dir.empty());
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string clip = Path("green.avi");
    ASSERT_EQ(RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "color=c=green:size=320x240:rate=30000/1001:d=3", "-c:v", "mjpeg", clip}),
              0);
    std::ofstream(Path("devices.txt")) << "camera \"Green\" clip=" << clip << "\n";
    ::setenv("PLV_VIRTUAL_DEVICES", Path("devices.txt").c_str(), 1);
    ASSERT_EQ(RunProgram({"convert", "-size", "320x240", "xc:blue", Path("blue.png")}), 0);
    ASSERT_EQ(RunProgram({"convert", "-size", "64x48", "xc:red", Path("first.png")}), 0);
    show = Path("set.tsh");
    ASSERT_EQ(RunProgram({tool, "studio", "make-show", show, Path("first.png") + "@100"}, Path("make.txt")), 0);
  }
  void TearDown() override {
    ::unsetenv("PLV_VIRTUAL_DEVICES");
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return (std::filesystem::path(dir) / name).string(); }

  // A file's lines, then those of `err` marked "stderr: ".
  static std::vector<std::string> Lines(const std::string& out, const std::string& err) {
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::ifstream errIn(err);
    for (std::string line; std::getline(errIn, line);) lines.push_back("stderr: " + line);
    return lines;
  }
  // plvtool ui drive over the show with the script; message boxes take `answer`.
  std::vector<std::string> DriveScript(const std::string& script, const std::string& answer, int* status) {
    const std::string file = Path("script.txt");
    std::ofstream(file) << script;
    const std::string out = Path("out.txt"), err = Path("err.txt");
    *status = RunProgram({tool, "ui", "drive", file, "--answer", answer, "--", show}, out, err);
    return Lines(out, err);
  }
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  static bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

  std::string tool, dir, show;
};

}  // namespace plvtest
