// The page model, styles and editor in-process: the style table, surface
// room, the shape cache, cursor positions, paragraphs, text and field marks,
// priorities, partial redraws, bad values and the keyboard stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "titleengine/document/CGFontCache.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

// Drives the page model through direct calls on an in-process CGEditor, without commands. The
// fixture builds the shared tables and caches first and the editor last, with a 640 x 480 view.
// Tests put text or boxes on the current layer and call Relayout before reading lines, quads or
// boxes; those that look at the picture then call RenderPage and read the pixels of view 0.
// Positions are in layout units with the page 1000 high, not in pixels. The tables and caches are
// global, so teardown empties them for the next test.
class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    editor_ = std::make_unique<CGEditor>(0, 640, 480, 640.0 / 480, 1.0, 1.0);
  }
  void TearDown() override {
    // The editor must go before the caches and tables. Left to the fixture's destructor, it would
    // be destroyed after Tables_Free.
    editor_.reset();
    PageRenderCache()->Flush();
    FontCache()->Clear();
    Tables_Free();
  }
  // Sends one UTF-16 unit at a time, with a newline becoming a paragraph break. Nothing is laid
  // out here: a test that needs geometry calls Relayout itself.
  void Type(const std::u16string& text) {
    for (char16_t c : text) {
      if (c == u'\n') editor_->InsertParagraphBreak();
      else editor_->InsertCharAtCursor(static_cast<uint16_t>(c));
    }
  }
  CGLayer* Layer() { return editor_->CurrentLayer(); }
  // The alpha bytes of view 0's page.
  std::vector<uint8_t> Alpha() {
    // The bytes are copied out row by row from the top, so a result stays valid for comparison
    // after the next render overwrites the bitmap.
    const CGBitmap* b = editor_->View(0)->bitmap;
    std::vector<uint8_t> a;
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x) a.push_back(static_cast<uint8_t>(b->GetPixel(x, y) >> 24));
    return a;
  }
  std::unique_ptr<CGEditor> editor_;
};

TEST_F(Page, NewEditorHasItsDefaults) {
  ASSERT_EQ(editor_->LayerCount(), 2);
  EXPECT_EQ(editor_->Layer(0)->visible, 0);
  EXPECT_EQ(editor_->Layer(1)->visible, 1);
  EXPECT_EQ(editor_->CurrentLayerIndex(), 1);
  EXPECT_STREQ(Layer()->fieldIdName, "Field Id Name");
  EXPECT_EQ(Layer()->lists[0].Count(), 1);
  EXPECT_EQ(Layer()->lists[1].Count(), 1);
  EXPECT_EQ(Layer()->lists[0].First()->item->lines.Count(), 1);
  // The page is 1000 units high, so its width is 1000 * 640 / 480 = 1333.33.
  EXPECT_NEAR(editor_->extentAcross, 1333.333333, 1e-5);
  // Two margins at a tenth and nine tenths of the height, then two at a tenth and nine tenths of
  // the width: 133.33 and 1200.
  const double m[4] = {100, 900, 133.333333, 1200};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Layer()->margins[i], m[i], 1e-5);
  // Tab stops are fractions, not units: 1/15 apart, from 0.1667 for n = 0 to 0.7667 for n = 9.
  for (int n = 0; n < 10; ++n) EXPECT_NEAR(editor_->tabPos[n], (n + 1) / 15.0 + 0.1, 1e-12);
  for (int k = 0; k < kEditorKinds; ++k) {
    const CGStyleAttrs& a = editor_->DefaultStyle(k)->attrs;
    SCOPED_TRACE(k);
    EXPECT_NEAR(a.SizeCur[0], 66.031, 1e-9);
    EXPECT_NEAR(a.SizeAssigned[1], 66.031, 1e-9);
    EXPECT_EQ(a.surface[0].Enabled, 1);
    // Kind 3 is the exception among the kinds: its surfaces 1 and 3 start switched off.
    EXPECT_EQ(a.surface[1].Enabled, k == 3 ? 0 : 1);
    EXPECT_EQ(a.surface[3].Enabled, k == 3 ? 0 : 1);
    EXPECT_EQ(a.surface[2].Enabled, 0);
    EXPECT_EQ(a.surface[3].DirectionDeg, 135.0);
    EXPECT_EQ(editor_->Template(k)->priority, k == 0 ? 64 : 128);
    EXPECT_EQ(editor_->Template(k)->style != nullptr, true);
    EXPECT_EQ(a.surface[0].TextureColor.pointCount, k == 0 ? 1 : 3);
  }
  EXPECT_STREQ(editor_->DefaultStyle(0)->attrs.FontGraphicName, "Arial");
}

