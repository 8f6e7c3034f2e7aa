// WarpBandRow: one destination row of the band warp with its source
// positions held in 32 bits. The row's walk gives positions in 1/256 pixel
// (floor of x / w exact every 4th column, halved between; a linear walk
// when w stays 1); pixels are then sampled bilinearly (interior), with the
// border sample (within one pixel of the edge) or left alone (outside).
// Rows whose exact positions leave ±2^30 are refused and take the 64-bit
// walk of CGWarp. Scalar and AVX2 forms give the same positions and bytes;
// the AVX2 forms are taken where the processor has it (chosen once).
// Stateless apart from the caller's buffers.
#pragma once

#include <cstdint>
#include <vector>

namespace warprow {

// The row's start (x, y and w at its first column) and per-column steps.
struct Walk {
  double xp, yp, w, ix, iy, iw;
};

// The source as sampled: row pointers (rows[y + 1] == rows[y] + pitch).
struct Source {
  const uint32_t* const* rows;
  int32_t pitch;  // in pixels; pitch × (height + 1) fits in 31 bits (Addressable)
  int32_t width, height;
};

// Work space of one row, sized for the widest row once.
struct Buffers {
  explicit Buffers(int32_t width);
  std::vector<int32_t> xs, ys, ex, ey;
  std::vector<double> xp, yp, w;
  std::vector<uint32_t> at;     // source offsets of interior pixels
  std::vector<uint16_t> lanes;  // per group of eight: interior lanes, border-band lanes << 8
};

// True when the source can be sampled with 32-bit offsets.
bool Addressable(const uint8_t* pixels, int64_t pitchBytes, int64_t height);

// Positions of columns 0 .. width - 1 into b->xs, b->ys; false (nothing
// usable written) when an exact position is outside ±2^30 or not a number.
bool PositionsScalar(const Walk& walk, int32_t width, Buffers* b);
bool PositionsAvx2(const Walk& walk, int32_t width, Buffers* b);

// Pixel (x, y) of the row: interior, border or left as it is.
void SamplePixel(const Source& s, int64_t x, int64_t y, uint32_t* out);
// Eight interior pixels from positions xs[0..7], ys[0..7] (AVX2), bit for
// bit with Warp_BilinearSample.
void BilinearEightAvx2(const Source& s, const int32_t* xs, const int32_t* ys, uint32_t* out);
// The row's pixels from b's positions: pixel by pixel, or (AVX2) eight at
// a time where all eight are interior and skipped where all are outside.
void SampleRowScalar(const Source& s, const Buffers& b, int32_t width, uint32_t* out);
void SampleRowAvx2(const Source& s, Buffers* b, int32_t width, uint32_t* out);

// Whether the AVX2 forms are taken (the processor has AVX2 and tests have
// not turned them off).
bool UseAvx2();
void AllowAvx2(bool allow);

}  // namespace warprow
