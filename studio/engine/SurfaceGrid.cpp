/*
 * Places a picture grid in a 4:3 frame and prepares its vertex streams and draw order.
 * ComputeGridCrop turns margins into a scale and an offset, which GenerateFlatGrid applies to each
 * vertex. ComputeGridNormals and SortGridCells read finished positions, so they must run after the
 * positions are written. Arrays belong to the caller, and nothing is kept between calls.
 */
#include "studio/engine/SurfaceGrid.h"

#include <cmath>

namespace {

float Margin(int32_t v) { return v < 0 ? 0.0f : static_cast<float>(v); }

}  // namespace

GridCrop ComputeGridCrop(const QBAVS1_TextureDimension& d, const QBAVS1_AlphaClip& clip) {
  GridCrop c;
  float w = static_cast<float>(d.pictureWidth), h = static_cast<float>(d.pictureHeight);
  // An empty picture keeps the default crop: scale 1, no offset, still visible.
  if (w <= 0 || h <= 0) return c;
  float l = Margin(clip.left), t = Margin(clip.top), r = Margin(clip.right), b = Margin(clip.bottom);
  float visibleW = w - r - l, visibleH = h - b - t;
  if (visibleW <= 0 || visibleH <= 0) {
    c.visible = false;
    return c;
  }
  c.gy = h / visibleH;
  c.oy = t * c.gy / h;
  c.gx = w / visibleW;
  // With w = 640 and a left margin of 80, gx is 640/560 = 1.143 and ox is -0.143; the column at s
  // = 0.125 then lands at x = -0.5, the left edge of the frame.
  c.ox = -l * c.gx / w;
  return c;
}

void GenerateFlatGrid(float* positions, uint32_t columns, uint32_t rows, const GridCrop& crop) {
  if (columns < 2 || rows < 2) return;
  for (uint32_t j = 0; j < rows; ++j) {
    float a = static_cast<float>(j) / static_cast<float>(rows - 1);
    float y = crop.oy + 0.5f - crop.gy * a;
    for (uint32_t i = 0; i < columns; ++i) {
      float s = static_cast<float>(i) / static_cast<float>(columns - 1);
      float x = crop.ox + crop.gx * s - 0.5f;
      float* p = positions + (static_cast<size_t>(j) * columns + i) * 3;
      p[0] = 4.0f / 3.0f * x;
      p[1] = y;
      p[2] = 0;
    }
  }
}

void FillGridTexCoords(float* texCoords, uint32_t columns, uint32_t rows) {
  if (columns < 2 || rows < 2) return;
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < columns; ++i) {
      float* t = texCoords + (static_cast<size_t>(j) * columns + i) * 2;
      t[0] = static_cast<float>(i) / static_cast<float>(columns - 1);
      t[1] = static_cast<float>(j) / static_cast<float>(rows - 1);
    }
}

void ComputeGridNormals(float* normals, const float* positions, uint32_t columns, uint32_t rows, bool closed) {
  auto P = [&](uint32_t i, uint32_t j) { return positions + (static_cast<size_t>(j) * columns + i) * 3; };
  for (uint32_t j = 0; j < rows; ++j) {
    // The first and last rows are left out of the seam and use one-sided differences at their
    // ends.
    bool seam = closed && j != 0 && j + 1 != rows && columns > 2;
    for (uint32_t i = 0; i < columns; ++i) {
      float* n = normals + (static_cast<size_t>(j) * columns + i) * 3;
      if (seam && i + 1 == columns) {
        const float* n0 = normals + static_cast<size_t>(j) * columns * 3;
        n[0] = n0[0], n[1] = n0[1], n[2] = n0[2];
        continue;
      }
      // Column 0 takes columns - 2 as its left neighbour, because the last column stands for the
      // same seam line and would add no width. Rows run downwards, so an uncropped flat grid gets
      // normals towards negative z.
      const float* left = i > 0 ? P(i - 1, j) : (seam ? P(columns - 2, j) : P(i, j));
      const float* right = i + 1 < columns ? P(i + 1, j) : P(i, j);
      const float* up = j > 0 ? P(i, j - 1) : P(i, j);
      const float* down = j + 1 < rows ? P(i, j + 1) : P(i, j);
      float ax = right[0] - left[0], ay = right[1] - left[1], az = right[2] - left[2];
      float bx = down[0] - up[0], by = down[1] - up[1], bz = down[2] - up[2];
      n[0] = ay * bz - az * by;
      n[1] = az * bx - ax * bz;
      n[2] = ax * by - ay * bx;
    }
  }
}

uint32_t DepthBucket(float key) {
  if (!(key == key)) return 1024;
  // A key of 3.7 gives 1021 and -3.7 gives 1027. The clamps come before the cast, since converting
  // an out-of-range float to an integer is undefined.
  float b = 1024.0f - std::trunc(key);
  if (b < 0) return 0;
  if (b > 2047) return 2047;
  return static_cast<uint32_t>(b);
}

uint32_t SortGridCells(uint16_t* indices, const float* positions, uint32_t columns, uint32_t rows,
                       const float viewKey[3], uint16_t* links) {
  if (columns < 2 || rows < 2) return 0;
  // Usable as an end mark because a grid within kMaxGridVertices has fewer than 65535 cells.
  constexpr uint16_t kEnd = 0xFFFF;
  uint16_t heads[2048];
  for (uint16_t& h : heads) h = kEnd;
  uint32_t cellColumns = columns - 1, cellRows = rows - 1;
  for (uint32_t cj = 0; cj < cellRows; ++cj)
    for (uint32_t ci = 0; ci < cellColumns; ++ci) {
      uint32_t k = cj * columns + ci;
      const uint32_t corners[4] = {k, k + 1, k + columns, k + columns + 1};
      float sx = 0, sy = 0, sz = 0;
      for (uint32_t v : corners) {
        sx += positions[v * 3];
        sy += positions[v * 3 + 1];
        sz += positions[v * 3 + 2];
      }
      uint32_t cell = cj * cellColumns + ci;
      // The key uses the sum of the four corners, so it is four times the depth of the cell's
      // centre.
      uint32_t bucket = DepthBucket(viewKey[0] * sx + viewKey[1] * sy + viewKey[2] * sz);
      links[cell] = heads[bucket];
      heads[bucket] = static_cast<uint16_t>(cell);
    }
  uint32_t n = 0;
  for (uint16_t head : heads)
    for (uint16_t cell = head; cell != kEnd; cell = links[cell]) {
      // With 3 columns, cell 2 is ci = 0, cj = 1, so k = 3 and the triangles are 3, 4, 6 and 4, 7,
      // 6.
      uint32_t ci = cell % cellColumns, cj = cell / cellColumns;
      uint32_t k = cj * columns + ci;
      const uint32_t tri[6] = {k, k + 1, k + columns, k + 1, k + columns + 1, k + columns};
      for (uint32_t v : tri) indices[n++] = static_cast<uint16_t>(v);
    }
  return n;
}