TEST_F(Page, StyleTableKeepsOneStylePerBlock) {
  CGStyleTable* table = editor_->Styles();
  CGStyleAttrs a = editor_->DefaultStyle(0)->attrs;
  TitleStyle *first = nullptr, *again = nullptr, *other = nullptr;
  const int32_t count = table->Count();
  // Looking up a block the table already holds returns its index and the same style object, so
  // equal attributes share one pointer.
  const int32_t i = table->FindOrAdd(a, &first);
  EXPECT_EQ(table->FindOrAdd(a, &again), i);
  EXPECT_EQ(first, again);
  EXPECT_EQ(table->Count(), count);  // the text default is already there
  a.surface[6].InvertAlpha = 1;        // one byte anywhere makes another style
  // A new block is appended, so its index equals the count taken before the call.
  EXPECT_EQ(table->FindOrAdd(a, &other), count);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->historyIndex, table->AddedCount() - 1);
  EXPECT_NE(table->GetAttrsAt(other->historyIndex), nullptr);
  // The history accepts 0 to AddedCount() - 1; an index one past the end or below zero gives null
  // instead of reading outside.
  EXPECT_EQ(table->GetAttrsAt(table->AddedCount()), nullptr);
  EXPECT_EQ(table->GetAttrsAt(-1), nullptr);
  // The comparison is bytewise over the whole struct, so the history has to keep the block exactly
  // as it was passed in.
  EXPECT_EQ(std::memcmp(table->GetAttrsAt(other->historyIndex), &a, sizeof a), 0);
}

TEST_F(Page, SurfacesAddRoomAroundCharacters) {
  // The last four numbers are the expected room: left and top grow towards negative values, right
  // and bottom towards positive ones. In the last row the feather adds 4 * 0.5 = 2 on every side
  // and the direction adds 10 to the left, giving -12, 2, -2, 2. At 135 degrees a size of 10
  // splits into 10 * 0.7071 right and down.
  struct Case {
    int surface;
    double size, direction, feather;
    double left, right, top, bottom;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0},                         // surfaces 1 to 4 off
      {1, 3, 0, 0, -3, 3, -3, 3},                       // grown on every side
      {2, 2, 0, 1, -4, 4, -4, 4},                       // feathered twice
      {3, 10, 135, 0, 0, 7.0710678, 0, 7.0710678},      // right and down
      {3, 10, 0, 0, 0, 0, -10, 0},                      // up: as the extrusion draws it
      {4, 10, 270, 0.5, -12, 2, -2, 2},                 // left, feathered four times
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surface * 1000 + c.direction);
    // Value-initialised, so every surface but the one under test is disabled and adds no room.
    CGStyleAttrs a{};
    if (c.surface) {
      a.surface[c.surface].Enabled = 1;
      a.surface[c.surface].SizeParam = c.size;
      a.surface[c.surface].DirectionDeg = c.direction;
      a.surface[c.surface].FeatherSize = c.feather;
    }
    a.ObjectType = 1;
    TitleStyle s;
    s.FromAttrs(a, 0.5, 0.5);
    EXPECT_NEAR(s.extension[0], c.left, 1e-6);
    EXPECT_NEAR(s.extension[1], c.right, 1e-6);
    EXPECT_NEAR(s.extension[2], c.top, 1e-6);
    EXPECT_NEAR(s.extension[3], c.bottom, 1e-6);
    // extensionUnits is the room divided by the scale given to FromAttrs: a right side of 3 at
    // scale 0.5 becomes 6.
    EXPECT_NEAR(s.extensionUnits[1], c.right / 0.5, 1e-6);
  }
}

