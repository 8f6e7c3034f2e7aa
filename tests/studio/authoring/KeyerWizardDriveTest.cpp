// The keyer setup wizard and the second-generation keyer editor driven in
// the studio by plvtool ui drive and ui shot, with a simulated camera
// playing an ffmpeg-made green clip: the pages' order, buttons and tips
// setting, the block fields each slider writes (read back from the camera
// input's "CKS2" bytes), Cancel, the automatic set's countdown and the
// pictures (pngcheck, ImageMagick).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/authoring/VirtualSetStudio.h"

namespace {

namespace fs = std::filesystem;

class KeyerWizardDrive : public plvtest::VirtualSetStudio {
 protected:
  // The page keyed with the camera (once it is there), then the script; the show is not saved.
  std::vector<std::string> Drive(const std::string& script, int* status) {
    return DriveScript("tab:3\nwait:500\nclick:12432\n" + script, "7", status);
  }
  // The float at `offset` of an "input CKS2 <hex>" line.
  static float FieldOf(const std::string& line, size_t offset) {
    const std::string hex = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(hex.size(), 216u) << line;
    if (hex.size() < (offset + 4) * 2) return -1;
    uint8_t bytes[4];
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr((offset + i) * 2, 2), nullptr, 16));
    float v;
    std::memcpy(&v, bytes, 4);
    return v;
  }
};

TEST_F(KeyerWizardDrive, PagesFollowTheTipsSettingWithTheirButtons) {
  int status = 0;
  const std::vector<std::string> lines = Drive(
      // Without tips: straight to the automatic set and back.
      "click:13919\npage\ncontrol:12323\ncontrol:12325\ncontrol:9\nclick:12324\npage\nclick:12323\npage\n"
      // With tips: the three advice pages (with Help) first, and Back from the automatic set to the camera page.
      "click:13856\nclick:12324\npage\ncontrol:9\nclick:12324\npage\nclick:12324\npage\nclick:12324\npage\n"
      "click:12323\npage\nclick:12324\n"
      "click:12324\nclick:12324\nclick:12324\nclick:12324\nclick:12324\npage\ncontrol:12324\ncontrol:12325\n"
      "click:12325\nsetting:KeyerWizard.CheckSetupTips\n",
      &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "dialog 150"),
            (std::vector<std::string>{"dialog 15047", "dialog 15049", "dialog 15047", "dialog 15061", "dialog 15063",
                                      "dialog 15062", "dialog 15049", "dialog 15062", "dialog 15048"}))
      << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 6u) << ::testing::PrintToString(lines);
  // The main page: no Back, Next rather than Finish, no Help.
  EXPECT_TRUE(Has(controls[0], "enabled 0")) << controls[0];
  EXPECT_TRUE(Has(controls[1], "visible 0")) << controls[1];
  EXPECT_TRUE(Has(controls[2], "visible 0")) << controls[2];
  // An advice page offers Help.
  EXPECT_TRUE(Has(controls[3], "visible 1 enabled 1")) << controls[3];
  // The last page: Finish in place of Next.
  EXPECT_TRUE(Has(controls[4], "visible 0")) << controls[4];
  EXPECT_TRUE(Has(controls[5], "visible 1 enabled 1")) << controls[5];
  EXPECT_EQ(Starting(lines, "setting"), std::vector<std::string>{"setting KeyerWizard.CheckSetupTips 1"});
}

