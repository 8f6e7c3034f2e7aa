// CGParagraph::Layout and its steps: lines through the shaper (objects one
// to a line), line metrics, vertical stacking, justification, rotation along
// the baseline, tab stops, extents, effect margins, change tracking and the
// mapping of every item into the current view.
#include <algorithm>
#include <cmath>
#include <vector>

#include "titleengine/document/CGLayer.h"
#include "titleengine/document/CGLineShaper.h"
#include "titleengine/document/CGParagraph.h"
#include "titleengine/document/TitleStyle.h"
#include "titleengine/graphics/CGGeom.h"
#include "titleengine/graphics/CGGlyphCache.h"

namespace {

// Half-width Japanese punctuation and the long-vowel mark, each with its full-width character;
// 0xFF61, the half-width full stop, becomes 0x3002.
constexpr uint16_t kHalfWidth[13][2] = {
    {0xFF64, 0x3001}, {0xFF61, 0x3002}, {0xFF62, 0x300C}, {0xFF63, 0x300D}, {0xFF70, 0x30FC},
};
// The table's further rows are zero-filled, so the search stops after these.
constexpr int kHalfWidthUsed = 5;

TitleStyle* StyleOf(const CGChar* c) { return c ? static_cast<TitleStyle*>(c->style) : nullptr; }

// Converting a double outside the int32_t range is undefined, so such values and non-finite ones
// give 0. Others are cut towards zero: 12.9 becomes 12.
int32_t Trunc(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 2e9) return 0;
  return static_cast<int32_t>(v);
}

template <typename F>
void ForItems(CGList<CGLine>& lines, F f) {
  for (auto* l = lines.First(); l; l = l->next)
    for (auto* n = l->item->items.First(); n; n = n->next) f(l->item, n->item);
}

}  // namespace

// The steps depend on their order: metrics need the items, placement needs the line widths, and
// TrackCharBounds takes its boxes before ScaleToView changes the quads. The lines themselves are
// kept between layouts, with their indents and justification; only their items are rebuilt.
// running is shared by successive paragraphs.
void CGParagraph::Layout(double start, double shift, double running[4]) {
  for (auto* l = lines.First(); l; l = l->next) l->item->ClearItems();
  direction = 0;
  int32_t lineCount = 1;
  if (listIndex == 0) BreakText(&lineCount);
  else BreakObjects(&lineCount);
  ComputeLineMetrics();
  PlaceLinesVertically(start, shift);
  MeasureLines();
  PlaceItems();
  RotateAndOffsetItems();
  ComputeExtents(running);
  ApplyEffectMargins();
  TrackCharBounds();
  ScaleToView();
}

