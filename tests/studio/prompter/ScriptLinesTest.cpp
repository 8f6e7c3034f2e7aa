// The script buffer, word wrap, line index and the point mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/app/TeleprompterSpeed.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"

namespace {

using Quelbrook::CD3DTeleprompter;

// Stands in for a window by recording what the teleprompter reports. `changes` stores the result
// of IsLoading() at the moment of the call, so a test can tell afterwards whether the notification
// came during the load or after it.
class RecordingPrompter : public CD3DTeleprompter {
 public:
  void UpdateScrollBar(float total, float view) override {
    lastTotal = total;
    lastView = view;
  }
  void OnScriptChanged() override { changes.push_back(IsLoading()); }
  void TellScriptHeight(float height) override { heights.push_back(height); }
  float lastTotal = 0, lastView = 0;
  std::vector<bool> changes;
  std::vector<float> heights;
};

void Load(CD3DTeleprompter& p, const std::u16string& text, int height = 22, const char16_t* face = u"Arial") {
  Quelbrook::SetTeleprompterText(p, &text, height, face, 0);
}

// Wraps the text in a new teleprompter and returns the index by value, so it outlives the local
// object. The edit test uses this as its reference result.
std::vector<int32_t> Lines(const std::u16string& text, int height = 22) {
  CD3DTeleprompter p;
  Load(p, text, height);
  return p.LineIndex();
}

TEST(ScriptLines, LineFeedsAndEmptyText) {
  struct Case {
    std::u16string text;
    // Line starts followed by the text length: "a\nb" has lines at 0 and 2 and ends at 3. After a
    // final line feed the end entry doubles as the start of the empty last line, so "a\n" gives 0,
    // 2 and not 0, 2, 2.
    std::vector<int32_t> lines;
  } cases[] = {
      {u"", {0}},
      {u"a\nb", {0, 2, 3}},
      {u"a\n", {0, 2}},
      {u"\n\n", {0, 1, 2}},
      {u"word", {0, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text), c.lines) << std::string(c.text.begin(), c.text.end());
}

TEST(ScriptLines, PositionAfterFinalLineFeedHasALineOfItsOwn) {
  RecordingPrompter p;
  Load(p, u"one\ntwo\n");
  ASSERT_EQ(p.LineIndex(), (std::vector<int32_t>{0, 4, 8}));
  EXPECT_EQ(p.LineFromChar(8), 2);
  EXPECT_EQ(p.LineFromChar(7), 1);
  float x = 0, y = 0;
  p.PointFromChar(8, &x, &y);
  EXPECT_EQ(x, 20.0f);
  // 59 is the top margin; the two line heights are those of "one" and "two".
  EXPECT_EQ(y, 59.0f + 2.0f * static_cast<float>(p.LineHeight()));
  // An empty script maps every point to its start.
  Load(p, u"");
  EXPECT_EQ(p.CharFromPoint(200, 200), 0);
  EXPECT_EQ(p.CharFromPoint(-5, -5), 0);
}

// Every line fits inside the wrap edge and breaks as the rule says: at a line
// feed, after a space, or (a run without spaces) before the character that
// reaches the edge.
void CheckWrap(CD3DTeleprompter& p) {
  const auto& lines = p.LineIndex();
  const std::u16string_view t = p.Text();
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    const int32_t s = lines[k], e = lines[k + 1];
    // An empty line would make e - 1 point before its start, so the check stops here. ASSERT
    // leaves CheckWrap but not the test that called it.
    ASSERT_LT(s, e);
    const char16_t last = t[static_cast<size_t>(e - 1)];
    // A trailing space or feed may reach past the edge, so it is not measured. For "ab " from 0 to
    // 3, ink is 2.
    const int32_t ink = (last == 10 || last == 32) ? e - 1 : e;
    // A line with a single visible character is exempt, because a character wider than the wrap
    // width still has to go somewhere.
    if (ink > s + 1) {
      EXPECT_LT(20.0f + p.MeasureSpan(s, ink), 371.0f) << "line " << k;
    }
    // Such a line ended because of the feed or the end of the text, so there is no width decision
    // left to check.
    if (last == 10 || e == p.TextLength()) continue;
    if (last == 32) {
      // The next word would not have fitted (or the space itself reached the edge).
      int32_t w = e;
      while (w < p.TextLength() && t[static_cast<size_t>(w)] != 32 && t[static_cast<size_t>(w)] != 10) ++w;
      // Measures up to the end of the next word plus the unit after it, capped at the text length.
      // Staying below the edge would mean the line was broken too early.
      EXPECT_GE(20.0f + p.MeasureSpan(s, std::min<int32_t>(w + 1, p.TextLength())), 371.0f) << "line " << k;
    } else {
      // A break inside a run is right only if the line holds no space; otherwise the break
      // belonged after that space.
      EXPECT_EQ(std::u16string_view(t.substr(static_cast<size_t>(s), static_cast<size_t>(e - s))).find(u' '),
                std::u16string_view::npos);
      EXPECT_GE(20.0f + p.MeasureSpan(s, e + 1), 371.0f) << "line " << k;
    }
  }
}

TEST(ScriptLines, WrapRuleHoldsForWordsRunsAndSizes) {
  const std::u16string texts[] = {
      u"The quick brown fox jumps over the lazy dog and keeps running far away from the hunters.",
      u"Supercalifragilisticexpialidociousandmorelettersthatneverstopatall and then words",
      u"short\n\nlines\nand a long one that has to wrap somewhere past the edge of the text\n",
      u"tabs\tin\tthe\tmiddle\tof\tthe\ttext\tgo\tto\ttheir\tstops\tand\twrap",
  };
  for (int height : {10, 22, 48}) {
    for (const auto& text : texts) {
      CD3DTeleprompter p;
      Load(p, text, height);
      CheckWrap(p);
    }
  }
}

TEST(ScriptLines, CharacterWiderThanTheWrapWidthTakesALineOfItsOwn) {
  CD3DTeleprompter p;
  Load(p, u"WWW", 300);
  EXPECT_EQ(p.LineIndex(), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(ScriptLines, EditRewrapsToTheSameLinesAsAFreshLoad) {
  const std::u16string base =
      u"Good evening and welcome to the show. Tonight we talk about the weather, the news and sport.\n"
      u"After the break a long interview follows with a guest who has travelled very far.";
  CD3DTeleprompter p;
  Load(p, base);
  p.SetSelectionByIndex(40, 40);
  const std::u16string insert = u"inserted words that push everything along ";
  p.InsertText(insert, true);
  std::u16string expect = base;
  expect.insert(40, insert);
  EXPECT_EQ(std::u16string(p.Text()), expect);
  // The lines after an edit must equal those of a fresh load, whatever part of the index the edit
  // recomputed.
  EXPECT_EQ(p.LineIndex(), Lines(expect));
  p.SetSelectionByIndex(10, 120);
  // Inserting nothing over a selection deletes it: 10 to 120 is 110 characters, the count passed
  // to erase.
  p.InsertText(u"", true);
  expect.erase(10, 110);
  EXPECT_EQ(std::u16string(p.Text()), expect);
  EXPECT_EQ(p.LineIndex(), Lines(expect));
}

TEST(ScriptLines, PointsAndPositionsMapBothWays) {
  RecordingPrompter p;
  Load(p, u"Alpha beta gamma delta epsilon zeta eta theta iota kappa lambda\nmu\n\nnu xi omicron pi rho");
  p.SetScrollPosition(7, false);
  // Runs up to and including the text length, since the caret can stand after the last character.
  for (int32_t i = 0; i <= p.TextLength(); ++i) {
    float x = 0, y = 0;
    p.PointFromChar(i, &x, &y);
    // The small offsets move the point off the corner and inside the character's cell.
    EXPECT_EQ(p.CharFromPoint(x + 0.25f, y + 1), i) << i;
  }
  // Left of the margin: the line's start; right of a line fed line: before the feed.
  float x = 0, y = 0;
  // 64 is the start of "mu" and 66 is its line feed.
  p.PointFromChar(66, &x, &y);
  EXPECT_EQ(p.CharFromPoint(0, y + 1), 64);
  EXPECT_EQ(p.CharFromPoint(360, y + 1), 66);
  // Below the last line: the end.
  EXPECT_EQ(p.CharFromPoint(30, 5000), p.TextLength());
}

TEST(ScriptBuffer, GrowsInStepsOf128AndKeepsTheSelection) {
  CD3DTeleprompter p;
  Load(p, std::u16string(639, u'a'));
  // 639 characters fit in 5 * 128 = 640 units. A text end of 640 needs the next step, 6 * 128 =
  // 768, so the capacity stays above the text end.
  EXPECT_EQ(p.Capacity(), 640);
  p.SetSelectionByIndex(3, 5);
  p.SetTextEnd(640);
  EXPECT_EQ(p.Capacity(), 768);
  EXPECT_EQ(p.Anchor(), 3);
  EXPECT_EQ(p.Caret(), 5);
  EXPECT_EQ(p.Text().substr(0, 639), std::u16string(639, u'a'));
}

TEST(ScriptLoad, TellsTheWindowOnceWhileLoadingAndReportsTheHeight) {
  RecordingPrompter p;
  Load(p, u"one\ntwo\nthree");
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_TRUE(p.changes[0]);
  EXPECT_FALSE(p.IsLoading());
  ASSERT_FALSE(p.heights.empty());
  // Three lines report four line heights, one more than the text has.
  EXPECT_EQ(p.heights.back(), 4.0f * static_cast<float>(p.LineHeight()));
  // CR LF reads as LF; NUL units are dropped.
  EXPECT_EQ(Quelbrook::ScriptTextFromUtf8(std::string("a\r\nb\rc\0d", 8)), u"a\nb\rcd");
}

TEST(ScriptScroll, NeverNegativeAndWithoutUpperBound) {
  RecordingPrompter p;
  Load(p, u"a few words");
  p.SetScrollPosition(-12, true);
  EXPECT_EQ(p.ScrollPosition(), 0.0f);
  p.SetScrollPosition(100000, true);
  EXPECT_EQ(p.ScrollPosition(), 100000.0f);
  // The reported total has to cover the position, although the text itself is far shorter.
  EXPECT_GE(p.lastTotal, 100000.0f);
  EXPECT_EQ(p.lastView, 300.0f);
}

TEST(ScriptTime, PixelsAndTicksAtTheSpeeds) {
  struct Case {
    uint32_t speed;
    // Speeds outside 1 to 20 take the value of the nearer end: 0 gives 44 and 99 gives 15.
    double ms;
  } cases[] = {{1, 44}, {10, 30}, {20, 15}, {0, 44}, {99, 15}};
  for (const Case& c : cases) {
    Quelbrook::StoreTeleprompterSpeed(c.speed);
    EXPECT_EQ(CD3DTeleprompter::MillisecondsPerPixel(), c.ms) << c.speed;
    // A tick is 100 ns, so a millisecond has 10000. At speed 10, 10.5 pixels take 315 ms, or
    // 3150000 ticks.
    EXPECT_EQ(CD3DTeleprompter::PixelsToTicks(10.5f), static_cast<int64_t>(10.5 * c.ms * 10000));
  }
  // The loop leaves speed 99 stored, so it is set again before the reverse conversion: one second
  // at 30 ms a pixel is 33.333 pixels.
  Quelbrook::StoreTeleprompterSpeed(10);
  EXPECT_NEAR(CD3DTeleprompter::TicksToPixels(10000000), 33.333, 0.001);
}

}  // namespace