TEST_F(Page, ShapeCacheGrowsPastItsTableInCodeOrder) {
  CGStyleAttrs a{};
  a.ObjectType = 1;
  a.SizeCur[0] = a.SizeCur[1] = 4;
  a.surface[0].Enabled = 1;
  TitleStyle s;
  s.FromAttrs(a, 1, 1);
  CGQuad source{}, target{};
  for (CGQuad* q : {&source, &target}) {
    // Corners run clockwise from the top left, so 1 and 2 are the right side and 2 and 3 the
    // bottom. Both quads are 4 x 4 squares at the origin.
    q->x()[1] = q->x()[2] = 4;
    q->y()[2] = q->y()[3] = 4;
  }
  // 1201 is prime, so multiplying by 7 modulo 1201 gives 1100 different nonzero codes in scattered
  // order: 1100 gives 494, 1099 gives 487, and after 4 comes 1198. Inserts therefore land in the
  // middle of the table as well as at its ends.
  for (uint32_t code = 1100; code > 0; --code) s.GenerateShapes(code * 7 % 1201, 0, &source, &target);
  EXPECT_EQ(s.ShapeCount(), 1100u);
  for (uint32_t code = 1; code <= 1100; ++code) EXPECT_NE(s.GetShapeImage(code * 7 % 1201, &target, 0, 0), nullptr);
  // 1200 * 7 % 1201 is 1194, a code the loop never generated because it stops at 1100, so the
  // lookup must miss.
  EXPECT_EQ(s.GetShapeImage(1200 * 7 % 1201 + 0, &target, 0, 0) == nullptr, true);
}

TEST_F(Page, CursorPositionsCountParagraphEnds) {
  Type(u"ab\ncd");
  CGLayer* l = Layer();
  // The end of a paragraph counts as a position: a is 0, b is 1, the end of ab is 2, so 3 is the
  // start of cd and 5 the end of the text. Values outside 0 to 5 are clamped.
  l->SetCursorToPos(0, 3);
  EXPECT_EQ(l->parIndex[0], 1);
  EXPECT_EQ(l->offset[0], 0);
  l->SetCursorToPos(0, 99);
  EXPECT_EQ(l->parIndex[0], 1);
  EXPECT_EQ(l->offset[0], 2);
  EXPECT_EQ(l->absPos[0], 5);
  l->SetCursorToPos(0, -4);
  EXPECT_EQ(l->absPos[0], 0);
  l->SetCursor(0, 0, 2);
  // Crossing from the end of one paragraph to the start of the next is one step, in both
  // directions.
  l->MoveCursor(1);
  EXPECT_EQ(l->parIndex[0], 1);
  EXPECT_EQ(l->offset[0], 0);
  l->MoveCursor(-1);
  EXPECT_EQ(l->parIndex[0], 0);
  EXPECT_EQ(l->offset[0], 2);
  l->SetCursor(0, 1, 2);
  l->MoveCursor(1);  // the end of the last paragraph stays
  EXPECT_EQ(l->absPos[0], 5);
}

