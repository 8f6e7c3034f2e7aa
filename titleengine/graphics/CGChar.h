// CGChar: one character or graphic object of a title page. The page model
// (titleengine/document) owns it in a paragraph, points it at a shared style
// and fills its layout fields; the render items of the core read its kind,
// code and edges. Made cleared; copying values goes through CopyFrom.
#pragma once

#include <cstdint>

#include "titleengine/graphics/CGQuad.h"

class CGParagraph;
class CGStyle;

struct CGItemBounds {
  double minX, maxX, minY, maxY;
  double lastMinX, lastMaxX, lastMinY, lastMaxY;
};

constexpr int kCharItemBounds = 6;

struct CGChar {
  CGParagraph* paragraph = nullptr;
  int32_t objectKind = 0;  // 0 text, 1 box, 3 picture, 4 ellipse
  uint32_t code = 0;       // UTF-16 unit of a text character
  CGStyle* style = nullptr;
  int32_t priority = 0;  // 0..255, higher is further back
  double charSpacing = 0;
  double extraAngle = 0;
  double objOffset[4] = {};  // two advance adjustments, then the x and y position offsets
  double leadingX = 0, trailingX = 0;  // leading > trailing: right to left
  int32_t changeFlags = 0;
  int32_t itemCount = 0, lastItemCount = 0;
  CGItemBounds itemBounds[kCharItemBounds] = {};
  CGQuad cellQuad{}, auxQuad{};
  double box[4] = {};      // min x, max x, min y, max y
  double lastBox[4] = {};
  int32_t selected = 0;
  int32_t imeClause = 0;
  int32_t lineIndex = 0;
  int32_t inRenderSet = 0;
  int32_t spare = 0;
  uint32_t serial = 0;

  // Kind, code, style, priority, spacing, angle, offsets and the spare value.
  void CopyFrom(const CGChar& other) {
    objectKind = other.objectKind;
    code = other.code;
    style = other.style;
    priority = other.priority;
    charSpacing = other.charSpacing;
    extraAngle = other.extraAngle;
    for (int i = 0; i < 4; ++i) objOffset[i] = other.objOffset[i];
    spare = other.spare;
  }
  void CopyOffsets(const CGChar& other) {
    objOffset[2] = other.objOffset[2];
    objOffset[3] = other.objOffset[3];
  }
};
