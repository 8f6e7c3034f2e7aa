// The page resolution manager's table, key lookup, start-up choice and menu.
#include <gtest/gtest.h>

#include <cmath>

#include "titleengine/graphics/ResolutionMgr.h"

namespace {

TEST(ResolutionTable, RowsKeysAndPixelAspects) {
  EXPECT_EQ(CGResolutionMgr::ModeCount(), 12);
  struct Case {
    int32_t w, h;
    float aspect;
    int mode;
    float pixel;
  };
  // The pixel aspect of a listed size is aspect * height / width: 1.333333 * 486 / 720 = 0.9, and
  // 1.777777 * 486 / 720 = 1.2. The aspect takes part in the lookup because 720x486 occurs with
  // both shapes. A size that matches no row gets mode 11 and pixel aspect 1.
  const Case cases[] = {
      {720, 486, 1.333333f, 0, 0.9f},  {720, 486, 1.777777f, 1, 1.2f},       {648, 486, 1.333333f, 2, 1.0f},
      {720, 576, 1.333333f, 5, 1.0666666f}, {1920, 1080, 1.777777f, 9, 1.0f}, {800, 600, 1.333333f, 11, 1.0f},
      {720, 486, 1.33333f, 11, 1.0f},  // not the stored single-precision 4:3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CGResolutionMgr::FindMode(c.w, c.h, c.aspect), c.mode) << c.w << "x" << c.h;
    EXPECT_NEAR(CGResolutionMgr::PixelAspect(c.w, c.h, c.aspect), c.pixel, 1e-5) << c.w << "x" << c.h;
  }
  struct Key {
    const char* text;
    int mode;
  };
  // Case is ignored and text after a complete key is allowed, so PAL_CCIR_OLD still finds row 5. A
  // text shorter than the key, such as PAL, finds nothing and gives the custom row.
  for (const Key& k : {Key{"pal_ccir", 5}, Key{"PAL_CCIR_OLD", 5}, Key{"NTSC_720_16:9", 1}, Key{"HDTV_16:9x", 9},
                       Key{"PAL", 11}, Key{"nonsense", 11}, Key{"", 11}})
    EXPECT_EQ(CGResolutionMgr::FindModeByKey(k.text), k.mode) << k.text;
  EXPECT_STREQ(CGResolutionMgr::GetModeKey(40), "CUSTOM_FORMAT");
  EXPECT_STREQ(CGResolutionMgr::GetModeMenuText(7), "PAL 768x576");
}

TEST(ResolutionTable, CustomHardwareAndMenu) {
  CGResolutionMgr r;
  r.Clear();
  r.SetSize(800, 600, 1.333333f, 1.0f);
  EXPECT_EQ(r.format, CGResolutionMgr::CUSTOM_FORMAT);
  int32_t w = 0, h = 0;
  float a = 0, pa = 0;
  // SetSize has put its values into the custom row, so reading row 11 returns 800 x 600 and not a
  // fixed size.
  r.GetModeSize(11, &w, &h, &a, &pa);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  r.GetModeSize(99, &w, &h, &a, &pa);  // past the table: the custom row
  EXPECT_EQ(w, 800);

  // Hardware setting without hardware: the row's 64 x 64; with it: the hardware size.
  r.SetMenuMode(CGResolutionMgr::HARDWARE_FORMAT);
  EXPECT_EQ(r.menuWidth, 64);
  EXPECT_EQ(r.autoDetect, 1);
  r.hardwarePresent = 1, r.hardwareWidth = 640, r.hardwareHeight = 480, r.hardwareAspect = 1.33333f;
  r.SetMenuMode(CGResolutionMgr::HARDWARE_FORMAT);
  EXPECT_EQ(r.menuWidth, 640);
  EXPECT_EQ(r.menuHeight, 480);

  // Menu width 768 and height 576 at 4:3 select PAL_SQUARE; accepting takes the values.
  r.SetMenuMode(3);
  EXPECT_EQ(r.autoDetect, 0);
  // The menu mode is looked up again after each change. The new width fits no row together with
  // the old height, so the mode is custom until the height arrives as well.
  r.SetMenuWidth(768);
  EXPECT_EQ(r.menuMode, CGResolutionMgr::CUSTOM_FORMAT);
  r.SetMenuHeight(576);
  EXPECT_EQ(r.menuMode, 7);
  r.MenuAccept();
  EXPECT_EQ(r.format, 7);
  EXPECT_EQ(r.width, 768);
  EXPECT_EQ(r.height, 576);
}

TEST(ResolutionTable, StartupChoice) {
  struct Case {
    const char* what;
    int32_t settingsPresent, autoDetect, hardware, lastHardware, lastWidth;
    int32_t width, height, autoAfter;
  };
  // In the second row the saved hardware has the same size as the present one, but its aspect is
  // 1.0 against 1.777777. That difference alone makes the hardware win over the settings and turns
  // autoDetect on. In the first row no earlier hardware is recorded, so nothing counts as changed
  // and the settings stand.
  const Case cases[] = {
      {"settings decide", 1, 0, 1, 0, 0, 720, 576, 0},
      {"settings, the hardware changed since it was saved", 1, 0, 1, 1, 1920, 1920, 1080, 1},
      {"settings, hardware followed", 1, 1, 1, 0, 0, 1920, 1080, 1},
      {"no settings: the hardware", 0, 0, 1, 0, 0, 1920, 1080, 1},
      {"never the hardware", 0, -1, 1, 0, 0, 720, 486, -1},
      {"nothing: row 0", 0, 0, 0, 0, 0, 720, 486, 0},
  };
  for (const Case& c : cases) {
    CGResolutionMgr r;
    r.Clear();
    r.settingsPresent = c.settingsPresent;
    r.settingsWidth = 720, r.settingsHeight = 576, r.settingsAspect = 1.333333f;
    r.autoDetect = c.autoDetect;
    r.hardwarePresent = c.hardware, r.hardwareWidth = 1920, r.hardwareHeight = 1080, r.hardwareAspect = 1.777777f;
    r.lastHardwarePresent = c.lastHardware, r.lastHardwareWidth = c.lastWidth, r.lastHardwareHeight = 1080;
    r.lastHardwareAspect = 1.0f;  // differs from the hardware's
    int32_t w = 0, h = 0;
    r.ChooseStartupSize(&w, &h);
    EXPECT_EQ(w, c.width) << c.what;
    EXPECT_EQ(h, c.height) << c.what;
    EXPECT_EQ(r.autoDetect, c.autoAfter) << c.what;
  }
}

}  // namespace
