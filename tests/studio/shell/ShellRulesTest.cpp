// The shell's rules apart from its windows: placement, the command line,
// the hand-over file, the recent-projects list, coach topics, the view's
// layout and the performance defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/properties/Atom.h"
#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/CoachTopics.h"
#include "studio/shell/CommandLine.h"
#include "studio/shell/HandOver.h"
#include "studio/shell/Placement.h"
#include "studio/shell/RecentProjects.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/StaticHooks.h"
#include "studio/shell/ViewLayout.h"

namespace {

// Calls the shell's rule functions with literal inputs, mostly as tables of cases run in one loop,
// and compares the results with worked-out values. The tests of stored settings need a real
// property set: a holder creates one, with its classes registered first, and releases it at scope
// end. The menu test builds its own menu bar instead.
IQBPropertySet* NewSet() {
  // The initialiser of a function-local static runs once per process, so the first set does the
  // registration and later calls skip it.
  static const bool registered = [] {
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    return true;
  }();
  (void)registered;
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  return set;
}

// Owns one reference to a new set. The destructor releases it also when a failed ASSERT leaves the
// test early, and skips a null set.
struct SetHolder {
  IQBPropertySet* set = NewSet();
  ~SetHolder() {
    if (set) set->Release();
  }
};

// Left and top both at -1 mean centred, with the size first raised to the minimum: on 1280 x 1024
// at 96 DPI an empty size becomes 1024 x 768, so left is (1280 - 1024) / 2 = 128. With only left
// at -1, left becomes 0. A minimum larger than the screen is refused.
TEST(Placement, CorrectsStoredValuesToTheScreen) {
  struct Case {
    const char* name;
    plvui::ScreenMetrics screen;
    // After its first value this holds left, top, width and height, while the expected RECT holds
    // edges: 5, 6, 300, 200 grows to 1024 x 768 and gives 5, 6, 1029, 774.
    shell::StoredPlacement in;
    HRESULT result;
    RECT out;
  } cases[] = {
      {"nothing stored centres", {1280, 1024, 96}, {0, -1, -1, 0, 0}, S_OK, {128, 128, 1152, 896}},
      {"left -1 with top 50", {1280, 1024, 96}, {0, -1, 50, 1024, 768}, S_OK, {0, 50, 1024, 818}},
      {"wider than the screen", {1280, 1024, 96}, {0, 300, 20, 1500, 800}, S_OK, {0, 20, 1280, 820}},
      {"higher than the screen", {1280, 1024, 96}, {0, 10, 300, 1100, 1200}, S_OK, {10, 0, 1110, 1024}},
      {"centring truncates", {1281, 1025, 96}, {0, -1, -1, 1024, 768}, S_OK, {128, 128, 1152, 896}},
      {"below the minimum grows", {1280, 1024, 96}, {0, 5, 6, 300, 200}, S_OK, {5, 6, 1029, 774}},
      {"off to the right centres", {1280, 1024, 96}, {0, 5000, 40, 1024, 768}, S_OK, {128, 40, 1152, 808}},
      {"negative top", {1280, 1024, 96}, {0, 40, -300, 1024, 768}, S_OK, {40, 0, 1064, 768}},
      {"72 DPI minimum", {800, 600, 72}, {0, -1, -1, 0, 0}, S_OK, {0, 0, 800, 600}},
      {"120 DPI on 1280 x 1024", {1280, 1024, 120}, {0, -1, -1, 0, 0}, S_OK, {0, 32, 1280, 992}},
      {"144 DPI on 1280 x 1024 refused", {1280, 1024, 144}, {0, -1, -1, 0, 0}, E_FAIL, {}},
      {"screen below 1024 x 768", {1000, 768, 96}, {0, -1, -1, 0, 0}, E_FAIL, {}},
  };
  for (const Case& c : cases) {
    shell::StoredPlacement p = c.in;
    RECT r{};
    EXPECT_EQ(shell::ComputePlacement(c.screen, &p, &r), c.result) << c.name;
    if (c.result != S_OK) continue;
    EXPECT_EQ(r.left, c.out.left) << c.name;
    EXPECT_EQ(r.top, c.out.top) << c.name;
    EXPECT_EQ(r.right, c.out.right) << c.name;
    EXPECT_EQ(r.bottom, c.out.bottom) << c.name;
  }
}

// The size is chosen by DPI, not scaled: 110 gets the size of 96, and 144 gives 1600 x 1200 where
// scaling 1024 x 768 by 1.5 would give 1536 x 1152.
TEST(Placement, MinimumByDpi) {
  const struct {
    int dpi;
    LONG cx, cy;
  } cases[] = {{72, 800, 600}, {96, 1024, 768}, {120, 1280, 960}, {144, 1600, 1200}, {110, 1024, 768}};
  for (const auto& c : cases) {
    const SIZE s = shell::MinimumFrameSize(c.dpi);
    EXPECT_EQ(s.cx, c.cx) << c.dpi;
    EXPECT_EQ(s.cy, c.cy) << c.dpi;
  }
}

// Each value is stored under the name that is read, but with another type. The reader must neither
// convert it nor reinterpret its bytes.
TEST(SettingsAccess, ValuesOfAnotherTypeCountAsAbsent) {
  SetHolder app;
  ASSERT_NE(app.set, nullptr);
  const double wide = 1e9;
  app.set->SetProp(QBATOM_FLOAT64, 0, AtomFromName("AppScreenWidth"), &wide, sizeof wide);
  const char16_t text[] = u"12";
  app.set->SetProp(QBATOM_WCSTRING, 0, AtomFromName("AppScreenPosTop"), text, 4);
  EXPECT_FALSE(shell::ReadInt(app.set, "AppScreenWidth"));
  EXPECT_FALSE(shell::ReadInt(app.set, "AppScreenPosTop"));
  const int32_t n = 7;
  app.set->SetProp(QBATOM_INT32, 0, AtomFromName("MRUProjectPath"), &n, sizeof n);
  EXPECT_FALSE(shell::ReadString(app.set, "MRUProjectPath", 0, 259));
}

// The switch must be a whole argument, so "-brz a.tsh" in one piece is a path. The show is the
// first argument ending in lower-case ".tsh": "a.tshx" is passed over and "b.tsh" wins over
// "c.tsh". The hand-over text, unlike this, also accepts ".TSH".
TEST(CommandLine, QuickSetupAndShowPath) {
  // 1 + 300 + 4 = 305 characters, too long for a show path here: it goes to refusedPath and
  // showPath stays empty.
  const std::u16string longPath = std::u16string(1, u'/').append(300, u'a').append(u".tsh");
  struct Case {
    std::vector<std::u16string> args;
    bool quick;
    std::u16string path;
    bool refused;
  } cases[] = {
      {{u"-brz"}, true, u"", false},
      {{u"/shows/A.tsh"}, false, u"/shows/A.tsh", false},
      {{u"-brz a.tsh"}, false, u"-brz a.tsh", false},
      {{u"-brz", u"a.tsh"}, true, u"a.tsh", false},
      {{u"x.tsh.d/a.tsh"}, false, u"x.tsh.d/a.tsh", false},
      {{u"a.tshx", u"b.tsh", u"c.tsh"}, false, u"b.tsh", false},
      {{u"a.TSH"}, false, u"", false},
      {{u"notes.txt", u"-brzz"}, false, u"", false},
      {{longPath}, false, u"", true},
  };
  for (const Case& c : cases) {
    const shell::StartupCommandLine out = shell::ParseCommandLine(c.args);
    EXPECT_EQ(out.quickSetup, c.quick);
    EXPECT_EQ(out.showPath, c.path);
    EXPECT_EQ(!out.refusedPath.empty(), c.refused);
  }
}

// Quotes keep a word with spaces together, the extension is matched in either case and must end
// the word, and bytes are decoded as UTF-8: C3 B6 becomes the one character U+00F6. A third word
// is ignored.
TEST(HandOver, SecondArgumentNamingAShow) {
  struct Case {
    // The explicit length lets one row carry a zero byte: 13 + 1 + 13 = 27 bytes, of which only
    // the first 13 count.
    std::string bytes;
    std::optional<std::u16string> show;
  } cases[] = {
      {"plovora C:\\x.TSH", u"C:\\x.TSH"},
      {"plovora C:\\x.txt", std::nullopt},
      {"plovora", std::nullopt},
      {"", std::nullopt},
      {"\"C:\\Program Files\\plovora\" \"/home/u/My Show.tsh\" extra", u"/home/u/My Show.tsh"},
      {"plovora /tmp/sh\xC3\xB6w.tsh", u"/tmp/sh\u00F6w.tsh"},
      {std::string("plovora a.tsh\0garbage b.tsh", 27), u"a.tsh"},
      {"plovora /a.tsh/notes", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = shell::ParseHandOver(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(got, c.show) << c.bytes;
  }
}

TEST(HandOver, ReadsAtMost4095Bytes) {
  // The show path starts at byte 4090: only its first five bytes are read.
  std::string bytes = "plovora " + std::string(4082, 'x') + " ab.tsh";
  bytes[8 + 4081] = ' ';
  auto got = shell::ParseHandOver(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_FALSE(got.has_value());
  // 8 + 4000 + 4 = 4012 bytes stay within the limit, and the path of 4004 characters comes back
  // whole.
  const std::string fits = "plovora " + std::string(4000, 'y') + ".tsh";
  got = shell::ParseHandOver(reinterpret_cast<const uint8_t*>(fits.data()), fits.size());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 4004u);
}

// Both slash and backslash separate folders, and a data folder that already ends in a slash gets
// no second one.
TEST(HandOver, PathDropsTheProgramsExtension) {
  EXPECT_EQ(shell::HandOverPath(u"/home/u/.local/share", u"/opt/bin/plovora"),
            u"/home/u/.local/share/Tamrin/Launcher/plovora/sharedParms.txt");
  EXPECT_EQ(shell::HandOverPath(u"/d/", u"C:\\Bin\\Plovora.exe"), u"/d/Tamrin/Launcher/Plovora/sharedParms.txt");
}

TEST(RecentProjects, AddRemoveAndSave) {
  SetHolder app;
  ASSERT_NE(app.set, nullptr);
  shell::RecentProjectList list;
  // Newest first, eleven at most: of the paths /s/a to /s/l the oldest, /s/a, drops off and /s/b
  // is last.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(shell::AddRecentProject(&list, u"/s/" + std::u16string(1, u'a' + i)));
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list.front(), u"/s/l");
  EXPECT_EQ(list.back(), u"/s/b");
  // Adding the front entry again changes nothing and returns false. An entry further back moves to
  // the front, so no duplicate appears.
  EXPECT_FALSE(shell::AddRecentProject(&list, u"/s/l"));
  EXPECT_TRUE(shell::AddRecentProject(&list, u"/s/e"));
  EXPECT_EQ(list.front(), u"/s/e");
  EXPECT_EQ(list.size(), 11u);
  EXPECT_FALSE(shell::RemoveRecentProject(&list, u"/s/E"));
  EXPECT_EQ(shell::SaveRecentProjects(app.set, list), S_OK);
  EXPECT_EQ(shell::ReadRecentProjects(app.set), list);
  // A shortened list stays short when read back.
  shell::RecentProjectList shorter = {u"/s/x", u"/s/y"};
  shell::SaveRecentProjects(app.set, shorter);
  EXPECT_EQ(shell::ReadRecentProjects(app.set), shorter);
  shell::SaveRecentProjects(app.set, {});
  EXPECT_TRUE(shell::ReadRecentProjects(app.set).empty());
}

// The entries share one name at indexes 0, 1 and 2. Reading ends at the 400 characters of index 1,
// so the good path at index 2 is left out and does not move up.
TEST(RecentProjects, ReadingStopsAtAnUnusableEntry) {
  SetHolder app;
  ASSERT_NE(app.set, nullptr);
  shell::WriteString(app.set, "MRUProjectPath", 0, u"/a.tsh");
  shell::WriteString(app.set, "MRUProjectPath", 1, std::u16string(400, u'z'));
  shell::WriteString(app.set, "MRUProjectPath", 2, u"/c.tsh");
  EXPECT_EQ(shell::ReadRecentProjects(app.set), shell::RecentProjectList{u"/a.tsh"});
}

// The new popup takes the old one's position, so Exit stays at 2. Commands count up from 40000 in
// list order: the eleventh entry has 40010.
TEST(RecentProjects, MenuTakesThePlaceOfTheRecentProjectsItem) {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  HMENU old = CreatePopupMenu();
  AppendMenuW(old, MF_STRING, 40000, u"<Empty>");
  AppendMenuW(file, MF_STRING, 13620, u"Export");
  AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(old), u"Recent Projects");
  AppendMenuW(file, MF_STRING, 57665, u"Exit");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"File");
  shell::RecentProjectList list;
  for (int i = 0; i < 12; ++i) shell::AddRecentProject(&list, u"/s/" + std::u16string(1, u'a' + i) + u".tsh");
  ASSERT_TRUE(shell::ReplaceRecentProjectsMenu(bar, list));
  ASSERT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(GetMenuItemID(file, 2), 57665u);
  HMENU popup = GetSubMenu(file, 1);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(GetMenuItemCount(popup), 11);
  EXPECT_EQ(GetMenuItemID(popup, 0), 40000u);
  EXPECT_EQ(GetMenuItemID(popup, 10), 40010u);
  WCHAR text[64] = {};
  GetMenuStringW(popup, 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::u16string(text), u"&1 /s/l.tsh");
  GetMenuStringW(popup, 10, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::u16string(text), u"&11 /s/b.tsh");
  // An empty list shows "<Empty>"; a bar without the item is left alone.
  ASSERT_TRUE(shell::ReplaceRecentProjectsMenu(bar, {}));
  // The popup is fetched again because the replacement may have ended the earlier handle's use.
  popup = GetSubMenu(file, 1);
  ASSERT_EQ(GetMenuItemCount(popup), 1);
  GetMenuStringW(popup, 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::u16string(text), u"<Empty>");
  HMENU other = CreateMenu();
  AppendMenuW(other, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), u"Edit");
  EXPECT_FALSE(shell::ReplaceRecentProjectsMenu(other, list));
  DestroyMenu(other);
  DestroyMenu(bar);
}