// Hands the characters to the shaper with the widths of the lines known so far, then makes one
// render item per shaped glyph and files it under its line. Without a shaper or characters the
// paragraph still gets its lines, but no items.
void CGParagraph::BreakText(int32_t* lineCount) {
  CGLayerHost* host = layer ? layer->host : nullptr;
  CGLineShaper* shaper = host ? host->Shaper() : nullptr;
  unbrokenWidth = 0.01;
  std::vector<CGChar*> list;
  list.reserve(static_cast<size_t>(chars.Count()));
  for (auto* n = chars.First(); n; n = n->next) list.push_back(n->item);
  std::vector<double> widths;
  const bool crawl = host && host->PageValues().pageType == 2;
  const double left = layer ? layer->margins[2] : 0, right = layer ? layer->margins[3] : 0;
  // Indents are added to the margin positions, so a negative endIndent narrows the line: margins
  // 100 and 700 with indents 20 and -30 leave 670 - 120 = 550. Page type 2 gets a width so large
  // that text hardly ever wraps.
  for (auto* l = lines.First(); l; l = l->next)
    widths.push_back(crawl ? 200000 : (right + l->item->endIndent) - (left + l->item->startIndent));
  if (widths.empty()) widths.push_back(crawl ? 200000 : right - left);
  // The replacement is written into the characters themselves, so it outlasts this layout.
  for (CGChar* c : list)
    for (int k = 0; k < kHalfWidthUsed; ++k)
      if (c->code == kHalfWidth[k][0]) c->code = kHalfWidth[k][1];
  std::vector<CGRenderItem*> made;
  if (shaper && !list.empty()) {
    shaper->Clear();
    for (CGChar* c : list) {
      const TitleStyle* s = StyleOf(c);
      const CGStyleAttrs* a = s ? &s->attrs : nullptr;
      const double h = a ? a->SizeCur[0] : 0, w = a ? a->SizeCur[1] : 0;
      // The shaper gets the height and the width-to-height ratio, 0.75 for height 40 and width 30.
      // A zero height would divide by zero and gives ratio 1. A character without a style is
      // passed as weight 400, upright, with an empty font name.
      shaper->PushChar(static_cast<uint16_t>(c->code), a ? a->FontGraphicName : "", Trunc(h),
                       a ? Trunc(a->Boldness) : 400, a && a->ItalicAngle != 0, h != 0 ? w / h : 1,
                       c->charSpacing + c->objOffset[0]);
    }
    std::vector<CGCharExtent> extents(list.size());
    int32_t glyphs = 0, lineResult = 0;
    shaper->Shape(static_cast<int32_t>(widths.size()), widths.data(), layer ? layer->wordWrap : 1, extents.data(),
                  &glyphs, &lineResult, &unbrokenWidth);
    // One character running from right to left marks the whole paragraph. The caret code makes the
    // same comparison on leadingX and trailingX.
    rightToLeft = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      list[i]->leadingX = extents[i].startX;
      list[i]->trailingX = extents[i].endX;
      if (extents[i].startX > extents[i].endX) rightToLeft = 1;
    }
    const CGShapedGlyph* visual = shaper->Visual();
    for (int32_t g = 0; g < shaper->GlyphCount(); ++g) {
      const CGShapedGlyph& sg = visual[g];
      // Glyphs that name no character of this paragraph are left out.
      if (sg.source < 0 || static_cast<size_t>(sg.source) >= list.size()) continue;
      CGChar* c = list[static_cast<size_t>(sg.source)];
      TitleStyle* s = StyleOf(c);
      auto* item = new CGRenderItem();
      item->Init(c, sg.source);
      item->style = s;
      item->code = sg.code;
      item->shapingCode = sg.drawCode;
      item->glyph = sg.glyphIndex;
      item->lineIndex = sg.line;
      item->lineX = sg.lineX;
      if (s) {
        item->ascent = s->ascent;
        item->secondHeight = s->height;
        item->descent = s->descent;
        // For font type 2 the box is looked up by the character's own code, not by the shaped one.
        const uint32_t boxCode = s->attrs.FontType == 2 ? c->code : sg.drawCode;
        GlyphCache()->GetGlyphBox(s->font, s->scaleX, s->scaleY, boxCode, 0, item->glyphBox);
      }
      if (sg.code == 9) item->glyphBox[0] = 0;
      std::copy(item->glyphBox, item->glyphBox + 6, item->glyphBoxCopy);
      made.push_back(item);
      *lineCount = std::max(*lineCount, sg.line + 1);
    }
  }
  // The line count is known only after all glyphs were seen, so the items wait in made until the
  // lines exist. This call also resets the index ranges that the loop below widens.
  EnsureLines(*lineCount);
  for (CGRenderItem* item : made) {
    item->ComputeQuads();
    item->q[5] = item->q[1];
    // The clamp puts an item with a line number outside the list on the nearest existing line.
    CGLine* line = lines.ItemAt(std::clamp(item->lineIndex, 0, lines.Count() - 1));
    line->firstIndex = std::min(line->firstIndex, item->index);
    line->lastIndex = std::max(line->lastIndex, item->index);
    line->items.Append(item);
  }
}

