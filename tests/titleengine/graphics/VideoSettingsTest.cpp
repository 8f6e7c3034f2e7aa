// The PAL switch and the "CG.ini" writer: the page format picked from the
// resolution manager, the file replaced whole with every key it held, the
// software flicker filter and key-defringe lines read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "tests/common/TempFolder.h"
#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/EngineState.h"
#include "titleengine/graphics/ResolutionMgr.h"
#include "titleengine/graphics/VideoOutput.h"

namespace {

// The settings under test live in process-wide engine state, so they are reset both before and
// after each test, and CG.ini is kept in a temporary folder.
class VideoSettings : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    // The base class goes first because dir_ is used right after it; TearDown runs in the reverse
    // order.
    TempFolderTest::SetUp();
    Engine_State().utilFolder = dir_.string();
    Ini_ClearConfig();
    Ini_SetKeyDefringe(0);
    Video_StoreSoftwareFlickerFilter(0);
    Engine_Resolution() = CGResolutionMgr{};
  }
  void TearDown() override {
    Engine_State().utilFolder.clear();
    Ini_ClearConfig();
    Ini_SetKeyDefringe(0);
    Video_StoreSoftwareFlickerFilter(0);
    Engine_Resolution() = CGResolutionMgr{};
    TempFolderTest::TearDown();
  }
  // Matches a whole line by requiring a line break on both sides, so VIDEO_FORMAT=PAL_CCIR is not
  // found inside HW_VIDEO_FORMAT=PAL_CCIR.
  static bool Has(const std::string& text, const std::string& line) {
    return text.find("\r\n" + line + "\r\n") != std::string::npos;
  }
};

TEST_F(VideoSettings, SetPalPicksTheFormatAndWritesCgIni) {
  Put("CG.ini",
      "[EDITOR]\r\nINI_VERSION=2\r\nPAGE_WIDTH=640\r\nPROJECTS_FOLDER=/home/me/Titles/Projects\r\n"
      "SAFE_TITLE_PERCENT=72.5\r\nTYPEFACE=Liberation Sans\r\nSTYLES_FOLDER=/s\r\nEDIT_MODE=32768\r\n"
      "VIDEO_KEY_DEFRINGE=1\r\n[VIDEO]\r\nsw_flicker_filter=3\r\nGPI_IN=2\r\n");
  // The file must be read before SetPal rewrites it, since the values carried over come from this
  // read. The lower-case flicker key is accepted too.
  Ini_ReadConfig();
  EXPECT_EQ(Video_Settings().GetSoftwareFlickerFilter(), 3);
  EXPECT_EQ(Ini_KeyDefringe(), 1);

  Video_Settings().SetPal(1);
  EXPECT_EQ(Video_Settings().GetPal(), 1);
  const CGResolutionMgr& r = Engine_Resolution();
  EXPECT_EQ(r.width, 720);
  EXPECT_EQ(r.height, 576);
  EXPECT_EQ(r.format, CGResolutionMgr::PAL_CCIR);
  EXPECT_NEAR(r.pixelAspect, 1.333333f * 576 / 720, 1e-5);
  EXPECT_EQ(r.autoDetect, 0);
  const std::string pal = Get("CG.ini");
  // Searching backwards from position 0 makes this a starts-with test. The page width of 640 from
  // the file has given way to 720.
  EXPECT_EQ(pal.rfind("\r\n[EDITOR]\r\nINI_VERSION=2\r\nPAGE_WIDTH=720\r\nPAGE_HEIGHT=576\r\n", 0), 0u) << pal;
  // A mix of sources: page format lines from the resolution manager, values kept from the file,
  // 72.5 rewritten with six decimals, and defaults for keys the file did not hold.
  for (const char* line : {"VIDEO_FORMAT_AUTODETECT=0", "VIDEO_FORMAT=PAL_CCIR", "SAFE_TITLE_ENABLE=1",
                           "SAFE_TITLE_PERCENT=72.500000", "VIDEO_KEY_DEFRINGE=1", "AUTO_PREVIEW_DELAY=5000",
                           "PROJECTS_FOLDER=/home/me/Titles/Projects", "TYPEFACE=Liberation Sans", "EDIT_MODE=32768",
                           "TEXT_DOCUMENT_FOLDER=My Documents", "SW_FLICKER_FILTER=3", "GPI_IN=2", "NOTCH_FILTER=1",
                           "HW_FLICKER_FILTER=1"})
    EXPECT_TRUE(Has(pal, line)) << line << "\n" << pal;
  // STYLES_FOLDER was in the file that was read, but the writer does not put it out.
  EXPECT_EQ(pal.find("STYLES_FOLDER"), std::string::npos);
  // This line appears only when hardware is marked present, as in the next test.
  EXPECT_EQ(pal.find("HW_VIDEO_FORMAT"), std::string::npos);
  EXPECT_LT(pal.find("KEYBOARD="), pal.find("\r\n[VIDEO]\r\nPREVIEW_BUFFER=0\r\n"));
  EXPECT_EQ(pal.substr(pal.size() - 4), "\r\n\r\n");

  Video_Settings().SetPal(0);
  EXPECT_EQ(Video_Settings().GetPal(), 0);
  EXPECT_EQ(Engine_Resolution().height, 486);
  const std::string ntsc = Get("CG.ini");
  EXPECT_TRUE(Has(ntsc, "PAGE_HEIGHT=486"));
  EXPECT_TRUE(Has(ntsc, "VIDEO_FORMAT=NTSC_CCIR"));
  EXPECT_TRUE(Has(ntsc, "PROJECTS_FOLDER=/home/me/Titles/Projects"));  // kept from the file read

  // What was written reads back to the same text.
  Ini_ClearConfig();
  Ini_ReadConfig();
  // Clearing first means the text can only match if the file alone restores the settings.
  EXPECT_EQ(Ini_FormatConfig(), ntsc);
}

TEST_F(VideoSettings, DefaultsAndAFolderThatCannotBeWritten) {
  // Only the hardware fields describe PAL. The page format itself keeps its defaults, which match
  // no named format and come out as CUSTOM_FORMAT.
  Engine_Resolution().hardwarePresent = 1;
  Engine_Resolution().hardwareWidth = 720;
  Engine_Resolution().hardwareHeight = 576;
  Engine_Resolution().hardwareAspect = 1.333333f;
  const std::string text = Ini_FormatConfig();
  EXPECT_TRUE(Has(text, "HW_VIDEO_FORMAT=PAL_CCIR"));
  EXPECT_TRUE(Has(text, "VIDEO_FORMAT=CUSTOM_FORMAT"));
  EXPECT_TRUE(Has(text, "VIDEO_FORMAT_AUTODETECT=0"));  // a custom format is never detected
  EXPECT_TRUE(Has(text, "SAFE_TITLE_PERCENT=80.000000"));
  EXPECT_TRUE(Has(text, "GPI_IN=4"));
  EXPECT_TRUE(Has(text, "SW_FLICKER_FILTER=0"));

  // A target that cannot be replaced stays as it was, and no temporary is left.
  std::filesystem::create_directory(dir_ / "CG.ini");
  Put("CG.ini/keep", "old");
  Video_Settings().SetPal(1);
  EXPECT_EQ(Get("CG.ini/keep"), "old");
  // Counts the top-level entries only: the CG.ini folder is the one expected, and a leftover
  // temporary file would make two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
  // With the folder itself absent, SetPal must return without creating it.
  Engine_State().utilFolder = (dir_ / "missing").string();
  Video_Settings().SetPal(1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace
