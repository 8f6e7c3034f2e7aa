// plvtool studio edit run as a user runs it: each edit changes the listed
// show, undo gives back the list before it and redo the list after it, and
// a saved show lists the same in a new process.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class EditCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, canvas] : {std::pair{"a.png", "gradient:red-blue"}, std::pair{"b.jpg", "xc:green"}}) {
      ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "64x48", canvas, (folder.path() / name).string()}), 0);
    }
    show = (folder.path() / "show.tsh").string();
    ASSERT_EQ(Run({tool, "studio", "make-show", show, File("a.png") + "@100", File("b.jpg") + "@200"}), 0);
  }
  std::string File(const std::string& name) { return (folder.path() / name).string(); }
  // Its exit status and stdout lines; what it wrote to stderr holds no sanitizer report.
  int Run(const std::vector<std::string>& args, std::vector<std::string>* lines = nullptr) {
    const std::string err = (folder.path() / "stderr.txt").string();
    const int status = plvtest::RunProgram(args, (folder.path() / "stdout.txt").string(), err);
    if (lines) {
      lines->clear();
      std::istringstream text(plvtest::ReadWholeFile(folder.path() / "stdout.txt"));
      for (std::string line; std::getline(text, line);) lines->push_back(line);
    }
    const std::string report = plvtest::ReadWholeFile(err);
    EXPECT_FALSE(plvtest::HasSanitizerReport(report)) << report;
    return status;
  }
  // The `list` blocks of one run (each ends with its length line), and its failed steps.
  std::vector<std::vector<std::string>> Lists(const std::vector<std::string>& steps, std::vector<std::string>* errors) {
    std::vector<std::string> args = {tool, "studio", "edit", show};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<std::string> lines;
    const int status = Run(args, &lines);
    // 1 exactly when a step failed (and said so in its line), else 0.
    bool failedStep = false;
    for (const std::string& l : lines) failedStep = failedStep || l.rfind("step ", 0) == 0;
    EXPECT_EQ(status, failedStep ? 1 : 0) << plvtest::ReadWholeFile(folder.path() / "stderr.txt");
    std::vector<std::vector<std::string>> lists(1);
    for (const std::string& l : lines) {
      if (l.rfind("step ", 0) == 0 && errors) errors->push_back(l);
      if (l.rfind("action ", 0) != 0 && l.rfind("length ", 0) != 0) continue;
      lists.back().push_back(l);
      if (l.rfind("length ", 0) == 0) lists.emplace_back();
    }
    lists.pop_back();
    return lists;
  }
  static std::vector<std::string> Offsets(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const std::string& l : list) {
      const size_t at = l.find(" offset ");
      if (at != std::string::npos) out.push_back(l.substr(at + 8, l.find(' ', at + 8) - at - 8));
    }
    return out;
  }

  plvtest::TempFolder folder{"plv-edit"};
  std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
  std::string show;
};

TEST_F(EditCommand, UndoAndRedoGiveBackTheListExactly) {
  const std::string dissolve = (fs::path(PLV_BINARY_DIR) / "bin" / "Effects" / "Dissolve.tfx").string();
  struct Case {
    std::string step;
    std::vector<std::string> offsets;  // after the edit
  };
  const std::vector<Case> cases = {
      {"drop " + File("b.jpg") + "@150", {"100", "150", "200"}},
      {"drop-on 0 " + dissolve, {"100", "200"}},
      {"copy 1 300", {"100", "200", "300"}},
      {"delete 0", {"200"}},
      {"move 0 150", {"150", "200"}},
      {"move 0 150 ripple", {"150", "250"}},
      {"move 1 50", {"50", "100"}},
      {"clear", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::vector<std::string> errors;
    const auto lists = Lists({"list", c.step, "list", "undo", "list", "redo", "list"}, &errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_NE(lists[1], lists[0]);
    EXPECT_EQ(Offsets(lists[1]), c.offsets);
    EXPECT_EQ(lists[2], lists[0]);
    EXPECT_EQ(lists[3], lists[1]);
  }
}

TEST_F(EditCommand, DropsLandWhereTheyShouldAndASavedShowKeepsThem) {
  const std::string links = (fs::path(PLV_BINARY_DIR) / "bin" / "Effects" / "Advanced" / "Web Links.tfx").string();
  std::vector<std::string> errors;
  const auto lists = Lists({"list", "drop " + File("b.jpg") + "@-5001", "drop-on 1 " + links, "list", "save"}, &errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(lists.size(), 2u);
  // Ahead of the script position 0 by the look-ahead of 20 and 8; a link keeps the action's effect.
  EXPECT_EQ(Offsets(lists[1]), (std::vector<std::string>{"28", "100", "200"}));
  EXPECT_EQ(lists[1][1].substr(8), lists[0][0].substr(8));  // past "action N"
  EXPECT_NE(lists[1][0].find(" type 7 file " + File("b.jpg")), std::string::npos) << lists[1][0];
  EXPECT_EQ(Lists({"list"}, nullptr), std::vector<std::vector<std::string>>{lists[1]});
  // Steps that name no action, nothing to undo, a word it does not know: errors, and the show as it was.
  errors.clear();
  const auto unchanged = Lists({"delete 9", "redo", "move 0", "shuffle", "list"}, &errors);
  EXPECT_EQ(errors.size(), 4u);
  EXPECT_EQ(unchanged, std::vector<std::vector<std::string>>{lists[1]});
}

}  // namespace
