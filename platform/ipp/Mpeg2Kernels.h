// The processor-specific kernels behind the MPEG-2 primitives: a plain and an
// SSE2 version of the inverse DCT and of the prediction, giving identical
// results, and the slots the primitives call through (SSE2 when the
// processor has it, chosen on first use; tests may force either set).
#pragma once

#include <cstdint>

namespace ippmpeg2 {

// Inverse DCT of 64 natural-order coefficients into 64 values limited to -256..255.
using IdctFn = void (*)(const int16_t* block, int16_t* out);
// Prediction of a width x height block; `average` blends into dst.
using PredictFn = void (*)(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                           int halfX, int halfY, bool average);

// Writes 64 values clamped to 0..255 (Put) or adds them to dst and clamps (Add).
using StoreFn = void (*)(const int16_t* values, uint8_t* dst, int dstStep);

struct Kernels {
  IdctFn idct;
  PredictFn predict;
  StoreFn put;
  StoreFn add;
};

void IdctPlain(const int16_t* block, int16_t* out);
void PredictPlain(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, int halfX,
                  int halfY, bool average);
void PutPlain(const int16_t* values, uint8_t* dst, int dstStep);
void AddPlain(const int16_t* values, uint8_t* dst, int dstStep);
#if defined(__SSE2__)
void PutSse2(const int16_t* values, uint8_t* dst, int dstStep);
void AddSse2(const int16_t* values, uint8_t* dst, int dstStep);
void IdctSse2(const int16_t* block, int16_t* out);
void PredictSse2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, int halfX,
                 int halfY, bool average);
#endif

const Kernels& CurrentKernels();
// Forces the plain (false) or the SSE2 (true, when built) kernels.
void UseSse2KernelsForTesting(bool sse2);

// The transform's basis: kBasis[x][u] = c(u) / 2 cos((2x + 1) u pi / 16), c(0) = 1 / sqrt 2, else 1.
struct IdctBasis {
  alignas(16) float m[8][8];
};
const IdctBasis& GetIdctBasis();

}  // namespace ippmpeg2
