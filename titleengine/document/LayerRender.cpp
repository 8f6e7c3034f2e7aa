// CGLayer's render: the characters whose boxes meet a region, their render
// items in descending priority (stable, so equal priorities draw in item
// order), each priority group drawn surface by surface over the groups
// behind it.
#include <algorithm>
#include <cmath>

#include "titleengine/document/CGLayer.h"
#include "titleengine/document/TitleStyle.h"

namespace {

// RenderCollected draws objects taller than this, measured on p0 from corner 0 to corner 3, with
// surface 0 alone.
constexpr double kTallObject = 460;

// Turns min x, max x, min y, max y into the x, y, width, height form that PointInRect takes: {10,
// 30, 5, 15} becomes {10, 5, 20, 10}.
void CharRect(const CGChar* c, double r[4]) {
  r[0] = c->box[0];
  r[1] = c->box[2];
  r[2] = c->box[1] - c->box[0];
  r[3] = c->box[3] - c->box[2];
}

bool Finite(const CGQuad& q) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(q.x()[i]) || !std::isfinite(q.y()[i])) return false;
  return true;
}

template <typename F>
void ForChars(CGList<CGParagraph>* lists, F f) {
  for (int k = 0; k < 2; ++k)
    for (auto* p = lists[k].First(); p; p = p->next)
      for (auto* c = p->item->chars.First(); c; c = c->next) f(c->item);
}

}  // namespace

// All four edges belong to the rectangle, so rectangles that merely touch count as overlapping.
int CGLayer::PointInRect(double x, double y, const double r[4]) {
  return r[0] <= x && x <= r[0] + r[2] && r[1] <= y && y <= r[1] + r[3] ? 1 : 0;
}

// Besides the corners it tests the centre of a. RectsOverlap calls it both ways round, because a
// rectangle that encloses the other has no corner inside it.
int CGLayer::RectCornersInside(const double a[4], const double b[4]) {
  const double xs[2] = {a[0], a[0] + a[2]}, ys[2] = {a[1], a[1] + a[3]};
  for (double x : xs)
    for (double y : ys)
      if (PointInRect(x, y, b)) return 1;
  return PointInRect(a[0] + a[2] / 2, a[1] + a[3] / 2, b);
}

int CGLayer::RectsOverlap(const double a[4], const double b[4]) {
  return RectCornersInside(a, b) || RectCornersInside(b, a) ? 1 : 0;
}

// Flags 2 to 16 give reasons to take a character; flags 32 to 256 then veto it, so they must be
// tested last. For example, 2 and 32 together collect the overlapping characters that are not
// selected.
void CGLayer::CollectChars(int32_t flags, double x, double y, double w, double h) {
  hitChars.clear();
  const double region[4] = {x, y, w, h};
  ForChars(lists, [&](CGChar* c) {
    double r[4];
    CharRect(c, r);
    const bool overlaps = RectsOverlap(r, region);
    int32_t v = 0;
    if ((flags & 2) && overlaps) v |= 2;
    if ((flags & 4) && c->selected) v |= 4;
    if ((flags & 8) && c->objectKind != 0) v |= 8;
    if ((flags & 16) && c->objectKind == 0) v |= 16;
    if ((flags & 32) && c->selected) v = 0;
    if ((flags & 64) && c->objectKind != 0) v = 0;
    if ((flags & 128) && c->objectKind == 0) v = 0;
    if ((flags & 256) && overlaps) v = 0;
    if (v) hitChars.push_back(c);
  });
}

void CGLayer::Render(double x, double y, double w, double h, CGBitmap* target) {
  // Every character the region meets, however the two rectangles cross.
  hitChars.clear();
  ForChars(lists, [&](CGChar* c) {
    // TrackCharBounds leaves the box inverted for a character without usable items; there is
    // nothing to draw for it.
    if (c->box[0] > c->box[1] || c->box[2] > c->box[3]) return;
    if (c->box[0] <= x + w && x <= c->box[1] && c->box[2] <= y + h && y <= c->box[3]) hitChars.push_back(c);
  });
  RenderCollected(target);
}