TEST_F(Page, ParagraphsSplitJoinAndGiveTheirText) {
  Type(u"abcdef");
  CGLayer* l = Layer();
  l->SetCursor(0, 0, 3);
  // The cursor follows the split into the new paragraph, so it has to be put back into the first
  // one before joining.
  l->SplitParagraph();
  ASSERT_EQ(l->lists[0].Count(), 2);
  EXPECT_EQ(l->parIndex[0], 1);
  EXPECT_EQ(l->offset[0], 0);
  EXPECT_EQ(l->GetParagraphLength(0, 0), 3);
  l->SetCursor(0, 0, 3);
  EXPECT_EQ(l->JoinNextParagraph(), 1);
  // With no paragraph after the cursor's, the join reports 0 and leaves the text alone.
  EXPECT_EQ(l->JoinNextParagraph(), 0);
  char16_t buf[16];
  l->GetText(16, buf);
  EXPECT_EQ(std::u16string(buf), u"abcdef");
  // The size bounds the result but does not promise size - 1 characters: 4 gives two characters
  // here and 2 gives one.
  l->GetText(4, buf);
  EXPECT_EQ(std::u16string(buf), u"ab");
  l->GetText(2, buf);
  EXPECT_EQ(std::u16string(buf), u"a");
}

TEST_F(Page, NewObjectsGoInFrontOfLargerOnes) {
  CGLayer* l = Layer();
  // Page area in square units, 1333333.3. The priority is 140 plus 110 times the object's share of
  // it, cut to an integer and capped at 250; a lower number is further in front.
  const double page = editor_->extentAcross * 1000;
  EXPECT_EQ(l->PriorityForNewObject(0, 0), 140);
  EXPECT_EQ(l->PriorityForNewObject(1e9, 1e9), 250);
  // 110 * 120000 / 1333333 is 9.9, so the result is 149.
  const int32_t big = l->PriorityForNewObject(400, 300);
  EXPECT_EQ(big, static_cast<int32_t>(140 + 110 * 400 * 300 / page));
  editor_->AddBoxObject(400, 300, 200, 600, 0, big, true);
  editor_->Relayout();
  EXPECT_EQ(l->PriorityForNewObject(400, 300), big - 1);  // as large: in front of it
  EXPECT_EQ(l->PriorityForNewObject(100, 100), static_cast<int32_t>(140 + 110 * 10000 / page));
  // The existing box is smaller than this one, so it does not pull the number down: 140 + 52.8
  // gives 192.
  EXPECT_EQ(l->PriorityForNewObject(800, 800), static_cast<int32_t>(140 + 110 * 640000 / page));
}

// Two overlapping boxes: the lower priority covers the higher, and equal
// priorities draw in item order, the same picture every run.
TEST_F(Page, PrioritiesOrderTheDrawing) {
  struct Case {
    int32_t first, second;
    bool secondOnTop;
  } cases[] = {{200, 100, true}, {100, 200, false}, {150, 150, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first * 1000 + c.second);
    // Removes the boxes of the previous case, which would otherwise cover the pixel read below.
    editor_->ClearPage();
    CGSurfaceAttrs& face = editor_->DefaultStyle(1)->attrs.surface[0];
    // A box keeps the colour the default style had when it was added, so changing the default
    // between the two calls makes the first box red and the second blue.
    CGColorBoxRenderer::SetPoint(&face.TextureColor, 0, 255, 0, 0, 0.0f);
    editor_->AddBoxObject(400, 300, 200, 600, 0, c.first, true);
    CGColorBoxRenderer::SetPoint(&face.TextureColor, 0, 0, 0, 255, 0.0f);
    editor_->AddBoxObject(400, 300, 400, 700, 0, c.second, true);
    editor_->Relayout();
    editor_->RenderPage(true);
    // Boxes are placed by their bottom left corner, so they span 200 to 600 by 300 to 600 and 400
    // to 800 by 400 to 700. The point 500, 500 lies in both and is pixel 240, 240 at 0.48 pixels a
    // unit.
    const uint32_t p = editor_->View(0)->bitmap->GetPixel(500 * 48 / 100, 500 * 48 / 100);
    EXPECT_EQ(p & 0xFFFFFF, c.secondOnTop ? 0x0000FFu : 0xFF0000u);
    const std::vector<uint8_t> once = Alpha();
    editor_->RenderPage(true);
    EXPECT_EQ(Alpha(), once);
  }
}