// For tab 4 the result is topic 21 followed by the topics of the setup page passed second: page 9
// adds 22 to 26, page 10 adds 27 to 30.
TEST(CoachTopics, ByTabSetupPageAndActionPage) {
  using V = std::vector<int32_t>;
  // Without the parentheses the macro would take the commas between the braces as argument
  // separators.
  EXPECT_EQ(shell::CoachTopicsForTab(0, 9), (V{6, 7, 8, 9}));
  EXPECT_EQ(shell::CoachTopicsForTab(1, 9), (V{10, 11, 12, 13}));
  EXPECT_EQ(shell::CoachTopicsForTab(2, 9), (V{14}));
  EXPECT_EQ(shell::CoachTopicsForTab(3, 9), (V{15, 16, 17, 18, 19, 20}));
  EXPECT_EQ(shell::CoachTopicsForTab(4, 9), (V{21, 22, 23, 24, 25, 26}));
  EXPECT_EQ(shell::CoachTopicsForTab(4, 10), (V{21, 27, 28, 29, 30}));
  EXPECT_EQ(shell::CoachTopicsForSetupPage(9), (V{22, 23, 24, 25, 26}));
  EXPECT_EQ(shell::CoachTopicsForSetupPage(10), (V{27, 28, 29, 30}));
  // trim changes the list for page 4 with kind 8 and for page 6 with kind 1; page 6 with kind 5 or
  // 41 gives topic 38.
  const struct {
    int32_t page, kind;
    bool trim;
    V topics;
  } actions[] = {
      {2, 0, false, {}},
      {3, 6, false, {35, 36, 37}},
      {4, 8, false, {56, 57, 58, 59, 60}},
      {4, 8, true, {61, 62, 63, 64}},
      {5, 0, false, {65, 66, 67, 68, 69}},
      {6, 5, false, {38}},
      {6, 41, true, {38}},
      {6, 1, true, {45, 46, 47, 48, 49}},
      {6, 1, false, {39, 40, 41, 42, 43, 44}},
      {7, 24, false, {50, 51, 52, 53, 54, 55}},
  };
  for (const auto& a : actions) EXPECT_EQ(shell::CoachTopicsForActionPage(a.page, a.kind, a.trim), a.topics) << a.page;
}

