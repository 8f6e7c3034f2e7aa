// CGLineShaper: turns the characters of one paragraph into positioned
// glyphs in visual order, broken into lines. Per paragraph: Clear, one
// PushChar per UTF-16 unit with its style's values, then Shape, which runs
// Arabic contextual forms and ligatures, bidirectional reordering, pen
// positioning from the fonts' glyph metrics and line filling against the
// given widths. The logical and visual glyph buffers stay valid until the
// next Shape. The input and the buffers grow with the paragraph. Engine
// caller's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "titleengine/document/TitleFont.h"

struct CGShapedGlyph {
  uint16_t code;        // shaped code
  uint16_t drawCode;    // after the missing-form substitution
  uint16_t glyphIndex;  // of the draw code
  int32_t group;        // 0 other, 1 Hebrew, 2 Arabic, 3 Thai
  int32_t source;       // logical position
  int32_t form;         // 0-3, 0x8000 outside the block, 0xFFFF non-joining
  int32_t line;
  double startX, endX;  // pen interval; right to left groups store it reversed
  double minX, maxX;
  double lineX;  // minX less the line's smallest minX
  int32_t placementLine;
  double widthScale;
  double spacing;
  TitleFont* font;
};

struct CGCharExtent {
  double startX;
  double endX;
  int32_t line;
};

class CGLineShaper {
 public:
  void Clear();
  // The font comes from the font cache at the reference size; sizes that are
  // not positive and finite count as the smallest scale, ratios that are not
  // finite as 1 and spacings as 0.
  void PushChar(uint16_t code, const char* face, double size, int32_t weight, int32_t italic, double widthRatio,
                double letterSpacing);
  // Shapes the pushed characters; `extents` gets one entry per character.
  // Returns the glyph count.
  int32_t Shape(int32_t lineCount, const double* lineWidths, int32_t wrap, CGCharExtent* extents,
                int32_t* glyphCount, int32_t* lineResult, double* totalWidth);

  int32_t CharCount() const { return static_cast<int32_t>(codes_.size()); }
  int32_t GlyphCount() const { return glyphCount_; }
  const CGShapedGlyph* Logical() const { return logical_.data(); }
  const CGShapedGlyph* Visual() const { return visual_.data(); }
  const int32_t* Order() const { return order_.data(); }
  double HeightScale(int32_t i) const { return heightScales_[static_cast<size_t>(i)]; }
  // The largest line index + 1 (0 without glyphs).
  int32_t LineCount() const;

 private:
  void Join();
  void Reorder();
  void Position(CGCharExtent* extents);
  void FillLeftToRight(int32_t lineCount, const double* lineWidths, int32_t wrap);
  void FillRightToLeft(int32_t lineCount, const double* lineWidths);
  void CloseLine(const std::vector<int32_t>& visualPositions);

  std::vector<uint16_t> codes_;
  std::vector<double> heightScales_, widthScales_, spacings_;
  std::vector<TitleFont*> fonts_;
  std::string lastFace_;
  int32_t lastWeight_ = 0, lastItalic_ = 0;
  TitleFont* lastFont_ = nullptr;
  int32_t glyphCount_ = 0;
  std::vector<CGShapedGlyph> logical_, visual_;
  std::vector<int32_t> order_;
  std::vector<uint8_t> levels_;
};
