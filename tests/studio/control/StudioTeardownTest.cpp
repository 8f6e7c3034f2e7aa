// Every plvtool studio command ends cleanly: run under valgrind (when it is
// installed) each exits 0 with no memory error, so a controller teardown
// that releases what start-up handed over (settings the controller took, a
// show it owns) shows as a failure here, not as a crash nobody looks at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Runs plvtool's studio commands one by one under valgrind and fails on a bad exit status or a
// reported memory error. Each table entry at the end of the file becomes one test; its upper-case
// words are placeholders that the test body replaces with real paths just before the run. SetUp
// prepares the picture and the show they refer to, outside valgrind, for every entry anew.
struct StudioCommand {
  const char* name;
  std::vector<std::string> args;  // after "studio"; SHOW, DIR and FILE: the show, a new folder, a new file
};

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class StudioTeardown : public ::testing::TestWithParam<StudioCommand> {
 protected:
  void SetUp() override {
    // The skips come before the assertions, so a machine without these tools or without a built
    // plvtool reports a skip and not a failure.
    if (plvtest::RunProgram({"sh", "-c", "command -v valgrind >/dev/null && command -v convert >/dev/null"}) != 0)
      GTEST_SKIP() << "valgrind or ImageMagick not installed";
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", "gradient:red-blue", File("a.png")}), 0);
    show = File("show.tsh");
    ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show, File("a.png") + "@100"}), 0);
  }
  std::string File(const std::string& name) { return (folder.path() / name).string(); }

  plvtest::TempFolder folder{"plv-teardown"};
  std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
  std::string show;
};

TEST_P(StudioTeardown, ExitsCleanlyUnderValgrind) {
  const StudioCommand& c = GetParam();
  // With --error-exitcode valgrind exits with 99 once it has found an error, and otherwise passes
  // on the program's own status, so a 0 covers both. Leaks are not searched for.
  std::vector<std::string> args = {"valgrind", "-q", "--error-exitcode=99", "--leak-check=no", tool, "studio"};
  for (const std::string& a : c.args) {
    if (a == "SHOW") {
      args.push_back(show);
    } else if (a == "FILE") {
      // Only the name is made up here; the command has to create the file itself. A DIR, in
      // contrast, exists before the command starts.
      args.push_back(File(std::string(c.name) + "-out"));
    } else if (a == "PICTURE") {
      // PICTURE becomes the small picture with an offset of 50, in the form make-show takes.
      args.push_back(File("a.png") + "@50");
    } else if (a == "DIR") {
      const std::string dir = File(std::string(c.name) + "-out");
      fs::create_directories(dir);
      args.push_back(dir);
    } else {
      args.push_back(a);
    }
  }
  const int status = plvtest::RunProgram(args, File("out.txt"), File("err.txt"));
  const std::string err = ReadAll(File("err.txt"));
  EXPECT_EQ(0, status) << err.substr(0, 4000);
  // valgrind writes its reports to stderr, so these searches name the kind of error when the
  // status alone would not.
  EXPECT_EQ(std::string::npos, err.find("Invalid read")) << err.substr(0, 4000);
  EXPECT_EQ(std::string::npos, err.find("Invalid write")) << err.substr(0, 4000);
  EXPECT_EQ(std::string::npos, err.find("Process terminating")) << err.substr(0, 4000);
}

// The last argument turns the entry's name into the end of the test's name. gtest wants such names
// unique and made of letters, digits and underscores, hence "make_show" beside the command
// "make-show".
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, StudioTeardown,
    ::testing::Values(StudioCommand{"start", {"start"}}, StudioCommand{"make_show", {"make-show", "FILE", "PICTURE"}},
                      StudioCommand{"open", {"open", "SHOW"}}, StudioCommand{"edit_list", {"edit", "SHOW", "list"}},
                      StudioCommand{"edit_save", {"edit", "SHOW", "list", "save"}},
                      StudioCommand{"render", {"render", "SHOW", "--out", "DIR", "--frames", "2"}},
                      StudioCommand{"monitors", {"monitors", "--frames", "2", "--out", "DIR"}},
                      StudioCommand{"preview", {"preview", "SHOW", "--still", "0", "--out", "DIR", "--frames", "2"}},
                      StudioCommand{"new", {"new", "--projects", "DIR"}},
                      StudioCommand{"publish", {"publish", "SHOW", "FILE", "--fps", "10"}},
                      StudioCommand{"export", {"export", "SHOW", "DIR"}}, StudioCommand{"livestream", {"livestream"}}),
    [](const ::testing::TestParamInfo<StudioCommand>& info) { return std::string(info.param.name); });

}  // namespace
