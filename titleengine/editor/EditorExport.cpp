// CGEditor's exports: the page as an image file (still pages whole, rolls
// and crawls band by band through one page-sized view), the preview icon
// and the style sample.
#include <algorithm>
#include <cmath>

#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/editor/CGProject.h"
#include "titleengine/editor/PictureCache.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

// Formats whose rows are written from the bottom of the page upwards; ExportPage picks the first
// band and the step from this.
bool BottomUp(int32_t format) { return format == 1 || format == 2 || format == 3 || format == 11 || format == 12; }

// The clamp comes before the cast because converting a double outside the int32_t range is
// undefined. The limit of 1e9 also leaves room for the rounding that callers add.
int32_t Rows(double v) { return static_cast<int32_t>(std::clamp(v, 0.0, 1e9)); }

}  // namespace

void CGEditor::ExportPage(const char* path, int32_t format, int32_t hasAlpha) {
  TitlePictureIO* io = TitlePictureIO::Install();
  CGEditorView& v0 = views_[0];
  // Bands of view 4 from its origin on, `step` units apart; bottom-up formats
  // take a short band from the bitmap's last rows (skip = bandEnd - n).
  auto bands = [&](int32_t rows, int32_t bandRows, int32_t bandEnd, double step, bool up) {
    CGEditorView& v = views_[4];
    for (int32_t remaining = rows; remaining > 0;) {
      const int32_t n = std::min(remaining, bandRows);
      // With 1088 rows and bands of 1080, the first band has n = 1080 and skip 0, the second n =
      // 8. Going up, that second band takes rows 1072 to 1079, the ones that adjoin the band
      // already written.
      const int32_t skip = up ? bandEnd - n : 0;
      SyncValues();
      Relayout();
      RenderPage(true);
      ClearDirtyRegion();
      io->WriteExportRows(v.bitmap, 0, skip, n);
      // Zeroed once its rows are written, so no pixels of this band are left in the bitmap for the
      // next.
      v.bitmap->Fill(0);
      remaining -= n;
      // Both edges move by the same step, which keeps the view's extent and so its scale.
      v.originY += step, v.farY += step;
    }
  };
  // Stays 0 by 0 for a page type that none of the branches below handles.
  exportSize[0] = exportSize[1] = 0;
  if (pageType == 0) {
    CreateView(4, width, height, 0, 0, extentAcross, extentDown, pixelAspect, 1.0);
    SetCurrentView(4);
    Relayout();
    RenderPage(true);
    ClearDirtyRegion();
    CGBitmap* b = views_[4].bitmap;
    // A negative hasAlpha asks for the answer to be taken from the rendered pixels. Just the still
    // page can do this, as its whole picture exists before the file is begun.
    if (hasAlpha < 0) hasAlpha = BitmapHasTransparency(b);
    if (format == 0 && b && b->pixels && b->width >= width && b->height >= height) {
      // A PNG of the whole page is written straight from the view.
      TitlePictureIO::SavePng(path, width, height, b->pixels, b->pitch, hasAlpha ? 32 : 24);
    } else {
      io->BeginExport(path, width, height, hasAlpha, format);
      io->WriteExportRows(b, 0, 0, height);
      io->FinishExport();
    }
    exportSize[0] = width, exportSize[1] = height;
  } else if (pageType == 1) {
    const double savedOrigin = v0.originY, savedFar = v0.farY;
    CreateView(4, width, height, 0, 0, extentAcross, extentDown, pixelAspect, 1.0);
    SetCurrentView(4);
    Relayout();
    CGEditorView& v = views_[4];
    // The roll starts at 0 even when its contents begin lower, so the empty space above them is
    // exported too; contents above 0 move the start up.
    const double top = std::min(0.0, contentExtents_[1]), bottom = contentExtents_[3];
    double px, ptop, pbottom, topU, bottomU, dummy;
    MapPointWithView(0, top, &v, &px, &ptop);
    MapPointWithView(0, bottom, &v, &px, &pbottom);
    // The edges are rounded in pixels and then mapped back to page units, so that the bands begin
    // on whole pixel rows.
    ptop = std::ceil(ptop + 0.001), pbottom = std::ceil(pbottom);
    UnmapPointWithView(0, ptop, &v, &dummy, &topU);
    UnmapPointWithView(0, pbottom, &v, &dummy, &bottomU);
    int32_t rows = Rows(std::ceil(pbottom - ptop));
    // Rounds up to a multiple of 16: 1081 + 15 = 1096, and clearing the low four bits gives 1088.
    rows = (rows + 15) & ~15;
    io->BeginExport(path, width, rows, hasAlpha, format);
    const bool up = BottomUp(format);
    const double extent = v.farY - v.originY;
    // Going up, the first band ends at the bottom edge, so the view starts one extent above it and
    // steps by a negative extent. The rows added by rounding then fall above the top, otherwise
    // below the bottom.
    v.originY = up ? bottomU - extent : topU;
    v.farY = v.originY + extent;
    bands(rows, height, height, up ? -extent : extent, up);
    io->FinishExport();
    exportSize[0] = width, exportSize[1] = rows;
    SetCurrentView(0);
    v0.originY = savedOrigin, v0.farY = savedFar;
  } else if (pageType == 2) {
    const double savedOrigin = v0.originX, savedFar = v0.farX;
    SetCurrentView(0);
    Relayout();
    const double* e = contentExtents_;
    double px0, py0, px1, py1, x0, y0, x1, y1;
    MapPointWithView(0, e[1], &v0, &px0, &py0);
    // 48 units are added to the right of the contents.
    MapPointWithView(e[2] + 48, e[3], &v0, &px1, &py1);
    // The left and top edges round down and the others up. The 0.001 gives an edge lying exactly
    // on a pixel one more: 100 becomes 101.
    px0 = std::floor(px0), py0 = std::floor(py0), px1 = std::ceil(px1 + 0.001), py1 = std::ceil(py1 + 0.001);
    UnmapPointWithView(px0, py0, &v0, &x0, &y0);
    UnmapPointWithView(px1, py1, &v0, &x1, &y1);
    // The width goes up to a multiple of 16, the height below to an even number: 1081 rows become
    // 1082, while 1080 stay.
    const int32_t w = (Rows(std::ceil(px1 - px0)) + 15) & ~15;
    const int32_t rows = (Rows(std::ceil(py1 - py0)) + 1) & ~1;
    // An empty page can give 0 for either size; the view still gets at least one pixel each way.
    CreateView(4, std::max(w, 1), std::max(rows, 1), x0, y0, x1, y1, pixelAspect, 1.0);
    SetCurrentView(4);
    CGEditorView& v = views_[4];
    io->BeginExport(path, w, rows, hasAlpha, format);
    const double extent = v.farY - v.originY;
    v.originY = y0, v.farY = y0 + extent;
    const bool up = BottomUp(format);
    bands(rows, v.bitmap ? v.bitmap->height : rows, rows, extent, up);
    io->FinishExport();
    exportSize[0] = w, exportSize[1] = rows;
    v0.originX = savedOrigin, v0.farX = savedFar;
  }
  // View 0 is made current again before view 4's bitmap is deleted, and the pointer is cleared so
  // that later tests for a bitmap find none.
  SetCurrentView(0);
  Relayout();
  if (views_[4].bitmap) views_[4].bitmap->Delete();
  views_[4].bitmap = nullptr;
}

