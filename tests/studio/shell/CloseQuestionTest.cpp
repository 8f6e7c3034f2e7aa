// The save question when the studio closes on an opened show: asked after a
// real change only, not after the show was merely opened and shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/StudioDrive.h"

namespace {

class CloseQuestion : public plvtest::StudioDrive {
 protected:
  CloseQuestion() : StudioDrive("closequestion") {}
};

TEST_F(CloseQuestion, AskedAfterAChangeOnly) {
  struct Case {
    const char* name;
    const char* script;
    bool pictureKept;
    bool asked;
  };
  // A show whose picture went missing still starts its inputs' default pictures.
  for (Case c : {Case{"opened", "state\nclose\n", true, false}, {"picture missing", "state\nclose\n", false, false},
                 {"script typed", "type: more words\nclose\n", true, true}}) {
    const std::string picture = dir + "/pic.bmp", show = dir + "/show.tsh";
    ASSERT_EQ(0, plvtest::RunProgram({"convert", "-size", "64x48", "xc:blue", picture}));
    ASSERT_EQ(0, plvtest::RunProgram({tool, "studio", "make-show", show, picture + "@100"}));
    if (!c.pictureKept) std::filesystem::remove(picture);
    const auto lines = Drive(c.script, {"--answer", "1", "--answer", "7", "--answer", "7", "--", show});
    size_t asked = 0;
    for (const std::string& l : Starting(lines, "message "))
      asked += Has(l, "The show has changed. Save the changes?") ? 1 : 0;
    EXPECT_EQ(c.asked ? 1u : 0u, asked) << c.name;
  }
}

}  // namespace
