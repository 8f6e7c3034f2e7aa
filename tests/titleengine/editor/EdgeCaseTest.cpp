// title compose through the page's edge cases: wrapping and shrinking,
// crawls, tab stops, turned baselines, cursor and caret, deletion, fields,
// drawing priorities, tall objects, the right-to-left keyboard, bidirectional
// order (against ICU) and the steps it refuses.
#include <gtest/gtest.h>
#include <unicode/ubidi.h>

#include <algorithm>
#include <cmath>

#include "tests/titleengine/editor/ComposeTool.h"

namespace {

using composetest::ComposeTest;
using composetest::Item;
using composetest::Output;

const std::string kPlain = "--outline 0,0,0,0 --shadow 0,0,0,0,0 ";
const std::string kLong = "'The quick brown fox jumps over the lazy dog and runs far away'";

class EdgeCases : public ComposeTest {};

TEST_F(EdgeCases, WrapOffShrinksATwiceTooWideLineToHalfAndCrawlsNeverWrap) {
  Output natural = Compose("a.png 640 480 --wrap 0 --margins 100,900,0,100000 --text " + kLong);
  ASSERT_EQ(natural.status, 0) << natural.err;
  ASSERT_EQ(natural.lines.size(), 1u);
  const double w = natural.lines[0].width;
  const std::string margins = "--margins 100,900,100," + std::to_string(100 + w / 2) + " ";
  Output shrunk = Compose("b.png 640 480 --wrap 0 " + margins + "--text " + kLong);
  ASSERT_EQ(shrunk.lines.size(), 1u);
  EXPECT_NEAR(shrunk.lines[0].width / w, 0.5, 0.02);
  Output wrapped = Compose("c.png 640 480 --wrap 1 " + margins + "--text " + kLong);
  EXPECT_GE(wrapped.lines.size(), 2u);
  for (const auto& l : wrapped.lines) EXPECT_LE(l.width, w / 2 + 1);
  Output still = Compose("d.png 640 480 --text " + kLong + kLong);
  EXPECT_GE(still.lines.size(), 2u);
  Output crawl = Compose("e.png 640 480 --type crawl --text " + kLong + kLong);
  ASSERT_EQ(crawl.lines.size(), 1u);
  EXPECT_GT(crawl.lines[0].width, 2 * 1333.0);
  EXPECT_NEAR(crawl.lines[0].baseline, 900, 1e-6);  // a crawl sits on the bottom margin
}

TEST_F(EdgeCases, DecimalTabCentresTheSeparatorOnItsStop) {
  // 640 x 480: the stop at half the width is 666.67 units, 320 pixels.
  Output o = Compose("tab.png 640 480 --items " + kPlain + "--tab 0,0.5,3 --text '12.5\\t3.75'");
  ASSERT_EQ(o.status, 0) << o.err;
  const Item* dot = nullptr;
  for (const Item& it : o.items)
    if (it.code == '.') dot = &it;  // the last one, after the tab
  ASSERT_NE(dot, nullptr);
  const int x0 = static_cast<int>(std::floor(dot->box[0] * 0.48)), x1 = static_cast<int>(std::ceil(dot->box[2] * 0.48));
  int ink[4];
  ASSERT_TRUE(InkBox("tab.png", ink, "-crop " + std::to_string(x1 - x0) + "x30+" + std::to_string(x0) + "+" +
                                          std::to_string(static_cast<int>(dot->y * 0.48) - 15) + " +repage"));
  EXPECT_NEAR(x0 + ink[0] + ink[2] / 2.0, 320, 1.0);
  // Text before the tab stays at the margin.
  EXPECT_NEAR(o.items[0].x, 1333.333333 * 0.1, 1e-3);
}

TEST_F(EdgeCases, RotationNinetySetsTheLineVertically) {
  Output o = Compose("rot.png 640 480 --items " + kPlain + "--rotate 90 --text 'abcd'");
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.items.size(), 4u);
  for (size_t i = 1; i < o.items.size(); ++i) {
    const double* a = o.items[i - 1].box;
    const double* b = o.items[i].box;
    EXPECT_LT((a[1] + a[3]) / 2, (b[1] + b[3]) / 2);
    EXPECT_NEAR(a[0], b[0], 20.0);
  }
  int ink[4];
  ASSERT_TRUE(InkBox("rot.png", ink));
  EXPECT_GT(ink[3], 2 * ink[2]);
}

