// Numbers and times as the parameter windows show and read them.
#include <gtest/gtest.h>

#include <string>

#include "flvlib/ui/NumberFormats.h"
#include "flvlib/ui/ProgressDialog.h"
#include "platform/win32/WideChar.h"

namespace {

using FLVCore::FormatTime;

// Compares the helpers' text and numbers with fixed tables. FormatTime takes a count t in units of
// 1/u second and a fraction base f: whole seconds are t / u, and the remainder is scaled to f. So
// 253 at 25 gives 10 seconds and 3 frames, written :03, while 1500 at 1000 with f = 31 leaves 500
// * 31 / 1000 = 15, written .015. The reading and writing tests after it share a 16.16 fixed-point
// form, and the last test covers the combo entry parser.
TEST(NumberFormatsTest, TimesInMillisecondsAndFrames) {
  const struct {
    uint64_t t, u;
    uint32_t f;
    const char* text;
  } cases[] = {
      {0, 1000, 1000, "00:00:00.000"},
      {59999, 1000, 1000, "00:00:59.999"},
      {3600000, 1000, 1000, "01:00:00.000"},
      {3723456, 1000, 1000, "01:02:03.456"},
      {uint64_t(123) * 3600000 + 1, 1000, 1000, "123:00:00.001"},
      {253, 25, 25, "00:00:10:03"},
      {10 * 30 + 29, 30, 30, "00:00:10:29"},  // 30 is still a frame count
      {1500, 1000, 31, "00:00:01.015"},      // above 30 the fraction field has three digits
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(FormatTime(c.t, c.u, c.f)), c.text) << c.t << " / " << c.u;
}

// Milliseconds are cut, not rounded: 999 stays at 00:00:00 and 3599999 shows 00:59:59. Hours may
// grow past two digits.
TEST(NumberFormatsTest, ProgressTimesJoinTwoDigitFields) {
  const struct {
    uint64_t ms;
    const char* text;
  } cases[] = {{0, "00:00:00"}, {65000, "00:01:05"}, {999, "00:00:00"}, {uint64_t(123) * 3600000, "123:00:00"},
               {59 * 60000 + 59999, "00:59:59"}};
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(FLVCore::FormatProgressTime(c.ms)), c.text) << c.ms;
}

// In the fixed form 29.97 * 65536 = 1964113.92 is cut to 1964113. "1e3" is 1 as an integer but
// 1000 as a real. Negative values wrap to 32 bits, -2 to 4294967294; -2.5 goes through int64_t
// because converting a negative double straight to an unsigned type is undefined.
TEST(NumberFormatsTest, ReadingTakesTheLeadingNumberInTheClassicLocale) {
  const struct {
    const char* text;
    uint32_t plain, fixed;
  } cases[] = {
      {"", 0, 0},
      {"12", 12, 12u * 65536},
      {"  640", 640, 640u * 65536},
      {"29.97", 29, uint32_t(29.97 * 65536)},
      {"320px", 320, 320u * 65536},
      {"abc", 0, 0},
      {"23.976", 23, uint32_t(23.976 * 65536)},
      {"1e3", 1, 1000u * 65536},
      {"-2.5", uint32_t(-2), uint32_t(int64_t(-2.5 * 65536))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FLVCore::ParseNumberText(c.text, false), c.plain) << '"' << c.text << '"';
    EXPECT_EQ(FLVCore::ParseNumberText(c.text, true), c.fixed) << '"' << c.text << '"';
  }
  EXPECT_DOUBLE_EQ(FLVCore::ParseRealText("29.97 fps"), 29.97);
  EXPECT_DOUBLE_EQ(FLVCore::ParseRealText("x"), 0.0);
}

TEST(NumberFormatsTest, WritingUsesSixSignificantDigits) {
  EXPECT_EQ(FLVCore::NumberText(30, false), "30");
  EXPECT_EQ(FLVCore::NumberText(4000000000u, false), "4000000000");
  EXPECT_EQ(FLVCore::NumberText(0xC0000, true), "12");
  // 1964113 / 65536 is about 29.969986, which six digits round back to 29.97.
  EXPECT_EQ(FLVCore::NumberText(uint32_t(29.97 * 65536), true), "29.97");
  EXPECT_EQ(FLVCore::NumberText(uint32_t(23.976 * 65536), true), "23.976");
  EXPECT_EQ(FLVCore::RealText(1234567.0), "1.23457e+06");
  // What is written reads back as the same 16.16 value.
  for (uint32_t v : {uint32_t(29.97 * 65536), 30u << 16, 15u << 16, uint32_t(23.976 * 65536)})
    EXPECT_NEAR(double(FLVCore::ParseNumberText(FLVCore::NumberText(v, true), true)), double(v), 1.0);
}

}  // namespace

namespace {

// The combo entries of a template's initialisation data, from the host module.
TEST(DlgInitTest, TakesIdAndTextLinesAndSkipsTheRest) {
  const std::string data =
      "# entries\n11022 Sorenson Spark\r\n11022 On2 VP6\n\n 5 leading blank\n11024\n99999 too big\n123456 long id\n"
      "x12 not a number\n65535 \xC3\xA9t\xC3\xA9\n7 \n11033 MP3";
  // The five kept lines start with an id of at most 65535 followed by a space. "11024" has no
  // space and is dropped, "7 " is kept with empty text, and both 11022 lines stay, in file order
  // and without their carriage return.
  const auto entries = ParseDlgInit(data);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].first, 11022);
  EXPECT_EQ(Utf16ToUtf8(entries[0].second), "Sorenson Spark");
  EXPECT_EQ(Utf16ToUtf8(entries[1].second), "On2 VP6");
  EXPECT_EQ(entries[2].first, 65535);
  EXPECT_EQ(entries[2].second, u"\u00E9t\u00E9");
  EXPECT_EQ(entries[3].first, 7);
  EXPECT_TRUE(entries[3].second.empty());
  EXPECT_EQ(Utf16ToUtf8(entries[4].second), "MP3");  // the last line needs no newline
  EXPECT_TRUE(ParseDlgInit(std::string_view()).empty());
  EXPECT_TRUE(ParseDlgInit(std::string(3, '\0')).empty());
}

}  // namespace
