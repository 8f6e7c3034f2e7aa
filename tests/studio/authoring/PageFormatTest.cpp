// The action pages' arithmetic: shortened paths, durations, the volume
// slider, the trim page's clamps, fade lengths, content strings, show names
// and the sync page's histories.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "studio/authoring/pages/PageFormat.h"
#include "studio/authoring/pages/SyncPage.h"
#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

using authoring::AbbreviateString;
using authoring::FormatDuration;

// Builds the long texts that sit on either side of a length limit in the show name cases.
std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

TEST(PageFormat, AbbreviateStringKeepsShortTextsAndCutsLongOnesToTheLimit) {
  const std::u16string head = u"abcdefghijklmnopqrstuvwxyz0123456789ABCDEF";  // 42 characters
  struct Case {
    std::u16string text;
    int mode;
    std::u16string expected;
  } cases[] = {
      {head.substr(0, 35), 2, head.substr(0, 35)},
      {head.substr(0, 35), 0, head.substr(0, 35)},
      {head.substr(0, 36), 2, head.substr(0, 33) + u"..."},
      {head, 2, head.substr(0, 33) + u"..."},
      {head, 0, u"..." + head.substr(42 - 33)},
      {head, 1, head.substr(0, 16) + u"..." + head.substr(42 - 17)},
      {u"", 2, u""},
  };
  for (const Case& c : cases) {
    // The limit of 36 includes the three dots, so 33 characters of text survive. Mode 2 keeps the
    // head, mode 0 the tail, and mode 1 splits them into 16 from the front and 17 from the back. A
    // text of exactly 36 is already cut; only 35 or fewer pass through whole.
    const std::u16string got = AbbreviateString(c.text, 36, u"...", c.mode);
    EXPECT_EQ(got, c.expected) << "mode " << c.mode << " length " << c.text.size();
    if (c.text.size() >= 36) {
      EXPECT_EQ(got.size(), 36u);
    }
  }
}

