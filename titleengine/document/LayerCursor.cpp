// CGLayer's text cursor, caret, selection marks, deletion of the selection
// and the priority of new objects.
#include <algorithm>
#include <cmath>

#include "titleengine/document/CGLayer.h"
#include "titleengine/document/TitleStyle.h"
#include "titleengine/graphics/CGGeom.h"

namespace {

// The Windows charset ids of the two right-to-left scripts. ComputeCaretQuad compares the page's
// inputCharset with them when no character to the cursor's right can settle the caret's side.
constexpr int32_t kHebrewCharset = 177, kArabicCharset = 178;

// Corners run 0 top left, 1 top right, 2 bottom right, 3 bottom left with y growing downwards; the
// caret and the hit tests index quads in this order.
void SetRect(CGQuad* q, double x0, double y0, double x1, double y1) {
  *q = CGQuad{};
  q->x()[0] = q->x()[3] = x0;
  q->x()[1] = q->x()[2] = x1;
  q->y()[0] = q->y()[1] = y0;
  q->y()[2] = q->y()[3] = y1;
}

}  // namespace

// Each paragraph takes Length() + 1 places, the extra one being its end. With paragraphs of 3 and
// 5 characters, paragraph 1 offset 2 is 4 + 2 = 6. The offset is added as given, without a check
// against the paragraph.
int32_t CGLayer::AbsolutePosition(int32_t k, int32_t n, int32_t o) {
  if (k < 0 || k > 1) return 0;
  int32_t pos = 0, i = 0;
  for (auto* p = lists[k].First(); p && i < n; p = p->next, ++i) pos += p->item->Length() + 1;
  return pos + o;
}

// Stores the paragraph and offset unchecked, so callers pass values that already fit the list. It
// also makes k the current list, which SetCursorToPos does not.
void CGLayer::SetCursor(int32_t k, int32_t n, int32_t o) {
  if (k < 0 || k > 1) return;
  curList = k;
  parIndex[k] = n;
  offset[k] = o;
  absPos[k] = AbsolutePosition(k, n, o);
}

// The inverse of AbsolutePosition: a negative position counts as 0, and curList stays as it is.
void CGLayer::SetCursorToPos(int32_t k, int32_t p) {
  if (k < 0 || k > 1) return;
  p = std::max(p, 0);
  int32_t start = 0, n = 0;
  for (auto* node = lists[k].First(); node; node = node->next, ++n) {
    const int32_t len = node->item->Length();
    // The comparison includes the paragraph's end. With lengths 3 and 5, position 3 is paragraph 0
    // offset 3, and position 4 is paragraph 1 offset 0.
    if (p <= start + len) {
      parIndex[k] = n;
      offset[k] = p - start;
      absPos[k] = AbsolutePosition(k, n, offset[k]);
      return;
    }
    start += len + 1;
  }
  // A position past the text lands at the end of the last paragraph, which CursorToEnd relies on;
  // an empty list gives paragraph 0.
  const int32_t last = std::max(lists[k].Count() - 1, 0);
  parIndex[k] = last;
  offset[k] = GetParagraphLength(k, last);
  absPos[k] = AbsolutePosition(k, last, offset[k]);
}

// Moves a single place whatever the size of count: forward when it is positive, otherwise back.
// Stepping over a paragraph end takes one move, and at either end of the list the cursor stays
// put.
void CGLayer::MoveCursor(int32_t count) {
  const int32_t k = curList;
  const int32_t len = GetParagraphLength(k, parIndex[k]);
  if (count > 0) {
    if (offset[k] >= len) {
      if (parIndex[k] + 1 < lists[k].Count()) SetCursor(k, parIndex[k] + 1, 0);
    } else {
      SetCursor(k, parIndex[k], offset[k] + 1);
    }
  } else if (offset[k] <= 0) {
    if (parIndex[k] > 0) SetCursor(k, parIndex[k] - 1, GetParagraphLength(k, parIndex[k] - 1));
  } else {
    SetCursor(k, parIndex[k], offset[k] - 1);
  }
}

int32_t CGLayer::GetCursorAbsPos(int32_t k) { return k < 0 || k > 1 ? 0 : absPos[k]; }

