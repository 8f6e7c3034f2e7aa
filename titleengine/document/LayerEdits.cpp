// CGLayer's line-wise cursor moves, selection by position and by quad, hit
// tests, drawing priorities and the moving and resizing of selected objects.
#include <algorithm>
#include <cmath>
#include <vector>

#include "titleengine/document/CGLayer.h"
#include "titleengine/document/TitleStyle.h"
#include "titleengine/graphics/CGGeom.h"

namespace {

double Dist(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

// leading: the point is no farther from the left edge's midpoint than from the right edge's.
int32_t Leading(const CGQuad& q, double x, double y) {
  const double l = Dist(x, y, (q.x()[0] + q.x()[3]) / 2, (q.y()[0] + q.y()[3]) / 2);
  const double r = Dist(x, y, (q.x()[1] + q.x()[2]) / 2, (q.y()[1] + q.y()[2]) / 2);
  return l <= r ? 1 : 0;
}

// Visits the text list, then the objects; selected paragraph ends are not reported. The walk goes
// on from the current node after f returns, so f must not remove characters.
template <typename F>
void ForSelected(CGList<CGParagraph>* lists, F f) {
  for (int k = 0; k < 2; ++k)
    for (auto* p = lists[k].First(); p; p = p->next)
      for (auto* c = p->item->chars.First(); c; c = c->next)
        if (c->item->selected) f(c->item);
}

}  // namespace

// Removes from the back, first characters and then whole paragraphs, so the cursor's indexes stay
// valid and it ends up at the end of what is left.
void CGLayer::TruncateAtCursor(int32_t k) {
  if (k < 0 || k > 1) return;
  // The cursor paragraph keeps what lies before the cursor; the paragraphs
  // after it go (their ends are places of the flow too).
  CGParagraph* p = GetParagraph(k, parIndex[k]);
  if (!p) return;
  // A negative offset keeps nothing of the paragraph; an offset beyond its length removes no
  // character.
  const int32_t keep = offset[k] < 0 ? 0 : offset[k];
  while (p->Length() > keep) p->RemoveCharAt(p->Length() - 1);
  while (lists[k].Count() > parIndex[k] + 1) lists[k].RemoveLast();
}

// The index runs over the lines of all non-empty paragraphs. With a two-line paragraph, an empty
// one and a marked one-line paragraph, the result is 2. A result of 0 means either the first line
// or no marked line.
int32_t CGLayer::GetFirstMarkedLine(int32_t k) {
  if (k < 0 || k > 1) return 0;
  int32_t index = 0;
  for (auto* p = lists[k].First(); p; p = p->next) {
    if (p->item->Length() == 0) continue;
    for (auto* l = p->item->lines.First(); l; l = l->next, ++index)
      if (l->item->marked) return index;
  }
  return 0;
}

void CGLayer::CursorToStart() { SetCursor(0, 0, 0); }
// Any position past the text works here, because SetCursorToPos falls back to the end of the last
// paragraph. Unlike CursorToStart, this leaves curList alone.
void CGLayer::CursorToEnd() { SetCursorToPos(0, 999999); }

// Flattens the lines of the current list into one sequence of paragraph-relative offsets, finds
// the cursor's entry and reports its neighbours, which may belong to the paragraph before or
// after.
CGLayer::CursorLineInfo CGLayer::GetCursorLineInfo() {
  CursorLineInfo info;
  const int32_t k = curList;
  struct Entry {
    int32_t paragraph, start, end;
  };
  std::vector<Entry> entries;
  int32_t n = 0;
  for (auto* p = lists[k].First(); p; p = p->next, ++n) {
    if (n == parIndex[k] - 1) info.before = p->item;
    if (n == parIndex[k]) info.current = p->item;
    if (n == parIndex[k] + 1) info.after = p->item;
    int32_t s = 0;
    for (auto* l = p->item->lines.First(); l; l = l->next) {
      const CGLine* line = l->item;
      // EnsureLines leaves firstIndex 999999 and lastIndex 0 on a line without items, so such a
      // line counts as 0 characters instead of using its indexes.
      const int32_t c = line->items.Count() ? std::max(0, line->lastIndex - line->firstIndex + 1) : 0;
      entries.push_back({n, s, s + c});
      s += c;
    }
  }
  int32_t at = -1;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].paragraph == parIndex[k] && entries[i].start <= offset[k] && offset[k] <= entries[i].end)
      at = static_cast<int32_t>(i);
  // Without a matching line only the before, current and after paragraphs are filled; the callers
  // test paragraph >= 0 before they move the cursor.
  if (at < 0) return info;
  const Entry& e = entries[static_cast<size_t>(at)];
  info.paragraph = e.paragraph, info.start = e.start, info.end = e.end, info.offsetInLine = offset[k] - e.start;
  if (at > 0) {
    const Entry& p = entries[static_cast<size_t>(at) - 1];
    info.prevParagraph = p.paragraph, info.prevStart = p.start, info.prevEnd = p.end;
  }
  if (static_cast<size_t>(at) + 1 < entries.size()) {
    const Entry& x = entries[static_cast<size_t>(at) + 1];
    info.nextParagraph = x.paragraph, info.nextStart = x.start, info.nextEnd = x.end;
  }
  return info;
}