// Needs no shaper: all objects of the paragraph share a single line, and each box comes from the
// style's current height and width.
void CGParagraph::BreakObjects(int32_t* lineCount) {
  *lineCount = 1;
  EnsureLines(1);
  CGLine* line = lines.ItemAt(0);
  int32_t index = 0;
  for (auto* n = chars.First(); n; n = n->next, ++index) {
    CGChar* c = n->item;
    TitleStyle* s = StyleOf(c);
    auto* item = new CGRenderItem();
    item->Init(c, index);
    item->style = s;
    item->code = static_cast<uint16_t>(c->code);
    if (s) {
      item->ascent = s->ascent;
      item->secondHeight = s->height;
      item->descent = s->descent;
      item->glyphBox[0] = s->attrs.SizeCur[0];
      item->glyphBox[1] = s->attrs.SizeCur[1];
    }
    std::copy(item->glyphBox, item->glyphBox + 6, item->glyphBoxCopy);
    item->ComputeQuads();
    item->q[5] = item->q[1];
    line->firstIndex = std::min(line->firstIndex, index);
    line->lastIndex = std::max(line->lastIndex, index);
    line->items.Append(item);
  }
}

// Brings the list to exactly n lines, at least one, so that even an empty paragraph has a line for
// the caret. Existing lines keep their settings; missing ones inherit theirs.
void CGParagraph::EnsureLines(int32_t n) {
  n = std::max(n, 1);
  // Done before the early return, because the items are filed anew at every layout and the ranges
  // only ever widen. 999999 and 0 let the first item set firstIndex.
  for (auto* l = lines.First(); l; l = l->next) l->item->firstIndex = 999999, l->item->lastIndex = 0;
  if (lines.Count() == n) return;
  CGLayerHost* host = layer ? layer->host : nullptr;
  const TitleStyle* def = host ? host->DefaultTextStyle() : nullptr;
  const double defHeight = def ? def->height : 0;
  // A new paragraph continues the justification and indents of the last line before it in the same
  // list; without such a line the page's values apply.
  if (lines.Count() == 0) {
    CGLineValues v;
    v.ascent = def ? def->ascent : 0;
    v.descent = def ? def->descent : 0;
    const CGPageValues* page = host ? &host->PageValues() : nullptr;
    v.lineSpacing = page ? page->lineSpacing : 0;
    CGParagraph* previous = nullptr;
    bool first = true;
    if (layer) {
      CGList<CGParagraph>& list = layer->lists[listIndex == 1 ? 1 : 0];
      for (auto* p = list.First(); p; p = p->next)
        if (p->item == this) {
          first = p->prev == nullptr;
          previous = p->prev ? p->prev->item : nullptr;
          break;
        }
    }
    if (previous && previous->lines.Count() > 0) {
      const CGLine* last = previous->lines.Last()->item;
      v.justify = last->justify;
      v.carried = last->carried;
      v.startIndent = last->startIndent;
      v.endIndent = last->endIndent;
    } else {
      v.justify = page ? page->lineJustify : 0;
      v.carried = page ? page->carried : 0;
      // Reached only when there is no earlier line to inherit from; the larger metrics go to the
      // list's first paragraph.
      if (first && layer && layer->bigFirstLine) v.ascent = 100, v.descent = 50;
    }
    v.fixed = 0;
    v.anchorX = v.anchorY = 10;
    lines.Append(new CGLine(this, v, defHeight));
  }
  while (lines.Count() < n) {
    const CGLine* last = lines.Last()->item;
    CGLineValues v;
    v.ascent = last->ascent;
    v.descent = last->descent;
    v.justify = last->justify;
    v.carried = last->carried;
    v.startIndent = last->startIndent;
    v.endIndent = last->endIndent;
    v.lineSpacing = last->lineSpacing;
    auto* line = new CGLine(this, v, defHeight);
    // Mode 2 lets ComputeLineMetrics take ascent, descent and height from the line's items, so the
    // values copied from the line above do not stick.
    line->metricsMode = 2;
    lines.Append(line);
  }
  while (lines.Count() > n) lines.RemoveAt(n);
}

