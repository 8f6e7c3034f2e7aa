/*
 * Edits a layer's paragraphs at the text cursor and lays both lists out. Editing methods take the
 * paragraph and offset of the current list, change the characters and then put the cursor or its
 * absolute position right again. Layout runs the text list first, then the graphics, and passes
 * each paragraph the y where the one before it ended. Text is laid out once to measure the block
 * and again at its final vertical place.
 */
#include "titleengine/document/CGLayer.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "titleengine/document/TitleStyle.h"

CGLayer::CGLayer(CGLayerHost* h, const double pageMargins[4]) : host(h) {
  // Margins are set before Reset, because Reset creates paragraphs that are initialised with this
  // layer.
  if (pageMargins) std::copy(pageMargins, pageMargins + 4, margins);
  Reset();
}

CGLayer::~CGLayer() {
  lists[0].Clear();
  lists[1].Clear();
}

void CGLayer::Reset() {
  lists[0].Clear();
  lists[1].Clear();
  AppendParagraph(1);
  AppendParagraph(0);
  SetCursor(0, 0, 0);
}

CGParagraph* CGLayer::AppendParagraph(int32_t k) {
  if (k < 0 || k > 1) return nullptr;
  auto* p = new CGParagraph();
  lists[k].Append(p);
  p->Init(this, k);
  return p;
}

CGParagraph* CGLayer::GetParagraph(int32_t k, int32_t n) {
  if (k < 0 || k > 1) return nullptr;
  return lists[k].ItemAt(n);
}

int32_t CGLayer::GetParagraphLength(int32_t k, int32_t n) {
  CGParagraph* p = GetParagraph(k, n);
  return p ? p->Length() : 0;
}

bool CGLayer::InsertChar(CGChar* c) {
  const int32_t k = curList;
  CGParagraph* p = GetParagraph(k, parIndex[k]);
  if (!p || !c) {
    delete c;
    return false;
  }
  // The stored offset may lie past the paragraph's end, so it is clamped before use.
  const int32_t at = std::clamp(offset[k], 0, p->Length());
  p->InsertChar(c, at);
  SetCursor(k, parIndex[k], at + 1);
  return true;
}

void CGLayer::SplitParagraph() {
  const int32_t k = curList;
  CGParagraph* p = GetParagraph(k, parIndex[k]);
  if (!p) return;
  auto* next = new CGParagraph();
  lists[k].InsertAt(next, 0, parIndex[k] + 1);
  next->Init(this, k);
  const int32_t from = std::clamp(offset[k], 0, p->Length());
  // Each detach moves the rest down, so the index stays at from. Splitting "abcd" at 1 leaves "a"
  // and moves b, c and d in order. The back pointer has to follow each character to its new
  // paragraph.
  while (p->Length() > from) {
    CGChar* c = p->chars.DetachAt(from);
    c->paragraph = next;
    next->chars.Append(c);
  }
  SetCursor(k, parIndex[k] + 1, 0);
}

int CGLayer::JoinNextParagraph() {
  const int32_t k = curList;
  CGParagraph* p = GetParagraph(k, parIndex[k]);
  CGParagraph* next = GetParagraph(k, parIndex[k] + 1);
  if (!p || !next) return 0;
  // The characters must leave before their old paragraph is removed. The cursor keeps its
  // paragraph and offset; only the absolute position is worked out again.
  next->MoveCharsTo(p);
  lists[k].RemoveAt(parIndex[k] + 1);
  absPos[k] = AbsolutePosition(k, parIndex[k], offset[k]);
  return 1;
}

void CGLayer::StartParagraphAt(double x, double y) {
  CGParagraph* p = AppendParagraph(0);
  if (!p) return;
  CGLine* line = p->lines.Count() ? p->lines.First()->item : nullptr;
  if (line) {
    line->fixed = 1;
    // With justify 1 the anchor is the left end of a margin-wide span centred on x: margins 100
    // and 900 with x = 500 give 500 - 400 = 100.
    line->anchorX = line->justify == 1 ? x - (margins[3] - margins[2]) / 2 : x;
    line->anchorY = y;
  }
  SetCursor(0, lists[0].Count() - 1, 0);
}

// The first paragraph is emptied, not replaced, so the cursor has somewhere to stand.
void CGLayer::ClearText() {
  while (lists[0].Count() > 1) lists[0].RemoveLast();
  if (lists[0].Count() == 0) AppendParagraph(0);
  lists[0].First()->item->chars.Clear();
  SetCursor(0, 0, 0);
}

// Leaves list 1 with no paragraph at all, unlike Reset.
void CGLayer::ClearGraphics() { lists[1].Clear(); }

void CGLayer::GetText(int32_t n, char16_t* buffer) {
  if (!buffer || n < 1) return;
  // With n = 10 at most 8 codes and the 0 are written; n = 1 writes only the 0. Paragraphs follow
  // each other without a separator.
  const int32_t limit = n <= 2 ? n - 1 : n - 2;
  int32_t written = 0;
  for (auto* p = lists[0].First(); p && written < limit; p = p->next)
    for (auto* c = p->item->chars.First(); c && written < limit; c = c->next)
      buffer[written++] = static_cast<char16_t>(c->item->code);
  buffer[written] = 0;
}

