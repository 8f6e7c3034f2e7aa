// flfChunkBuf: the input resampling filter between the PCM reader and the
// psychoacoustic model. Bandlimited interpolation with a Kaiser-windowed sinc
// table (512 points per zero crossing, linear slopes) converts the input rate
// to the output rate and low-passes at the cut-off, on interleaved samples,
// one granule at a time. A bypassing filter copies samples through.
// Init -> Process per input block (0 samples: end of input) -> Release.
#pragma once

#include <cstdint>

struct flfChunkBuf {
  double time;
  double cutoff;
  uint32_t step;
  int32_t span;
  int32_t offset;
  double width;
  int32_t tableSize;
  float* table;  // {value, slope} pairs
  double ratio;
  int32_t channels;
  int32_t fill, capacity, readPos, granuleFill, consumed, end, bypass;
  float* buffer;
  flfChunkBuf* self;
  // The taps of the last phase: integer rate ratios reuse them every sample.
  double tapsTime;
  float* taps;  // 2048: left wing, then right wing
};

// 0, or 1 out of memory, 2 cut-off too small, 3 cut-off above 1, 5 no buffer.
int32_t flfChunkBufInit(flfChunkBuf* buffer, double ratio, int32_t channels, double cutoff, int32_t length,
                        double beta, int32_t bypass);
// 1 when the granule is complete, 2 when more input is needed.
int32_t flfChunkBufProcess(flfChunkBuf* buffer, const float* input, int32_t inputSamples, float* granule,
                           int32_t granuleSamples);
int32_t flfChunkBufPending(const flfChunkBuf* buffer);
void flfChunkBufRelease(flfChunkBuf* buffer);

// The filter parameters an encoder opens with (quality q, bandwidth B).
struct ChunkFilterDesign {
  float beta;
  double ratio, cutoff, passBand;
  int32_t length;
  int32_t bypass;
};
ChunkFilterDesign DesignChunkFilter(double inputRate, double outputRate, int32_t quality, double bandwidth);
// The series of I0 until a term falls below 1e-21 of the sum.
double KaiserI0(double x);
