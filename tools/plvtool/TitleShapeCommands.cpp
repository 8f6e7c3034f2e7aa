// plvtool title shape / fer3: character and box shapes of the title engine.
//   title shape glyph FACE HEIGHT CHAR OUT.png [--quad X0,Y0,...,Y3] [--slant DEG]
//   title shape box W H OUT.png [--quad X0,Y0,...,Y3]
//   title fer3 FACE HEIGHT CHAR OUT.png
//   title warp IN.png OUT.png X0,Y0,...,Y3   CGWarp::Perspective (band, every row); prints "at LF TF"
//   title scale IN.png FX FY OUT.png         CGBitmap::CreateScaledCopy
//   title key IN.png R,G,B TOL OUT.png       CGBitmap::KeyColourToAlpha
//   title blur IN.png T1,T2,... STRENGTH OUT.png   CGBitmap::BlurCoverage (grey inputs as 8-bit coverage)
//   title spread IN.png R OUT.png            Disc_SpreadShape into a shape 2 x min(R, 15) larger
// Shapes are written as grey PNGs; each command prints "size W H origin X Y".
// The glyph shape uses CreateFontW(-HEIGHT, ...) at scale 1 from the cell box
// onto itself or --quad; fer3 reads the outline of a font ten times larger
// (so it comes in tenths of a pixel) and prints the glyph origin in pixels.
#include <QImage>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "titleengine/document/TitleFont.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGWarp.h"
#include "titleengine/graphics/DiscMask.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/OutlineRasteriser.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

// from_chars accepts "inf" and "nan", so the finite test is what keeps them out of sizes and
// corners. An empty string fails by itself.
bool Number(const std::string& s, double* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*out);
}

// Writes the shortest text that reads back as the same double: 3 becomes "3" and 0.5 becomes
// "0.5". The end comes from r.ptr, as no terminating zero is written.
std::string Text(double v) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// "A,B,..." of finite numbers (at most 1,000).
bool NumberList(const std::string& s, std::vector<double>* v) {
  v->clear();
  size_t start = 0;
  // A list of 1,000 values returns from inside the loop at its last piece; one more comma after
  // the thousandth value ends the loop and the list is refused. Empty pieces fail in Number, so
  // "1,,2" and "1," are refused too.
  while (v->size() < 1000) {
    const size_t comma = s.find(',', start);
    double d = 0;
    if (!Number(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &d)) return false;
    v->push_back(d);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
  return false;
}

// "X0,Y0,X1,Y1,X2,Y2,X3,Y3" into a quad's corners.
bool ParseQuad(const std::string& s, CGQuad* quad) {
  std::vector<double> v;
  if (!NumberList(s, &v) || v.size() != 8) return false;
  *quad = CGQuad{};
  // Values alternate x and y, so corner 2 takes v[4] and v[5].
  for (int k = 0; k < 4; ++k) {
    quad->x()[k] = v[2 * k];
    quad->y()[k] = v[2 * k + 1];
  }
  return true;
}

// Corners run round the box as (x0,y0), (x1,y0), (x1,y1), (x0,y1), not row by row. Source and
// target quads are matched corner by corner, so a --quad must list its corners in this same order.
CGQuad BoxQuad(double x0, double y0, double x1, double y1) {
  CGQuad q{};
  q.x()[0] = q.x()[3] = x0;
  q.x()[1] = q.x()[2] = x1;
  q.y()[0] = q.y()[1] = y0;
  q.y()[2] = q.y()[3] = y1;
  return q;
}

// stride is the bytes from row to row and step the bytes from pixel to pixel. With step 4, pixel 5
// of a row is read from byte 20, so only the first byte of each four-byte pixel reaches the
// picture.
bool SaveGreyBytes(const uint8_t* pixels, int32_t width, int32_t height, int64_t stride, int32_t step,
              const std::string& path) {
  QImage image(width, height, QImage::Format_Grayscale8);
  for (int32_t y = 0; y < height; ++y) {
    uchar* row = image.scanLine(y);
    for (int32_t x = 0; x < width; ++x) row[x] = pixels[stride * y + int64_t{x} * step];
  }
  return image.save(QString::fromStdString(path), "PNG");
}

// Options --quad and --slant out of the arguments; the rest stays in `plain`.
bool SplitOptions(const Args& args, std::vector<std::string>* plain, CGQuad* quad, bool* hasQuad, double* slant) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--quad" && i + 1 < args.size()) {
      if (!ParseQuad(args[++i], quad)) return false;
      *hasQuad = true;
    } else if (slant && args[i] == "--slant" && i + 1 < args.size()) {
      if (!Number(args[++i], slant)) return false;
    } else {
      plain->push_back(args[i]);
    }
  }
  return true;
}

