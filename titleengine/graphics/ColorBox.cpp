/*
 * Classifies fill boxes, adjusts their colours, builds them in memory and moves lists of them to
 * and from palette files. The solid test is the base for the level and pixel queries, which then
 * read point 0 alone. Boxes are built point by point from index 0, or as a picture whose name
 * overlays the point fields, so sourceKind has to be checked before those fields mean anything.
 * Reading a list brings colour boxes into the same form the tests expect, and writing stores the
 * records as they lie in memory.
 */
#include "titleengine/graphics/ColorBox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "titleengine/graphics/TrackedAllocator.h"

namespace {

// pointCount is a byte that may come from a file and can exceed the array, so loops use this
// limited count.
int32_t Points(const ALPHA_COLOR_BOX* box) { return std::min<int32_t>(box->pointCount, kColorBoxMaxPoints); }

}  // namespace

bool ColorBox_IsSolid(const ALPHA_COLOR_BOX* box) {
  return box->sourceKind == 0 && (box->spread == 0 || box->pointCount < 2);
}

bool ColorBox_IsAllWhite(const ALPHA_COLOR_BOX* box) {
  if (box->sourceKind != 0) return false;
  // A box without points passes as white.
  for (int32_t i = 0; i < Points(box); ++i)
    if (box->points[i][0] != 255 || box->points[i][1] != 255 || box->points[i][2] != 255) return false;
  return true;
}

// The level is the strongest of the three components; it is left unset when the box is not solid.
bool ColorBox_GetSolidLevel(const ALPHA_COLOR_BOX* box, int32_t* level) {
  if (!ColorBox_IsSolid(box)) return false;
  *level = std::max({box->points[0][0], box->points[0][1], box->points[0][2]});
  return true;
}

bool ColorBox_GetSolidPixel(const ALPHA_COLOR_BOX* box, uint32_t* pixel) {
  *pixel = 0;
  if (!ColorBox_IsSolid(box)) return false;
  *pixel = box->points[0][2] | (box->points[0][1] << 8) | (static_cast<uint32_t>(box->points[0][0]) << 16);
  // Blue goes in the low byte and the top byte stays 0: red 255, green 128, blue 0 give
  // 0x00FF8000.
  return true;
}

int32_t ColorBox_Luminance(const uint8_t* p) {
  // Every step is rounded to float, because floor can turn a tiny difference into a whole level.
  const float r = static_cast<float>(p[0] * 0.299f), g = static_cast<float>(p[1] * 0.587f),
              b = static_cast<float>(p[2] * 0.114f);
  return static_cast<int32_t>(std::floor(static_cast<float>(static_cast<float>(r + g) + b)));
}

void ColorBox_LimitSpread(uint8_t* p) {
  int order[3] = {0, 1, 2};
  // Sorts indices rather than values, so each result returns to its own component.
  std::sort(order, order + 3, [&](int a, int b) { return p[a] > p[b]; });
  const double a = p[order[0]], d = p[order[1]], z = p[order[2]];
  if (!(a >= 1 && (a - z) / 255 > 0.75)) return;
  // Pulls all three components towards the midpoint of the extremes. For 255, 100, 0 the midpoint
  // is 127.5 and q = 192 / 255, giving 223, 106, 31.
  const double mid = (a + z) / 2, q = 192 / (a - z);
  p[order[0]] = static_cast<uint8_t>(std::min(255.0, mid + (a - mid) * q));
  p[order[2]] = static_cast<uint8_t>(std::max(0.0, mid + (z - mid) * q));
  p[order[1]] = static_cast<uint8_t>(std::clamp(mid + (d - mid) * q, 0.0, 255.0));
}

void CGColorBoxRenderer::SetPoint(ALPHA_COLOR_BOX* box, int32_t index, uint8_t red, uint8_t green, uint8_t blue,
                                  float position) {
  if (index < 0 || index >= kColorBoxMaxPoints) return;
  // Point 0 clears the whole box, so points must be set in rising order from 0. The count becomes
  // index + 1, and setting a lower index again drops the points above it.
  if (index == 0) {
    std::memset(box, 0, sizeof *box);
    box->centreX = box->centreY = 0.5f;
  }
  box->sourceKind = 0;
  box->points[index][0] = red;
  box->points[index][1] = green;
  box->points[index][2] = blue;
  box->points[index][3] = 0;
  box->positions[index] = position;
  box->pointCount = static_cast<uint8_t>(index + 1);
  box->spread = 1;
}

void CGColorBoxRenderer::InitGrey(uint8_t level, ALPHA_COLOR_BOX* box) {
  SetPoint(box, 0, level, level, level, 0.0f);
  box->spreadKind = 0;
}

void CGColorBoxRenderer::InitPicture(ALPHA_COLOR_BOX* box, const char* fileName) {
  std::memset(box, 0, sizeof *box);
  box->sourceKind = 1;
  if (fileName)
    std::memcpy(reinterpret_cast<uint8_t*>(box) + 1, fileName,
                std::min<size_t>(std::strlen(fileName), kColorBoxNameBytes - 1));
}

ALPHA_COLOR_BOX* ColorBox_ReadListFile(const std::string& path, int32_t* count) {
  *count = 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  char version[5];
  int32_t wanted = 0;
  if (std::fread(version, 1, 5, f) == 5) {
    // Reads up to three digits and stops at the first other character.
    for (int i = 0; i < 3; ++i) {
      const int c = std::fgetc(f);
      if (c < '0' || c > '9') break;
      wanted = wanted * 10 + (c - '0');
    }
  }
  // Room for at least one record means an empty list still returns an array, distinct from the
  // null of a failure, and the caller has to free it.
  auto* boxes = static_cast<ALPHA_COLOR_BOX*>(Mem_Alloc(std::max(wanted, 1) * kColorBoxBytes));
  if (!boxes) {
    std::fclose(f);
    return nullptr;
  }
  std::memset(boxes, 0, static_cast<size_t>(std::max(wanted, 1)) * kColorBoxBytes);
  const size_t whole = std::fread(boxes, kColorBoxBytes, static_cast<size_t>(wanted), f);
  std::fclose(f);
  for (size_t i = 0; i < whole; ++i) {
    ALPHA_COLOR_BOX& b = boxes[i];
    if (b.sourceKind != 0) {
      reinterpret_cast<uint8_t*>(&b)[kColorBoxNameBytes] = 0;  // the name ends within its 129 bytes
      continue;
    }
    // Uses the same condition as ColorBox_IsSolid and rewrites such boxes as one point at position
    // 0.
    if (b.spread == 0 || b.pointCount < 2) {
      b.spread = 0;
      b.pointCount = 1;
      b.positions[0] = 0.0f;
    } else {
      b.spread = 1;
    }
    b.reserved = 0;
  }
  *count = static_cast<int32_t>(whole);
  return boxes;
}

bool ColorBox_WriteListFile(const std::string& path, const ALPHA_COLOR_BOX* boxes, int32_t count) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The limit keeps the count to three digits, so the header is exactly 8 characters plus the
  // terminator.
  const int32_t n = std::clamp(count, 0, 999);
  char head[9];
  std::snprintf(head, sizeof head, "01.00%03d", n);
  bool ok = std::fwrite(head, 1, 8, f) == 8;
  if (n > 0) ok = ok && std::fwrite(boxes, kColorBoxBytes, static_cast<size_t>(n), f) == static_cast<size_t>(n);
  // The file is closed even after a failed write, and the close counts towards success because
  // buffered data may only reach the disk then.
  return std::fclose(f) == 0 && ok;
}
