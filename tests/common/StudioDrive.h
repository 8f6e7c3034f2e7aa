// A fixture that drives the studio through `plvtool ui drive` in a folder of
// its own (home, settings and data there, the offscreen platform), and picks
// the lines of its output.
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

class StudioDrive : public ::testing::Test {
 protected:
  // `name` names the run's folder.
  explicit StudioDrive(const char* name) : name_(name) {}

  void SetUp() override {
    tool = (std::filesystem::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    dir = MakeTempFolder(name_).string();
    ASSERT_FALSE(dir.empty());
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // The output lines of a ui drive run of the script (one step a line).
  std::vector<std::string> Drive(const std::string& script, std::vector<std::string> args = {}) {
    const std::string file = dir + "/script.txt", out = dir + "/out.txt";
    std::ofstream(file) << script;
    std::vector<std::string> command{tool, "ui", "drive", file};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> lines;
    EXPECT_EQ(0, RunProgramLines(command, out, &lines));
    return lines;
  }
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  static bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

  std::string tool, dir;

 private:
  const char* name_;
};

}  // namespace plvtest