void CGLayer::SetCharOffsets(double dx, double dy) {
  for (auto* p = lists[0].First(); p; p = p->next)
    for (auto* c = p->item->chars.First(); c; c = c->next) c->item->objOffset[2] = dx, c->item->objOffset[3] = dy;
}

void CGLayer::ResetCharOffsets() {
  for (auto* p = lists[0].First(); p; p = p->next) {
    for (auto* c = p->item->chars.First(); c; c = c->next) c->item->objOffset[3] = 0;
    for (auto* l = p->item->lines.First(); l; l = l->next) l->item->metricsMode = 2;
  }
}

void CGLayer::RefreshContentFlags(int32_t k) {
  if (k < 0 || k > 1) return;
  isField = 0;
  for (auto* p = lists[k].First(); p; p = p->next)
    for (auto* l = p->item->lines.First(); l; l = l->next) {
      l->item->marked = l->item->items.Count() > 0 ? 1 : 0;
      if (l->item->marked) isField = 1;
    }
  // With no items in any line, the name decides. A name starting with one of these prefixes, case
  // ignored, leaves isField at 0, as the default "Field Id Name" does. Other names count as a
  // field, and the last paragraph's first line is marked for it.
  if (isField) return;
  for (const char* prefix : {"Backg", "Box", "Line", "Field Id"})
    if (strncasecmp(fieldIdName, prefix, std::strlen(prefix)) == 0) return;
  isField = 1;
  if (lists[k].Count() > 0 && lists[k].Last()->item->lines.Count() > 0)
    lists[k].Last()->item->lines.First()->item->marked = 1;
}

int32_t CGLayer::CountChars() {
  int32_t n = 0;
  for (auto* p = lists[0].First(); p; p = p->next) n += p->item->Length();
  return n;
}

void CGLayer::Layout() {
  LayoutList(0);
  LayoutList(1);
}

void CGLayer::LayoutList(int32_t k) {
  listShift[k] = 0;
  double running[4] = {99999, 99999, -99999, -99999};
  if (k == 1) {
    // Graphics get no vertical placement, so their shift stays 0.
    lastListShift[1] = 0;
    double y = 0;
    for (auto* p = lists[1].First(); p; p = p->next) {
      p->item->Layout(y, lastListShift[1], running);
      y = p->item->nextY;
    }
    return;
  }
  if (!wordWrap) {
    // Lines wider than the margins shrink to fit; a width under one unit counts as one.
    const double width = std::max(1.0, margins[3] - margins[2]);
    for (auto* p = lists[0].First(); p; p = p->next) {
      CGParagraph* par = p->item;
      if (par->Length() == 0) continue;
      // Starting from the assigned sizes keeps the shrink from building up over repeated layouts.
      par->RestoreAssignedSizes();
      double scratch[4] = {99999, 99999, -99999, -99999};
      par->Layout(0, 0, scratch);
      // Margins 800 apart and an unbroken width of 1000 scale the sizes by 0.8; text that already
      // fits is not enlarged.
      if (width < par->unbrokenWidth) par->ScaleSizes(width / par->unbrokenWidth);
    }
  }
  double y = 0, minY = 99999, maxY = -99999;
  for (auto* p = lists[0].First(); p; p = p->next) {
    p->item->Layout(y, verticalOffset, running);
    y = p->item->nextY;
    minY = std::min(minY, running[1]);
    maxY = std::max(maxY, running[3]);
  }
  double shift = 0;
  // 99999 still in minY means that nothing reported a box, so the block is not shifted.
  if (minY != 99999) {
    switch (verticalJustify) {
      case 0:
        shift = margins[0] - minY;
        verticalOffset = 0;
        break;
      case 1:
        // The measuring pass already used verticalOffset, so the shift is a correction added to
        // it. With margins 100 and 900, a box from 0 to 200 gives 500 - 100 = 400; once the box is
        // centred the correction is 0.
        shift = (margins[0] + margins[1]) / 2 - (maxY + minY) / 2;
        verticalOffset += shift;
        break;
      case 2:
        shift = margins[1] - maxY;
        verticalOffset += shift;
        break;
      default: break;
    }
  }
  listShift[0] = lastListShift[0] = shift;
  // Top placement keeps no offset but moves the block so its first quads meet the top margin.
  const double finalShift = verticalJustify == 0 ? shift : verticalOffset;
  y = 0;
  // The box is emptied again so that the measuring pass does not leak into the final one.
  for (int i = 0; i < 4; ++i) running[i] = i < 2 ? 99999 : -99999;
  for (auto* p = lists[0].First(); p; p = p->next) {
    p->item->Layout(y, finalShift, running);
    y = p->item->nextY;
  }
}