// Looks only inside the cursor's paragraph of the text list, whatever curList is. At offset 0
// there is no character before, and at the paragraph's end none at the cursor; both come back as
// null.
void CGLayer::GetCharsAtCursor(CGChar** before, CGChar** at) {
  CGParagraph* p = GetParagraph(0, parIndex[0]);
  const int32_t o = offset[0];
  if (before) *before = p && o > 0 ? p->chars.ItemAt(o - 1) : nullptr;
  if (at) *at = p && o < p->Length() ? p->chars.ItemAt(o) : nullptr;
}

// A list index out of range falls back to the text list. The outputs are filled even when the
// result is null, as it is for a missing paragraph or one without lines.
CGLine* CGLayer::GetCursorLine(int32_t k, int32_t* lineIndex, int32_t* length, int32_t* atEnd) {
  if (k < 0 || k > 1) k = 0;
  CGParagraph* p = GetParagraph(k, parIndex[k]);
  const int32_t o = offset[k];
  const int32_t len = p ? p->Length() : 0;
  if (length) *length = len;
  if (atEnd) *atEnd = o >= len ? 1 : 0;
  if (!p || p->lines.Count() == 0) {
    if (lineIndex) *lineIndex = 0;
    return nullptr;
  }
  int32_t i = 0;
  for (auto* l = p->lines.First(); l; l = l->next, ++i)
    if (l->item->firstIndex <= o && o <= l->item->lastIndex) {
      if (lineIndex) *lineIndex = i;
      return l->item;
    }
  if (lineIndex) *lineIndex = p->lines.Count() - 1;
  return p->lines.Last()->item;
}

// Finds an anchor on the bottom edge of a neighbouring character cell, builds a box of the default
// style's height above it and to one side, and turns that box about the anchor. viewQuad gets the
// same corners mapped by the host.
void CGLayer::ComputeCaretQuad(CGQuad* quad, CGQuad* viewQuad) {
  const TitleStyle* def = host ? host->DefaultTextStyle() : nullptr;
  const CGChar* templ = host ? host->TextTemplate() : nullptr;
  const double h = def ? def->height : 0, w = 0.75 * h;
  double angle = (def ? def->attrs.BaselineUserPivotRotation : 0) + (templ ? templ->extraAngle : 0);
  // A non-finite angle would spread into all four corners, so it counts as no rotation.
  if (!std::isfinite(angle)) angle = 0;
  const int32_t charset = host ? host->PageValues().inputCharset : 0;
  const bool rtlKeyboard = charset == kHebrewCharset || charset == kArabicCharset;
  caretOnLeft = 0;
  int32_t lineIndex = 0, length = 0, atEnd = 0;
  const CGLine* line = GetCursorLine(0, &lineIndex, &length, &atEnd);
  CGParagraph* p = GetParagraph(0, parIndex[0]);
  const int32_t o = offset[0];
  double ax = 0, ay = 0;
  bool left = false;
  // Without characters the caret stands at the line's start as PlaceItems left it, or at the
  // origin when there is no line yet. The keyboard's script picks the side.
  if (!p || length == 0) {
    if (line) ax = line->startX, ay = line->baselineY;
    left = rtlKeyboard;
  } else if (atEnd) {
    // At the paragraph's end the anchor is the last character's trailing bottom corner: left (3)
    // for a right-to-left character, whose leadingX exceeds its trailingX, else right (2).
    const CGChar* c = p->chars.ItemAt(length - 1);
    const int corner = c->leadingX > c->trailingX ? 3 : 2;
    ax = c->cellQuad.x()[corner], ay = c->cellQuad.y()[corner];
    left = rtlKeyboard;
  } else {
    // Inside the text the caret hangs on the trailing edge of the character before the cursor. At
    // offset 0 there is none, so the first character's leading edge serves, and the corners swap
    // accordingly.
    const CGChar* c = p->chars.ItemAt(o > 0 ? o - 1 : 0);
    const bool rtl = c->leadingX > c->trailingX;
    const int corner = rtl ? (o == 0 ? 2 : 3) : (o > 0 ? 2 : 3);
    ax = c->cellQuad.x()[corner], ay = c->cellQuad.y()[corner];
    left = rtl;
  }
  // The caret is three quarters as wide as high. With height 40 and anchor x 100 it spans 100 to
  // 130, or 70 to 100 when it lies on the left.
  const double far = left ? ax - w : ax + w;
  if (left) caretOnLeft = 1;
  CGQuad q{};
  q.x()[0] = ax, q.y()[0] = ay - h;
  q.x()[1] = far, q.y()[1] = ay - h;
  q.x()[2] = far, q.y()[2] = ay;
  q.x()[3] = ax, q.y()[3] = ay;
  q.centreX() = ax, q.centreY() = ay;
  CGGeom::RotateQuad(angle, &q, ax, ay);
  if (quad) *quad = q;
  if (viewQuad) {
    *viewQuad = q;
    for (int i = 0; i < 4; ++i)
      if (host) host->MapPointWithView(q.x()[i], q.y()[i], &viewQuad->x()[i], &viewQuad->y()[i]);
  }
}