TEST_F(EdgeCases, CursorPositionsAndTheCaret) {
  struct Case {
    std::string steps;
    char anchor;     // the character whose cell the caret stands at
    bool rightEdge;  // its right edge (else its left)
  } cases[] = {
      {"--cursor 3", 'c', false},  // paragraph 1, offset 0
      {"--cursor 2", 'b', true},   // the end of ab
      {"--cursor 99", 'd', true},  // the end of the text
      {"--cursor 1", 'a', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Output o = Compose("cur.png 640 480 --items " + kPlain + "--text 'ab\\ncd' " + c.steps);
    ASSERT_EQ(o.status, 0) << o.err;
    const Item* it = nullptr;
    for (const Item& i : o.items)
      if (i.code == static_cast<uint32_t>(c.anchor)) it = &i;
    ASSERT_NE(it, nullptr);
    // The caret's anchor corner (3) stands on the character's baseline; nothing selected: 0.75 x height wide.
    EXPECT_NEAR(o.caret[7], it->y, 1e-6);
    const double glyphLeft = it->box[0], glyphRight = it->box[2];
    if (c.rightEdge) EXPECT_NEAR(o.caret[6], glyphRight, 1.0);
    else EXPECT_NEAR(o.caret[6], glyphLeft, 1.0);
    EXPECT_NEAR(o.caret[2] - o.caret[0], 0.75 * 66.031, 1e-3);
    EXPECT_NEAR(o.caret[7] - o.caret[1], 66.031, 1e-3);
    EXPECT_EQ(o.caretLeft, 0);
  }
}

TEST_F(EdgeCases, DeletingASelection) {
  struct Case {
    std::string steps;
    int paragraphs;
    int lastIndex;  // of the first paragraph's line
  } cases[] = {
      {"--text 'ab\\ncd' --select 2,1 --delete", 1, 3},  // the end of ab: abcd
      {"--text 'abc' --select 1,1 --delete", 1, 1},      // ac
      {"--text 'ab\\ncd' --select 1,3 --delete", 1, 1},  // b, the end and c: ad
      {"--text 'ab\\ncd' --cursor 0 --delete", 2, 0},    // nothing selected: the a goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Output o = Compose("del.png 640 480 " + c.steps);
    ASSERT_EQ(o.status, 0) << o.err;
    int paragraphs = 0;
    for (const auto& l : o.lines) paragraphs = std::max(paragraphs, l.paragraph + 1);
    EXPECT_EQ(paragraphs, c.paragraphs);
    EXPECT_EQ(o.lines[0].last, c.lastIndex);
  }
}

TEST_F(EdgeCases, EmptyLayersAreFieldsUnlessNamedForGraphics) {
  Output o = Compose(
      "f.png 640 480 --layer Title --layer 'background 2' --layer 'BOX 1' --layer 'Line 3' --layer Box --text x");
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.layers.size(), 6u);
  const std::pair<std::string, int> expected[] = {{"Field Id Name", 0}, {"Title", 1}, {"background 2", 0},
                                                  {"BOX 1", 0},         {"Line 3", 0}, {"Box", 1}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(o.layers[i].field, expected[i].first);
    EXPECT_EQ(o.layers[i].isField, expected[i].second) << o.layers[i].field;
  }
}

