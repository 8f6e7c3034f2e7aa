/*
 * Checks how a setting is parsed from memory and from CG.ini, how video mode rows are looked up,
 * and how scroll notices reach the host. The parser and the notices work on shared engine state,
 * not on objects of their own. The tests therefore set that state before a call, and clear the
 * folder and the callbacks once they are done.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/common/TempFolder.h"
#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/EngineState.h"
#include "titleengine/graphics/HostCallbacks.h"
#include "titleengine/graphics/ResolutionMgr.h"

namespace {

TEST(EngineConfig, KeyDefringeLines) {
  struct Case {
    std::string text;
    int value;
  };
  for (const Case& c : {Case{"[VIDEO]\nVIDEO_KEY_DEFRINGE=3\n", 3}, Case{"video_key_defringe=12\r\n", 12},
                        Case{"  VIDEO_KEY_DEFRINGE=5\n", 0}, Case{"X=1\nVIDEO_KEY_DEFRINGE=-2", -2},
                        Case{"VIDEO_KEY_DEFRINGE=99999999999999\n", 2147483647}, Case{"VIDEO_KEY_DEFRINGE\n", 0},
                        Case{"", 0}}) {
    // The value outlives a parse, so it is reset for each case. The key matches in either letter
    // case and needs no section heading, a leading blank stops the match, and a number too large
    // ends at 2147483647.
    Ini_SetKeyDefringe(0);
    Ini_ParseConfig(c.text.data(), c.text.size());
    EXPECT_EQ(Ini_KeyDefringe(), c.value) << c.text;
  }
}

using EngineConfigFiles = plvtest::TempFolderTest;

TEST_F(EngineConfigFiles, ReadsCgIniInTheUtilFolder) {
  Engine_State().utilFolder = dir_.string();
  Ini_SetKeyDefringe(0);
  Ini_ReadConfig();
  EXPECT_EQ(Ini_KeyDefringe(), 0);
  Put("CG.ini", "[EDITOR]\nINI_VERSION=2\nVIDEO_KEY_DEFRINGE=7\n[VIDEO]\n");
  Ini_ReadConfig();
  EXPECT_EQ(Ini_KeyDefringe(), 7);
  Engine_State().utilFolder.clear();
}

TEST(ResolutionMgr, RowsAndPixelAspect) {
  CGResolutionMgr r;
  int32_t w, h;
  float a, pa;
  r.GetModeSize(0, &w, &h, &a, &pa);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 486);
  EXPECT_FLOAT_EQ(a, 1.333333f);
  // The pixel aspect is the frame aspect divided by width over height: 1.333333 / (720 / 486) =
  // 0.9.
  EXPECT_NEAR(pa, 0.9f, 1e-5);
  r.GetModeSize(5, &w, &h, &a, &pa);
  EXPECT_EQ(h, 576);
  r.GetModeSize(99, &w, &h, &a, &pa);
  EXPECT_EQ(w, r.width);  // the custom row is the current size
  r.SetSize(720, 576, 1.333333f, 1.0666f);
  EXPECT_EQ(r.format, CGResolutionMgr::PAL_CCIR);
  EXPECT_FLOAT_EQ(r.pixelAspect, 1.0666f);
  EXPECT_EQ(EngineState().colourLimit, 0);
  EXPECT_EQ(EngineState().windowsNT, 1);
}

double g_horz = 0;
int g_enable = 0;

TEST(HostCallbacks, CallOnlyWhenRegistered) {
  Host_NotifyHorzScrollPos(5);
  Host_NotifyScrollBarEnable(1, 1);
  // The lambdas capture nothing and report through the globals above. The vertical callback stays
  // unset, so the later vertical call covers the null case while others are registered.
  Engine_State().horzScrollPos = [](double p) { g_horz = p; };
  Engine_State().scrollBarEnable = [](int h, int v) { g_enable = h * 10 + v; };
  Host_NotifyHorzScrollPos(2.5);
  Host_NotifyVertScrollPos(9);
  Host_NotifyScrollBarEnable(1, 0);
  EXPECT_EQ(g_horz, 2.5);
  EXPECT_EQ(g_enable, 10);
  Engine_State().horzScrollPos = nullptr;
  Engine_State().scrollBarEnable = nullptr;
}

}  // namespace