// Accepts exactly one UTF-16 unit; an empty string, two letters or a character outside the BMP are
// refused.
bool OneCharacter(const std::string& s, uint32_t* code) {
  const std::u16string text = Utf8ToUtf16(s);
  if (text.size() != 1) return false;
  *code = text[0];
  return true;
}

// Takes over the shape and deletes it on success and failure alike, so callers must not touch it
// afterwards. A null shape is allowed and reported as a failed write. The size line is printed
// before the delete because it reads the shape's fields.
int FinishShape(CGBitmap* shape, const std::string& path) {
  const bool ok = shape && shape->pixels && SaveGrey(shape, path);
  if (ok)
    std::printf("size %d %d origin %s %s\n", shape->width, shape->height, Text(shape->originX).c_str(),
                Text(shape->originY).c_str());
  if (shape) shape->Delete();
  return ok ? 0 : Fail("cannot write " + path);
}

int ShapeGlyph(const Args& args) {
  std::vector<std::string> plain;
  CGQuad target{};
  bool hasQuad = false;
  double slant = 0, height = 0;
  uint32_t code = 0;
  // The order matters: the count of plain words is tested before plain[1] and plain[2] are read.
  if (!SplitOptions(args, &plain, &target, &hasQuad, &slant) || plain.size() != 4 || !Number(plain[1], &height) ||
      height < 1 || height > 4000 || !OneCharacter(plain[2], &code))
    return Fail("usage: title shape glyph FACE HEIGHT CHAR OUT.png [--quad X0,Y0,...,Y3] [--slant DEG]");
  Engine_SetDebugLog(stderr);
  TitleFont* font = TitleFont::Create(Utf8ToUtf16(plain[0]), static_cast<int32_t>(height));
  if (!font) return Fail("no font " + plain[0]);
  CGGlyphCache* cache = GlyphCache();
  cache->Init();
  double box[6];
  cache->GetGlyphBox(font, 1, 1, code, 0, box);
  // Keeps only the fraction of the horizontal origin, so the shape sits near x = 0 with its
  // subpixel position intact: 2.25 gives 0.25, and -1.25 gives 0.75, as floor rounds down.
  const double fx = box[2] - std::floor(box[2]);
  // The vertical origin is measured upwards while y here grows downwards, hence the minus sign.
  // With box[0] = 10, box[1] = 12, box[3] = 9 and fx = 0.25, the quad runs from (0.25, -9) to
  // (10.25, 3).
  const CGQuad source = BoxQuad(fx, -box[3], fx + box[0], -box[3] + box[1]);
  // Without --quad the target equals the source, so the box is mapped onto itself.
  if (!hasQuad) target = source;
  CGBitmap* shape = nullptr;
  cache->BuildGlyphShape(font, 1, 1, code, 0, static_cast<float>(slant), &source, &target, 1, &shape);
  // Saves and deletes the shape while the cache is still up; only the status outlives the shutdown
  // and the font.
  const int status = FinishShape(shape, plain[3]);
  cache->Shutdown();
  delete font;
  return status;
}

int ShapeBox(const Args& args) {
  std::vector<std::string> plain;
  CGQuad target{};
  bool hasQuad = false;
  double w = 0, h = 0;
  if (!SplitOptions(args, &plain, &target, &hasQuad, nullptr) || plain.size() != 3 || !Number(plain[0], &w) ||
      !Number(plain[1], &h) || !(w > 0 && w <= 20000) || !(h > 0 && h <= 20000))
    return Fail("usage: title shape box W H OUT.png [--quad X0,Y0,...,Y3]");
  Engine_SetDebugLog(stderr);
  // The box starts at the origin, so the printed origin shows how far the target quad moved it.
  const CGQuad source = BoxQuad(0, 0, w, h);
  if (!hasQuad) target = source;
  CGGlyphCache* cache = GlyphCache();
  cache->Init();
  CGBitmap* shape = nullptr;
  cache->BuildBoxShape(w, h, &source, &target, 1, &shape);
  const int status = FinishShape(shape, plain[2]);
  cache->Shutdown();
  return status;
}