// Takes the largest ascent, height and descent among a line's items. Items with ascents 30 and 42
// and descents 8 and 10 give 42 and 10.
void CGParagraph::ComputeLineMetrics() {
  for (auto* l = lines.First(); l; l = l->next) {
    CGLine* line = l->item;
    // A line without items keeps its ascent and descent, and its height becomes the ascent.
    double a = line->ascent, h = line->ascent, d = line->descent;
    const bool has = line->items.Count() > 0;
    if (has) {
      // The floor of 1 keeps the ascent and height of a line with items above zero.
      a = h = 1.0;
      d = 0;
      for (auto* n = line->items.First(); n; n = n->next) {
        a = std::max(a, n->item->ascent);
        h = std::max(h, n->item->secondHeight);
        d = std::max(d, n->item->descent);
      }
    }
    // In modes 0 and 1 a line with items renews only its descent; its ascent and height stay as
    // set. Modes other than 0, 1 and 2 leave all three alone.
    if (line->metricsMode == 0 || line->metricsMode == 1) {
      if (has) {
        line->descent = d;
      } else {
        line->ascent = a, line->descent = d, line->height = h;
      }
    } else if (line->metricsMode == 2) {
      line->ascent = a, line->descent = d, line->height = h;
    }
  }
}

// Each baseline lies one ascent below the flow position, and the next line starts after descent
// and spacing: from 0, with ascent 40, descent 10 and spacing 5, the baseline is 40 and the next
// line starts at 55.
void CGParagraph::PlaceLinesVertically(double start, double shift) {
  const double top = layer ? layer->margins[0] : 0, left = layer ? layer->margins[2] : 0,
               right = layer ? layer->margins[3] : 0;
  double y = start;
  for (auto* l = lines.First(); l; l = l->next) {
    CGLine* line = l->item;
    line->baseline = y + line->ascent;
    // A fixed line follows its anchor instead of the flow. The anchor is a page position, so the
    // margin comes off before it is stored as an indent or baseline. Left-justified with margin
    // 100 and anchorX 250, startIndent becomes 150 and PlaceItems starts at 250 again.
    if (line->fixed) {
      const double w = line->endIndent - line->startIndent;
      if (line->justify == 1) {
        line->startIndent = line->anchorX - w / 2 - left;
      } else if (line->justify == 2) {
        line->endIndent = line->anchorX - right;
        line->startIndent = line->endIndent - w;
      } else {
        line->startIndent = line->anchorX - left;
      }
      if (line->justify != 2) line->endIndent = line->startIndent + w;
      line->baseline = line->anchorY - top;
    }
    // The flow continues from the line's actual baseline, so lines after a fixed one follow it.
    y = line->baseline + line->descent + line->lineSpacing;
  }
  nextY = y;
  startY = start;
  // The shift is added after nextY and startY are stored, so it moves the drawn lines without
  // changing where the next paragraph starts.
  for (auto* l = lines.First(); l; l = l->next) l->item->baseline += shift;
}

// The width spans from the leftmost item to the end of the rightmost, counting only items with an
// advance in glyphBox[4]. A line without any gets 0. Each character also learns its line's number
// here.
void CGParagraph::MeasureLines() {
  int32_t ordinal = 0;
  for (auto* l = lines.First(); l; l = l->next, ++ordinal) {
    CGLine* line = l->item;
    double lo = 1e300, hi = -1e300;
    for (auto* n = line->items.First(); n; n = n->next) {
      CGRenderItem* item = n->item;
      if (item->character) item->character->lineIndex = ordinal;
      const double advance = item->glyphBox[4];
      if (advance != 0) {
        lo = std::min(lo, item->lineX);
        hi = std::max(hi, item->lineX + advance);
      }
    }
    line->width = hi >= lo ? std::max(0.0, hi - lo) : 0;
  }
}