// A redraw region that crosses a character like a plus sign (no corner or
// centre of either inside the other) still redraws it.
TEST_F(Page, PartialRedrawOfACrossingRegionRedrawsTheCharacter) {
  TitleStyle* s = editor_->DefaultStyle(0);
  s->attrs.SizeCur[0] = s->attrs.SizeAssigned[0] = s->attrs.SizeCur[1] = s->attrs.SizeAssigned[1] = 300;
  editor_->RegisterDefaultStyle(s, 0);
  Type(u"W");
  editor_->Relayout();
  editor_->RenderPage(true);
  const std::vector<uint8_t> whole = Alpha();
  CGChar* w = Layer()->lists[0].First()->item->chars.First()->item;
  // The strip runs two character widths past the right edge so that its centre, too, falls outside
  // the character; 10 units high near the top, it misses the character's centre.
  const double x0 = w->box[0] - 10, x1 = w->box[1] + 2 * (w->box[1] - w->box[0]);
  const double y0 = w->box[2] + 10, y1 = w->box[2] + 20;
  const double region[4] = {x0, y0, x1 - x0, y1 - y0}, box[4] = {w->box[0], w->box[2], w->box[1] - w->box[0],
                                                                   w->box[3] - w->box[2]};
  // The overlap test and CollectChars both miss this crossing, which shows the region really is
  // the hard case and that the redraw must find the character some other way.
  ASSERT_EQ(CGLayer::RectsOverlap(region, box), 0);
  Layer()->CollectChars(2, x0, y0, x1 - x0, y1 - y0);
  EXPECT_TRUE(Layer()->hitChars.empty());
  double* d = editor_->View(0)->dirty;
  // The dirty region is stored as two corners, not as origin and size like the rectangles above.
  d[0] = x0, d[1] = y0, d[2] = x1, d[3] = y1;
  editor_->RenderPage(false);
  EXPECT_EQ(Alpha(), whole);
}

TEST_F(Page, BadValuesDrawNothingAndStayBounded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CGChar* c = editor_->AddBoxObject(100, 100, nan, 500, 0, 150, true);
  editor_->Relayout();
  // A position that is not a number leaves the object without items to draw, so the page stays
  // fully transparent.
  EXPECT_EQ(c->itemCount, 0);
  editor_->RenderPage(true);
  EXPECT_EQ(editor_->PageHasTransparency(), 1);
  const std::vector<uint8_t> a = Alpha();
  for (uint8_t v : a) ASSERT_EQ(v, 0);
  // Margins narrower than a unit shrink text by its width over one unit, never to 0 or below.
  Layer()->wordWrap = 0;
  Layer()->margins[2] = Layer()->margins[3] = 500;
  Type(u"shrink");
  editor_->Relayout();
  const auto* style = static_cast<TitleStyle*>(Layer()->lists[0].First()->item->chars.First()->item->style);
  EXPECT_GT(style->attrs.SizeCur[0], 0);
  EXPECT_LT(style->attrs.SizeCur[0], 66.031);
  // A dirty region far outside the bitmap renders and fills nothing outside it.
  double* d = editor_->View(0)->dirty;
  d[0] = -1e12, d[1] = -1e12, d[2] = 1e12, d[3] = 1e12;
  editor_->RenderPage(false);
}

TEST_F(Page, TransparencyIsLookedForInsideTheInset) {
  CGBitmap* b = editor_->View(0)->bitmap;
  b->Fill(0xFF000000u);
  // These clear pixels lie in the bottom ten rows and near the right edge, where they are not
  // counted. The one at 5, 5 is counted although it is half opaque, so the left and top insets are
  // narrower than that.
  for (int y = b->height - 10; y < b->height; ++y) b->SetPixel(20, y, 0);
  b->SetPixel(b->width - 5, 30, 0);
  EXPECT_EQ(editor_->PageHasTransparency(), 0);
  b->SetPixel(5, 5, 0x80000000u);
  EXPECT_EQ(editor_->PageHasTransparency(), 1);
}

