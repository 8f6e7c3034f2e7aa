// The sound converter: turns a sound description's samples into interleaved
// 16-bit little-endian PCM at the same rate, without resampling. Input
// forms: 'raw ' 8-bit unsigned, 'twos' 8/16-bit signed big-endian, 'sowt'
// 16-bit signed little-endian. More than two channels are mixed down to
// two. Lifecycle: Open with the input form -> Convert per block of frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plv::media {

struct SoundForm {
  uint32_t format = 0;       // 'raw ', 'twos' or 'sowt'
  uint32_t channels = 0;
  uint32_t sampleSize = 0;   // bits
  uint32_t sampleRate = 0;   // 16.16
};

class SoundConverter {
 public:
  // 0, or -50 for no channels, no rate, or a format or sample size it
  // cannot convert.
  int16_t Open(const SoundForm& input);
  // Output channels: min(input channels, 2).
  uint32_t outChannels() const { return outChannels_; }
  uint32_t inFrameBytes() const { return inFrameBytes_; }
  // Converts `frames` sample frames from `in` into `out` (frames x
  // outChannels() samples).
  void Convert(const uint8_t* in, size_t frames, int16_t* out) const;

 private:
  int32_t Sample(const uint8_t* p) const;
  SoundForm in_;
  uint32_t outChannels_ = 0;
  uint32_t inFrameBytes_ = 0;
};

}  // namespace plv::media