// 280 lies 40 from both 240 and 320 and takes 240; 281 takes 320. Widths beyond the ends take the
// end size, as 900 gives 480.
TEST(ViewLayout, PreviewSizeIsTheNearestAndTiesTakeTheSmaller) {
  const struct {
    int32_t width;
    LONG cx, cy;
  } cases[] = {{100, 240, 180}, {280, 240, 180}, {281, 320, 240}, {350, 320, 240}, {360, 320, 240},
               {361, 400, 300}, {440, 400, 300}, {441, 480, 360}, {900, 480, 360}};
  for (const auto& c : cases) {
    const SIZE s = shell::PreviewSizeFor(c.width);
    EXPECT_EQ(s.cx, c.cx) << c.width;
    EXPECT_EQ(s.cy, c.cy) << c.width;
  }
}

// The frame adds 6 on each side of the preview, 320 + 12 = 332. The narrower of frame and tab is
// centred on the wider: 6 + (339 - 332) / 2 = 9.
TEST(ViewLayout, FrameAreaAndCoach) {
  shell::ViewLayoutInput in;
  in.view = {1024, 748};
  in.tab = {6, 282, 345, 654};
  in.tabClient = {0, 0, 339, 372};
  in.previewWidth = 320;
  in.area = {300, 6, 900, 700};
  in.coachShown = true;
  shell::ViewLayout out = shell::ComputeViewLayout(in);
  EXPECT_EQ(out.previewFrame.left, 9);
  EXPECT_EQ(out.previewFrame.top, 6);
  EXPECT_EQ(out.previewFrame.right - out.previewFrame.left, 332);
  EXPECT_EQ(out.preview12127.left, 15);
  EXPECT_EQ(out.preview12127.top, 12);
  // The area starts 10 past the frame's right edge, 9 + 332 + 10 = 351, whatever left was passed
  // in, and ends 4 above the coach.
  EXPECT_EQ(out.area.left, 9 + 320 + 22);
  EXPECT_EQ(out.area.right, 1024);
  EXPECT_EQ(out.area.bottom, 748 - 10 - 124);
  EXPECT_EQ(out.coach.top, 748 - 10 - 120);
  EXPECT_EQ(out.coach.bottom - out.coach.top, 120);
  EXPECT_EQ(out.splitterPos, (748 - 10 - 6) * 60 / 100);
  // A preview wider than the tab control: the frame at x 6, the tab centred under it.
  in.previewWidth = 480;
  out = shell::ComputeViewLayout(in);
  EXPECT_EQ(out.previewFrame.left, 6);
  EXPECT_EQ(out.tab.left, 6 + (492 - 339) / 2);
  in.coachShown = false;
  EXPECT_EQ(shell::ComputeViewLayout(in).area.bottom, 738);
  const RECT page = shell::TabPageRect({0, 0, 339, 372});
  EXPECT_EQ(page.left, 3);
  EXPECT_EQ(page.top, 27);
  EXPECT_EQ(page.right, 336);
  EXPECT_EQ(page.bottom, 369);
}

}  // namespace