TEST(PageFormat, FormatDurationGivesMinutesOrHoursAndTheUnitWithinTheSecond) {
  struct Case {
    // The part after the dot counts units within the second, not hundredths. 111702 at 30 is 3723
    // whole seconds, or 1 h 2 min 3 s, and 111702 - 3723 * 30 leaves 12, hence ".12". The hours
    // field first appears at 3600 s. A zero, negative or infinite rate, or a count that is not a
    // number, gives all zeros.
    double count, rate;
    const char16_t* expected;
  } cases[] = {
      {4500, 100, u"00:45.00"},   {111702, 30, u"01:02:03.12"}, {0, 100, u"00:00.00"},
      {5999, 100, u"00:59.99"},   {360000, 100, u"01:00:00.00"}, {1, 100, u"00:00.01"},
      {4500, 0, u"00:00.00"},     {4500, -5, u"00:00.00"},
      {std::numeric_limits<double>::quiet_NaN(), 100, u"00:00.00"},
      {4500, std::numeric_limits<double>::infinity(), u"00:00.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.count, c.rate), c.expected) << c.count << " at " << c.rate;
}

TEST(PageFormat, VolumeSliderAndPercentClampWhatIsStored) {
  struct Case {
    // The slider runs upside down: position 0 is the loudest, 2.0, and 40 is silence, with 20
    // steps to each 1.0. A stored 0.5 therefore sits at 40 - 0.5 * 20 = 30. Values above 2.0 count
    // as 2.0, and negative ones or NaN as 0.
    double stored;
    int32_t position;
    const char16_t* percent;
  } cases[] = {
      {1.0, 20, u"100%"}, {2.0, 0, u"200%"}, {0.5, 30, u"50%"}, {0.0, 40, u"0%"},
      {-1.0, 40, u"0%"},  {7.5, 0, u"200%"}, {std::numeric_limits<double>::quiet_NaN(), 40, u"0%"},
      {std::numeric_limits<double>::infinity(), 0, u"200%"}, {1e300, 0, u"200%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authoring::VolumeSliderPosition(c.stored), c.position) << c.stored;
    // The text is made from the clamped volume, not the stored one, so a stored 7.5 reads 200% and
    // agrees with the slider.
    EXPECT_EQ(authoring::VolumePercentText(authoring::ShownVolume(c.stored)), c.percent) << c.stored;
  }
  EXPECT_DOUBLE_EQ(authoring::VolumeFromSliderPosition(0), 2.0);
  EXPECT_DOUBLE_EQ(authoring::VolumeFromSliderPosition(20), 1.0);
  EXPECT_DOUBLE_EQ(authoring::VolumeFromSliderPosition(40), 0.0);
  // The way back clamps as well: positions outside 0 to 40 give the volume of the nearer end.
  EXPECT_DOUBLE_EQ(authoring::VolumeFromSliderPosition(-3), 2.0);
  EXPECT_DOUBLE_EQ(authoring::VolumeFromSliderPosition(99), 0.0);
}

TEST(PageFormat, TrimPointsStayInOrderWithinTheLength) {
  authoring::TrimPoints p;
  // Times are in units of 100 ns, ten million to the second. At a rate of 100 one frame is
  // 10000000 / 100 = 100000 units.
  p.length = 450000000;  // 45 s
  p.out = p.length;
  p.rate = 100;          // audio: hundredths
  EXPECT_EQ(p.OneFrame(), 100000);
  // In at 0 and out at the full length is what counts as untrimmed.
  EXPECT_FALSE(p.Trimmed());
  p.SetIn(-5);
  EXPECT_EQ(p.in, 0);
  p.SetOut(500000000);
  EXPECT_EQ(p.out, p.length);
  // The out point has to come down first, so that the next in point lies beyond it and is pulled
  // back to 199900000.
  p.SetOut(200000000);
  p.SetIn(300000000);  // beyond the out point: a frame before it
  EXPECT_EQ(p.in, 200000000 - 100000);
  EXPECT_TRUE(p.Trimmed());
  p.SetOut(100000000);  // before the in point: a frame after it
  EXPECT_EQ(p.out, p.in + 100000);
  // An out point of 0 stays 0; an in point above it never goes negative.
  authoring::TrimPoints z;
  z.length = 10000000;
  z.rate = 30;
  z.SetOut(0);
  EXPECT_EQ(z.out, 0);
  // One frame before an out point of 0 would be -333333, so the in point is held at 0.
  z.SetIn(5000000);
  EXPECT_EQ(z.in, 0);
  // Out point near the end: in + one frame stays within the length.
  authoring::TrimPoints e;
  e.length = 10000000;
  e.rate = 100;
  // Set directly, past the clamp in SetIn, to put the in point at the very end. One frame after it
  // would be 10100000, which SetOut must cut to the length of 10000000.
  e.in = e.length;
  e.SetOut(5);
  EXPECT_EQ(e.out, e.length);
  // Unusable frame rates count as 30.
  for (double rate : {0.0, -25.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    authoring::TrimPoints r;
    r.rate = rate;
    // 10000000 / 30 with the fraction dropped.
    EXPECT_EQ(r.OneFrame(), 333333) << rate;
  }
}

TEST(PageFormat, FadeSecondsTakeOnlyAWholeNumberBelowAThousand) {
  struct Case {
    // Decimals are accepted despite the test's name. The whole text has to be plain digits with at
    // most one dot: a leading space, a sign, an exponent, "nan" or a trailing letter is refused,
    // though a C library number parser would take several of these. The upper bound itself, 1000,
    // is out of range.
    const char16_t* text;
    bool ok;
    double value;
  } cases[] = {
      {u"2.5", true, 2.5}, {u"0", true, 0}, {u"999.99", true, 999.99}, {u".5", true, 0.5}, {u"7.", true, 7},
      {u"1000", false, 0}, {u"", false, 0}, {u"-1", false, 0}, {u"1e3", false, 0}, {u"nan", false, 0},
      {u"2..5", false, 0}, {u".", false, 0}, {u" 3", false, 0}, {u"3x", false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(authoring::ParseFadeSeconds(c.text, &v), c.ok) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // The value is compared only after a success; what v holds after a refusal is left open.
    if (c.ok) {
      EXPECT_NEAR(v, c.value, 1e-9);
    }
  }
}

TEST(PageFormat, ContentStringsAndShowNames) {
  EXPECT_EQ(authoring::WithWebPrefix(u"www.example.org", u"http://"), u"http://www.example.org");
  EXPECT_EQ(authoring::WithWebPrefix(u"wWW.example.org", u"http://"), u"http://wWW.example.org");
  EXPECT_EQ(authoring::WithWebPrefix(u"ww.example.org", u"http://"), u"ww.example.org");
  EXPECT_EQ(authoring::WithWebPrefix(u"http://www.x", u"http://"), u"http://www.x");
  EXPECT_TRUE(authoring::IsUsableShowName(u"My Show"));
  EXPECT_TRUE(authoring::IsUsableShowName(u"Show.v2"));
  // Refused are the empty name, both path separators, two dots in a row anywhere, control
  // characters and names too long for a file. The length counts bytes, not characters: 128 times
  // U+00E9 is 256 bytes in UTF-8 and fails like 256 times "a", while 255 times "a" passes below.
  // Single dots are fine.
  for (const std::u16string& bad : {std::u16string(u""), std::u16string(u"a/b"), std::u16string(u"a\\b"),
                                    std::u16string(u".."), std::u16string(u"x..y"), std::u16string(u"tab\there"),
                                    Repeat(u'a', 256), Repeat(u'\u00e9', 128)})
    EXPECT_FALSE(authoring::IsUsableShowName(bad)) << bad.size();
  EXPECT_TRUE(authoring::IsUsableShowName(Repeat(u'a', 255)));
}

// Gives each test a new property set to hold its history, so no entries carry over. If the set
// can't be made, the fatal check in SetUp skips the test body but TearDown still runs, which is
// why it tests the pointer.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllStatics();
    ASSERT_EQ(CreateRegisteredPropertySet(&set), 0);
  }
  void TearDown() override {
    if (set) set->Release();
  }
  std::vector<std::u16string> List() { return authoring::ReadHistory(set, "CommandList"); }
  IQBPropertySet* set = nullptr;
};

TEST_F(History, NewestFirstTenAtMostAndARepeatMovesUp) {
  // Commits cmdA to cmdK with a blank on both sides, so the names compared below also show that
  // the text is trimmed before it is stored.
  for (int i = 0; i < 11; ++i) EXPECT_TRUE(authoring::CommitHistory(set, "CommandList", u" cmd" + std::u16string(1, char16_t(u'A' + i)) + u" ", nullptr));
  std::vector<std::u16string> list = List();
  ASSERT_EQ(list.size(), 10u);  // the eleventh dropped the oldest
  EXPECT_EQ(list.front(), u"cmdK");
  EXPECT_EQ(list.back(), u"cmdB");
  // The third entry moves to the top; nothing else changes order.
  EXPECT_TRUE(authoring::CommitHistory(set, "CommandList", u"cmdI", nullptr));
  list = List();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0], u"cmdI");
  EXPECT_EQ(list[1], u"cmdK");
  EXPECT_EQ(list[2], u"cmdJ");
  EXPECT_EQ(list[3], u"cmdH");
  // Heading the list already: unchanged, still a commit.
  std::u16string trimmed;
  EXPECT_TRUE(authoring::CommitHistory(set, "CommandList", u"cmdI ", &trimmed));
  EXPECT_EQ(trimmed, u"cmdI");
  EXPECT_EQ(List(), list);
  // An empty (or blank) text commits nothing.
  EXPECT_FALSE(authoring::CommitHistory(set, "CommandList", u"  ", nullptr));
  EXPECT_EQ(List(), list);
}

TEST_F(History, EntriesAreStoredWithoutATerminatorAndReadEitherWay) {
  authoring::CommitHistory(set, "CommandList", u"abc", nullptr);
  int32_t type = 0;
  uint32_t length = 0;
  // Passing no buffer asks only for the type and the length. The length is in bytes: three UTF-16
  // units make 6, where a stored terminator would make it 8.
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("CommandList"), nullptr, &length), 0);
  EXPECT_EQ(type, QBATOM_WCSTRING);
  EXPECT_EQ(length, 6u);
  // A reader accepts an entry written with its terminator too.
  const char16_t withZero[] = u"xyz";
  // sizeof counts the terminating zero too, so 8 bytes go in as the second entry; the reader has
  // to drop the zero for the comparison with "xyz" to hold.
  set->SetProp(QBATOM_WCSTRING, 1, AtomFromName("CommandList"), withZero, sizeof withZero);
  const std::vector<std::u16string> list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], u"xyz");
}

TEST_F(History, BlocksCountOnlyAtTheirExactLength) {
  uint8_t shortBlock[3] = {1, 2, 3};
  set->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), shortBlock, 3);
  uint8_t block[112] = {};
  EXPECT_FALSE(authoring::ReadBlock(set, "mediaServerSetting", 0, block, 112));
  uint8_t longBlock[113] = {};
  set->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), longBlock, 113);
  EXPECT_FALSE(authoring::ReadBlock(set, "mediaServerSetting", 0, block, 112));
  uint8_t exact[112] = {};
  // The receiving block is all zeros, so a 1 at byte 2 shows that the successful read really
  // copied the data.
  exact[2] = 1;
  set->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), exact, 112);
  EXPECT_TRUE(authoring::ReadBlock(set, "mediaServerSetting", 0, block, 112));
  EXPECT_EQ(block[2], 1);
}

}  // namespace