void CGLayer::CursorToLineStart() {
  const CursorLineInfo info = GetCursorLineInfo();
  if (info.paragraph >= 0) SetCursor(curList, info.paragraph, info.start);
}

void CGLayer::CursorToLineEnd() {
  const CursorLineInfo info = GetCursorLineInfo();
  if (info.paragraph >= 0) SetCursor(curList, info.paragraph, info.end);
}

// Flips the character or paragraph end at one absolute position; a position past the list changes
// nothing.
void CGLayer::ToggleSelectAt(int32_t k, int32_t p) {
  if (k < 0 || k > 1 || p < 0) return;
  int32_t pos = 0;
  for (auto* node = lists[k].First(); node; node = node->next) {
    for (auto* c = node->item->chars.First(); c; c = c->next, ++pos)
      if (pos == p) {
        c->item->selected = !c->item->selected;
        return;
      }
    // The paragraph's end has a place of its own, compared here and then stepped over before the
    // next paragraph.
    if (pos++ == p) {
      node->item->endSelected = !node->item->endSelected;
      return;
    }
  }
}

// Counts paragraph ends as well as characters, unlike ComputeSelectionBounds. For "ab" and "c"
// with only the "c" selected, first and last are 3 and positions is 5. With nothing selected first
// and last are -1, and a bad list index leaves the outputs untouched.
int32_t CGLayer::CountSelected(int32_t k, int32_t* first, int32_t* last, int32_t* cursor, int32_t* positions) {
  if (k < 0 || k > 1) return 0;
  int32_t n = 0, pos = 0, lo = -1, hi = -1;
  // pos is captured by reference, so each call records the place the walk has reached at that
  // moment.
  auto mark = [&](int32_t v) {
    if (!v) return;
    ++n;
    if (lo < 0) lo = pos;
    hi = pos;
  };
  for (auto* p = lists[k].First(); p; p = p->next) {
    for (auto* c = p->item->chars.First(); c; c = c->next, ++pos) mark(c->item->selected);
    mark(p->item->endSelected);
    ++pos;
  }
  if (first) *first = lo;
  if (last) *last = hi;
  if (cursor) *cursor = absPos[k];
  if (positions) *positions = pos;
  return n;
}