void CGParagraph::PlaceItems() {
  if (!layer) return;
  const double top = layer->margins[0], bottom = layer->margins[1], left = layer->margins[2],
               right = layer->margins[3];
  const CGPageValues& page = layer->host->PageValues();
  for (auto* l = lines.First(); l; l = l->next) {
    CGLine* line = l->item;
    const double baseY = top + line->baseline;
    double start = left + line->startIndent;
    if (line->justify == 1)
      start = ((left + line->startIndent) + (right + line->endIndent)) / 2 - line->width / 2;
    else if (line->justify == 2)
      start = right + line->endIndent - line->width;
    double endOfPrevious = start;
    for (auto* n = line->items.First(); n; n = n->next) {
      CGRenderItem* item = n->item;
      const bool object = item->character && item->character->objectKind != 0;
      double x = start + item->lineX + item->xOffset;
      if (!object) {
        // A text item without an advance is put at the end of the last item that had one, or at
        // the line's start, instead of at its own lineX.
        if (item->glyphBox[4] != 0) endOfPrevious = start + item->lineX + item->glyphBox[4];
        else x = endOfPrevious + item->xOffset;
      }
      item->ComputePixelBounds(page.viewScaleX, page.viewScaleY);
      item->OffsetQuads(x, baseY);
      item->placedX = x;
      item->placedY = baseY;
    }
    // The caret of an empty paragraph is drawn from startX and baselineY, so both are set for
    // lines without items too.
    line->startX = start;
    // This choice affects only baselineY; the items were already placed on baseY above.
    switch (layer->verticalJustify) {
      case 1: line->baselineY = (top + bottom) / 2 + line->baseline / 2; break;
      case 2: line->baselineY = bottom; break;
      default: line->baselineY = top + line->baseline; break;
    }
  }
}

// Lets each item turn about its bottom-left corner while the corners form a chain: an item starts
// where the previous one's rotation carries it, so rotated text bends along its baseline. The
// characters' own offsets are added after that.
void CGParagraph::RotateAndOffsetItems() {
  // A single rotated style sends every line of the paragraph through the chain; otherwise the
  // quads stay as placed.
  bool rotation = false;
  ForItems(lines, [&](CGLine*, CGRenderItem* item) {
    const TitleStyle* s = static_cast<TitleStyle*>(item->style);
    if (s && s->attrs.BaselineUserPivotRotation != 0) rotation = true;
  });
  for (auto* l = lines.First(); l; l = l->next) {
    bool first = true;
    double pivotX = 0, pivotY = 0, tx = 0, ty = 0, angle = 0;
    for (auto* n = l->item->items.First(); n; n = n->next) {
      CGRenderItem* item = n->item;
      if (rotation) {
        const double refX = item->q[0].x()[3], refY = item->q[0].y()[3];
        // A line's first item turns in place. If it makes a quarter turn at (0, 0), a second item
        // with its corner at (10, 0) begins 10 units straight above or below the pivot.
        if (first) {
          pivotX = refX, pivotY = refY;
        } else {
          // Where the previous item's turn takes this item's corner.
          double x = refX + tx, y = refY + ty;
          CGGeom::RotatePoint(&x, &y, pivotX, pivotY, angle);
          pivotX = x, pivotY = y;
        }
        first = false;
        const TitleStyle* s = static_cast<TitleStyle*>(item->style);
        angle = s ? s->attrs.BaselineUserPivotRotation : 0;
        // A non-finite angle would pass through the pivots to all later items of the line.
        if (!std::isfinite(angle)) angle = 0;
        tx = pivotX - refX, ty = pivotY - refY;
        for (int k = 0; k < 4; ++k) {
          CGQuad& q = item->q[k];
          const double cx = q.centreX(), cy = q.centreY();
          CGGeom::OffsetQuad(&q, tx, ty);
          CGGeom::RotateQuad(angle, &q, pivotX, pivotY);
          if (k == 0) {
            // The first quad's centre turns with it and keeps its translation out.
            double x = cx + tx, y = cy + ty;
            CGGeom::RotatePoint(&x, &y, pivotX, pivotY, angle);
            q.centreX() = x - tx, q.centreY() = y - ty;
          }
          if (k == 0) item->q[4] = q;
        }
      } else {
        item->q[4] = item->q[0];
      }
      // Added after the rotation, so the offset follows the page's axes and does not push the
      // later items of the chain.
      if (item->character) item->OffsetQuads(item->character->objOffset[2], item->character->objOffset[3]);
    }
  }
  for (auto* l = lines.First(); l; l = l->next) l->item->ApplyTabStops();
}