// A later object no larger than an earlier one is drawn in front of it; a
// larger one goes behind (a higher priority draws first).
TEST_F(EdgeCases, SmallerObjectsDrawInFrontOfLargerOnes) {
  const std::string red = "--box 100,600,500,300,255,0,0 ", blue = "--box 300,700,200,200,0,0,255 ";
  for (const std::string& order : {red + blue, blue + red}) {
    SCOPED_TRACE(order);
    Output o = Compose("pri.png 640 480 " + order);
    ASSERT_EQ(o.status, 0) << o.err;
    // (400, 600) units lies in both: 192, 288 pixels.
    EXPECT_EQ(PixelAt("pri.png", 192, 288), "0,0,255,255");
    EXPECT_EQ(PixelAt("pri.png", 100, 200), "255,0,0,255");
  }
}

// Boxes taller than 460 pixels draw only their face; shorter ones get their outline and shadow.
TEST_F(EdgeCases, TallObjectsDrawOnlyTheirFace) {
  struct Case {
    double height;
    bool faceOnly;
  } cases[] = {{600, true}, {430, true}, {420, false}, {300, false}};  // 648, 464.4, 453.6, 324 pixels
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    // 1920 x 1080: 1.08 pixels per unit.
    Output o = Compose("tall.png 1920 1080 --box 200,950,400," + std::to_string(c.height) + ",255,0,0");
    ASSERT_EQ(o.status, 0) << o.err;
    int ink[4];
    ASSERT_TRUE(InkBox("tall.png", ink));
    const double w = 400 * 1.08, h = c.height * 1.08;
    if (c.faceOnly) {
      EXPECT_NEAR(ink[2], w, 1.5);
      EXPECT_NEAR(ink[3], h, 1.5);
    } else {
      EXPECT_GT(ink[2], w + 4);
      EXPECT_GT(ink[3], h + 4);
    }
  }
}

TEST_F(EdgeCases, HebrewKeyboardPutsTheCaretLeftOfTheLineStart) {
  Output hebrew = Compose("h.png 640 480", "env -u LC_ALL -u LANG LC_CTYPE=he_IL.UTF-8");
  ASSERT_EQ(hebrew.status, 0) << hebrew.err;
  EXPECT_EQ(hebrew.caretLeft, 1);
  EXPECT_NEAR(hebrew.caret[2], hebrew.caret[0] - 0.75 * 66.031, 1e-3);
  EXPECT_NEAR(hebrew.caret[0], 1333.333333 * 0.1, 1e-3);
  Output english = Compose("e.png 640 480", "env -u LC_ALL -u LANG LC_CTYPE=en_US.UTF-8");
  EXPECT_EQ(english.caretLeft, 0);
  EXPECT_NEAR(english.caret[2], english.caret[0] + 0.75 * 66.031, 1e-3);
  Output none = Compose("n.png 640 480", "env -u LC_ALL -u LANG -u LC_CTYPE");
  EXPECT_EQ(none.caretLeft, 0);
}

// Mixed left-to-right, Hebrew and Arabic text: the items run left to right
// in ICU's visual order of the characters.
TEST_F(EdgeCases, MixedScriptsFollowTheVisualOrder) {
  const std::u16string text = u"abc \u05D0\u05D1\u05D2 \u0645\u0631\u062D xyz";
  for (int rtlFirst = 0; rtlFirst < 2; ++rtlFirst) {
    const std::u16string t = rtlFirst ? text.substr(4) + u" abc" : text;
    std::string arg;
    for (char16_t u : t) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
      arg += buf;
    }
    Output o = Compose("mix.png 640 480 --items --face 'DejaVu Sans' --text '" + arg + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.items.size(), t.size());
    std::vector<Item> items = o.items;
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.x < b.x; });
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(t.data()), static_cast<int32_t>(t.size()), UBIDI_DEFAULT_LTR,
                  nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::vector<int32_t> visual(t.size());
    ubidi_getVisualMap(bidi, visual.data(), &status);
    ubidi_close(bidi);
    // The paragraph's direction follows its first strong character in both.
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].character, visual[i]) << i;
      EXPECT_NE(items[i].glyph, 0) << i;
    }
  }
}

