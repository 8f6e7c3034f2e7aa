/*
 * Keeps the most recent samples in a fixed block of memory that is overwritten in a circle. Only
 * the write position is stored; a reader names its start as a distance behind it, and both
 * directions split a copy wherever it meets the end of the block.
 */
#include "flvlib/mp3encoder/core/psych/ModuleRing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
const char* const kModule = "mp3encoder\\core\\psych\\enc\\common\\module_buffer";
}  // namespace

Mp3EncError* CreateFloatModuleRing(FloatModuleRing** out, int32_t capacity) {
  *out = nullptr;
  if (capacity <= 0) return Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid function parameters");
  FloatModuleRing* r = static_cast<FloatModuleRing*>(std::calloc(1, sizeof(FloatModuleRing)));
  float* s = static_cast<float*>(std::calloc(static_cast<size_t>(capacity), sizeof(float)));
  if (!r || !s) {
    // Either allocation may have failed; free accepts null, so both are released alike.
    std::free(r);
    std::free(s);
    return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  }
  r->capacity = capacity;
  r->samples = s;
  *out = r;
  return nullptr;
}

void ReleaseFloatModuleRing(FloatModuleRing* ring) {
  if (!ring) return;
  std::free(ring->samples);
  std::free(ring);
}

// Null samples write zeros. A push longer than the capacity laps itself and keeps only the last
// samples.
void PushFloatModuleRing(FloatModuleRing* r, const float* samples, int32_t n) {
  while (n > 0) {
    int32_t run = std::min(n, r->capacity - r->write);
    if (samples) {
      std::memcpy(r->samples + r->write, samples, sizeof(float) * static_cast<size_t>(run));
      samples += run;
    } else {
      std::memset(r->samples + r->write, 0, sizeof(float) * static_cast<size_t>(run));
    }
    r->write = (r->write + run) % r->capacity;
    n -= run;
  }
}

void ZeroFloatModuleRing(FloatModuleRing* r, int32_t n) { PushFloatModuleRing(r, nullptr, n); }

void ReadFloatModuleRing(const FloatModuleRing* r, float* d, int32_t n, int32_t back) {
  // With capacity 1728, write at 100 and back 1264, reading starts at 564.
  int32_t at = r->write - back;
  if (at < 0) at += r->capacity;
  while (n > 0) {
    int32_t run = std::min(n, r->capacity - at);
    std::memcpy(d, r->samples + at, sizeof(float) * static_cast<size_t>(run));
    d += run;
    n -= run;
    at = (at + run) % r->capacity;
  }
}
