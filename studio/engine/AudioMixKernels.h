// The resampling inner loop of the mixing source for 16-bit stereo input
// whose four taps lie inside the block: a scalar form and an SSE2 form that
// produce the same values bit for bit. Both advance the state frame by frame
// and stop at `count` frames or at the first frame whose taps leave the block.
#pragma once

#include <cstdint>

// Interpolation phases: the top 12 bits of the position's fraction.
constexpr int kAudioTapPhases = 4096;
inline uint32_t AudioTapPhase(int64_t position) { return static_cast<uint32_t>(position >> 20) & (kAudioTapPhases - 1); }

struct AudioMixState {
  int64_t position;   // 32.32 input frame position
  int64_t step;       // position step per output frame
  int64_t gain;       // running gain, x 2^26
  int64_t increment;  // gain step per output frame
  uint32_t clipsLeft, clipsRight;  // outputs beyond +-2^23
};

// `block` holds `frames` interleaved 16-bit frames, any alignment.
// Writes (left, right) 32-bit pairs to `out`; returns the frames written.
// `taps` holds kAudioTapPhases phases of 4 coefficients.
using AudioMixStereo16 = uint32_t (*)(const uint8_t* block, int64_t frames, const int16_t (*taps)[4],
                                      AudioMixState* state, int32_t* out, uint32_t count);

uint32_t MixStereo16Scalar(const uint8_t* block, int64_t frames, const int16_t (*taps)[4], AudioMixState* state,
                           int32_t* out, uint32_t count);
uint32_t MixStereo16Sse2(const uint8_t* block, int64_t frames, const int16_t (*taps)[4], AudioMixState* state,
                         int32_t* out, uint32_t count);

// The form the processor's features allow.
AudioMixStereo16 ChooseMixStereo16();
