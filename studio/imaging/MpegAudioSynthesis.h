// The polyphase synthesis filterbank of 11172-3 (annex A.2), one per output
// channel: 32 sub-band samples in, 32 PCM samples out scaled by 32,767, by a
// fast 32-point transform and a ring of 16 vectors.
#pragma once

#include <cstdint>

struct CMP3File::Synthesis {
  void Run(const float* subbands, float* out);

  alignas(16) float v[16][64] = {};  // the ring of the last 16 vectors
  int position = 0;
};

// out[k] = sum in[n] cos((2n + 1) k pi / 64) for 32 inputs, by Lee's
// factorisation; the vector form and its scalar twin agree bit for bit.
void MpegAudioDct32(const float* in, float* out);
void MpegAudioDct32Scalar(const float* in, float* out);

// The synthesis window D of annex B.3, in units of 2^-16, entries 0..256
// (the rest follow by symmetry).
extern const int32_t kMpegAudioWindow[257];
