// The settings dialogs' rules that need no window: the default preset that
// start-up writes, the preset rows the slider shows, the preferences' texts,
// the live profile's settings path and the DV capture's texts and names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/win32/WideChar.h"
#include "studio/authoring/dialogs/DvCaptureDialog.h"
#include "studio/authoring/dialogs/LiveOutputDialog.h"
#include "studio/authoring/dialogs/PerformanceDialog.h"
#include "studio/authoring/dialogs/PreferencesDialog.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/StaticHooks.h"

namespace {

// InitDefaultPreset answers two questions in one result: a failing HRESULT means that no usable
// preset index was stored and the defaults have just been written, while S_OK means that an index
// was found and the set was left alone. The steps below depend on each other, because the second
// call needs the index that the first one wrote.
TEST(PerformanceDefaults, PresetTwoWrittenOnlyWhenNoneIsStored) {
  InstallStaticRegistrationHooks();
  RegisterAllStatics();
  IQBPropertySet* perf = nullptr;
  // ASSERT stops the test here on failure, since the calls below would go through a null pointer.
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
  // 30 differs from the preset's 60, so a second call that wrote the defaults again would show up
  // in the read below.
  shell::WriteInt(perf, "RenderFramerate", 30);
  EXPECT_EQ(authoring::CTavConfigPropsDlg::InitDefaultPreset(perf), S_OK);
  EXPECT_EQ(shell::ReadInt(perf, "RenderFramerate"), 30);
  // A preset index stored with another type counts as absent: the defaults come again.
  perf->Release();
  // The first set is released before this call because its pointer is overwritten here.
  ASSERT_EQ(CreateRegisteredPropertySet(&perf), 0);
  // The float has the same numeric value as the default, so only its type can make the next call
  // report failure.
  ASSERT_EQ(psetf(perf, "PerformanceSetngsIndex%f", 2.0f), 0);
  EXPECT_TRUE(FAILED(authoring::CTavConfigPropsDlg::InitDefaultPreset(perf)));
  EXPECT_EQ(shell::ReadInt(perf, "PerformanceSetngsIndex"), 2);
  perf->Release();
  EXPECT_EQ(authoring::CTavConfigPropsDlg::InitDefaultPreset(nullptr), E_POINTER);
}

// A row holds the opposite sense of the stored property: row 2 has keyingWhenNeeded 0, which
// matches the EnableKeyingAlways 1 written for preset 2.
TEST(PerformanceDefaults, RowsKeepKeyingAsTheInverseOfKeyingAlways) {
  using authoring::CTavConfigPropsDlg;
  // Rows 0 and 1 key only when needed (EnableKeyingAlways 0); row 2 keys always.
  EXPECT_EQ(CTavConfigPropsDlg::Row(0).keyingWhenNeeded, 1);
  EXPECT_EQ(CTavConfigPropsDlg::Row(1).keyingWhenNeeded, 1);
  EXPECT_EQ(CTavConfigPropsDlg::Row(2).keyingWhenNeeded, 0);
  // A row stores a position in kRates, not the rate itself, so the rate has to be looked up.
  EXPECT_EQ(CTavConfigPropsDlg::kRates[static_cast<size_t>(CTavConfigPropsDlg::Row(0).rateIndex)], 15);
  // Comparing addresses shows that index 7 yields the very same row object as index 3, not just
  // equal values.
  EXPECT_EQ(&CTavConfigPropsDlg::Row(7), &CTavConfigPropsDlg::Row(3));
}

}  // namespace

