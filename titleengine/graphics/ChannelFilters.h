// Filters on the alpha plane (plane 3) of work channels: integer kernels and
// a separable fixed-point convolution, grey-scale dilation and erosion,
// look-up-table operations (invert, levels, automatic levels), scaling of
// alpha and alpha-over compositing of rows. New results are "fl" channels the
// caller frees. The kernel state is file-static: the filters run on one thread.
#pragma once

#include <cstdint>

class CGBitmap;

constexpr int32_t kFilterMaxTaps = 31;

// 2n - 1 taps of a Gaussian (n = floor(radius + 0.999), at least 2, x stepping
// by 1.6 / radius); 0 when they would not fit in kFilterMaxTaps.
int Filter_GaussianKernel(float radius, float sigma, int32_t* taps, int32_t* count);
// n taps rising by 32 / (n / 2) to the middle; 0 for n below 2 or above kFilterMaxTaps.
int Filter_TriangleKernel(int32_t* taps, int32_t n);
// The weight table of a kernel (weights v x 65408 / sum, times strength / 255
// for the scaled form); 0 for no taps, more than 31, or a sum that is not positive.
int Filter_SetKernel(const int32_t* values, int32_t n);
int Filter_SetKernelScaled(const int32_t* values, int32_t n, int32_t strength);

// A new channel of (w + 2n - 2) x (h + 2n - 2) holding the source alpha
// convolved (source (x, y) at (x + n / 2, y + n / 2)); with n = 0 a copy of
// (w - 2) x (h - 2). 1 and the result, or 0 (no result) for a refused kernel
// or a channel that cannot be had.
int Filter_ConvolveChannel(int32_t channel, int32_t* result, const int32_t* values, int32_t n, int32_t strength);
// The same for a 32-bit bitmap: a new bitmap (the caller deletes it) or 0 and null.
int Filter_ConvolveBitmap(const CGBitmap* bitmap, CGBitmap** result, const int32_t* values, int32_t n,
                          int32_t strength);

void Filter_DilateAlpha(int32_t channel, int32_t r);
void Filter_ErodeAlpha(int32_t channel, int32_t r);
void Filter_ApplyLut(int32_t channel, const uint8_t table[256]);
void Filter_InvertAlpha(int32_t channel);
// Entries up to low give outLow, from high on outHigh, between them a ramp;
// high <= low is a hard step at low.
void Filter_LevelsAlpha(int32_t channel, int32_t low, int32_t high, int32_t outLow, int32_t outHigh);
void Filter_AlphaRange(int32_t channel, int32_t* min, int32_t* max);
void Filter_AutoLevelsAlpha(int32_t channel);
// Non-zero alphas times the factor (clamped to 0 .. 1) as a 32-bit fraction;
// field 0 the even rows, 1 the odd rows, else every row.
void Filter_ScaleAlpha(int32_t channel, int32_t field, double factor);
void Filter_AlphaOverRow(const uint32_t* source, uint32_t* destination, int32_t count);
// Every channel row over a 32-bit buffer of `stride` pixels a row, row length
// and count limited to the channel's size.
void Filter_AlphaOverChannel(int32_t channel, uint32_t* buffer, int32_t stride, int32_t rows);
// Rows of two buffers (steps in pixels); nothing for a count of 0 or less.
void Filter_AlphaOverRows(const uint32_t* source, int64_t sourceStep, uint32_t* destination, int64_t destinationStep,
                          int32_t count, int32_t rows);