// A cell is taken only when the quad reaches both its left and its right half, so brushing one
// side of a character does not select it. Characters outside keep their mark.
void CGLayer::SelectInQuad(int32_t k, const CGQuad& quad, int32_t v) {
  if (k < 0 || k > 1) return;
  for (auto* p = lists[k].First(); p; p = p->next)
    for (auto* node = p->item->chars.First(); node; node = node->next) {
      CGChar* c = node->item;
      const CGQuad& cell = c->cellQuad;
      // The midpoints of the top and bottom edges split the cell, so the halves stay right for a
      // rotated cell too.
      const double tx = (cell.x()[0] + cell.x()[1]) / 2, ty = (cell.y()[0] + cell.y()[1]) / 2;
      const double bx = (cell.x()[2] + cell.x()[3]) / 2, by = (cell.y()[2] + cell.y()[3]) / 2;
      CGQuad left = cell, right = cell;
      left.x()[1] = tx, left.y()[1] = ty, left.x()[2] = bx, left.y()[2] = by;
      right.x()[0] = tx, right.y()[0] = ty, right.x()[3] = bx, right.y()[3] = by;
      if (CGGeom::QuadsOverlap(&quad, &right) && CGGeom::QuadsOverlap(&quad, &left) &&
          CGGeom::QuadsOverlap(&quad, &cell))
        c->selected = v;
    }
}

// Any overlap with the cell is enough here, unlike SelectInQuad. It acts only on page types 1 and
// 2; without a host the type counts as 0 and nothing changes.
void CGLayer::ToggleSelectInQuad(int32_t k, const CGQuad& quad) {
  const int32_t type = host ? host->PageValues().pageType : 0;
  if (k < 0 || k > 1 || (type != 1 && type != 2)) return;
  for (auto* p = lists[k].First(); p; p = p->next)
    for (auto* c = p->item->chars.First(); c; c = c->next)
      if (CGGeom::QuadsOverlap(&c->item->cellQuad, &quad)) c->item->selected = !c->item->selected;
}

// Position 0 is a real answer as well as the fallback, so callers need found to tell them apart.
int32_t CGLayer::IndexOfChar(int32_t k, const CGChar* ch, int32_t* found) {
  if (found) *found = 0;
  if (k < 0 || k > 1 || !ch) return 0;
  int32_t pos = 0;
  for (auto* p = lists[k].First(); p; p = p->next) {
    for (auto* c = p->item->chars.First(); c; c = c->next, ++pos)
      if (c->item == ch) {
        if (found) *found = 1;
        return pos;
      }
    ++pos;
  }
  return 0;
}

// Paragraph ends take up places but their marks are ignored. When the last selected character
// closes its paragraph, last + 1 is that paragraph's end. With no selected character the cursor
// stays.
void CGLayer::CursorAfterLastSelected() {
  int32_t pos = 0, last = -1;
  for (auto* p = lists[0].First(); p; p = p->next) {
    for (auto* c = p->item->chars.First(); c; c = c->next, ++pos)
      if (c->item->selected) last = pos;
    ++pos;
  }
  if (last >= 0) SetCursorToPos(0, last + 1);
}

// Gives the selection's lowest and highest priority and the nearest unselected ones outside that
// range. With 100 and 120 selected and others at 90, 110 and 200, below is 90 and above is 200;
// 110 lies inside and is ignored.
void CGLayer::GetPriorityRange(int32_t* lo, int32_t* hi, int32_t* below, int32_t* above) {
  int32_t l = 254, h = 1;
  bool used[256] = {};
  bool any = false;
  for (int k = 0; k < 2; ++k)
    for (auto* p = lists[k].First(); p; p = p->next)
      for (auto* node = p->item->chars.First(); node; node = node->next) {
        const CGChar* c = node->item;
        // The clamp keeps the value a valid index into used.
        const int32_t pr = std::clamp(c->priority, 0, 255);
        if (c->selected) {
          l = any ? std::min(l, pr) : pr;
          h = any ? std::max(h, pr) : pr;
          any = true;
        } else {
          used[pr] = true;
        }
      }
  // When no unselected character lies beyond the range, the neighbours are the adjacent values
  // kept within 0 to 255.
  int32_t b = std::max(l - 1, 0), a = std::min(h + 1, 255);
  for (int32_t p = l - 1; p >= 0; --p)
    if (used[p]) {
      b = p;
      break;
    }
  for (int32_t p = h + 1; p <= 255; ++p)
    if (used[p]) {
      a = p;
      break;
    }
  if (lo) *lo = l;
  if (hi) *hi = h;
  if (below) *below = b;
  if (above) *above = a;
}