CGBitmap* CGEditor::RenderPagePreview(int32_t w, int32_t h) {
  const CGBitmap* page = views_[0].bitmap;
  // A zero, negative, infinite or NaN aspect is replaced, since the heights below divide by it.
  const double a = aspect > 0 && std::isfinite(aspect) ? aspect : 1.3333;
  CGBitmap* picture = nullptr;
  if (page && page->pixels && page->width > 0 && page->height > 0) {
    // Width and height are scaled separately, so the picture gets the page's aspect whatever the
    // shape of its pixels: for w = 160 and an aspect of 1.6, it is scaled towards 160 by 100.
    CGBitmap* scaled = page->CreateScaledCopy(static_cast<float>(static_cast<double>(w) / page->width),
                                              static_cast<float>((w / a) / page->height));
    if (scaled && scaled->pixels) {
      picture = CGBitmap::Create(scaled->width, scaled->height, 32, "preview");
      // The checkerboard goes down first and the page is blended over it, so it shows through
      // where the page is transparent.
      picture->FillCheckerboard(103, 103, 103, 117, 117, 117, 5, 5);
      for (int32_t y = 0; y < scaled->height && picture->pixels; ++y)
        Bitmap_BlendRow(reinterpret_cast<const uint32_t*>(scaled->pixels + static_cast<int64_t>(y) * scaled->pitch),
                        reinterpret_cast<uint32_t*>(picture->pixels + static_cast<int64_t>(y) * picture->pitch),
                        scaled->width);
    }
    if (scaled) scaled->Delete();
  }
  // Reached when the page has no pixels yet or the scaling failed. The height is rounded up: 160 /
  // 1.3333 is just over 120 and gives 121 rows.
  if (!picture) {
    picture = CGBitmap::Create(w, static_cast<int32_t>(std::ceil(w / a)), 32, "preview");
    picture->Fill(0x00676767);
  }
  CGBitmap* result = CGBitmap::Create(w, h, 32, "picon");
  result->Fill(0);
  // Centred in the icon: a 160 by 90 picture in a 160 by 120 icon starts at row 15.
  CGBitmap::Blit(picture, 0, 0, picture->width, picture->height, result, (w - picture->width) / 2,
                 (h - picture->height) / 2);
  picture->Delete();
  auto* info = static_cast<CGPiconInfo*>(Mem_AllocZeroed(0, static_cast<int32_t>(sizeof(CGPiconInfo))));
  // Without memory for the header the icon is still returned, just without its information.
  if (info) {
    *info = PictureCache::MakeHeader(w, h, inputLocale, pageCaption);
    result->SetPiconInfo(info);
  }
  return result;
}