// Marks the paragraph ends too, so that DeleteSelected merges the paragraphs. selectedCount is not
// touched; ComputeSelectionBounds counts it.
void CGLayer::SelectAll() {
  for (auto& list : lists)
    for (auto* p = list.First(); p; p = p->next) {
      p->item->endSelected = 1;
      for (auto* c = p->item->chars.First(); c; c = c->next) c->item->selected = 1;
    }
}

void CGLayer::DeselectAll() {
  for (auto& list : lists)
    for (auto* p = list.First(); p; p = p->next) {
      p->item->endSelected = 0;
      for (auto* c = p->item->chars.First(); c; c = c->next) c->item->selected = 0;
    }
  selectedCount = 0;
}

// Works on the half-open range [from, from + n) of absolute positions. With paragraphs of 3 and 5
// characters, from 2 and n 3 cover the first paragraph's last character, its end, and the second's
// first character.
void CGLayer::SetSelectionRange(int32_t k, int32_t from, int32_t n, int32_t v) {
  if (k < 0 || k > 1 || n <= 0) return;
  int32_t pos = 0;
  // Summed in 64 bits, so a very large n cannot overflow the range's end.
  const int64_t end = static_cast<int64_t>(from) + n;
  for (auto* p = lists[k].First(); p; p = p->next) {
    for (auto* c = p->item->chars.First(); c; c = c->next, ++pos)
      if (pos >= from && pos < end) c->item->selected = v;
    if (pos >= from && pos < end) p->item->endSelected = v;
    ++pos;
  }
}

// Takes the upright box around the selected cells of both lists and refreshes selectedCount,
// firstSelected and selectionActive. Selected paragraph ends do not count. With no character
// selected, quad gets the caret's box instead.
int32_t CGLayer::ComputeSelectionBounds(CGQuad* quad) {
  double x0 = 9999999, y0 = 9999999, x1 = -9999999, y1 = -9999999;
  int32_t count = 0;
  firstSelected = nullptr;
  for (auto& list : lists)
    for (auto* p = list.First(); p; p = p->next)
      for (auto* node = p->item->chars.First(); node; node = node->next) {
        CGChar* c = node->item;
        if (!c->selected) continue;
        if (!count) firstSelected = c, firstSelectedKind = c->objectKind;
        ++count;
        for (int i = 0; i < 4; ++i) {
          x0 = std::min(x0, c->cellQuad.x()[i]), x1 = std::max(x1, c->cellQuad.x()[i]);
          y0 = std::min(y0, c->cellQuad.y()[i]), y1 = std::max(y1, c->cellQuad.y()[i]);
        }
      }
  selectedCount = count;
  if (quad) {
    if (count) SetRect(quad, x0, y0, x1, y1);
    else ComputeCaretQuad(quad, nullptr);
  }
  selectionActive = count ? 1 : 0;
  return count;
}

void CGLayer::UpdateSelectionBounds() { ComputeSelectionBounds(&selectionQuad); }

