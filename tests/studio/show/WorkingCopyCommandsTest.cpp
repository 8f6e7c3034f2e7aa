// Picture working copies as a user meets them through plvtool: one copy per
// content in the show's files folder, kept across opens, saves and exports, and a
// performance that leaves nothing in the program's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class WorkingCopyCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    if (plvtest::RunProgram({"sh", "-c", "command -v convert >/dev/null"}) != 0) GTEST_SKIP() << "no ImageMagick";
    // Large enough for a fitted working copy.
    ASSERT_EQ(0, plvtest::RunProgram({"convert", "-size", "1600x1200", "gradient:red-blue", File(kPicture)}));
    show = File("s.tsh");
    ASSERT_EQ(0, Tool({"studio", "make-show", show, File(kPicture) + "@100"}));
  }
  std::string File(const std::string& name) { return (folder.path() / name).string(); }
  int Tool(std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    return plvtest::RunProgram(args, File("out.txt"), File("err.txt"));
  }
  static std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
  }

  static constexpr const char* kPicture = "wcprobe_picture.jpg";
  plvtest::TempFolder folder{"plv-wcopy"};
  std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
  std::string show;
};

TEST_F(WorkingCopyCommands, OneCopyPerContentKeptAcrossOpensAndExports) {
  // The first open makes the working copy of the large picture.
  const fs::path files = folder.path() / "s_files";
  ASSERT_EQ(0, Tool({"studio", "open", show}));
  const std::set<std::string> made = Names(files);
  ASSERT_EQ(made, std::set<std::string>{kPicture});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, Tool({"studio", "open", show})) << i;
  const fs::path dest = folder.path() / "dest";
  fs::create_directories(dest);
  ASSERT_EQ(0, Tool({"studio", "export", show, dest.string(), "--flags", "0"}));
  ASSERT_EQ(0, Tool({"studio", "open", show}));
  EXPECT_EQ(Names(files), made);
}

// A picture added by the show commands gets its copy when the show is saved,
// and the copy stays once the command ends.
TEST_F(WorkingCopyCommands, AShowSavedByTheShowCommandsKeepsItsCopy) {
  const std::string other = File("t.tsh");
  const std::string effect = (fs::path(tool).parent_path() / "Effects" / "Cut.tfx").string();
  ASSERT_EQ(0, Tool({"show", "new", other}));
  ASSERT_EQ(0, Tool({"show", "add-action", other, "--effect", effect, "--content", std::string("4:") + File(kPicture),
                     "--at", "10"}));
  ASSERT_EQ(0, Tool({"show", "save", other}));
  const fs::path files = folder.path() / "t_files";
  ASSERT_EQ(Names(files), std::set<std::string>{kPicture});
  ASSERT_EQ(0, Tool({"show", "save", other}));
  ASSERT_EQ(0, Tool({"studio", "open", other}));
  EXPECT_EQ(Names(files), std::set<std::string>{kPicture});
}

TEST_F(WorkingCopyCommands, APerformanceWritesNothingIntoTheProgramFolder) {
  const fs::path bin = fs::path(tool).parent_path();
  ASSERT_EQ(0, Tool({"perform", show, "--mode", "rehearse", "--virtual-clock", "--fps", "30", "--seconds", "4"}));
  for (const std::string& name : Names(bin)) EXPECT_EQ(std::string::npos, name.find("wcprobe")) << name;
  // Nor does it leave a temporary folder of copies behind.
  for (const std::string& name : Names(fs::temp_directory_path())) {
    if (name.rfind("plovora-copies-", 0) != 0) continue;
    for (const std::string& inner : Names(fs::temp_directory_path() / name))
      EXPECT_EQ(std::string::npos, inner.find("wcprobe")) << name << "/" << inner;
  }
}

}  // namespace
