#include "flvlib/mp3encoder/wrappers/enc/TimeStamp.h"

#include <cstdlib>

namespace {

void Recompute(Mp3TimeStamp* s, uint64_t t) {
  for (int i = 0; i < 4; ++i) s->time[i] = static_cast<uint8_t>(t >> (8 * i));
  s->time[4] = static_cast<uint8_t>((t >> 32) & 1u);
}

}  // namespace

Mp3TimeStamp* CreateTimeStamp() {
  Mp3TimeStamp* s = static_cast<Mp3TimeStamp*>(std::calloc(1, sizeof(Mp3TimeStamp)));
  if (!s) return nullptr;
  s->byte3 = 3;
  s->byte2 = 2;
  Recompute(s, 0);
  return s;
}

// The ticks come from the sample count, not from the summed seconds, so that
// the rounding of many small additions never loses a tick.
void AdvanceTimeStamp(Mp3TimeStamp* s, int32_t samples, double rate) {
  s->samples += samples;
  s->seconds = static_cast<double>(s->samples) / rate;
  Recompute(s, static_cast<uint64_t>(s->samples) * 90000u / static_cast<uint64_t>(rate));
}

void CopyTimeStamp(const Mp3TimeStamp* s, uint8_t* out) {
  out[0] = s->byte3;
  out[1] = s->byte2;
  for (int i = 0; i < 5; ++i) out[2 + i] = s->time[i];
}

void ReleaseTimeStamp(Mp3TimeStamp* s) { std::free(s); }
