// Line shaping: bidirectional order against ICU's ubidi with the engine's
// classes imposed, joining forms against u_shapeArabic, and the shaper's
// positioning and line filling.
#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/ushape.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "titleengine/document/ArabicForms.h"
#include "titleengine/document/BidiOrder.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/CGLineShaper.h"

namespace {

// One code per class, in BidiClass order.
constexpr char16_t kClassCode[] = {u'a', 0x05D0, 0x0628, u'1', 0x0661, u'$', u'!', u' '};

// Class callback for ICU. It answers for the eight codes of kClassCode with the ICU class matching
// each BidiClass, so both sides order the same classes; any other code gets the value that tells
// ICU to fall back on its own class.
UCharDirection Imposed(const void*, UChar32 c) {
  switch (c) {
    case u'a': return U_LEFT_TO_RIGHT;
    case 0x05D0: return U_RIGHT_TO_LEFT;
    case 0x0628: return U_RIGHT_TO_LEFT_ARABIC;
    case u'1': return U_EUROPEAN_NUMBER;
    case 0x0661: return U_ARABIC_NUMBER;
    case u'$': return U_EUROPEAN_NUMBER_TERMINATOR;
    case u'!': return U_OTHER_NEUTRAL;
    case u' ': return U_WHITE_SPACE_NEUTRAL;
    default: return static_cast<UCharDirection>(U_BIDI_CLASS_DEFAULT);
  }
}

// Returns, for each place on screen from the left, the index of the character shown there. ICU
// calls return at once when handed a failed status, so the one check after the last call covers
// them all.
std::vector<int32_t> IcuOrder(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  // The callback has to be in place before ubidi_setPara, which is where the classes are looked up
  // and the levels resolved.
  ubidi_setClassCallback(bidi, &Imposed, nullptr, nullptr, nullptr, &status);
  // ICU keeps the pointer instead of copying the text, so text has to outlive bidi.
  // UBIDI_DEFAULT_LTR takes the paragraph direction from the first strong character and falls back
  // to left to right when there is none.
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                UBIDI_DEFAULT_LTR, nullptr, &status);
  std::vector<int32_t> map(text.size());
  ubidi_getVisualMap(bidi, map.data(), &status);
  ubidi_close(bidi);
  EXPECT_TRUE(U_SUCCESS(status));
  return map;
}

// Runs the engine's two steps in their needed order: levels from the classes, then the visual
// order from the levels. The result has the same meaning as IcuOrder's, so the two vectors compare
// directly. Pass levelsOut to check the levels as well.
std::vector<int32_t> OwnOrder(const std::vector<uint8_t>& classes, std::vector<uint8_t>* levelsOut = nullptr) {
  std::vector<uint8_t> levels(classes.size());
  std::vector<int32_t> order(classes.size());
  Bidi_Levels(classes.data(), classes.size(), levels.data());
  Bidi_Order(levels.data(), levels.size(), order.data());
  if (levelsOut) *levelsOut = levels;
  return order;
}

TEST(BidiOrder, MatchesIcuOnGeneratedStrings) {
  // A fixed seed and plain remainders of the generator's output give the same strings on each run,
  // so a failing trial can be repeated.
  std::mt19937 random(58);
  int compared = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const size_t length = 1 + random() % 24;
    std::vector<uint8_t> classes(length);
    std::u16string text;
    for (uint8_t& c : classes) {
      // One number serves twice: as the BidiClass value given to the engine and as the index of
      // the code given to ICU. The order of kClassCode must therefore follow the enum.
      c = static_cast<uint8_t>(random() % 8);
      text.push_back(kClassCode[c]);
    }
    // Checks the classifier first, so that a mismatch in the next line comes from the levels or
    // the ordering and not from a wrongly classed code.
    for (size_t i = 0; i < length; ++i) ASSERT_EQ(Bidi_ClassOf(text[i]), classes[i]);
    ASSERT_EQ(OwnOrder(classes), IcuOrder(text)) << "classes " << ::testing::PrintToString(classes);
    ++compared;
  }
  EXPECT_EQ(compared, 4000);
}