// Tabs and zero width non-joiners draw nothing; text after the eleventh tab stays where the line put it.
TEST_F(EdgeCases, TabsAndJoinerControlsDrawNothing) {
  Output o = Compose("t.png 640 480 --items --text '\\t\\u200C\\t'");
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.items.size(), 3u);
  int ink[4];
  EXPECT_FALSE(InkBox("t.png", ink) && ink[2] > 1);
  std::string tabs;
  for (int i = 0; i < 11; ++i) tabs += "\\t";
  Output plain = Compose("p.png 640 480 --items --text 'a" + tabs + "x'");
  Output moved = Compose("m.png 640 480 --items --tab 9,0.9,2 --tab 0,0.2,0 --text 'a" + tabs + "x'");
  ASSERT_EQ(plain.items.size(), 13u);
  ASSERT_EQ(moved.items.size(), 13u);
  EXPECT_NEAR(moved.items[12].box[0], plain.items[12].box[0], 1e-9);  // column 10: not moved
  EXPECT_GT(std::fabs(moved.items[1].box[0] - plain.items[1].box[0]), 10);  // column 0: on its stop
}

// Text placed at a point sits on its anchor: a right-justified line ends there, a left one starts there.
TEST_F(EdgeCases, FixedLinesSitOnTheirAnchors) {
  for (int justify : {0, 2}) {
    SCOPED_TRACE(justify);
    Output o = Compose("at.png 640 480 --valign 3 --justify " + std::to_string(justify) + " --at 1000,500 --text 'end'");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.lines.size(), 2u);
    const auto& l = o.lines[1];
    EXPECT_NEAR(l.baseline, 500, 1e-9);
    EXPECT_NEAR(justify == 2 ? l.start + l.width : l.start, 1000, 1e-9);
  }
}

// A picture file made by ImageMagick fills its object: anchored at its bottom-left corner, its size in units.
TEST_F(EdgeCases, PicturesFillTheirObject) {
  ASSERT_NE(Magick("convert -size 64x48 xc:'rgb(0,200,0)' pic.png && echo ok"), "");
  Output o = Compose("pic_out.png 640 480 --picture pic.png,200,400,300,200");
  ASSERT_EQ(o.status, 0) << o.err;
  int ink[4];
  ASSERT_TRUE(InkBox("pic_out.png", ink));
  EXPECT_NEAR(ink[0], 96, 1);  // 200 units at 0.48 pixels a unit
  EXPECT_NEAR(ink[1], 96, 1);  // the top: 400 - 200 units
  EXPECT_NEAR(ink[2], 144, 1);
  EXPECT_NEAR(ink[3], 96, 1);
  EXPECT_EQ(PixelAt("pic_out.png", 168, 144), "0,200,0,255");
  EXPECT_NEAR(o.extents[0], 200, 1e-6);
  EXPECT_NEAR(o.extents[3], 400, 1e-6);
}

TEST_F(EdgeCases, BadStepsExitWithOne) {
  const char* bad[] = {
      "x.png 0 480",
      "x.png 640 480 --size 0",
      "x.png 640 480 --size nan",
      "x.png 640 480 --colour 256,0,0",
      "x.png 640 480 --outline 2,0,0",
      "x.png 640 480 --shadow -1,135,0,0,0",
      "x.png 640 480 --tab 10,0.5,0",
      "x.png 640 480 --tab 1,0.5,4",
      "x.png 640 480 --wrap 2",
      "x.png 640 480 --box 1,2,0,5",
      "x.png 640 480 --text '\\q'",
      "x.png 640 480 --unknown 1",
      "x.png 640 480 --text",
      "x.png 640 480 --type movie",
      "x.png 640 480 --picture missing.png,0,500,100,100",
  };
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Compose(args).status, 1);
  }
}

}  // namespace
