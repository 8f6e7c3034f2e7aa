// Motion search and motion-compensated prediction on padded planes. The
// prediction filter is the stream's bilinear one (eighth-sample weights,
// two passes for diagonal positions), as decoders apply it with prediction
// edge filtering off.
#pragma once

#include <cstdint>

namespace plv::vp6 {

// Sum of absolute differences of two 16x16 blocks.
uint32_t Sad16(const uint8_t* a, int aStride, const uint8_t* b, int bStride);
uint32_t Sad16Scalar(const uint8_t* a, int aStride, const uint8_t* b, int bStride);

// Differences src - pred of an 8x8 block into `out`; returns their
// absolute sum.
int Residual8(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t out[64]);
int Residual8Scalar(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t out[64]);
// Sum of |p - mean| over an 8x8 block, mean rounded.
int Deviation8(const uint8_t* p, int stride);
int Deviation8Scalar(const uint8_t* p, int stride);

// An 8x8 prediction from `src` (the block's whole-sample position) at the
// fractional offsets fx, fy (eighths, 0..7).
void Predict8(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride);
void Predict8Scalar(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride);
// The same filter over a 16x16 block: four 8x8 predictions side by side.
void Predict16(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride);
void Predict16Scalar(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride);
// The SAD of `cmp` against that 16x16 prediction, without storing it.
uint32_t PredictSad16(const uint8_t* src, int srcStride, int fx, int fy, const uint8_t* cmp, int cmpStride);
uint32_t PredictSad16Scalar(const uint8_t* src, int srcStride, int fx, int fy, const uint8_t* cmp, int cmpStride);

}  // namespace plv::vp6
