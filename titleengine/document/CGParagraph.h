// CGParagraph: a run of characters (list 0) or one object (list 1) of a
// layer, with the lines the layout made of it. Owns its characters and its
// lines; Init lays the empty paragraph out once so it has its first line.
#pragma once

#include <cstdint>

#include "titleengine/document/CGLine.h"
#include "titleengine/graphics/CGChar.h"
#include "titleengine/graphics/CGList.h"

class CGLayer;

class CGParagraph {
 public:
  CGParagraph() = default;
  ~CGParagraph();
  CGParagraph(const CGParagraph&) = delete;
  CGParagraph& operator=(const CGParagraph&) = delete;

  void Init(CGLayer* owner, int32_t list);
  void InsertChar(CGChar* c, int32_t index);
  void RemoveCharAt(int32_t index);
  // Appends every character to `other` and empties this list without deleting them.
  void MoveCharsTo(CGParagraph* other);
  int32_t Length() const { return chars.Count(); }

  // Lays the paragraph out from `startY` (relative to the top margin), moved
  // down by `shift`; widens the running extents (min x, min y, max x, max y).
  void Layout(double startY, double shift, double extents[4]);
  void EnsureLines(int32_t n);
  void RestoreAssignedSizes();
  void ScaleSizes(double factor);

  int32_t listIndex = 0;
  CGLayer* layer = nullptr;
  int32_t direction = 0, rightToLeft = 0, spare = 0;
  double nextY = 0, startY = 0;
  double extents[4] = {};
  double unbrokenWidth = 0.01;
  int32_t endSelected = 0;
  CGList<CGChar> chars;
  CGList<CGLine> lines;
  int32_t serial = 0;

 private:
  void BreakText(int32_t* lineCount);
  void BreakObjects(int32_t* lineCount);
  void ComputeLineMetrics();
  void PlaceLinesVertically(double startY, double shift);
  void MeasureLines();
  void PlaceItems();
  void RotateAndOffsetItems();
  void ComputeExtents(double extents[4]);
  void ApplyEffectMargins();
  void TrackCharBounds();
  void ScaleToView();
};
