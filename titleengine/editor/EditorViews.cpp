// CGEditor's views: their mapping of page units to bitmap pixels, the
// region to redraw, relayout, the render of the visible layers into the
// current view and the transparency test.
#include <algorithm>
#include <cmath>

#include "titleengine/editor/CGEditor.h"

namespace {

// Converting a double outside the int range is undefined, so values are limited to a billion,
// which leaves room for the margin RenderPage adds. NaN counts as negative.
int32_t ClampInt(double v) {
  if (!std::isfinite(v)) return v > 0 ? 1 << 30 : -(1 << 30);
  return static_cast<int32_t>(std::clamp(v, -1e9, 1e9));
}

}  // namespace

// Frees the old bitmaps of the view, so pointers to them must not be kept across this call. The
// view ends up scrolled to 0, 0, because the corner coordinates serve only to give its extent.
void CGEditor::CreateView(int32_t index, int32_t w, int32_t h, double x0, double y0, double x1, double y1,
                          double pa, double z) {
  CGEditorView* v = View(index);
  if (!v) return;
  if (v->bitmap) v->bitmap->Delete();
  if (v->backing) v->backing->Delete();
  // The backing copy is for the edit view's overlays, made once one needs it.
  v->bitmap = CGBitmap::Create(std::max(w, 1), std::max(h, 1), 32, "view");
  v->backing = nullptr;
  SetupView(v, v->bitmap, x0, y0, x1, y1, pa, z, 0, 0);
}

// The horizontal scale comes from the bitmap width, the vertical one from it and the pixel aspect:
// 1280 pixels over 640 units give 2, and pa 0.9 gives 1.8. The origin ends at startX, startY, not
// at x0, y0.
void CGEditor::SetupView(CGEditorView* v, CGBitmap* bitmap, double x0, double y0, double x1, double y1, double pa,
                         double z, double startX, double startY) {
  v->bitmap = bitmap;
  v->width = bitmap ? bitmap->width : 0;
  v->height = bitmap ? bitmap->height : 0;
  v->pixelAspect = pa;
  v->zoom = z;
  v->originX = x0, v->originY = y0, v->farX = x1, v->farY = y1;
  const double across = x1 - x0;
  v->scaleX = across != 0 ? v->width / across : 1;
  v->scaleY = v->scaleX * pa;
  v->extentPxX = (x1 - x0) * v->scaleX;
  v->extentPxY = (y1 - y0) * v->scaleY;
  v->visibleX = std::min(v->width, v->extentPxX);
  v->visibleY = std::min(v->height, v->extentPxY);
  SetViewOrigin(v, startX, true, startY, true, true);
}

// The far edge moves along with the origin, so the extent and the scales worked out in SetupView
// stay valid.
void CGEditor::SetViewOrigin(CGEditorView* v, double x, bool setX, double y, bool setY, bool snap) {
  if (setX) {
    const double extent = v->farX - v->originX;
    v->originX = snap && v->scaleX != 0 ? (std::floor(x * v->scaleX + 0.5) + 0.0001) / v->scaleX : x;
    v->farX = v->originX + extent;
  }
  if (setY) {
    const double extent = v->farY - v->originY;
    v->originY = snap && v->scaleY != 0 ? (std::floor(y * v->scaleY + 0.5) + 0.0001) / v->scaleY : y;
    v->farY = v->originY + extent;
  }
}

// Below 1 both bitmap and extents are divided by the zoom, so the scale stays the same and more
// area round the page comes into view: at 0.5 a 640-pixel page gets a 1280-pixel bitmap covering
// twice the extent.
void CGEditor::SetupPageView() {
  if (zoom >= 1) {
    CreateView(0, width, height, 0, 0, extentAcross, extentDown, pixelAspect, 1.0);
  } else {
    CreateView(0, static_cast<int32_t>(width / zoom), static_cast<int32_t>(height / zoom), 0, 0, extentAcross / zoom,
               extentDown / zoom, pixelAspect, zoom);
  }
  SyncValues();
}

void CGEditor::SetCurrentView(int32_t index) {
  if (index < 0 || index >= kEditorViews) return;
  currentView_ = index;
  SyncValues();
}

void CGEditor::MapPointWithView(double x, double y, const CGEditorView* v, double* px, double* py) const {
  *px = (x - v->originX) * v->scaleX;
  *py = (y - v->originY) * v->scaleY;
}

// A scale of zero cannot be inverted, so the view origin is returned for it.
void CGEditor::UnmapPointWithView(double px, double py, const CGEditorView* v, double* x, double* y) const {
  *x = v->scaleX != 0 ? px / v->scaleX + v->originX : v->originX;
  *y = v->scaleY != 0 ? py / v->scaleY + v->originY : v->originY;
}

void CGEditor::MapPointWithView(double x, double y, double* px, double* py) {
  MapPointWithView(x, y, &views_[currentView_], px, py);
}

// The empty region is turned inside out, so the first box added replaces it completely and a
// render in between finds nothing to draw.
void CGEditor::ClearDirtyRegion() {
  double* d = views_[currentView_].dirty;
  d[0] = d[1] = 999999;
  d[2] = d[3] = -999999;
}

void CGEditor::InvalidateView() {
  CGEditorView& v = views_[currentView_];
  v.dirty[0] = v.originX, v.dirty[1] = v.originY;
  v.dirty[2] = v.originX + (v.farX - v.originX), v.dirty[3] = v.originY + (v.farY - v.originY);
}