TEST_F(Page, ContentMarksAndTextFields) {
  struct Case {
    const char* name;
    bool text;
    int field;
  } cases[] = {{"Title", false, 1}, {"background 2", false, 0}, {"BOX 1", false, 0}, {"line", false, 0},
               {"Field Id Name", false, 0}, {"Box", true, 1}};
  for (const Case& c : cases) {
    editor_->AddLayer();
    editor_->SetCurrentLayer(editor_->LayerCount() - 1, 0, 0, 0);
    std::strcpy(Layer()->fieldIdName, c.name);
    if (c.text) Type(u"x");
  }
  editor_->Relayout();
  editor_->RefreshLayerContentFlags();
  std::vector<int32_t> expected;
  // Two layers exist before the loop, so case i sits on layer i + 2 and the list is 2 and 7. Text
  // makes a layer a field even under the name Box, while the same kind of name without text does
  // not.
  for (size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].field) expected.push_back(static_cast<int32_t>(i) + 2);
  EXPECT_EQ(editor_->ListTextFields(), expected);
}

TEST_F(Page, MaskedMergeTakesOnlyItsGroups) {
  Type(u"a");
  CGChar* c = Layer()->lists[0].First()->item->chars.First()->item;
  CGAttrChange change;
  change.attrs = static_cast<TitleStyle*>(c->style)->attrs;
  change.attrs.SizeAssigned[0] *= 2;
  change.attrs.SizeCur[0] *= 2;
  change.attrs.Boldness = 700;
  // Just group 2 is marked, so the 700 for Boldness carried by the change must be ignored. Both
  // current sizes are written all the same: the first doubles to 132.062 and the second halves to
  // 33.0155.
  change.masks.Set(2);
  editor_->ApplyMaskedAttrs(change, c);
  const CGStyleAttrs& a = static_cast<TitleStyle*>(c->style)->attrs;
  EXPECT_NEAR(a.SizeCur[0], 2 * 66.031, 1e-9);
  EXPECT_NEAR(a.SizeCur[1], 66.031 / 2, 1e-9);
  EXPECT_EQ(a.Boldness, 400);
  CGObjAttrMasks m;
  // 53 does not act as a single flag: after setting and resetting it, flags 0 to 51 read as set
  // except 46 and 51.
  m.Set(53);
  m.Reset(53);
  for (int i = 0; i < 52; ++i) EXPECT_EQ(m.Test(i), i != 46 && i != 51) << i;
}

TEST_F(Page, CursorLinesOfWrappedText) {
  Layer()->margins[3] = Layer()->margins[2] + 400;  // a few words a line
  Type(u"one two three four five six");
  editor_->Relayout();
  CGParagraph* p = Layer()->lists[0].First()->item;
  ASSERT_GE(p->lines.Count(), 2);
  const CGLine* second = p->lines.ItemAt(1);
  const int32_t boundary = second->firstIndex;
  Layer()->SetCursor(0, 0, boundary);
  CGLayer::CursorLineInfo info = Layer()->GetCursorLineInfo();
  EXPECT_EQ(info.start, boundary);  // the boundary belongs to the later line
  EXPECT_EQ(info.prevStart, 0);
  // Line ends here are exclusive, so the previous line's end equals the later line's start, while
  // lastIndex of a line is inclusive and needs the + 1 further down.
  EXPECT_EQ(info.prevEnd, boundary);
  EXPECT_EQ(info.offsetInLine, 0);
  Layer()->SetCursor(0, 0, boundary + 2);
  Layer()->CursorToLineEnd();
  EXPECT_EQ(Layer()->offset[0], second->lastIndex + 1);
  Layer()->SetCursor(0, 0, boundary + 2);  // a line's end is the next line's start
  Layer()->CursorToLineStart();
  EXPECT_EQ(Layer()->offset[0], boundary);
  Layer()->CursorToEnd();
  EXPECT_EQ(Layer()->offset[0], p->Length());
  Layer()->CursorToStart();
  EXPECT_EQ(Layer()->absPos[0], 0);
}

