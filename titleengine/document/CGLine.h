// CGLine: one line of a paragraph, made by the layout (or a reader) with its
// values; it owns the render items the layout made for its characters.
#pragma once

#include <cstdint>

#include "titleengine/graphics/CGList.h"
#include "titleengine/graphics/CGRenderItem.h"

class CGParagraph;

template <>
struct CGListTraits<CGRenderItem> {
  static void SetSerial(CGRenderItem*, int32_t) {}
  static void DestroyItem(CGRenderItem* item) { delete item; }
  static constexpr bool kAppendFirst = false;
};

struct CGLineValues {
  double ascent = 0, descent = 0;
  int32_t justify = 0;  // 0 and 3 left, 1 centred, 2 right
  double lineSpacing = 0, carried = 0, startIndent = 0, endIndent = 0;
  int32_t fixed = 0;
  double anchorX = 0, anchorY = 0;
};

class CGLine {
 public:
  CGLine(CGParagraph* owner, const CGLineValues& values, double defaultHeight);
  ~CGLine() = default;
  CGLine(const CGLine&) = delete;
  CGLine& operator=(const CGLine&) = delete;

  void ClearItems() { items.Clear(); }
  // Justification j, indents 0, anchor x at the margin it runs from; the
  // first item's character's x offset (the last's for j = 2) is taken off
  // every item's character.
  void SetJustify(int32_t j);
  // Moves columns of items between tabs to the page's tab stops.
  void ApplyTabStops();

  CGParagraph* paragraph;
  CGList<CGRenderItem> items;
  double ascent, descent;
  int32_t justify;
  double lineSpacing, carried, startIndent, endIndent;
  double stored7 = 0, stored8 = 0;
  int32_t fixed;
  double anchorX, anchorY;
  int32_t metricsMode = 0;
  int32_t firstIndex = 999999, lastIndex = 0;
  double height;
  double baseline = 0, width = 0, startX = 0, baselineY = 0;
  int32_t marked = 0, hasSelection = 0;
  int32_t serial = 0;
};