// Adds both the place where the character was last drawn and its present box, so the old image is
// wiped when it moves. The boxes are ordered left, right, top, bottom, but the dirty region left,
// top, right, bottom.
void CGEditor::GrowPageBounds(const CGChar* c) {
  if (!c) return;
  double* d = views_[currentView_].dirty;
  auto widen = [d](const double* b) {
    // A box that is not finite is left out, since it would make the region meaningless.
    if (!std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2]) || !std::isfinite(b[3])) return;
    d[0] = std::min(d[0], b[0]), d[1] = std::min(d[1], b[2]);
    d[2] = std::max(d[2], b[1]), d[3] = std::max(d[3], b[3]);
  };
  // A last box with both x values at zero counts as not drawn yet; including it would stretch the
  // region to the page corner.
  if (c->lastBox[0] != 0 || c->lastBox[1] != 0) widen(c->lastBox);
  widen(c->box);
}

// The layout must come first, because the selection bounds and the content extents are taken from
// its result.
void CGEditor::Relayout() {
  SyncValues();
  for (auto* l = layers_.First(); l; l = l->next) l->item->Layout();
  if (currentLayer_) currentLayer_->UpdateSelectionBounds();
  CollectMarkedRuns();
  GetContentExtents();
}

// Layer 0 does not count as content. Without other layers the inverted start values remain, and
// the scroll functions fall back to their smallest range.
void CGEditor::GetContentExtents() {
  double e[4] = {999999, 999999, -999999, -999999};
  int32_t index = 0;
  for (auto* l = layers_.First(); l; l = l->next, ++index) {
    if (index == 0) continue;
    double b[4];
    l->item->GetCharExtents(&b[0], &b[1], &b[2], &b[3]);
    e[0] = std::min(e[0], b[0]), e[1] = std::min(e[1], b[1]);
    e[2] = std::max(e[2], b[2]), e[3] = std::max(e[3], b[3]);
  }
  std::copy(e, e + 4, contentExtents_);
}

// Clears and redraws just the dirty region of the current view, or the whole bitmap on request.
// The region is not emptied here; that is left to the caller.
void CGEditor::RenderPage(bool whole) {
  CGEditorView& v = views_[currentView_];
  CGBitmap* bitmap = v.bitmap;
  if (!bitmap || !bitmap->pixels) return;
  if (whole) v.dirty[0] = v.dirty[1] = -9999, v.dirty[2] = v.dirty[3] = 999999;
  double px0, py0, px1, py1;
  MapPointWithView(v.dirty[0], v.dirty[1], &v, &px0, &py0);
  MapPointWithView(v.dirty[2], v.dirty[3], &v, &px1, &py1);
  // The rectangle is kept inside the bitmap before anything is filled.
  const int32_t ix0 = std::max(ClampInt(std::floor(px0)) - 2, 0), iy0 = std::max(ClampInt(std::floor(py0)) - 2, 0);
  // The edges are inclusive, hence width - 1 here and + 1 in the fill below. The two extra pixels
  // on each side catch soft edges that reach past the boxes.
  const int32_t ix1 = std::min(ClampInt(std::ceil(px1)) + 2, bitmap->width - 1),
                iy1 = std::min(ClampInt(std::ceil(py1)) + 2, bitmap->height - 1);
  if (ix1 >= ix0 && iy1 >= iy0) {
    bitmap->SetClipRect(ix0, iy0, ix1, iy1);
    bitmap->FillRect(ix0, iy0, ix1 - ix0 + 1, iy1 - iy0 + 1, 0);
    bitmap->SetClipRect(ix0, iy0, ix1, iy1);
    double qx0, qy0, qx1, qy1;
    // The widened pixel rectangle is mapped back to page units, so the layers also redraw the
    // margin that was just cleared.
    UnmapPointWithView(ix0, iy0, &v, &qx0, &qy0);
    UnmapPointWithView(ix1, iy1, &v, &qx1, &qy1);
    // Drawn from the last layer to the first, so a layer nearer the front of the list covers those
    // behind it.
    for (auto* l = layers_.Last(); l; l = l->prev)
      if (l->item->visible) l->item->Render(qx0, qy0, qx1 - qx0, qy1 - qy0, bitmap);
  }
  v.lastRendered[0] = px0, v.lastRendered[1] = py0, v.lastRendered[2] = px1, v.lastRendered[3] = py1;
  if (v.backing && v.backing->pixels && v.backing->width == bitmap->width && v.backing->height == bitmap->height)
    CGBitmap::Blit(bitmap, 0, 0, bitmap->width, bitmap->height, v.backing, 0, 0);
  // The clip is opened again, or later drawing into this bitmap would stay limited to the last
  // region.
  bitmap->SetClipRect(0, 0, bitmap->width - 1, bitmap->height - 1);
}

int CGEditor::PageHasTransparency() { return BitmapHasTransparency(views_[0].bitmap); }

// Looks for an alpha value, held in the top 8 bits, other than 255. A border is left out: for 640
// x 480 it tests x from 5 to 634 and y from 5 to 469. A bitmap too small to have an inside counts
// as opaque.
int CGEditor::BitmapHasTransparency(const CGBitmap* b) {
  if (!b || !b->pixels) return 0;
  for (int32_t y = 5; y <= b->height - 11; ++y)
    for (int32_t x = 5; x <= b->width - 6; ++x)
      if ((b->GetPixel(x, y) >> 24) != 255) return 1;
  return 0;
}
