// CGGlyphCache: builds the 8-bit coverage shapes of characters and boxes
// mapped onto their target quads (outline in tenths of a pixel, y down, 18 ×
// 18 sub-cell windows through a tone curve), and answers glyph boxes. One
// process-wide cache (GlyphCache()); Init at late start-up, Shutdown before
// unload. Not thread-safe: one build at a time on the engine's caller thread.
// Shapes too large for the tables (over kRasterMaxPixels on a side) or
// degenerate mappings give the blank 5 × 5 shape and a log line.
#pragma once

#include <cstdint>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGFont.h"
#include "titleengine/graphics/CGQuad.h"
#include "titleengine/graphics/CoverageRaster.h"
#include "titleengine/graphics/OutlinePoints.h"

class CGGlyphCache {
 public:
  void Init();
  void Shutdown();
  void Destroy() {}

  // Black box w, h, origin x, y, advance x, y, each times its scale.
  void GetGlyphBox(CGFont* font, double scaleX, double scaleY, uint32_t code, int32_t glyphIndex, double out[6]);
  // 1 always; with build 1 a new "CHAR SH" shape the caller deletes.
  int BuildGlyphShape(CGFont* font, double scaleX, double scaleY, uint32_t code, int32_t glyphIndex, float slant,
                      const CGQuad* source, const CGQuad* target, int32_t build, CGBitmap** out);
  int BuildBoxShape(double width, double height, const CGQuad* source, const CGQuad* target, int32_t build,
                    CGBitmap** out, double unused1 = 0, double unused2 = 0);
  // The picture warped onto the target through the page render cache, a new
  // 32-bit image the caller owns, then made opaque, black-keyed or inverted
  // as asked. 0 and null when no image could be made.
  int BuildPictureShape(const char* fileName, int32_t opaque, int32_t blackKey, int32_t invertAlpha,
                        const CGQuad* target, CGBitmap** out);
  // The shape of an outline handed in as a GGO_NATIVE buffer (scale 1).
  CGBitmap* BuildNativeShape(const uint8_t* data, size_t size, const CGQuad* source, const CGQuad* target);

  // The shared DC fonts are measured and drawn in, made (with no font
  // recorded) when there is none, and the font recorded as selected into it.
  // SelectFont selects only a font other than the recorded one; whatever
  // selects into the DC goes through it.
  HDC SharedDC();
  void SelectFont(HFONT font);
  HFONT SelectedFont() const { return selected_; }
  // Before a font is deleted: when it is the recorded one, the DC gets the
  // stock font back and no font is recorded.
  void ForgetFont(HFONT font);

  void SetSlant(float angle);
  const OutlinePoints& Outline() const { return outline_; }
  int32_t ShapeWidth() const { return width_; }
  int32_t ShapeHeight() const { return height_; }
  // The mapped reference points in shape pixels.
  const double* ReferenceX() const { return refX_; }
  const double* ReferenceY() const { return refY_; }
  // coverage[c] for c = 0 .. 324 and tone[i] for i = 0 .. 255.
  const uint8_t* CoverageTable();
  const uint8_t* ToneTable();

 private:
  void ResetOutline();
  void ReadOutline(CGFont* font, double scaleX, double scaleY, uint32_t code, int32_t glyphIndex);
  void AddPolygon(double width, double height);
  CGBitmap* FinishShape(const CGQuad* source, const CGQuad* target);
  bool MapToQuad(const CGQuad* source, const CGQuad* target);
  void MoveToOrigin();
  bool BuildEdges();
  void BuildTables();

  HDC dc_ = nullptr;
  HFONT selected_ = nullptr;
  OutlinePoints outline_;
  CoverageRaster raster_;
  double slantAngle_ = 0, slantFactor_ = 0;
  int32_t width_ = 1, height_ = 1, subRows_ = 0;
  double refX_[3]{}, refY_[3]{};
  uint8_t tone_[256]{};
  uint8_t coverage_[325]{};
  bool tablesBuilt_ = false;
};

CGGlyphCache* GlyphCache();
