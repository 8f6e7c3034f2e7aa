/*
 * Re-anchors a line when its justification changes and lines its columns up with the page's tab
 * stops. SetJustify changes the characters' stored x offsets, while ApplyTabStops shifts the quads
 * of the render items and so needs items that are already placed. Both reach their outside values
 * through the paragraph's layer; without one, SetJustify leaves the anchor alone and ApplyTabStops
 * does nothing.
 */
#include "titleengine/document/CGLine.h"

#include <algorithm>

#include "titleengine/document/CGLayer.h"
#include "titleengine/document/CGParagraph.h"
#include "titleengine/graphics/CGGeom.h"

CGLine::CGLine(CGParagraph* owner, const CGLineValues& v, double defaultHeight)
    : paragraph(owner),
      ascent(v.ascent),
      descent(v.descent),
      justify(v.justify),
      lineSpacing(v.lineSpacing),
      carried(v.carried),
      startIndent(v.startIndent),
      endIndent(v.endIndent),
      fixed(v.fixed),
      anchorX(v.anchorX),
      anchorY(v.anchorY),
      height(defaultHeight) {}

void CGLine::SetJustify(int32_t j) {
  justify = j;
  startIndent = endIndent = 0;
  const CGLayer* layer = paragraph ? paragraph->layer : nullptr;
  if (layer) anchorX = j == 2 ? layer->margins[3] : layer->margins[2];
  if (items.Count() == 0) return;
  CGRenderItem* ref = j == 2 ? items.Last()->item : items.First()->item;
  if (!ref->character) return;
  // Copied before the loop, because the loop also changes this reference character, whose own
  // offset ends at 0.
  const double dx = ref->character->objOffset[2];
  // Each character once, however many items it has.
  CGChar* last = nullptr;
  for (auto* n = items.First(); n; n = n->next) {
    CGChar* c = n->item->character;
    if (c && c != last) c->objOffset[2] -= dx;
    last = c;
  }
}

void CGLine::ApplyTabStops() {
  const CGLayer* layer = paragraph ? paragraph->layer : nullptr;
  if (!layer || !layer->host) return;
  const CGPageValues& page = layer->host->PageValues();
  constexpr int kColumns = 10;
  struct Column {
    // The inverted limits mark a column without items: minX stays above maxX and the column gets
    // no shift.
    double minX = 1e300, maxX = -1e300;
    bool hasSeparator = false;
    double separatorX = 0;
  } columns[kColumns];
  std::vector<int32_t> columnOf;
  columnOf.reserve(static_cast<size_t>(items.Count()));
  int32_t column = -1;
  bool anyTab = false;
  for (auto* n = items.First(); n; n = n->next) {
    CGRenderItem* item = n->item;
    if (item->code == 9) {
      // Items before the first tab keep column -1 and stay put. Columns 10 and 11 lie past the
      // last stop, so their items are neither measured nor moved.
      column = std::min(column + 1, 11);
      anyTab = true;
    }
    columnOf.push_back(column);
    if (column < 0 || column >= kColumns) continue;
    Column& c = columns[column];
    const CGQuad& q = item->q[0];
    c.minX = std::min({c.minX, q.x()[2], q.x()[3]});
    c.maxX = std::max({c.maxX, q.x()[2], q.x()[3]});
    if (!c.hasSeparator && (item->code == ',' || item->code == '.' || item->code == 0x066B)) {
      c.hasSeparator = true;
      c.separatorX = (q.x()[2] + q.x()[3]) / 2;
    }
  }
  if (!anyTab) return;
  double shift[kColumns] = {};
  for (int k = 0; k < kColumns; ++k) {
    const Column& c = columns[k];
    if (c.minX > c.maxX) continue;
    // With extentAcross 1000 and a stop at 0.5 the position is 500; a right-aligned column
    // spanning 120 to 200 then shifts by 300. A decimal column without a separator lines up by its
    // right edge.
    const double position = page.tabPos[k] * page.extentAcross;
    switch (page.tabKind[k]) {
      case 1: shift[k] = position - (c.minX + c.maxX) / 2; break;
      case 2: shift[k] = position - c.maxX; break;
      case 3: shift[k] = position - (c.hasSeparator ? c.separatorX : c.maxX); break;
      default: shift[k] = position - c.minX; break;
    }
  }
  size_t i = 0;
  for (auto* n = items.First(); n; n = n->next, ++i) {
    const int32_t k = columnOf[i];
    if (k >= 0 && k < kColumns && shift[k] != 0) n->item->OffsetQuads(shift[k], 0);
  }
}