// Reads the render items, so it needs a finished layout, and must run after a selection change
// before JustifySelectedLines uses the flags. A line without items stays unflagged.
void CGLayer::UpdateLineSelectionFlags() {
  for (auto* p = lists[0].First(); p; p = p->next)
    for (auto* l = p->item->lines.First(); l; l = l->next) {
      l->item->hasSelection = 0;
      for (auto* n = l->item->items.First(); n; n = n->next)
        if (n->item->character && n->item->character->selected) l->item->hasSelection = 1;
    }
}

void CGLayer::JustifySelectedLines(int32_t j) {
  for (auto* p = lists[0].First(); p; p = p->next)
    for (auto* l = p->item->lines.First(); l; l = l->next)
      if (l->item->hasSelection) l->item->SetJustify(j);
}

void CGLayer::DeleteSelected() {
  for (int32_t k = 0; k < 2; ++k) {
    // Positions removed before the cursor, counted in the text as it was.
    const int32_t cursor = absPos[k];
    int32_t pos = 0, removedBefore = 0;
    for (auto* p = lists[k].First(); p; p = p->next) {
      for (auto* c = p->item->chars.First(); c; c = c->next, ++pos)
        if (c->item->selected && pos < cursor) ++removedBefore;
      // The last paragraph's end has nothing to merge with and is not removed, so it does not
      // count.
      if (p->item->endSelected && p->next && pos < cursor) ++removedBefore;
      ++pos;
    }
    // index advances only when a character stays, because a removal moves the later ones down. The
    // next node is fetched first, since the current one may be gone after the removal.
    auto dropSelected = [](CGParagraph* par) {
      int32_t index = 0;
      for (auto* c = par->chars.First(); c;) {
        auto* after = c->next;
        if (c->item->selected) par->RemoveCharAt(index);
        else ++index;
        c = after;
      }
    };
    int32_t index = 0;
    for (auto* node = lists[k].First(); node; node = node->next, ++index) {
      CGParagraph* par = node->item;
      dropSelected(par);
      // A selected end joins the next paragraph to this one, and par takes over that paragraph's
      // end mark, so a run of selected ends collapses into one paragraph. The following paragraph
      // drops its own selected characters before the rest move over.
      while (par->endSelected && node->next) {
        CGParagraph* following = node->next->item;
        dropSelected(following);
        following->MoveCharsTo(par);
        par->endSelected = following->endSelected;
        lists[k].RemoveAt(index + 1);
      }
    }
    // With "abc" and "de", cursor 5 and positions 1 to 3 selected, three places go, "ade" remains
    // and the cursor lands at 2, still before the "e".
    SetCursorToPos(k, cursor - removedBefore);
  }
  // The last paragraph's end can still be marked here, so the marks are cleared once both lists
  // are done.
  DeselectAll();
}

// A larger share of the page gives a higher priority, which RenderCollected draws earlier and so
// further back. A quarter of the page gives 140 + 27.5, truncated to 167.
int32_t CGLayer::PriorityForNewObject(double w, double h) {
  const CGPageValues* page = host ? &host->PageValues() : nullptr;
  const double area = page ? page->extentAcross * page->extentDown : 1;
  double share = area > 0 ? (w * h) / area : 1;
  if (!std::isfinite(share)) share = 1;
  share = std::min(share, 1.0);
  const double p = 140 + 110 * share;
  const int32_t truncated = static_cast<int32_t>(p);
  int32_t objects = 0;
  for (auto* n = lists[1].First(); n; n = n->next) objects += n->item->Length();
  if (objects == 0) return truncated;
  // The new object must go in front of those at least as large as itself, so it stays one below
  // their lowest priority: with such an object at 150, 167 becomes 149. Without one, 253 is above
  // any share's result and changes nothing.
  int32_t limit = 254;
  for (auto* n = lists[1].Last(); n; n = n->prev)
    for (auto* c = n->item->chars.Last(); c; c = c->prev) {
      const CGChar* ch = c->item;
      // box holds min x, max x, min y, max y in that order.
      const double boxArea = (ch->box[1] - ch->box[0]) * (ch->box[3] - ch->box[2]);
      if (boxArea >= w * h) limit = std::min(limit, ch->priority);
    }
  return std::clamp(std::min(limit - 1, truncated), 1, 254);
}
