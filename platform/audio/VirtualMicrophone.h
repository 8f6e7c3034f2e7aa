// A virtual microphone: a sine tone (tone=HZ) or a looped 16-bit PCM WAV file
// (wav=FILE, taken at the asked rate by the nearest earlier frame, channels
// repeated) captured as 16-bit PCM in buffers, its position running `drift`
// parts per million fast against the clock it is read on. Made from a `mic`
// line of the virtual device list; one reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/VirtualDevices.h"

namespace audio {

struct CaptureFormat {
  uint32_t rate = 48000;
  uint32_t channels = 2;
  uint32_t bits = 16;
  uint32_t BlockAlign() const { return channels * bits / 8; }
  uint32_t BytesPerSecond() const { return rate * BlockAlign(); }
};

class VirtualMicrophone {
 public:
  // False (with a reason) for a device without a tone or a readable WAV, a
  // format outside rates=MIN:MAX (default 8000:192000) or a sample size other
  // than 16 bits.
  bool Open(const capture::VirtualDevice& device, const CaptureFormat& format, std::string* reason);

  // Fills the next buffer; returns the clock time (100 ns since the start)
  // at which the device completed it.
  uint64_t Capture(uint8_t* buffer, uint32_t bytes);
  // Bytes captured so far (the device position).
  uint64_t Position() const { return position_; }

  // The frames of a WAV file image (the wav= source); false with a reason
  // when it is not 16-bit PCM of 1 to 8 channels with samples.
  bool ReadWav(const uint8_t* bytes, size_t size, std::string* reason);

 private:
  bool LoadWav(const std::string& path, std::string* reason);

  CaptureFormat format_;
  double tone_ = 0;
  std::vector<int16_t> wav_;  // interleaved frames of the file
  uint32_t wavRate_ = 0;
  uint32_t wavChannels_ = 0;
  double drift_ = 0;
  uint64_t frames_ = 0;
  uint64_t position_ = 0;
};

}  // namespace audio
