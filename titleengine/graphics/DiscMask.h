// DiscMask: a digital disc of radius R (midpoint circle, 255 inside) in a
// 69 × 69 table with its centre at (R, R), its rim cells (a disc cell with a
// neighbour outside, marked 128) and offset lists of interior and rim cells
// for a buffer of a given stride. Shape spreading combines a shape into a
// destination 2R larger at every rim cell, keeping the larger value. One
// process-wide mask for the Disc_ functions; surface generation keeps its own.
#pragma once

#include <cstdint>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"

constexpr int32_t kDiscStride = 69;

struct DiscMask {
  uint8_t cells[kDiscStride * kDiscStride]{};
  int32_t size = 0;  // 2R + 1
  std::vector<int16_t> spanColumn, spanHalfHeight;
  std::vector<int32_t> interior, rim;
  int32_t offsetStride = 0;

  void Build(int32_t radius, uint8_t value);
  void MarkRim(int32_t radius);
  int32_t CollectRimOffsets(int32_t radius);
  uint8_t At(int32_t column, int32_t row) const { return cells[row * kDiscStride + column]; }
};

DiscMask& Disc_Shared();
void Disc_BuildMask(int32_t radius, uint8_t value);
void Disc_MarkRim(int32_t radius);
int32_t Disc_CollectRimOffsets(int32_t radius);
// Radius above 15 as 15; channel 0 of source into channel 0 of destination.
void Disc_SpreadShape(const CGBitmap* source, CGBitmap* destination, int32_t radius);
// The same with a caller's mask (surface generation).
void Disc_SpreadWith(DiscMask* mask, const CGBitmap* source, CGBitmap* destination, int32_t radius);
// A channel's plane exported at (64, 64) into the first of two cleared
// buffers of (width + 128) × (height + 128) bytes, whose stride the offset
// lists then use; 0 when the buffers cannot be had (both freed).
int Chan_ExportWithMargin(int32_t channel, int32_t plane);
// The two margin buffers (0 or 1), or null.
uint8_t* Disc_MarginBuffer(int32_t index);
