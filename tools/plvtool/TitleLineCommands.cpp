// plvtool title line: one line of text through render items and surfaces.
//   title line TEXT FACE HEIGHT OUT.png [--page W,H] [--at X,Y] [--face R,G,B] [--outline RADIUS,R,G,B]
//              [--shadow SOFT,R,G,B] [--rotate DEG]
//     surfaces 6..0 of every character composited onto a transparent page (an RGBA PNG)
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "titleengine/document/TitleLineRenderer.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/StartupTables.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

// Reads exactly count numbers with one comma between each pair. For a count of 2, "10,20" passes,
// while "10", "10,20,30" and "10, 20" fail. Infinity and NaN, which from_chars can read, are
// refused. Numbers read before a failure are already stored in out.
bool Numbers(const std::string& s, size_t count, double* out) {
  const char* p = s.data();
  const char* end = s.data() + s.size();
  for (size_t i = 0; i < count; ++i) {
    auto r = std::from_chars(p, end, out[i]);
    if (r.ec != std::errc() || !std::isfinite(out[i])) return false;
    p = r.ptr;
    if (i + 1 < count) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  return p == end;
}

// Checks three values against 0 to 255, so the later cast to a byte stays in range; a fraction is
// cut off there, 127.9 becoming 127. For outlines and shadows the caller passes the array plus
// one, as element 0 is the radius or softness.
bool Colour(const double* v) {
  for (int i = 0; i < 3; ++i)
    if (v[i] < 0 || v[i] > 255) return false;
  return true;
}

int Line(const Args& args) {
  const char* usage =
      "usage: title line TEXT FACE HEIGHT OUT.png [--page W,H] [--at X,Y] [--face R,G,B] [--outline RADIUS,R,G,B] "
      "[--shadow SOFT,R,G,B] [--rotate DEG]";
  std::vector<std::string> plain;
  // The defaults draw a white face only: an outline radius or shadow softness of 0 means that no
  // such surface is set.
  double page[2] = {0, 0}, at[2] = {0, 0}, face[3] = {255, 255, 255}, outline[4] = {0, 0, 0, 0},
         shadow[4] = {0, 0, 0, 0}, rotate = 0;
  bool hasPage = false, hasAt = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--page" && more) {
      // The lower limit of 1 keeps the page at least one pixel wide and high once the sizes are
      // cut to integers.
      if (!Numbers(args[++i], 2, page) || page[0] < 1 || page[1] < 1 || page[0] > 8192 || page[1] > 8192)
        return Fail(usage);
      hasPage = true;
    } else if (a == "--at" && more) {
      if (!Numbers(args[++i], 2, at)) return Fail(usage);
      hasAt = true;
    } else if (a == "--face" && more) {
      if (!Numbers(args[++i], 3, face) || !Colour(face)) return Fail(usage);
    } else if (a == "--outline" && more) {
      if (!Numbers(args[++i], 4, outline) || outline[0] < 0 || outline[0] > 64 || !Colour(outline + 1))
        return Fail(usage);
    } else if (a == "--shadow" && more) {
      if (!Numbers(args[++i], 4, shadow) || shadow[0] < 0 || shadow[0] > 64 || !Colour(shadow + 1))
        return Fail(usage);
    } else if (a == "--rotate" && more) {
      if (!Numbers(args[++i], 1, &rotate)) return Fail(usage);
    } else {
      plain.push_back(a);
    }
  }
  double height = 0;
  if (plain.size() != 4 || !Numbers(plain[2], 1, &height) || height < 1 || height > 2000) return Fail(usage);
  Engine_SetDebugLog(stderr);
  Tables_Init();
  TitleFont* font = TitleFont::Create(Utf8ToUtf16(plain[1]), static_cast<int32_t>(height));
  if (!font) return Fail("no font " + plain[1]);
  GlyphCache()->Init();
  PageRenderCache()->Init();
  int status = 0;
  {
    // This block makes the style and the line renderer go out of scope before the caches are
    // emptied and the font they use is deleted.
    TitleStyle style;
    style.font = font;
    // Needs style.font to be set first; the ascent and descent read below for the page size come
    // from the style.
    style.TakeFontMetrics();
    auto byte = [](double v) { return static_cast<uint8_t>(v); };
    style.SetSolidSurface(0, byte(face[0]), byte(face[1]), byte(face[2]));
    if (outline[0] > 0) style.SetSolidSurface(1, byte(outline[1]), byte(outline[2]), byte(outline[3]), outline[0]);
    if (shadow[0] > 0) style.SetSolidSurface(3, byte(shadow[1]), byte(shadow[2]), byte(shadow[3]), 0, shadow[0]);
    const std::u16string text = Utf8ToUtf16(plain[0]);
    // Room on each side for what reaches past the letters: with outline 3 and softness 4 this is 3
    // + 8 + 2 = 13 pixels.
    const double pad = std::ceil(outline[0] + 2 * shadow[0] + 2);
    TitleLineRenderer line;
    // A first layout at the origin, without rotation, serves only to measure the advance. The
    // second layout below places the line for drawing.
    line.Layout(&style, text, 0, 0, 0);
    // y is set one ascent below the top margin, so it acts as the baseline: with pad 13 and ascent
    // 30.4 it is 13 + 31 = 44.
    if (!hasAt) at[0] = pad, at[1] = pad + std::ceil(style.ascent);
    if (!hasPage) {
      // The margin counts on both sides: an advance of 200.3 with pad 13 gives 201 + 26 = 227
      // pixels.
      page[0] = std::ceil(line.Advance()) + 2 * pad;
      page[1] = std::ceil(style.ascent + style.descent) + 2 * pad;
    }
    line.Layout(&style, text, at[0], at[1], rotate);
    CGBitmap* out = CGBitmap::Create(static_cast<int32_t>(page[0]), static_cast<int32_t>(page[1]), 32, "page");
    line.Render(out);
    status = out->pixels && SavePng(out, plain[3]) ? 0 : Fail("cannot write " + plain[3]);
    out->Delete();
  }
  // Teardown runs against the order of setup: render cache, glyph cache, font, then tables.
  PageRenderCache()->Flush();
  GlyphCache()->Shutdown();
  delete font;
  Tables_Free();
  return status;
}

}  // namespace

PLV_COMMAND("title line",
            "TEXT FACE HEIGHT OUT.png [--page W,H] [--at X,Y] [--face R,G,B] [--outline RADIUS,R,G,B] "
            "[--shadow SOFT,R,G,B] [--rotate DEG]",
            Line);

}  // namespace plvtool