TEST(BidiOrder, EngineClassesAndPinnedCases) {
  struct Class {
    char16_t code;
    BidiClass cls;
  };
  // The engine's own classes where Unicode's differ.
  const Class classes[] = {{u'#', kBidiON}, {u')', kBidiL}, {u'\t', kBidiL}, {0x00A0, kBidiL}, {0x06F5, kBidiAN},
                           {0x0651, kBidiAL}, {0x200C, kBidiL}, {u'%', kBidiET}, {0x20AC, kBidiET}, {u',', kBidiL}};
  for (const Class& c : classes) EXPECT_EQ(Bidi_ClassOf(c.code), c.cls) << std::hex << int(c.code);
  struct Case {
    const char* what;
    std::vector<uint8_t> classes;
    std::vector<uint8_t> levels;
  };
  // Even levels run left to right, odd ones right to left. Compare the first and last rows: digits
  // after Arabic become Arabic numbers and leave the percent sign at level 1, while digits after
  // Hebrew stay European and pull the dollar sign up to level 2 with them.
  const Case cases[] = {
      {"Arabic, 1, 0, %: digits after Arabic are Arabic numbers", {kBidiAL, kBidiEN, kBidiEN, kBidiET}, {1, 2, 2, 1}},
      // Brackets are not paired: '(' is ON, ')' is L.
      {"Arabic ( Arabic", {kBidiAL, kBidiON, kBidiAL}, {1, 1, 1}},
      {"Arabic ) Arabic", {kBidiAL, kBidiL, kBidiAL}, {1, 2, 1}},
      {"trailing spaces take the paragraph level", {kBidiL, kBidiWS, kBidiR, kBidiWS}, {0, 0, 1, 0}},
      {"Hebrew 1 0 $", {kBidiR, kBidiEN, kBidiEN, kBidiET}, {1, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> levels;
    OwnOrder(c.classes, &levels);
    EXPECT_EQ(levels, c.levels) << c.what;
  }
}

// The letters U+0622-063A and U+0640-064A join as Unicode joins them.
TEST(ArabicForms, MatchIcuShaping) {
  // Holds 38 codes: these three, 25 letters up to U+063A and 10 from U+0641. The space and the
  // Latin letter break the joining, and U+0640 joins on both sides without changing its own code.
  std::vector<char16_t> alphabet = {u' ', u'a', 0x0640};
  for (char16_t c = 0x0622; c <= 0x063A; ++c) alphabet.push_back(c);
  for (char16_t c = 0x0641; c <= 0x064A; ++c) alphabet.push_back(c);
  std::mt19937 random(121);
  for (int trial = 0; trial < 3000; ++trial) {
    std::u16string text;
    const size_t length = 1 + random() % 10;
    // The loop runs on length and not on a count, because a rejected alef is drawn again and must
    // not shorten the text.
    while (text.size() < length) {
      const char16_t c = alphabet[random() % alphabet.size()];
      // ICU always ligates lam-alef: kept out.
      if (!text.empty() && text.back() == 0x0644 && (c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0627))
        continue;
      text.push_back(c);
    }
    std::u16string icu(text.size() + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_shapeArabic(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                    reinterpret_cast<UChar*>(icu.data()), static_cast<int32_t>(icu.size()),
                                    U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    icu.resize(static_cast<size_t>(n));
    std::u16string own(text.size(), u'\0');
    std::vector<int32_t> forms(text.size());
    // Writes one code and one form for each character, so own keeps the length of text. A ligature
    // made by ICU would shorten its result and shift the comparison, hence the filter above.
    Arabic_Forms(reinterpret_cast<const uint16_t*>(text.data()), text.size(), reinterpret_cast<uint16_t*>(own.data()),
                 forms.data());
    ASSERT_EQ(std::vector<char16_t>(own.begin(), own.end()), std::vector<char16_t>(icu.begin(), icu.end()))
        << ::testing::PrintToString(std::vector<char16_t>(text.begin(), text.end()));
  }
}

TEST(ArabicForms, PinnedTables) {
  struct Joining {
    uint16_t code;
    int32_t type;
  };
  // Of the two typed lam-alefs, the isolated 0xFEF5 can still join the letter before it, while
  // 0xFEF6 is already the final shape and counts as non-joining.
  const Joining joining[] = {{0x0627, kJoinRight}, {0x0628, kJoinDual},        {0x0640, kJoinCausing},
                             {0x064E, kJoinTransparent}, {0x0621, kJoinNone},  {0x06D5, kJoinNone},
                             {0x06CC, kJoinDual},  {0x06D3, kJoinRight},       {0xFEF5, kJoinRight},
                             {0xFEF6, kJoinNone},  {0x0041, kJoinNone},        {0x200C, kJoinNone}};
  for (const Joining& j : joining) EXPECT_EQ(Arabic_JoiningType(j.code), j.type) << std::hex << j.code;
  // A code that lacks the requested form comes back unchanged: 0x0698 has no initial form, and the
  // digit 0x0661 has no joining forms.
  EXPECT_EQ(Arabic_FormCode(0x06CC, kFormInitial), 0xFEF3);
  EXPECT_EQ(Arabic_FormCode(0x067E, kFormMedial), 0xFB59);
  EXPECT_EQ(Arabic_FormCode(0x0698, kFormInitial), 0x0698);
  EXPECT_EQ(Arabic_FormCode(0x0661, kFormFinal), 0x0661);
  // The rows are compared by index, so their order is pinned too. The third column selects between
  // the ligatures of one pair: 0x0644 with 0x0622 gives 0xFEF5 for 0 and 0xFEF6 for 1.
  const ArabicLigature ligatures[12] = {
      {0x0647, 0x064A, 4, 0x06C0}, {0x0651, 0x064E, 0, 0xFC60}, {0x0651, 0x064F, 0, 0xFC61},
      {0x0651, 0x0650, 0, 0xFC62}, {0x0644, 0x0622, 0, 0xFEF5}, {0x0644, 0x0622, 1, 0xFEF6},
      {0x0644, 0x0623, 0, 0xFEF7}, {0x0644, 0x0623, 1, 0xFEF8}, {0x0644, 0x0625, 0, 0xFEF9},
      {0x0644, 0x0625, 1, 0xFEFA}, {0x0644, 0x0627, 0, 0xFEFB}, {0x0644, 0x0627, 1, 0xFEFC}};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(kArabicLigatures[i].first, ligatures[i].first) << i;
    EXPECT_EQ(kArabicLigatures[i].second, ligatures[i].second) << i;
    EXPECT_EQ(kArabicLigatures[i].form, ligatures[i].form) << i;
    EXPECT_EQ(kArabicLigatures[i].ligature, ligatures[i].ligature) << i;
  }
}

// Results of one Shape call. The visual glyphs stand in screen order from the left, the logical
// ones in text order, and extents has one entry for each input character.
struct Shaped {
  std::vector<CGShapedGlyph> visual;
  std::vector<CGShapedGlyph> logical;
  std::vector<CGCharExtent> extents;
  int32_t lines = 0;
  double width = 0;
};

// Shapes one paragraph in a single style. The default width of 1e9 keeps the short test texts on
// one line, and a single width also serves the lines after the first: {1} breaks six letters into
// six lines.
Shaped ShapeText(const std::u16string& text, std::vector<double> widths = {1e9}, int32_t wrap = 1,
                 const char* face = "DejaVu Sans", double size = 100, double ratio = 1, double spacing = 0) {
  CGLineShaper shaper;
  shaper.Clear();
  for (char16_t c : text) shaper.PushChar(c, face, size, 400, 0, ratio, spacing);
  Shaped s;
  s.extents.resize(text.size());
  int32_t count = 0, lines = 0;
  shaper.Shape(static_cast<int32_t>(widths.size()), widths.data(), wrap, s.extents.data(), &count, &lines, &s.width);
  // The glyphs are copied out because the shaper is local and its arrays cannot be relied on after
  // the return.
  s.visual.assign(shaper.Visual(), shaper.Visual() + count);
  s.logical.assign(shaper.Logical(), shaper.Logical() + count);
  s.lines = shaper.LineCount();
  return s;
}

// Text index of each glyph from left to right on screen. A left-to-right text of three characters
// gives 0, 1, 2 and a right-to-left one 2, 1, 0.
std::vector<int32_t> Sources(const Shaped& s) {
  std::vector<int32_t> v;
  for (const CGShapedGlyph& g : s.visual) v.push_back(g.source);
  return v;
}

// Codes after joining and ligatures, in text order. They number as many as the input characters,
// since a ligature leaves 0x200C in the place of its second letter.
std::vector<uint16_t> Codes(const Shaped& s) {
  std::vector<uint16_t> v;
  for (const CGShapedGlyph& g : s.logical) v.push_back(g.code);
  return v;
}

TEST(LineShaper, LatinAndArabicWords) {
  const Shaped abc = ShapeText(u"abc");
  EXPECT_EQ(Sources(abc), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(abc.visual[0].lineX, 0);
  EXPECT_EQ(abc.lines, 1);
  // beh alef lam alef: the lam-alef stands alone after the alef.
  const Shaped word = ShapeText(u"\u0628\u0627\u0644\u0627");
  // The first alef does not join forward, so the lam-alef is the isolated 0xFEFB and not the final
  // 0xFEFC.
  EXPECT_EQ(Codes(word), (std::vector<uint16_t>{0xFE91, 0xFE8E, 0xFEFB, 0x200C}));
  EXPECT_EQ(Sources(word), (std::vector<int32_t>{3, 2, 1, 0}));
  // beh lam alef: joined to the beh, the final ligature.
  EXPECT_EQ(Codes(ShapeText(u"\u0628\u0644\u0627")), (std::vector<uint16_t>{0xFE91, 0xFEFC, 0x200C}));
  // A non-joiner keeps two behs apart.
  EXPECT_EQ(Codes(ShapeText(u"\u0628\u200C\u0628")), (std::vector<uint16_t>{0xFE8F, 0x200C, 0xFE8F}));
  // Two Arabic words: the space takes group 2 and stays between them.
  const Shaped two = ShapeText(u"\u0628\u0628 \u0628\u0628");
  EXPECT_EQ(two.logical[2].group, 2);
  EXPECT_EQ(Sources(two), (std::vector<int32_t>{4, 3, 2, 1, 0}));
  // A lam-alef inside an Arabic word of a left-to-right paragraph keeps the
  // word one run (the placeholder takes the class before it).
  const Shaped mixed = ShapeText(u"ab \u0628\u0644\u0627\u0628");
  // The Arabic word holds characters 3 to 6. With its own class, L, the placeholder at 5 would cut
  // the word in two and the tail would read 4, 3, 5, 6.
  EXPECT_EQ(Sources(mixed), (std::vector<int32_t>{0, 1, 2, 6, 5, 4, 3}));
  // Digits and a percent sign after Arabic letters.
  const Shaped digits = ShapeText(u"\u0628\u0628 10%");
  // The levels are 1, 1, 1, 2, 2, 1: the whole text is reversed, but the digits 3 and 4 keep their
  // order, and the percent sign lands at the far left.
  EXPECT_EQ(Sources(digits), (std::vector<int32_t>{5, 3, 4, 2, 1, 0}));
  // ')' is L: it splits the Arabic run.
  const Shaped paren = ShapeText(u"\u0628)\u0628");
  // A level-2 run of one character looks the same as a plain reversal.
  EXPECT_EQ(Sources(paren), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(Codes(paren), (std::vector<uint16_t>{0xFE8F, u')', 0xFE8F}));
}

TEST(LineShaper, LigaturesFormsAndGroups) {
  struct Case {
    const char* what;
    std::u16string text;
    std::vector<uint16_t> codes;
    std::vector<int32_t> forms;
  };
  // In these rows form 2 goes with initial codes and 1 with final ones, while 0x8000 and 0xFFFF go
  // with codes that come through as typed. The placeholder 0x200C repeats the form of its
  // ligature.
  const Case cases[] = {
      {"a typed lam-alef joined to a beh takes its final form", u"\u0628\uFEF5", {0xFE91, 0xFEF6}, {2, 1}},
      {"a typed lam-alef alone keeps its code", u"\uFEF5", {0xFEF5}, {0x8000}},
      {"shadda and fatha make one ligature", u"\u0651\u064E", {0xFC60, 0x200C}, {0, 0}},
      {"the heh-yeh row matches nothing", u"\u0647\u064A", {0xFEEB, 0xFEF2}, {2, 1}},
      {"non-joining block codes", u"\u0621\u06D5", {0x0621, 0x06D5}, {0xFFFF, 0xFFFF}},
      {"lam-alef madda after a joined lam", u"\u0628\u0644\u0622", {0xFE91, 0xFEF6, 0x200C}, {2, 1, 1}},
  };
  for (const Case& c : cases) {
    const Shaped s = ShapeText(c.text);
    EXPECT_EQ(Codes(s), c.codes) << c.what;
    std::vector<int32_t> forms;
    for (const CGShapedGlyph& g : s.logical) forms.push_back(g.form);
    EXPECT_EQ(forms, c.forms) << c.what;
  }
  // Leading spaces take the first glyph's group, the others the one before them.
  const Shaped spaces = ShapeText(u"  \u0628 a \u05D0");
  // The Arabic letter is group 2, the Latin one 0 and the Hebrew one 1. The two leading spaces
  // look ahead to the beh, the space at 3 follows the beh, and the one at 5 follows the Latin
  // letter.
  std::vector<int32_t> groups;
  for (const CGShapedGlyph& g : spaces.logical) groups.push_back(g.group);
  EXPECT_EQ(groups, (std::vector<int32_t>{2, 2, 2, 2, 0, 0, 1}));
  // With nothing but spaces there is no glyph to take a group from, and the group is 0.
  EXPECT_EQ(ShapeText(u"   ").logical[1].group, 0);
}

TEST(LineShaper, PositionsFollowTheGlyphMetrics) {
  TitleFont* font = FontCache()->Get("DejaVu Sans", 0, 2000, 400, 0);
  auto advance = [&](uint16_t c) {
    GLYPHMETRICS m{};
    font->GetGlyphMetrics(c, static_cast<uint16_t*>(nullptr), &m);
    return m;
  };
  // Metrics are read from a font of size 2000 and scaled to the size asked for: 100 / 2000 = 0.05,
  // and 0.075 across once the width ratio of 1.5 is applied.
  const double scale = 100.0 / 2000;
  const Shaped s = ShapeText(u"a\tb c", {1e9}, 1, "DejaVu Sans", 100, 1.5, 7);
  const GLYPHMETRICS a = advance('a'), b = advance('b'), space = advance(' ');
  const double ws = 1.5 * scale;
  // Spacing before every glyph but the tab; the tab takes no width.
  EXPECT_DOUBLE_EQ(s.visual[0].minX, 7);
  // A letter's interval ends at its black box, but the next glyph starts after the full cell
  // advance. A space has no ink to measure, so its interval below ends at the advance.
  EXPECT_DOUBLE_EQ(s.visual[0].maxX, 7 + a.gmBlackBoxX * ws);
  EXPECT_DOUBLE_EQ(s.visual[1].minX, 7 + a.gmCellIncX * ws);
  EXPECT_DOUBLE_EQ(s.visual[1].maxX, s.visual[1].minX);
  EXPECT_DOUBLE_EQ(s.visual[2].minX, 14 + a.gmCellIncX * ws);
  // Three spacings of 7 have been added by now, for the a, the b and the space itself.
  const double spaceStart = 21 + (a.gmCellIncX + b.gmCellIncX) * ws;
  EXPECT_DOUBLE_EQ(s.visual[3].minX, spaceStart);
  EXPECT_DOUBLE_EQ(s.visual[3].maxX, spaceStart + space.gmCellIncX * ws);
  EXPECT_DOUBLE_EQ(s.extents[2].startX, s.visual[2].minX);
  // Right-to-left glyphs store their intervals reversed.
  const Shaped rtl = ShapeText(u"\u0628");
  EXPECT_GT(rtl.extents[0].startX, rtl.extents[0].endX);
  // The glyph is looked up by the shaped code, the isolated 0xFE8F, and not by the typed 0x0628.
  EXPECT_EQ(rtl.visual[0].glyphIndex, font->MapCode(0xFE8F));
  FontCache()->Clear();
}

TEST(LineShaper, LinesFillAgainstTheWidths) {
  const std::u16string text = u"aaaa bbbb cccc";
  const Shaped whole = ShapeText(text);
  // The letters take indexes 0-3, 5-8 and 10-13, with the spaces at 4 and 9, so glyph 3 ends the
  // first word and glyph 8 the second.
  const double word = whole.visual[3].maxX;
  // Two words fit the first line, the third goes to the next.
  const double twoWords = whole.visual[8].maxX;
  // The extra 1 is less than the space at index 9 needs, which is why that space moves down.
  Shaped s = ShapeText(text, {twoWords + 1});
  EXPECT_EQ(s.lines, 2);
  EXPECT_EQ(s.visual[8].line, 0);
  // The space after them is a word of its own: it opens the next line.
  EXPECT_EQ(s.visual[9].line, 1);
  EXPECT_DOUBLE_EQ(s.visual[9].lineX, 0);
  // lineX is measured from the first glyph of the line, while minX keeps counting along the
  // unbroken paragraph.
  EXPECT_DOUBLE_EQ(s.visual[10].lineX, s.visual[10].minX - s.visual[9].minX);
  // Wrap 0 keeps a left-to-right paragraph on one line.
  EXPECT_EQ(ShapeText(text, {word}, 0).lines, 1);
  // A word wider than every line breaks glyph by glyph, one a line at least.
  s = ShapeText(u"abcdef", {1});
  // The width of 1 is less than any of these letters needs. Placing at least one glyph on each
  // line is what lets the filling move on.
  EXPECT_EQ(s.lines, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.visual[static_cast<size_t>(i)].line, i);
  // Right-to-left text wraps whatever the flag says, from the right end.
  const std::u16string arabic = u"\u0628\u0628\u0628 \u0628\u0628\u0628 \u0628\u0628\u0628";
  const Shaped wide = ShapeText(arabic);
  // The first word read is the rightmost one, glyphs 8 to 10 of the 11 on screen.
  const double rtlWord = wide.visual.back().maxX - wide.visual[8].minX;
  // One and a half words leave room for one word but not two, so three words need more than one
  // line even with wrap 0.
  s = ShapeText(arabic, {rtlWord * 1.5}, 0);
  EXPECT_GE(s.lines, 2);
  EXPECT_EQ(s.visual.back().line, 0);
  EXPECT_EQ(s.visual.front().line, s.lines - 1);
  s = ShapeText(u"\u0628\u0628\u0628\u0628", {1});
  EXPECT_EQ(s.lines, 4);
}

TEST(LineShaper, BadValuesAndLongParagraphs) {
  // Sizes that are not positive and finite shape at the smallest scale.
  for (double size : {0.0, -5.0, std::nan(""), static_cast<double>(INFINITY)}) {
    CGLineShaper shaper;
    shaper.PushChar(u'a', "Arial", size, 400, 0, std::nan(""), INFINITY);
    EXPECT_EQ(shaper.HeightScale(0), static_cast<double>(0.0001f)) << size;
    const double width = 1e9;
    int32_t count = 0, lines = 0;
    // Starts below zero so that a Shape call which never writes the total fails the check on it.
    double total = -1;
    CGCharExtent extent{};
    shaper.Shape(1, &width, 1, &extent, &count, &lines, &total);
    EXPECT_TRUE(std::isfinite(total));
    EXPECT_GE(total, 0);
  }
  // Widths that are not numbers count as 0: every glyph gets a line.
  for (const char16_t* text : {u"ab cd", u"\u0628\u0628 \u0628"})
    EXPECT_EQ(ShapeText(text, {std::nan("")}).lines, static_cast<int32_t>(std::u16string(text).size()));
  // Past the old fixed capacity of 2,000 characters.
  std::u16string text;
  // Six letters and a space, repeated, give the paragraph places to break.
  for (int i = 0; i < 2600; ++i) text.push_back(i % 7 == 6 ? u' ' : static_cast<char16_t>(u'a' + i % 26));
  const Shaped s = ShapeText(text, {500});
  // Stops here if any character was dropped: there must be one glyph for each of the 2,600.
  ASSERT_EQ(s.visual.size(), text.size());
  EXPECT_GT(s.lines, 10);
  FontCache()->Clear();
}

}  // namespace