TEST_F(Page, SelectionByPositionQuadAndHit) {
  Type(u"ab\ncd");
  editor_->Relayout();
  CGLayer* l = Layer();
  l->ToggleSelectAt(0, 1);
  l->ToggleSelectAt(0, 2);  // the end of ab
  int32_t first = 0, last = 0, cursor = 0, positions = 0;
  EXPECT_EQ(l->CountSelected(0, &first, &last, &cursor, &positions), 2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 2);
  // Four characters and two paragraph ends: a paragraph end can be selected and counted like a
  // character.
  EXPECT_EQ(positions, 6);
  l->ToggleSelectAt(0, 1);
  EXPECT_EQ(l->CountSelected(0), 1);
  l->DeselectAll();
  CGChar* c = l->lists[0].ItemAt(1)->chars.First()->item;
  const CGQuad& q = c->cellQuad;
  const double cx = (q.x()[0] + q.x()[2]) / 2, cy = (q.y()[0] + q.y()[2]) / 2;
  int32_t hit = 0, leading = 0, near = 0;
  // One unit left of the centre falls in the leading half of c. A point far off the text hits
  // nothing, while NearestChar still returns c but with hit at 0.
  EXPECT_EQ(l->CharAtPoint(0, cx - 1, cy, &hit, &leading), c);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(leading, 1);
  EXPECT_EQ(l->CharAtPoint(0, -500, -500, &hit, &leading), nullptr);
  EXPECT_EQ(l->NearestChar(0, cx + 2, cy + 500, &hit, &leading, &near), c);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(l->HitTestKind(q), 0);
  CGQuad band = q;
  // Widens the cell of c by 5 units all round and by 200 to the right, enough to take in d on the
  // same line.
  for (int i = 0; i < 4; ++i) band.x()[i] += i == 1 || i == 2 ? 200 : -5, band.y()[i] += i < 2 ? -5 : 5;
  l->SelectInQuad(0, band, 1);
  EXPECT_EQ(l->CountSelected(0), 2);  // c and d
  l->CursorAfterLastSelected();
  EXPECT_EQ(l->absPos[0], 5);
  int32_t found = 0;
  EXPECT_EQ(l->IndexOfChar(0, c, &found), 3);
  EXPECT_EQ(found, 1);
}

TEST_F(Page, PrioritiesOfASelectionAndObjectEdits) {
  CGChar* a = editor_->AddBoxObject(100, 100, 200, 500, 0, 100, true);
  CGChar* b = editor_->AddBoxObject(100, 100, 400, 500, 0, 120, true);
  CGChar* c = editor_->AddBoxObject(100, 100, 600, 500, 0, 90, true);
  editor_->Relayout();
  a->selected = 1;
  int32_t lo, hi, below, above;
  // The first two results span the selection, the other two are the nearest priorities outside it:
  // 90 below and 120 above 100.
  Layer()->GetPriorityRange(&lo, &hi, &below, &above);
  EXPECT_EQ(lo, 100);
  EXPECT_EQ(hi, 100);
  EXPECT_EQ(below, 90);
  EXPECT_EQ(above, 120);
  // Shifts are clamped to 0 to 255: 100 + 300 stops at 255, and 255 - 1000 stops at 0.
  Layer()->ShiftSelectedPriority(300);
  EXPECT_EQ(a->priority, 255);
  Layer()->ShiftSelectedPriority(-1000);
  EXPECT_EQ(a->priority, 0);
  Layer()->SetSelectedPriority(77);
  EXPECT_EQ(a->priority, 77);
  (void)b, (void)c;
  const double x3 = a->cellQuad.x()[3], y3 = a->cellQuad.y()[3];
  Layer()->MoveSelected(30, -20);
  editor_->Relayout();
  EXPECT_NEAR(a->cellQuad.x()[3], x3 + 30, 1e-6);
  EXPECT_NEAR(a->cellQuad.y()[3], y3 - 20, 1e-6);
  CGQuad from = a->cellQuad, to = a->cellQuad;
  // Doubles the quad about corner 3, the bottom left: that corner stays and a corner 100 units
  // away moves to 200. The resize takes its factor from the two quads, so both sizes go from 100
  // to 200.
  for (int i = 0; i < 4; ++i) to.x()[i] = x3 + 30 + (from.x()[i] - from.x()[3]) * 2, to.y()[i] = from.y()[3] + (from.y()[i] - from.y()[3]) * 2;
  Layer()->ResizeSelected(from, to);
  const auto* style = static_cast<TitleStyle*>(a->style);
  EXPECT_NEAR(style->attrs.SizeCur[0], 200, 1e-6);
  EXPECT_NEAR(style->attrs.SizeCur[1], 200, 1e-6);
  editor_->Relayout();
  EXPECT_NEAR(a->cellQuad.x()[3], x3 + 30, 1e-6);
  EXPECT_NEAR(a->cellQuad.x()[2] - a->cellQuad.x()[3], 200, 1e-6);
}