// running holds min x, min y, max x, max y and only grows, so the caller must start it inverted or
// with earlier extents. The paragraph's extents are therefore the total so far, not its own share.
// Corners that are not finite are skipped.
void CGParagraph::ComputeExtents(double running[4]) {
  ForItems(lines, [&](CGLine*, CGRenderItem* item) {
    const CGQuad& q = item->q[0];
    for (int i = 0; i < 4; ++i) {
      if (!std::isfinite(q.x()[i]) || !std::isfinite(q.y()[i])) continue;
      running[0] = std::min(running[0], q.x()[i]);
      running[1] = std::min(running[1], q.y()[i]);
      running[2] = std::max(running[2], q.x()[i]);
      running[3] = std::max(running[3], q.y()[i]);
    }
  });
  for (int i = 0; i < 4; ++i) extents[i] = running[i];
}

// Replaces the fourth quad by its upright bounding box, moved out by the style's extensions. All
// four are added, so the left and top ones must be negative to enlarge the box. TrackCharBounds
// builds the character boxes from this quad.
void CGParagraph::ApplyEffectMargins() {
  ForItems(lines, [&](CGLine*, CGRenderItem* item) {
    const TitleStyle* s = static_cast<TitleStyle*>(item->style);
    CGQuad& q = item->q[3];
    double x0 = q.x()[0], x1 = x0, y0 = q.y()[0], y1 = y0;
    for (int i = 1; i < 4; ++i) {
      x0 = std::min(x0, q.x()[i]), x1 = std::max(x1, q.x()[i]);
      y0 = std::min(y0, q.y()[i]), y1 = std::max(y1, q.y()[i]);
    }
    if (s) {
      x0 += s->extensionUnits[0], x1 += s->extensionUnits[1];
      y0 += s->extensionUnits[2], y1 += s->extensionUnits[3];
    }
    q.x()[0] = q.x()[3] = x0;
    q.x()[1] = q.x()[2] = x1;
    q.y()[0] = q.y()[1] = y0;
    q.y()[2] = q.y()[3] = y1;
  });
}

// Gathers the item bounds of each character, compares them with those of the previous layout and
// reports the changed characters to the host. An unchanged character causes no call.
void CGParagraph::TrackCharBounds() {
  for (auto* n = chars.First(); n; n = n->next) {
    CGChar* c = n->item;
    c->itemCount = 0;
    // The inverted box lets the first item set every side; a character that gets no item keeps it,
    // and Render skips it.
    c->box[0] = 999999, c->box[1] = -999999, c->box[2] = 999999, c->box[3] = -999999;
  }
  ForItems(lines, [&](CGLine*, CGRenderItem* item) {
    CGChar* c = item->character;
    // Items beyond the array's capacity are ignored, also for the character's box.
    if (!c || c->itemCount >= kCharItemBounds) return;
    const CGQuad& q = item->q[3];
    for (int i = 0; i < 4; ++i)
      if (!std::isfinite(q.x()[i]) || !std::isfinite(q.y()[i])) return;
    double b[4] = {q.x()[0], q.x()[0], q.y()[0], q.y()[0]};
    for (int i = 1; i < 4; ++i) {
      b[0] = std::min(b[0], q.x()[i]), b[1] = std::max(b[1], q.x()[i]);
      b[2] = std::min(b[2], q.y()[i]), b[3] = std::max(b[3], q.y()[i]);
    }
    CGItemBounds& r = c->itemBounds[c->itemCount];
    r.minX = b[0], r.maxX = b[1], r.minY = b[2], r.maxY = b[3];
    c->box[0] = std::min(c->box[0], b[0]), c->box[1] = std::max(c->box[1], b[1]);
    c->box[2] = std::min(c->box[2], b[2]), c->box[3] = std::max(c->box[3], b[3]);
    ++c->itemCount;
    // Each slot remembers its bounds from the last layout, so a moved or resized item sets the
    // flag.
    if (r.minX != r.lastMinX || r.maxX != r.lastMaxX || r.minY != r.lastMinY || r.maxY != r.lastMaxY)
      c->changeFlags |= 4;
    r.lastMinX = r.minX, r.lastMaxX = r.maxX, r.lastMinY = r.minY, r.lastMaxY = r.maxY;
  });
  CGLayerHost* host = layer ? layer->host : nullptr;
  for (auto* n = chars.First(); n; n = n->next) {
    CGChar* c = n->item;
    // Catches an item that disappeared, which the comparison by slot cannot see because the
    // remaining items may match.
    if (c->itemCount != c->lastItemCount) c->changeFlags |= 1;
    if (c->changeFlags) {
      // Called before lastBox is overwritten, while the character still carries both its old and
      // its new box.
      if (host) host->GrowPageBounds(c);
      for (int i = 0; i < 4; ++i) c->lastBox[i] = c->box[i];
      c->lastItemCount = c->itemCount;
      c->changeFlags = 0;
    }
  }
}