namespace {

using authoring::CDVCaptureDlg;
using authoring::CTavAppProp;

// Both limits are inclusive. Surrounding blanks, a plus sign and an exponent are accepted, but a
// decimal comma is not. Zero can mark refusal in the table because it lies below the smallest
// accepted value.
TEST(PreferencesTexts, SeparationIsANumberFromATenthToSixty) {
  struct Case {
    const char16_t* text;
    float value;  // 0: refused
  } cases[] = {{u"4", 4.0f},     {u"0.1", 0.1f},  {u"60", 60.0f},    {u" 12.5 ", 12.5f}, {u"+3", 3.0f},
               {u"0.05", 0},     {u"60.01", 0},   {u"nan", 0},       {u"inf", 0},        {u"-inf", 0},
               {u"2,5", 0},      {u"", 0},        {u"1e1", 10.0f},   {u"abc", 0}};
  for (const Case& c : cases) {
    const std::optional<float> got = CTavAppProp::ParseSeparation(c.text);
    if (c.value == 0) EXPECT_FALSE(got) << Utf16ToUtf8(c.text);
    else EXPECT_EQ(got, c.value) << Utf16ToUtf8(c.text);
  }
  // Sixty-five ones make a number of about 1.1e64, beyond both the limit of 60 and the range of a
  // float.
  EXPECT_FALSE(CTavAppProp::ParseSeparation(std::u16string(65, u'1')));
  EXPECT_EQ(CTavAppProp::FormatSeparation(4.0f), u"4.00");
  EXPECT_EQ(CTavAppProp::FormatSeparation(0.1f), u"0.10");
}

// A path below the content folder is stored relative to it, with a leading backslash and
// backslashes throughout; other paths are stored unchanged. The match must end at a separator, or
// ContentOther would be taken for a folder inside Content.
TEST(PreferencesTexts, EffectPathsStayJoinableAndFavouritesEndInASeparator) {
  const std::u16string content = u"/opt/plovora/Content";
  struct Case {
    const char16_t* chosen;
    const char16_t* stored;
  } cases[] = {{u"/opt/plovora/Content/Effects/Wipe.tfx", u"\\Effects\\Wipe.tfx"},
               {u"/opt/plovora/Content/Wipe.tfx", u"\\Wipe.tfx"},
               {u"/opt/plovora/ContentOther/Wipe.tfx", u"/opt/plovora/ContentOther/Wipe.tfx"},
               {u"/home/me/Iris.tfx", u"/home/me/Iris.tfx"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CTavAppProp::StoredEffectPath(c.chosen, content), c.stored) << Utf16ToUtf8(c.chosen);
    // What is shown again is what was chosen.
    EXPECT_EQ(CTavAppProp::ShownEffectPath(c.stored, content), c.chosen) << Utf16ToUtf8(c.chosen);
  }
  // A content folder that already ends in a slash must not produce a double separator in the
  // joined path.
  EXPECT_EQ(CTavAppProp::ShownEffectPath(u"\\Effects\\Dissolve.tfx", content + u"/"),
            u"/opt/plovora/Content/Effects/Dissolve.tfx");
  EXPECT_EQ(CTavAppProp::FavoritesFolder(u"/tmp/favs"), u"/tmp/favs/");
  EXPECT_EQ(CTavAppProp::FavoritesFolder(u"/tmp/favs/"), u"/tmp/favs/");
  // A trailing backslash counts as a separator too, so no slash is added after it.
  EXPECT_EQ(CTavAppProp::FavoritesFolder(u"C:\\Favs\\"), u"C:\\Favs\\");
}

TEST(LiveOutputPaths, ProfilesKeepTheirNameWithTheSettingsExtension) {
  EXPECT_EQ(authoring::CLiveOutSetupDlg::SettingsPathOf(u"/p/Studio.prx"), u"/p/Studio.qbp");
  EXPECT_EQ(authoring::CLiveOutSetupDlg::SettingsPathOf(u"/p/job.rpjf"), u"/p/job.qbp");
  EXPECT_EQ(authoring::CLiveOutSetupDlg::SettingsPathOf(u"/p/Bare"), u"/p/Bare.qbp");
  // Only a dot in the last path component starts an extension. Cutting at the last dot of the
  // whole string would turn this path into /p.qbp.
  EXPECT_EQ(authoring::CLiveOutSetupDlg::SettingsPathOf(u"/p.d/Bare"), u"/p.d/Bare.qbp");
}

// Tenths are cut off, not rounded: 1999 ms gives 1.9. The singular holds below two seconds, even
// for 0.0, and a dropped count of -1 leaves out the bracketed part.
TEST(DvCaptureTexts, StatusAndTimecode) {
  struct Case {
    uint32_t ms;
    int32_t dropped;
    const char16_t* text;
  } cases[] = {{1500, 0, u"Captured 1.5 second (0 dropped)."},   {2300, 3, u"Captured 2.3 seconds (3 dropped)."},
               {1999, -1, u"Captured 1.9 second."},               {2000, -1, u"Captured 2.0 seconds."},
               {0, -1, u"Captured 0.0 second."},                  {61234, 0, u"Captured 61.2 seconds (0 dropped)."}};
  for (const Case& c : cases) EXPECT_EQ(CDVCaptureDlg::StatusText(c.ms, c.dropped), c.text) << c.ms;
  EXPECT_EQ(CDVCaptureDlg::TimecodeText(0x01020304u), u"01:02:03:04");
  // Each byte holds two decimal digits, from hours in the highest byte to frames in the lowest.
  // Hex 59 therefore prints as 59, where a plain binary reading would give 89.
  EXPECT_EQ(CDVCaptureDlg::TimecodeText(0x00595924u), u"00:59:59:24");
}

TEST(DvCaptureTexts, NamesAreNumberedSoThatNoClipIsReplaced) {
  // The process id keeps test processes running at the same time out of each other's folder, where
  // a foreign file would change the numbering.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("plv-dvnames-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::u16string base = Utf8ToUtf16(dir.string());
  // The temporary stream closes at the end of the statement, so the file exists before the next
  // check looks for it.
  auto touch = [&](const char* name) { std::ofstream(dir / name) << "x"; };
  // Nothing there: the name stays.
  EXPECT_EQ(CDVCaptureDlg::NumberedPath(base + u"/Capture.avi"), base + u"/Capture.avi");
  touch("Capture.avi");
  EXPECT_EQ(CDVCaptureDlg::NumberedPath(base + u"/Capture.avi"), base + u"/Capture1.avi");
  touch("Capture1.avi");
  // The digits before the extension go first: Capture1 leads to Capture2, not Capture11.
  EXPECT_EQ(CDVCaptureDlg::NumberedPath(base + u"/Capture1.avi"), base + u"/Capture2.avi");
  // A name without an extension gets .avi first. Capture.avi and Capture1.avi both exist by now,
  // so the count goes on to 2.
  EXPECT_EQ(CDVCaptureDlg::NumberedPath(base + u"/Capture"), base + u"/Capture2.avi");
  // An extension already given is kept, and this name is free, so nothing changes.
  EXPECT_EQ(CDVCaptureDlg::NumberedPath(base + u"/Take.mov"), base + u"/Take.mov");
  std::filesystem::remove_all(dir);
}

}  // namespace