TEST_F(Page, StylesOpenTheirWeightAndPasteKeepsAnObjectsOwnValues) {
  CGStyleAttrs a = editor_->DefaultStyle(0)->attrs;
  std::strcpy(a.FontGraphicName, "Liberation Sans");
  TitleStyle regular, bold;
  regular.FromAttrs(a, 1, 1);
  a.Boldness = 700;
  bold.FromAttrs(a, 1, 1);
  // The asserts guard the weight read below: if no font opens, the test stops before dereferencing
  // null.
  ASSERT_NE(regular.font, nullptr);
  ASSERT_NE(bold.font, nullptr);
  EXPECT_NE(regular.font, bold.font);
  EXPECT_EQ(static_cast<TitleFont*>(bold.font)->weight, 700);
  EXPECT_NEAR(regular.height, 66.031, 1e-9);
  EXPECT_NEAR(regular.lineHeight, regular.ascent + regular.descent, 1e-12);
  CGStyleAttrs box = editor_->DefaultStyle(1)->attrs;
  std::strcpy(box.FontGraphicName, "frame.png");
  box.SizeCur[0] = 123;
  const CGStyleAttrs text = editor_->DefaultStyle(0)->attrs;
  // Pasting text attributes onto a box leaves its object type, graphic name and size alone and
  // takes over the rest of what is checked here, such as Boldness.
  Style_PasteAttrs(&box, &text);
  EXPECT_EQ(box.ObjectType, 1);
  EXPECT_STREQ(box.FontGraphicName, "frame.png");
  EXPECT_EQ(box.SizeCur[0], 123);
  EXPECT_EQ(box.Boldness, text.Boldness);
}

TEST_F(Page, HalfWidthFormsBecomeFullWidthAtLayout) {
  Type(u"\uFF64\uFF61x");
  // The stored characters themselves are replaced, which is why GetText reads back the full-width
  // marks; the plain x is left as typed.
  editor_->Relayout();
  char16_t buf[8];
  Layer()->GetText(8, buf);
  EXPECT_EQ(std::u16string(buf), u"\u3001\u3002x");
}

TEST_F(Page, LocalesGiveTheirCodePagesAndCharsets) {
  // Windows locale ids: 1037 is Hebrew, 1025 Arabic, 1041 Japanese and 1033 US English. Charset
  // 161 is Greek, hence code page 1253.
  EXPECT_EQ(CGEditor::CharsetFromLocale(1037), 177);
  EXPECT_EQ(CGEditor::CharsetFromLocale(1025), 178);
  EXPECT_EQ(CGEditor::CodePageFromLocale(1041), 932);
  EXPECT_EQ(CGEditor::CodePageFromLocale(1033), 1252);
  EXPECT_EQ(CGEditor::CodePageFromCharset(161), 1253);
}

}  // namespace