void CGLayer::SetSelectedPriority(int32_t p) {
  ForSelected(lists, [p](CGChar* c) { c->priority = p; });
}

// The sum is made in 64 bits so that it cannot overflow before the clamp. Differences can vanish
// at the limits: 250 and 252 shifted by 10 both become 255.
void CGLayer::ShiftSelectedPriority(int32_t d) {
  ForSelected(lists, [d](CGChar* c) {
    c->priority = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(c->priority) + d, 0, 255));
  });
}

// Only the stored offsets change; RotateAndOffsetItems adds them to the quads at the next layout.
void CGLayer::MoveSelected(double dx, double dy) {
  ForSelected(lists, [dx, dy](CGChar* c) {
    c->objOffset[2] += dx;
    c->objOffset[3] += dy;
  });
}

// Maps each selected cell from one frame to the other, scales its style sizes by how much its
// edges grew, lays out again, and then corrects the offsets so that the bottom-left corner meets
// the mapped place.
void CGLayer::ResizeSelected(const CGQuad& from, const CGQuad& to) {
  const double fx3 = from.x()[3], fy3 = from.y()[3], tx3 = to.x()[3], ty3 = to.y()[3];
  // A side of 1 or less counts as 1, so a flat frame neither divides by zero nor flips the cells.
  auto side = [](double v) { return v > 1 ? v : 1.0; };
  const double sx = side(to.x()[2] - tx3) / side(from.x()[2] - fx3);
  const double sy = side(to.y()[3] - to.y()[0]) / side(from.y()[3] - from.y()[0]);
  struct Target {
    CGChar* c;
    double x, y;
  };
  std::vector<Target> targets;
  ForSelected(lists, [&](CGChar* c) {
    CGQuad mapped = c->cellQuad;
    // The frames' bottom-left corners correspond. With the width growing from 100 to 150, a corner
    // 40 right of the old one lands 60 right of the new one.
    for (int i = 0; i < 4; ++i) {
      mapped.x()[i] = (c->cellQuad.x()[i] - fx3) * sx + tx3;
      mapped.y()[i] = (c->cellQuad.y()[i] - fy3) * sy + ty3;
    }
    targets.push_back({c, mapped.x()[3], mapped.y()[3]});
    auto len = [](const CGQuad& q, int a, int b) { return std::hypot(q.x()[b] - q.x()[a], q.y()[b] - q.y()[a]); };
    // Edge lengths are used instead of coordinate differences, so a rotated cell is measured along
    // its own sides; an edge without length keeps its ratio at 1.
    const double h0 = len(c->cellQuad, 3, 0), w0 = len(c->cellQuad, 3, 2);
    const double hr = h0 > 0 ? len(mapped, 3, 0) / h0 : 1, wr = w0 > 0 ? len(mapped, 3, 2) / w0 : 1;
    const auto* style = static_cast<const TitleStyle*>(c->style);
    if (style && host) {
      CGAttrChange change;
      change.attrs = style->attrs;
      change.attrs.SizeAssigned[0] *= hr;
      change.attrs.SizeAssigned[1] *= wr;
      // Both sizes must change together: RestoreAssignedSizes copies the assigned size over the
      // current one, so a change to the current size alone would be lost there.
      change.attrs.SizeCur[0] = change.attrs.SizeAssigned[0];
      change.attrs.SizeCur[1] = change.attrs.SizeAssigned[1];
      change.masks.Set(2);
      change.masks.Set(3);
      host->ApplyMaskedAttrs(change, c);
    }
    c->charSpacing *= wr;
  });
  // The new sizes shift the text flow, so the cells have to be recomputed before the remaining
  // distance to each target can be measured. The targets were stored beforehand because this call
  // replaces the cell quads.
  Layout();
  for (const Target& t : targets) {
    t.c->objOffset[2] += t.x - t.c->cellQuad.x()[3];
    t.c->objOffset[3] += t.y - t.c->cellQuad.y()[3];
  }
}

