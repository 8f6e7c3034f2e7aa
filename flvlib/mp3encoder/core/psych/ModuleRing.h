// A float ring buffer of the analysis: Push writes at the write position and
// wraps, Read copies samples that start a given count behind the write
// position. Create (pre-filled with zeros) -> Push / Read -> Release.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"

struct FloatModuleRing {
  int32_t capacity;
  int32_t write;
  float* samples;
};

Mp3EncError* CreateFloatModuleRing(FloatModuleRing** out, int32_t capacity);
void ReleaseFloatModuleRing(FloatModuleRing* ring);
void PushFloatModuleRing(FloatModuleRing* ring, const float* samples, int32_t n);
void ZeroFloatModuleRing(FloatModuleRing* ring, int32_t n);
// n samples starting `back` samples behind the write position (back <= capacity).
void ReadFloatModuleRing(const FloatModuleRing* ring, float* destination, int32_t n, int32_t back);