TEST_F(KeyerWizardDrive, SlidersWriteTheirFieldsLiveAndCancelRestoresTheBlockBeforeTheWizard) {
  int status = 0;
  const std::vector<std::string> lines = Drive(
      // A block of the user's own first: 0.5 in the editor's box 13928 stores 0.25 at offset 12.
      "click:12422\ntype:13928=0.5\nfocus:13929\ncontrol:12221\nok\ninput:CKS2\n"
      "click:13919\ninput:CKS2\nclick:12324\nclick:12324\n"
      "slide:13778=256\ninput:CKS2\nclick:12324\n"
      "slide:13718=2\ninput:CKS2\nslide:13718=128\nclick:12324\n"
      "slide:13719=2\ninput:CKS2\nslide:13719=256\ninput:CKS2\nclick:12324\n"
      "input:CKS2\ncontrol:13968\nslide:13968=64\ninput:CKS2\n"
      "click:2\ninput:CKS2\n",
      &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> controls = Starting(lines, "control");
  ASSERT_EQ(controls.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(controls[0], "pos 128 range 0 256")) << controls[0];
  const std::vector<std::string> blocks = Starting(lines, "input CKS2");
  ASSERT_EQ(blocks.size(), 9u) << ::testing::PrintToString(lines);
  const std::string& before = blocks[0];
  EXPECT_FLOAT_EQ(FieldOf(before, 12), 0.25f);
  // The wizard starts from the defaults with desaturation 0, spill 1.0 and transparency 0.
  EXPECT_FLOAT_EQ(FieldOf(blocks[1], 12), 0.0f);
  EXPECT_FLOAT_EQ(FieldOf(blocks[1], 20), 0.0f);
  EXPECT_FLOAT_EQ(FieldOf(blocks[1], 24), 0.0f);
  EXPECT_FLOAT_EQ(FieldOf(blocks[1], 40), 1.0f);
  EXPECT_FLOAT_EQ(FieldOf(blocks[1], 32), 0.5f);
  // The level page stores half the slider's value: 256 -> 0.5.
  EXPECT_FLOAT_EQ(FieldOf(blocks[2], 12), 0.5f);
  // Position 2 is below 0.01: no desaturation.
  EXPECT_FLOAT_EQ(FieldOf(blocks[3], 20), 0.0f);
  // The spill page: 2 -> 0, 256 -> 1.0, with the second level and transparency cleared when shown.
  EXPECT_FLOAT_EQ(FieldOf(blocks[4], 40), 0.0f);
  EXPECT_FLOAT_EQ(FieldOf(blocks[4], 16), 0.0f);
  EXPECT_FLOAT_EQ(FieldOf(blocks[5], 40), 1.0f);
  // The transparency page: the second level takes the level, transparency the desaturation (0.5), and its slider shows it.
  EXPECT_FLOAT_EQ(FieldOf(blocks[6], 16), 0.5f);
  EXPECT_FLOAT_EQ(FieldOf(blocks[6], 24), 0.5f);
  EXPECT_TRUE(Has(controls[1], "pos 128 range 1 256")) << controls[1];
  EXPECT_FLOAT_EQ(FieldOf(blocks[7], 24), 0.25f);
  // Cancel: the block from before the wizard, not the defaults it started from.
  EXPECT_EQ(blocks[8], before);
}

TEST_F(KeyerWizardDrive, AutoSetCountsDownAndCalibratesOnceFourSecondsAfterTheLastPress) {
  int status = 0;
  const std::vector<std::string> lines = Drive(
      "click:13919\nclick:12324\ncontrol:13717\n"
      "click:13717\nwait:1100\ncontrol:13717\n"
      "click:13717\nwait:1100\ncontrol:13717\ninput:CalibratedFlag\n"
      "wait:1000\ncontrol:13717\nwait:1000\ncontrol:13717\nwait:1200\ncontrol:13717\ninput:CalibratedFlag\n"
      "click:2\n",
      &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  std::vector<std::string> captions;
  for (const std::string& c : Starting(lines, "control 13717")) captions.push_back(c.substr(c.find("text ")));
  // The second press starts the countdown again: still three seconds to go a second after it.
  EXPECT_EQ(captions, (std::vector<std::string>{"text \"Auto-Set Key\"", "text \"3 Seconds...\"",
                                                "text \"3 Seconds...\"", "text \"2 Seconds...\"",
                                                "text \"1 Second...\"", "text \"Calibrated!\""}))
      << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "input CalibratedFlag"),
            (std::vector<std::string>{"input CalibratedFlag 0", "input CalibratedFlag 1"}));
}

TEST_F(KeyerWizardDrive, TheOlderKeyerGetsAMessageInsteadOfTheWizard) {
  int status = 0;
  // The show sets the controller's keyer version as it opens.
  ASSERT_EQ(plvtest::RunProgram({tool, "props", "set", show, "KeyerVersion%i", "0"}), 0);
  const std::vector<std::string> lines = Drive("click:13919\npage\nclick:12422\ncontrol:12196\nclick:2\n", &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "message caption=12720").size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Starting(lines, "dialog 150").empty()) << ::testing::PrintToString(lines);
  // The keyer button opens the first-generation editor.
  EXPECT_EQ(Starting(lines, "control 12196").size(), 1u) << ::testing::PrintToString(lines);
}

