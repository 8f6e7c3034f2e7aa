// Outline scan conversion against FreeType's smooth rasteriser on the same
// outlines ("Ag&@"), single-threaded: FER3 (outline in tenths, from the font
// ten times larger) and the glyph shapes' scan conversion at 48 and 400 px
// against FT_Outline_Get_Bitmap into a cleared grey bitmap; whole glyph
// shapes at 72 px through the font against FT_Load_Glyph + FT_Render_Glyph;
// the perspective warp against QPainter's smooth projective drawImage.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QThreadPool>
#include <QTransform>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fonts/Fonts.h"
#include "titleengine/graphics/CGFont.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGWarp.h"
#include "titleengine/graphics/OutlineRasteriser.h"

namespace {

const char16_t kText[] = u"Ag&@";

// GGO_NATIVE buffers of the text at a pixel height.
std::vector<std::vector<uint8_t>> NativeOutlines(int height) {
  HFONT font = CreateFontW(-height, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                           reinterpret_cast<LPCWSTR>(u"Arial"));
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  std::vector<std::vector<uint8_t>> out;
  for (const char16_t* c = kText; *c; ++c) {
    GLYPHMETRICS m{};
    const DWORD size = GetGlyphOutlineW(dc, *c, GGO_NATIVE, &m, 0, nullptr, &identity);
    std::vector<uint8_t> buffer(size == GDI_ERROR ? 0 : size);
    GetGlyphOutlineW(dc, *c, GGO_NATIVE, &m, size, buffer.data(), &identity);
    out.push_back(std::move(buffer));
  }
  DeleteDC(dc);
  DeleteObject(font);
  return out;
}

struct FreeTypeText {
  explicit FreeTypeText(int ppem) {
    const FontFace f = ResolveFontFace(u"Arial", 400, false);
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, f.file.c_str(), f.index, &face);
    FT_Set_Char_Size(face, 0, ppem * 64, 72, 72);
  }
  ~FreeTypeText() {
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
};

void Fer3Ours(benchmark::State& state, int px) {
  const auto outlines = NativeOutlines(px * 10);
  std::vector<uint8_t> out;
  FER3_Init();
  for (auto _ : state) {
    for (const auto& o : outlines) {
      FER3_OutlineFromNative(o.data(), o.size());
      FER3_ConvertOutline();
      out.resize(static_cast<size_t>(FER3ResultBufferWidth()) * FER3ResultBufferHeight() * 4);
      FER3_Render(out.data(), FER3ResultBufferWidth() * 4, FER3ResultBufferHeight());
      benchmark::DoNotOptimize(out.data());
    }
  }
  FER3_Shutdown();
}

void ShapeScanOurs(benchmark::State& state, int px) {
  const auto outlines = NativeOutlines(px);
  CGQuad box{};
  box.x()[1] = box.x()[2] = 1;
  box.y()[2] = box.y()[3] = 1;
  GlyphCache()->Init();
  for (auto _ : state) {
    for (const auto& o : outlines) {
      // The source quad is the unit box: the outline keeps its size.
      CGBitmap* shape = GlyphCache()->BuildNativeShape(o.data(), o.size(), &box, &box);
      benchmark::DoNotOptimize(shape->pixels);
      shape->Delete();
    }
  }
  GlyphCache()->Shutdown();
}

void OutlinePeer(benchmark::State& state, int px) {
  FreeTypeText ft(px);
  std::vector<FT_Outline> outlines(4);
  std::vector<FT_BBox> boxes(4);
  for (int i = 0; i < 4; ++i) {
    FT_Load_Char(ft.face, kText[i], FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    FT_Outline_New(ft.lib, ft.face->glyph->outline.n_points, ft.face->glyph->outline.n_contours, &outlines[i]);
    FT_Outline_Copy(&ft.face->glyph->outline, &outlines[i]);
    FT_Outline_Get_CBox(&outlines[i], &boxes[i]);
    FT_Outline_Translate(&outlines[i], -(boxes[i].xMin & ~63), -(boxes[i].yMin & ~63));
  }
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      FT_Bitmap b{};
      b.width = static_cast<unsigned>((boxes[i].xMax - (boxes[i].xMin & ~63) + 63) / 64 + 1);
      b.rows = static_cast<unsigned>((boxes[i].yMax - (boxes[i].yMin & ~63) + 63) / 64 + 1);
      b.pitch = static_cast<int>(b.width);
      b.num_grays = 256;
      b.pixel_mode = FT_PIXEL_MODE_GRAY;
      pixels.assign(static_cast<size_t>(b.width) * b.rows, 0);
      b.buffer = pixels.data();
      FT_Outline_Get_Bitmap(ft.lib, &outlines[i], &b);
      benchmark::DoNotOptimize(pixels.data());
    }
  }
  for (FT_Outline& o : outlines) FT_Outline_Done(ft.lib, &o);
}