void CGLayer::RenderCollected(CGBitmap* target) {
  if (hitChars.empty() || !target) return;
  // The marks are cleared on every character first, as an earlier render may have left some set.
  // The item loop can then test membership without searching hitChars.
  ForChars(lists, [](CGChar* c) { c->inRenderSet = 0; });
  for (CGChar* c : hitChars) c->inRenderSet = 1;
  std::vector<CGRenderItem*> items;
  items.reserve(hitChars.size() * kCharItemBounds);
  for (int k = 0; k < 2; ++k)
    for (auto* p = lists[k].First(); p; p = p->next)
      for (auto* l = p->item->lines.First(); l; l = l->next)
        for (auto* n = l->item->items.First(); n; n = n->next) {
          CGRenderItem* item = n->item;
          // An item without a style is dropped here because the drawing loop reads the style
          // unchecked.
          if (!item->character || !item->character->inRenderSet || !item->style) continue;
          // The tab and the zero-width non-joiner have no ink.
          if (item->code == 9 || item->code == 0x200C) continue;
          if (!Finite(item->p0) || !Finite(item->p4)) continue;
          items.push_back(item);
        }
  // Higher priorities are drawn first and end up behind the lower ones.
  std::stable_sort(items.begin(), items.end(), [](const CGRenderItem* a, const CGRenderItem* b) {
    return a->character->priority > b->character->priority;
  });
  for (CGRenderItem* item : items)
    if (!item->BuildShapes()) item->GenerateSurfaces();
  // No surface renderer reads a snapshot of the page drawn so far, so groups are drawn without one.
  CGBitmap* snapshot = nullptr;
  for (size_t begin = 0; begin < items.size();) {
    size_t end = begin;
    const int32_t priority = items[begin]->character->priority;
    while (end < items.size() && items[end]->character->priority == priority) ++end;
    // The whole group gets its highest surface first and surface 0 last, so the other surfaces of
    // one item cannot cover surface 0 of its neighbour.
    for (int32_t s = kStyleSurfaces - 1; s >= 0; --s)
      for (size_t i = begin; i < end; ++i) {
        CGRenderItem* item = items[i];
        const CGStyle* style = item->style;
        if (!style->surfaces[s].enabled) continue;
        const bool object = style->objectKind == 1 || style->objectKind == 3;
        if (object && s != 0 && item->p0.y()[3] - item->p0.y()[0] > kTallObject) continue;
        item->RenderSurface(s, 0, item->p0.x()[3], item->p0.y()[3], target, snapshot);
      }
    begin = end;
  }
}

// Merges the item bounds that TrackCharBounds recorded. When there are none the results stay
// inverted, minimum 999999 and maximum -999999, which callers have to expect.
void CGLayer::GetCharExtents(double* minX, double* minY, double* maxX, double* maxY) {
  double b[4] = {999999, 999999, -999999, -999999};
  for (int k = 0; k < 2; ++k)
    for (auto* p = lists[k].First(); p; p = p->next)
      for (auto* l = p->item->lines.First(); l; l = l->next)
        for (auto* n = l->item->items.First(); n; n = n->next) {
          const CGChar* c = n->item->character;
          if (!c || c->itemCount <= 0) continue;
          // Takes the character's last recorded entry; the min keeps the index inside the array.
          const CGItemBounds& r = c->itemBounds[std::min(c->itemCount, kCharItemBounds) - 1];
          b[0] = std::min(b[0], r.minX), b[1] = std::min(b[1], r.minY);
          b[2] = std::max(b[2], r.maxX), b[3] = std::max(b[3], r.maxY);
        }
  if (minX) *minX = b[0];
  if (minY) *minY = b[1];
  if (maxX) *maxX = b[2];
  if (maxY) *maxY = b[3];
}