int Fer3(const Args& args) {
  double height = 0;
  uint32_t code = 0;
  uint8_t byte = 0;
  if (args.size() != 4 || !Number(args[1], &height) || height < 1 || height > 400 || !OneCharacter(args[2], &code))
    return Fail("usage: title fer3 FACE HEIGHT CHAR OUT.png");
  // The outline is fetched by a one-byte character code, so a character without a Windows-1252
  // byte can't be drawn. This is tested before any font or device context exists.
  if (!UnicodeToCp1252(code, &byte)) return Fail(args[2] + " has no Windows-1252 byte");
  // Ten times the height, cut to an integer: 24.5 asks for a font of 245. The limit of 400 above
  // keeps this at 4000 or less.
  TitleFont* font = TitleFont::Create(Utf8ToUtf16(args[0]), static_cast<int32_t>(height * 10));
  HDC dc = CreateCompatibleDC(nullptr);
  if (!font || !dc) return Fail("no font " + args[0]);
  // The outline is read from whatever font the device context holds, so the font must be selected
  // before the calls below.
  SelectObject(dc, font->handle);
  FER3_Init();
  FER3_GlyphOutlineToPolygons(dc, byte);
  FER3_AppendBaselinePoints();
  OutlinePoints& outline = FER3_Outline();
  const double unitX[4] = {0, 1, 1, 0}, unitY[4] = {0, 0, 1, 1};
  FER3_MapPointsToQuad(outline.points.data(), static_cast<int32_t>(outline.points.size()), 1, 1, 1, unitX, unitY,
                       nullptr, nullptr, nullptr, nullptr);
  double leftX = 0, leftY = 0, midX = 0, midY = 0;
  // The same mapping is applied to the three reference points as to the outline, so the anchor
  // taken from them is in the same coordinates. The anchor is set before the outline is converted.
  FER3_MapPointsToQuad(outline.refs, 3, 1, 1, 1, unitX, unitY, &leftX, &leftY, &midX, &midY);
  FER3_SetAnchor(leftX, leftY);
  FER3_ConvertOutline();
  // The size is read only after the conversion, and the buffer is made to match it. The cast to
  // size_t comes first so that the whole product is computed in that type, not in 32 bits.
  const int32_t w = FER3ResultBufferWidth(), h = FER3ResultBufferHeight();
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0);
  FER3_Render(pixels.data(), w * 4, h);
  int status = 0;
  if (SaveGreyBytes(pixels.data(), w, h, int64_t{w} * 4, 4, args[3]))
    std::printf("size %d %d origin %s %s\n", w, h, Text(-FER3_RasterAdjustX() / 10).c_str(),
                Text(-FER3_RasterAdjustY() / 10).c_str());
  else
    status = Fail("cannot write " + args[3]);
  FER3_Shutdown();
  // The font is still selected into this device context, and GDI won't delete a selected font, so
  // the context goes first.
  DeleteDC(dc);
  delete font;
  return status;
}

int Warp(const Args& args) {
  CGQuad q{};
  if (args.size() != 3 || !ParseQuad(args[2], &q)) return Fail("usage: title warp IN.png OUT.png X0,Y0,...,Y3");
  Engine_SetDebugLog(stderr);
  CGBitmap* in = LoadPng(args[0]);
  if (!in) return Fail("cannot read " + args[0]);
  CGWarp warp;
  int32_t left = 0, top = 0;
  // The corners go in as x and y pairs in the order they were typed. left and top receive the
  // position of the output, printed as "at" once the picture is written.
  CGBitmap* out = warp.Perspective(in, in->width, in->height, q.x()[0], q.y()[0], q.x()[1], q.y()[1], q.x()[2],
                                   q.y()[2], q.x()[3], q.y()[3], 1, 3, &left, &top);
  in->Delete();
  if (!out) return Fail("the target quad has no area");
  const bool ok = SavePng(out, args[1]);
  out->Delete();
  if (!ok) return Fail("cannot write " + args[1]);
  std::printf("at %d %d\n", left, top);
  return 0;
}

int Scale(const Args& args) {
  double fx = 0, fy = 0;
  // Zero and negative factors are refused here; a factor that is too small for the picture shows
  // up below as a null copy.
  if (args.size() != 4 || !Number(args[1], &fx) || !Number(args[2], &fy) || !(fx > 0) || !(fy > 0))
    return Fail("usage: title scale IN.png FX FY OUT.png");
  Engine_SetDebugLog(stderr);
  CGBitmap* in = LoadPng(args[0]);
  if (!in) return Fail("cannot read " + args[0]);
  CGBitmap* out = in->CreateScaledCopy(static_cast<float>(fx), static_cast<float>(fy));
  in->Delete();
  if (!out) return Fail("the scaled copy is empty");
  const bool ok = SavePng(out, args[3]);
  out->Delete();
  return ok ? 0 : Fail("cannot write " + args[3]);
}