// Scales every item into the view, then gives each character the first two quads of its first
// item; the caret, selection and hit tests read that cell.
void CGParagraph::ScaleToView() {
  if (!layer || !layer->host) return;
  const CGPageValues& page = layer->host->PageValues();
  ForItems(lines, [&](CGLine*, CGRenderItem* item) {
    const bool object = item->character && item->character->objectKind != 0;
    item->ScaleQuads(page.viewScaleX, page.viewScaleY, page.viewOriginX, page.viewOriginY, object ? 1 : 0);
  });
  CGChar* previous = nullptr;
  // inRenderSet is borrowed here: -1 marks a character that has no cell yet. Every mark is back to
  // 0 when the method ends.
  for (auto* n = chars.First(); n; n = n->next) n->item->inRenderSet = -1;
  ForItems(lines, [&](CGLine*, CGRenderItem* item) {
    CGChar* c = item->character;
    if (!c || c->inRenderSet != -1) return;
    c->cellQuad = item->q[0];
    c->auxQuad = item->q[1];
    c->inRenderSet = 0;
  });
  // A character without an item, such as one merged into a neighbour's glyph, takes the cell of
  // the nearest earlier character that has one. Those before the first such character keep their
  // old quads.
  for (auto* n = chars.First(); n; n = n->next) {
    CGChar* c = n->item;
    if (c->inRenderSet == -1) {
      c->inRenderSet = 0;
      if (previous) c->cellQuad = previous->cellQuad, c->auxQuad = previous->auxQuad;
    } else {
      previous = c;
    }
  }
}

// Undoes ScaleSizes. Characters already at their assigned size are skipped, which spares the host
// needless calls. The paragraph has to be laid out again before the sizes show.
void CGParagraph::RestoreAssignedSizes() {
  CGLayerHost* host = layer ? layer->host : nullptr;
  if (!host) return;
  for (auto* n = chars.First(); n; n = n->next) {
    const TitleStyle* s = StyleOf(n->item);
    if (!s) continue;
    if (s->attrs.SizeCur[0] == s->attrs.SizeAssigned[0] && s->attrs.SizeCur[1] == s->attrs.SizeAssigned[1]) continue;
    CGStyleAttrs a = s->attrs;
    a.SizeCur[0] = a.SizeAssigned[0];
    a.SizeCur[1] = a.SizeAssigned[1];
    host->ApplyAttrs(a, n->item);
  }
}

// Scales from the assigned size, not the current one, so repeated calls do not add up: an assigned
// 40 gives 20 at factor 0.5 and then 32 at 0.8. SizeAssigned stays as it was, ready for
// RestoreAssignedSizes.
void CGParagraph::ScaleSizes(double factor) {
  CGLayerHost* host = layer ? layer->host : nullptr;
  if (!host) return;
  for (auto* n = chars.First(); n; n = n->next) {
    const TitleStyle* s = StyleOf(n->item);
    if (!s) continue;
    CGStyleAttrs a = s->attrs;
    a.SizeCur[0] = a.SizeAssigned[0] * factor;
    a.SizeCur[1] = a.SizeAssigned[1] * factor;
    host->ApplyAttrs(a, n->item);
  }
}
