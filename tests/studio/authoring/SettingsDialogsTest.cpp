// The settings dialogs' rules that need no window: the default preset that
// start-up writes, and the preset rows the slider shows.
#include <gtest/gtest.h>

#include "studio/authoring/dialogs/PerformanceDialog.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/StaticHooks.h"

namespace {

TEST(PerformanceDefaults, PresetTwoWrittenOnlyWhenNoneIsStored) {
  InstallStaticRegistrationHooks();
  RegisterAllStatics();
  IQBPropertySet* perf = nullptr;
  ASSERT_EQ(CreateRegisteredPropertySet(&perf), 0);
  EXPECT_TRUE(FAILED(authoring::CTavConfigPropsDlg::InitDefaultPreset(perf)));
  struct Case {
    const char* key;
    int32_t value;
  } expected[] = {{"PerformanceSetngsIndex", 2}, {"UISmoothScroll", 1},      {"EnableMipMap", 0},
                  {"FreezeBackgrounds", 0},      {"EnableKeyingAlways", 1},  {"EnableVSync", 0},
                  {"EnableHiResPrev", 0},        {"RenderFramerate", 60},    {"UseHalfResImages", 0},
                  {"UseHalfResDVPreview", 1}};
  for (const Case& c : expected) EXPECT_EQ(shell::ReadInt(perf, c.key), c.value) << c.key;
  // Software vertex processing lies outside the presets.
  EXPECT_FALSE(shell::ReadInt(perf, "EnableSWVertexProcessing"));
  shell::WriteInt(perf, "RenderFramerate", 30);
  EXPECT_EQ(authoring::CTavConfigPropsDlg::InitDefaultPreset(perf), S_OK);
  EXPECT_EQ(shell::ReadInt(perf, "RenderFramerate"), 30);
  // A preset index stored with another type counts as absent: the defaults come again.
  perf->Release();
  ASSERT_EQ(CreateRegisteredPropertySet(&perf), 0);
  ASSERT_EQ(psetf(perf, "PerformanceSetngsIndex%f", 2.0f), 0);
  EXPECT_TRUE(FAILED(authoring::CTavConfigPropsDlg::InitDefaultPreset(perf)));
  EXPECT_EQ(shell::ReadInt(perf, "PerformanceSetngsIndex"), 2);
  perf->Release();
  EXPECT_EQ(authoring::CTavConfigPropsDlg::InitDefaultPreset(nullptr), E_POINTER);
}

TEST(PerformanceDefaults, RowsKeepKeyingAsTheInverseOfKeyingAlways) {
  using authoring::CTavConfigPropsDlg;
  // Rows 0 and 1 key only when needed (EnableKeyingAlways 0); row 2 keys always.
  EXPECT_EQ(CTavConfigPropsDlg::Row(0).keyingWhenNeeded, 1);
  EXPECT_EQ(CTavConfigPropsDlg::Row(1).keyingWhenNeeded, 1);
  EXPECT_EQ(CTavConfigPropsDlg::Row(2).keyingWhenNeeded, 0);
  EXPECT_EQ(CTavConfigPropsDlg::kRates[static_cast<size_t>(CTavConfigPropsDlg::Row(0).rateIndex)], 15);
  EXPECT_EQ(&CTavConfigPropsDlg::Row(7), &CTavConfigPropsDlg::Row(3));
}

}  // namespace