int Spread(const Args& args) {
  double r = 0;
  if (args.size() != 3 || !Number(args[1], &r) || r < 0 || r > 1000) return Fail("usage: title spread IN.png R OUT.png");
  CGBitmap* in = LoadCoverage(args[0]);
  if (!in) return Fail("cannot read " + args[0]);
  // R is cut to an integer, and the growth stops at 15 a side: 4.7 gives radius 4 and grow 8, so
  // 100 x 50 becomes 108 x 58. R = 20 passes radius 20 but grows by 30.
  const int32_t radius = static_cast<int32_t>(r), grow = 2 * std::min(radius, 15);
  CGBitmap* out = CGBitmap::Create(in->width + grow, in->height + grow, 8, "Gen OL");
  Disc_SpreadShape(in, out, radius);
  const bool ok = SaveGrey(out, args[2]);
  in->Delete();
  out->Delete();
  return ok ? 0 : Fail("cannot write " + args[2]);
}

int Key(const Args& args) {
  double tolerance = 0;
  std::vector<double> rgb;
  if (args.size() != 4 || !NumberList(args[1], &rgb) || rgb.size() != 3 || !Number(args[2], &tolerance) || tolerance < 0 || tolerance > 255)
    return Fail("usage: title key IN.png R,G,B TOL OUT.png");
  CGBitmap* in = LoadPng(args[0]);
  if (!in) return Fail("cannot read " + args[0]);
  // Changes the loaded bitmap in place, so the same one is saved and there is no second bitmap to
  // release. Fractions in the colour and tolerance are cut off.
  in->KeyColourToAlpha(static_cast<int32_t>(rgb[0]), static_cast<int32_t>(rgb[1]), static_cast<int32_t>(rgb[2]),
                       static_cast<int32_t>(tolerance));
  const bool ok = SavePng(in, args[3]);
  in->Delete();
  return ok ? 0 : Fail("cannot write " + args[3]);
}

int Blur(const Args& args) {
  std::vector<double> values;
  std::vector<int32_t> taps;
  double strength = 0;
  // Each value outside 0 to 1,000,000 becomes -1, which the minimum test below turns into a usage
  // error: "8,-3,8" is refused as a whole. With a wrong argument count taps stays empty, and the
  // empty test must come before min_element is dereferenced.
  if (args.size() == 4 && NumberList(args[1], &values))
    for (double v : values) taps.push_back(v >= 0 && v <= 1e6 ? static_cast<int32_t>(v) : -1);
  if (args.size() != 4 || taps.empty() || *std::min_element(taps.begin(), taps.end()) < 0 || !Number(args[2], &strength) || strength < 0 || strength > 255)
    return Fail("usage: title blur IN.png T1,T2,... STRENGTH OUT.png");
  QImage probe;
  if (!probe.load(QString::fromStdString(args[0]))) return Fail("cannot read " + args[0]);
  // The picture is loaded once just to choose the depth: grey without alpha goes through the 8-bit
  // path, the rest through the 32-bit one.
  const bool grey = probe.isGrayscale() && !probe.hasAlphaChannel();
  CGBitmap* in = grey ? LoadCoverage(args[0]) : LoadPng(args[0]);
  if (!in) return Fail("cannot read " + args[0]);
  CGBitmap* out = nullptr;
  CGBitmap::BlurCoverage(in, &out, taps.data(), static_cast<int32_t>(taps.size()), static_cast<int32_t>(strength));
  in->Delete();
  // The saver is chosen by the output's own depth, because SavePng and SaveGrey each refuse the
  // other's. out may still be null here, which counts as a failure.
  const bool ok = out && (out->bytesPerPixel == 4 ? SavePng(out, args[3]) : SaveGrey(out, args[3]));
  if (out) out->Delete();
  return ok ? 0 : Fail("cannot write " + args[3]);
}

}  // namespace

PLV_COMMAND("title blur", "IN.png T1,T2,... STRENGTH OUT.png", Blur);
PLV_COMMAND("title key", "IN.png R,G,B TOL OUT.png", Key);
PLV_COMMAND("title spread", "IN.png R OUT.png", Spread);
PLV_COMMAND("title warp", "IN.png OUT.png X0,Y0,...,Y3", Warp);
PLV_COMMAND("title scale", "IN.png FX FY OUT.png", Scale);
PLV_COMMAND("title shape glyph", "FACE HEIGHT CHAR OUT.png [--quad X0,Y0,...,Y3] [--slant DEG]", ShapeGlyph);
PLV_COMMAND("title shape box", "W H OUT.png [--quad X0,Y0,...,Y3]", ShapeBox);
PLV_COMMAND("title fer3", "FACE HEIGHT CHAR OUT.png", Fer3);

}  // namespace plvtool