// Returns 1 for an object, 0 for text and -1 for no overlap. The first overlap in list order wins,
// text before objects, whatever the drawing priorities are.
int32_t CGLayer::HitTestKind(const CGQuad& quad) {
  for (int k = 0; k < 2; ++k)
    for (auto* p = lists[k].First(); p; p = p->next)
      for (auto* c = p->item->chars.First(); c; c = c->next)
        if (CGGeom::QuadsOverlap(&c->item->cellQuad, &quad)) return c->item->objectKind != 0 ? 1 : 0;
  return -1;
}

// A point in the gap between two neighbouring items of a line gives the earlier item's character
// but leaves hit at 0, so callers can tell it from a direct hit.
CGChar* CGLayer::CharAtPoint(int32_t k, double x, double y, int32_t* hit, int32_t* leading) {
  if (hit) *hit = 0;
  if (leading) *leading = 0;
  if (k < 0 || k > 1) return nullptr;
  for (auto* p = lists[k].First(); p; p = p->next)
    for (auto* l = p->item->lines.First(); l; l = l->next) {
      const CGRenderItem* previous = nullptr;
      for (auto* n = l->item->items.First(); n; n = n->next) {
        const CGRenderItem* item = n->item;
        const CGQuad& q = item->q[0];
        if (item->character && CGGeom::PointInQuad(x, y, &q)) {
          if (hit) *hit = 1;
          if (leading) *leading = Leading(q, x, y);
          return item->character;
        }
        if (previous && previous->character) {
          // The gap runs from the previous item's right edge (corners 1 and 2) to this item's left
          // edge (corners 0 and 3).
          CGQuad gap = q;
          gap.x()[0] = previous->q[0].x()[1], gap.y()[0] = previous->q[0].y()[1];
          gap.x()[3] = previous->q[0].x()[2], gap.y()[3] = previous->q[0].y()[2];
          gap.x()[1] = q.x()[0], gap.y()[1] = q.y()[0];
          gap.x()[2] = q.x()[3], gap.y()[2] = q.y()[3];
          if (CGGeom::PointInQuad(x, y, &gap)) return previous->character;
        }
        previous = item;
      }
    }
  return nullptr;
}

// Picks the item whose centre is closest, so it finds a character whenever any item of the list
// has one. hit and leading are rewritten for each closer item and thus describe the returned
// character.
CGChar* CGLayer::NearestChar(int32_t k, double x, double y, int32_t* hit, int32_t* leading, int32_t* near) {
  if (k < 0 || k > 1) return nullptr;
  CGChar* best = nullptr;
  double bestDistance = 1e300;
  for (auto* p = lists[k].First(); p; p = p->next)
    for (auto* l = p->item->lines.First(); l; l = l->next)
      for (auto* n = l->item->items.First(); n; n = n->next) {
        const CGRenderItem* item = n->item;
        if (!item->character) continue;
        const CGQuad& q = item->q[0];
        const double cx = (q.x()[0] + q.x()[1] + q.x()[2] + q.x()[3]) / 4;
        const double cy = (q.y()[0] + q.y()[1] + q.y()[2] + q.y()[3]) / 4;
        const double d = Dist(x, y, cx, cy);
        if (d >= bestDistance) continue;
        bestDistance = d;
        best = item->character;
        // near is only ever set to 1, so the caller must clear it first. A cell 20 wide counts as
        // near within a distance of 40.
        if (near && d < 2 * Dist(q.x()[0], q.y()[0], q.x()[1], q.y()[1])) *near = 1;
        if (hit) *hit = CGGeom::PointInQuad(x, y, &q);
        if (leading) *leading = Leading(q, x, y);
      }
  return best;
}
