// The video object's built-in surface: a grid of C x R vertices carrying
// the picture (row-major, row 0 at the top), stretched by the crop so the
// visible part fills the 4:3 frame, with unnormalised normals and a
// back-to-front bucket sort of its cells. Plain arithmetic on arrays; the
// video object owns the buffers.
#pragma once

#include <cstdint>

#include "studio/engine/VideoSourceInterfaces.h"

// Most vertices a grid may have (16-bit indices).
constexpr uint32_t kMaxGridVertices = 65536;

struct GridCrop {
  float gx = 1, gy = 1, ox = 0, oy = 0;
  bool visible = true;  // false when the clip leaves nothing to draw
};

// Crop factors from the picture size and the clipped margins (negative and
// NaN-free margins; a clip that leaves nothing visible is not visible).
GridCrop ComputeGridCrop(const QBAVS1_TextureDimension& dimension, const QBAVS1_AlphaClip& clip);

// Shape 0: the flat picture at z = 0. positions: C x R x 3 floats.
void GenerateFlatGrid(float* positions, uint32_t columns, uint32_t rows, const GridCrop& crop);

// Texture coordinates u = column / (C - 1), v = row / (R - 1).
void FillGridTexCoords(float* texCoords, uint32_t columns, uint32_t rows);

// N = (P(i+1, j) - P(i-1, j)) x (P(i, j+1) - P(i, j-1)), neighbours outside
// the grid replaced by the point; `closed` joins the first and last columns.
void ComputeGridNormals(float* normals, const float* positions, uint32_t columns, uint32_t rows, bool closed);

// Bucket of a depth key: 1024 - trunc(key) within 0..2047; NaN keys go to 1024.
uint32_t DepthBucket(float key);

// Writes the cells' six indices each, farthest along `viewKey` first; within
// a bucket the cell met last comes first. `links` holds one entry per cell.
// Returns the number of indices written.
uint32_t SortGridCells(uint16_t* indices, const float* positions, uint32_t columns, uint32_t rows,
                       const float viewKey[3], uint16_t* links);