BENCHMARK_CAPTURE(Fer3Ours, 48, 48)->Name("Fer3_Ag&@_48/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OutlinePeer, 48, 48)->Name("Fer3_Ag&@_48/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Fer3Ours, 400, 400)->Name("Fer3_Ag&@_400/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OutlinePeer, 400, 400)->Name("Fer3_Ag&@_400/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShapeScanOurs, 48, 48)->Name("ShapeScan_Ag&@_48/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OutlinePeer, 48, 48)->Name("ShapeScan_Ag&@_48/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShapeScanOurs, 400, 400)->Name("ShapeScan_Ag&@_400/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OutlinePeer, 400, 400)->Name("ShapeScan_Ag&@_400/peer")->Unit(benchmark::kMicrosecond);

// A font of the platform with metrics from GGO_METRICS.
class BenchFont : public CGFont {
 public:
  explicit BenchFont(int height) {
    handle = CreateFontW(-height, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                         reinterpret_cast<LPCWSTR>(u"Arial"));
    dc_ = CreateCompatibleDC(nullptr);
    SelectObject(dc_, handle);
  }
  ~BenchFont() override {
    DeleteDC(dc_);
    DeleteObject(handle);
  }
  bool GetGlyphMetrics(uint32_t code, void*, GLYPHMETRICS* out) override {
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    return GetGlyphOutlineW(dc_, code, GGO_METRICS, out, 0, nullptr, &identity) != GDI_ERROR;
  }

 private:
  HDC dc_ = nullptr;
};

void BM_GlyphShapeOurs(benchmark::State& state) {
  BenchFont font(72);
  GlyphCache()->Init();
  std::vector<CGQuad> quads;
  for (const char16_t* c = kText; *c; ++c) {
    double box[6];
    GlyphCache()->GetGlyphBox(&font, 1, 1, *c, 0, box);
    CGQuad q{};
    const double fx = box[2] - std::floor(box[2]);
    q.x()[0] = q.x()[3] = fx;
    q.x()[1] = q.x()[2] = fx + box[0];
    q.y()[0] = q.y()[1] = -box[3];
    q.y()[2] = q.y()[3] = -box[3] + box[1];
    quads.push_back(q);
  }
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      CGBitmap* shape = nullptr;
      GlyphCache()->BuildGlyphShape(&font, 1, 1, kText[i], 0, 0, &quads[i], &quads[i], 1, &shape);
      benchmark::DoNotOptimize(shape->pixels);
      shape->Delete();
    }
  }
  state.SetItemsProcessed(state.iterations() * 4);
  GlyphCache()->Shutdown();
}
BENCHMARK(BM_GlyphShapeOurs)->Name("GlyphShape_72/ours")->Unit(benchmark::kMicrosecond);

void BM_GlyphShapePeer(benchmark::State& state) {
  FreeTypeText ft(72);
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      FT_Load_Char(ft.face, kText[i], FT_LOAD_NO_HINTING);
      FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(ft.face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_GlyphShapePeer)->Name("GlyphShape_72/peer")->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// CGWarp::Perspective of a 720 × 486 picture onto a turned quad against
// QPainter drawing it through the same projective transform, smoothly.
const double kWarpX[4] = {60.5, 700.25, 640, 20.75}, kWarpY[4] = {30, 80.5, 560, 470.25};

void BM_WarpOurs(benchmark::State& state) {
  CGBitmap* src = CGBitmap::Create(720, 486, 32, "src");
  for (int y = 0; y < 486; ++y)
    for (int x = 0; x < 720; ++x) src->SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 977 + y * 131));
  CGWarp warp;
  for (auto _ : state) {
    CGBitmap* out = warp.Perspective(src, 720, 486, kWarpX[0], kWarpY[0], kWarpX[1], kWarpY[1], kWarpX[2],
                                     kWarpY[2], kWarpX[3], kWarpY[3], 1, 3);
    benchmark::DoNotOptimize(out->pixels);
    out->Delete();
  }
  src->Delete();
}
BENCHMARK(BM_WarpOurs)->Name("WarpPerspective_720x486/ours")->Unit(benchmark::kMillisecond);

void BM_WarpPeer(benchmark::State& state) {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  QImage src(720, 486, QImage::Format_ARGB32);
  for (int y = 0; y < 486; ++y)
    for (int x = 0; x < 720; ++x) src.setPixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 977 + y * 131));
  // Four corners: the polygon of a rectangle is closed (five points), which quadToQuad refuses.
  QPolygonF from, to;
  from << QPointF(0, 0) << QPointF(720, 0) << QPointF(720, 486) << QPointF(0, 486);
  for (int k = 0; k < 4; ++k) to << QPointF(kWarpX[k] - 20, kWarpY[k] - 30);
  QTransform t;
  if (!QTransform::quadToQuad(from, to, t)) {
    state.SkipWithError("no transform");
    return;
  }
  for (auto _ : state) {
    QImage out(681, 531, QImage::Format_ARGB32_Premultiplied);
    out.fill(0);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(t);
    p.drawImage(0, 0, src);
    p.end();
    benchmark::DoNotOptimize(out.bits());
  }
}
BENCHMARK(BM_WarpPeer)->Name("WarpPerspective_720x486/peer")->Unit(benchmark::kMillisecond);

}  // namespace
