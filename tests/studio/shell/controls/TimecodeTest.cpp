#include <gtest/gtest.h>

#include "studio/shell/controls/Timecode.h"

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(TimecodeBox, FormatsTable) {
  struct Case {
    double seconds;
    int type;
    bool frames;
    const char* text;
  } cases[] = {
      {3725.5, 1, true, "01:02:05.12"},  // 0.5 x 25 + 0.0003 truncates to 12
      {61.5, 0, true, "00:01:01.14"},
      {61.5, 1, false, "00:01:01"},
      {0.999, 4, true, "00:00:00.29"},
      {-0.25, 1, true, "00:00:00.00"},  // negative times show zeros
      {-3600.5, 0, true, "00:00:00.00"},
      {360000, 1, true, "100:00:00.00"},
      {1.0 / 100 * 7, 3, true, "00:00:00.07"},
  };
  for (const Case& c : cases) {
    CQBTimecodeBox box;
    box.SetFrameRateType(c.type);
    box.ShowFrames(c.frames);
    EXPECT_EQ(Narrow(box.Format(c.seconds)), c.text) << c.seconds << " type " << c.type;
  }
}

TEST(TimecodeBox, RateTableAndSmallBuffer) {
  EXPECT_FLOAT_EQ(TimecodeFrameRateForType(0), 29.97f);
  EXPECT_FLOAT_EQ(TimecodeFrameRateForType(1), 25.0f);
  EXPECT_FLOAT_EQ(TimecodeFrameRateForType(2), 24.0f);
  EXPECT_FLOAT_EQ(TimecodeFrameRateForType(3), 100.0f);
  EXPECT_FLOAT_EQ(TimecodeFrameRateForType(-1), 30.0f);
  CQBTimecodeBox box;
  WCHAR small[6];
  EXPECT_EQ(box.Format(small, 6, 3725.5), 5);
  EXPECT_EQ(std::u16string(small), u"01:02");
}

// The edit control inserts the typed character before the caret; the mask
// model then puts the text back in form.
MaskText::Result Type(MaskText& m, int caret, char16_t c) {
  std::u16string shown = m.Text();
  shown.insert(shown.begin() + caret, c);
  return m.OnChange(shown, caret + 1, MaskText::Key::None);
}

TEST(TimecodeEdit, TypingKeepsTheMask) {
  CQBEditTimcodeBox edit;
  MaskText& m = edit.Text();
  EXPECT_EQ(m.Text(), u"00:00:00.00");
  MaskText::Result r = Type(m, 0, u'1');
  EXPECT_EQ(m.Text(), u"10:00:00.00");
  EXPECT_EQ(r.caret, 1);
  r = Type(m, 2, u'5');  // at the colon: the colon stays, the caret skips it
  EXPECT_EQ(m.Text(), u"10:00:00.00");
  EXPECT_EQ(r.caret, 3);
  r = Type(m, 3, u'x');  // a letter beeps and changes nothing
  EXPECT_TRUE(r.beep);
  EXPECT_EQ(m.Text(), u"10:00:00.00");
  EXPECT_EQ(r.caret, 3);
  r = Type(m, 10, u'9');  // the last digit hands the focus to the parent
  EXPECT_TRUE(r.focusToParent);
  EXPECT_EQ(m.Text(), u"10:00:00.09");
}

TEST(TimecodeEdit, DeleteAndBackspace) {
  CQBEditTimcodeBox edit;
  edit.SetTime(3723.5);  // 01:02:03.15 at 30
  MaskText& m = edit.Text();
  EXPECT_EQ(m.Text(), u"01:02:03.15");
  // Backspace: the edit control has removed the character before caret 5.
  std::u16string shown = m.Text();
  shown.erase(4, 1);
  MaskText::Result r = m.OnChange(shown, 4, MaskText::Key::Back);
  EXPECT_EQ(m.Text(), u"01:00:03.15");
  EXPECT_EQ(r.caret, 4);
  // Backspace over a literal: the colon stays and the caret stops before it.
  shown = m.Text();
  shown.erase(5, 1);
  r = m.OnChange(shown, 5, MaskText::Key::Back);
  EXPECT_EQ(m.Text(), u"01:00:03.15");
  EXPECT_EQ(r.caret, 5);
  r = m.OnDelete(1);
  EXPECT_EQ(m.Text(), u"00:00:03.15");
  EXPECT_EQ(r.caret, 3);
  r = m.OnDelete(11);  // past the end: nothing
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(m.OnChange(m.Text(), 4, MaskText::Key::None).changed, false);
}

TEST(TimecodeEdit, GetAndSetTime) {
  CQBEditTimcodeBox edit;
  edit.Text().SetInputText(u"00013015");
  EXPECT_DOUBLE_EQ(edit.GetTime(), 90.5);
  edit.SetTime(-5);
  EXPECT_EQ(edit.Text().Text(), u"00:00:00.00");
  edit.SetTime(400000);  // more hours than two digits hold
  EXPECT_EQ(edit.Text().Text(), u"99:06:40.00");
  edit.SetFrameRateType(1);
  edit.Text().SetInputText(u"01020512");
  EXPECT_DOUBLE_EQ(edit.GetTime(), 3725.48);
}

TEST(MaskText, LettersAndShortInput) {
  MaskText m;
  m.SetMask(u"?" u"?-##", u'_');
  EXPECT_EQ(m.Text(), u"__-__");
  m.SetInputText(u"AB1");
  EXPECT_EQ(m.Text(), u"AB-1_");
  EXPECT_EQ(m.GetInputText(), u"AB1_");
  MaskText::Result r = Type(m, 0, u'7');
  EXPECT_TRUE(r.beep);
  r = Type(m, 1, u'z');
  EXPECT_EQ(m.Text(), u"Az-1_");
  EXPECT_EQ(r.caret, 3);
}

}  // namespace