CGBitmap* CGEditor::LoadPagePicture(int32_t w, int32_t h, int32_t page, std::string* path) {
  const CGProject& project = Engine_Project();
  const std::string cache = PictureCache::PathFor(project.PagePath(project.workPath, page));
  // Set before the read, so the caller learns the cache file's name even when no picture comes
  // back.
  if (path) *path = cache;
  return PictureCache::Read(w, h, cache.c_str(), inputLocale);
}

void CGEditor::RenderStyleSample(int32_t viewIndex, TitleStyle** style, CGBitmap** bitmap) {
  if (style) *style = nullptr;
  if (bitmap) *bitmap = nullptr;
  CGEditorView* v = View(viewIndex);
  CGLayer* zero = Layer(0);
  if (!v || !zero || !v->bitmap) return;
  // The sample: one character of the current kind in the hidden layer 0.
  zero->Reset();
  // Layer, list and cursor are borrowed for the sample, so they are noted before the switch to
  // layer 0 and put back at the end.
  const int32_t savedLayer = currentLayerIndex_, savedList = currentList_;
  CGLayer* saved = currentLayer_;
  const int32_t sk = saved ? saved->curList : 0;
  const int32_t sp = saved ? saved->parIndex[sk] : 0, so = saved ? saved->offset[sk] : 0;
  currentLayer_ = zero, currentLayerIndex_ = 0, currentList_ = 0;
  zero->SetCursor(0, 0, 0);
  auto* c = new CGChar();
  c->CopyFrom(templates_[currentKind]);
  c->objectKind = currentKind;
  if (currentKind == 0) c->code = 'A';
  if (!c->style) c->style = styles_->At(0);
  // Characters go into list 0 of the layer, the other kinds into list 1.
  if (currentKind != 0) zero->SetCursor(1, 0, 0);
  zero->InsertChar(c);
  const int32_t savedView = currentView_;
  std::vector<int32_t> visible;
  // Hides the other layers so that the sample is rendered alone. The old values are kept in list
  // order and restored by walking the same list, so no layer may be added or removed in between.
  for (auto* l = layers_.First(); l; l = l->next) visible.push_back(l->item->visible), l->item->visible = 0;
  zero->visible = 1;
  zero->bigFirstLine = 1;
  SetCurrentView(viewIndex);
  // This first layout gives the character the box that the centring below needs.
  zero->Layout();
  if (style) *style = static_cast<TitleStyle*>(c->style);
  const double* b = c->box;
  const double ex = v->farX - v->originX, ey = v->farY - v->originY;
  if (std::isfinite(b[0]) && std::isfinite(b[2]) && b[1] >= b[0]) {
    const double cx = (b[0] + b[1]) / 2, cy = (b[2] + b[3]) / 2;
    // Moves the view's window to the middle of the box without changing its size: a box from 100
    // to 140 in a window 400 wide has its centre at 120, so the window runs from -80 to 320. Box
    // values are ordered left, right, top, bottom.
    SetupView(v, v->bitmap, cx - ex / 2, cy - ey / 2, cx + ex / 2, cy + ey / 2, v->pixelAspect, v->zoom,
              cx - ex / 2, cy - ey / 2);
    SyncValues();
    zero->Layout();
  }
  InvalidateView();
  RenderPage(true);
  ClearDirtyRegion();
  if (bitmap) {
    *bitmap = CGBitmap::Create(v->bitmap->width, v->bitmap->height, 32, "sample");
    CGBitmap::Blit(v->bitmap, 0, 0, v->bitmap->width, v->bitmap->height, *bitmap, 0, 0);
  }
  size_t i = 0;
  for (auto* l = layers_.First(); l; l = l->next) l->item->visible = visible[i++];
  SetCurrentView(savedView);
  zero->Reset();
  zero->bigFirstLine = 0;
  currentLayer_ = saved, currentLayerIndex_ = savedLayer, currentList_ = savedList;
  if (saved) saved->SetCursor(sk, sp, so);
}