TEST_F(KeyerWizardDrive, ShotsShowTheWizardsPageAndTheModalEditor) {
  struct Case {
    std::string target;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"keyer-wizard", {}},
      {"keyer-wizard:15050", {"slide:13778=200"}},
      {"chroma-key2", {"type:13928=0.5", "focus:13929"}},
      {"chroma-key", {}},
  };
  std::vector<std::string> sizes, pictures;
  for (const Case& c : cases) {
    const std::string png = Path("shot" + std::to_string(pictures.size()) + ".png");
    std::vector<std::string> args = {tool, "ui", "shot", c.target, png, "--show", show};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    const std::string out = Path("shot.txt"), err = Path("shot-err.txt");
    ASSERT_EQ(plvtest::RunProgram(args, out, err), 0) << c.target << ::testing::PrintToString(Lines(out, err));
    ASSERT_EQ(plvtest::RunProgram({"pngcheck", "-q", png}), 0) << c.target;
    ASSERT_EQ(plvtest::RunProgram({"identify", "-format", "%w %h", png}, Path("size.txt")), 0);
    sizes.push_back(plvtest::ReadWholeFile(Path("size.txt")));
    pictures.push_back(png);
  }
  // The two wizard pictures are one sheet's size but not one page; the editors are windows of their own size.
  EXPECT_EQ(sizes[0], sizes[1]);
  plvtest::RunProgram({"compare", "-metric", "AE", pictures[0], pictures[1], Path("diff.png")}, Path("ae.txt"),
                      Path("ae-err.txt"));
  EXPECT_GT(std::stod("0" + plvtest::ReadWholeFile(Path("ae-err.txt"))), 1000.0);
  EXPECT_NE(sizes[0], sizes[2]);
  EXPECT_NE(sizes[2], sizes[3]);
}

TEST_F(KeyerWizardDrive, EditorStepsAfterItClosesRunInTheMainWindowAgain) {
  int status = 0;
  // Cancel in the modal editor restores the block and adds the restoring step; a second open works.
  const std::vector<std::string> lines = Drive(
      "input:CKS2\nclick:12422\nslide:12221=64\nclick:2\nundo\ninput:CKS2\nclick:12422\ncontrol:13928\nok\npage\n",
      &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> blocks = Starting(lines, "input CKS2");
  ASSERT_EQ(blocks.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(blocks[0], blocks[1]);
  EXPECT_EQ(Starting(lines, "undo"), std::vector<std::string>{"undo 2 12718 redo 0 -"});
  EXPECT_EQ(Starting(lines, "control 13928").size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "page 8 dialog 12070").size(), 1u) << ::testing::PrintToString(lines);
}

TEST_F(KeyerWizardDrive, HelpOpensTheAdvicePagesTopicOnlyWhenItsPageExists) {
  // A program folder of the run's own (its Bin the build's files) whose Help folder has the backdrop's page only.
  const fs::path program = Path("program");
  fs::create_directories(program / "Help");
  fs::create_directories(program / "Bin");
  for (const char* name : {"Effects", "Pictures", "Plovora.pack", "TfxDescen_US.xml", "TipsOfTheDay.xml", "Wizard",
                           "config.txt", "imgdef.xml"})
    fs::create_symlink(fs::path(PLV_BINARY_DIR) / "bin" / name, program / "Bin" / name);
  std::ofstream(program / "Help" / "ID_HELP_WIZ_VSCREEN.htm") << "<html><body>Backdrop</body></html>\n";
  std::ofstream(Path("help.txt")) << "tab:3\nwait:500\nclick:12432\nclick:13919\nclick:13856\nclick:12324\npage\nclick:9\n"
                                     "click:12324\npage\nclick:9\nclick:2\n";
  const int status = plvtest::RunProgram({tool, "ui", "drive", Path("help.txt"), "--answer", "7", "--program",
                                          program.string(), "--", show},
                                         Path("out.txt"), Path("err.txt"));
  const std::vector<std::string> lines = Lines(Path("out.txt"), Path("err.txt"));
  ASSERT_EQ(status, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Starting(lines, "dialog 150"), (std::vector<std::string>{"dialog 15061", "dialog 15063"}));
  // The program is started with an argument vector; the lighting page has no help page, so nothing is opened.
  EXPECT_EQ(Starting(lines, "exec"),
            std::vector<std::string>{"exec xdg-open " + (program / "Help" / "ID_HELP_WIZ_VSCREEN.htm").string()})
      << ::testing::PrintToString(lines);
}

}  // namespace
