// The 8x8 transforms of the stream. The inverse transform is the format's
// integer one, bit for bit as every decoder computes it (a pass across each
// row, then down each column with rounding), so the encoder's reconstruction
// equals the decoded picture. The forward transform is a floating-point DCT
// scaled to match it (4 x the orthonormal DCT). Coefficients are in raster
// order (row = vertical frequency).
#pragma once

#include <cstdint>

namespace plv::vp6 {

// Forward transform of an 8x8 block of differences.
void ForwardDct(const int16_t in[64], float out[64]);
void ForwardDctScalar(const int16_t in[64], float out[64]);
#if defined(__SSE2__)
// The four-lane form ForwardDct falls back to without AVX2; both give the
// same floats.
void ForwardDctSse2(const int16_t in[64], float out[64]);
#endif

// Levels of the coefficients: |f| x invStep + bias, truncated, with f's
// sign, at most the stream's largest level.
void Quantise(const float f[64], float invStep, float bias, int16_t out[64]);
void QuantiseScalar(const float f[64], float invStep, float bias, int16_t out[64]);

// Inverse transform of dequantised coefficients: Put writes 128 + result,
// Add adds the result to the prediction already in `dst`; both clamp to
// 0..255. `coeffs` is not changed.
void InversePut(const int16_t coeffs[64], uint8_t* dst, int stride);
void InverseAdd(const int16_t coeffs[64], uint8_t* dst, int stride);
void InversePutScalar(const int16_t coeffs[64], uint8_t* dst, int stride);
void InverseAddScalar(const int16_t coeffs[64], uint8_t* dst, int stride);

}  // namespace plv::vp6
