/*
 * Resamples 16-bit stereo by four-tap interpolation under a running gain, one output frame per
 * pass, and picks the SSE2 twin when the processor has it. The caller's state is read once and
 * written back after the loop, so the next call can resume where this one stopped.
 */
#include "studio/engine/AudioMixKernels.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/ipp/CpuFeatures.h"

uint32_t MixStereo16Scalar(const uint8_t* block, int64_t frames, const int16_t (*taps)[4], AudioMixState* state,
                           int32_t* out, uint32_t count) {
  int64_t position = state->position, gain = state->gain;
  uint32_t clipsL = 0, clipsR = 0, j = 0;
  for (; j < count; ++j) {
    const int64_t i = position >> 32;
    if (i < 1 || i + 2 >= frames) break;
    const int16_t* c = taps[AudioTapPhase(position)];
    int16_t x[8];
    std::memcpy(x, block + (i - 1) * 4, sizeof(x));
    const int64_t sum[2] = {
        int32_t{c[0]} * x[0] + int32_t{c[1]} * x[2] + int32_t{c[2]} * x[4] + int32_t{c[3]} * x[6],
        int32_t{c[0]} * x[1] + int32_t{c[1]} * x[3] + int32_t{c[2]} * x[5] + int32_t{c[3]} * x[7]};
    for (int ch = 0; ch < 2; ++ch) {
      // At unity gain a sample of 1000 on phase 0 gives 1024 x 16000 / 64 = 256000, the sample on
      // a 24-bit scale.
      const int64_t wide = (gain / 65536) * (sum[ch] / 1024) / 64;
      const int32_t v = static_cast<int32_t>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
      out[j * 2 + ch] = v;
      if (v > (1 << 23) || v < -(1 << 23)) ++(ch == 0 ? clipsL : clipsR);
    }
    position += state->step;
    gain += state->increment;
  }
  state->position = position;
  state->gain = gain;
  state->clipsLeft += clipsL;
  state->clipsRight += clipsR;
  return j;
}

AudioMixStereo16 ChooseMixStereo16() { return CpuHasSSE2() ? &MixStereo16Sse2 : &MixStereo16Scalar; }
