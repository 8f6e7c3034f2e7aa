// Hostile sound descriptions and sample bytes through the sound converter:
// a form it accepts converts whole frames without reading past the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/media/SoundConverter.h"

// Reads a sound form from the first 16 bytes, opens a converter on it and converts the whole
// frames held in the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  plv::media::SoundForm form;
  std::memcpy(&form.format, data, 4);
  std::memcpy(&form.channels, data + 4, 4);
  std::memcpy(&form.sampleSize, data + 8, 4);
  std::memcpy(&form.sampleRate, data + 12, 4);
  const uint32_t formats[] = {0x72617720, 0x74776F73, 0x736F7774};
  // Byte 0 below 0xC0 picks a listed format, so 0x04 takes entry 1; higher values keep the raw
  // word.
  if (data[0] < 0xC0) form.format = formats[data[0] % 3];
  form.channels &= data[1] < 0x80 ? 0x7 : 0xFFFFFFFF;
  form.sampleSize &= data[2] < 0x80 ? 0x18 : 0xFFFFFFFF;
  plv::media::SoundConverter converter;
  if (converter.Open(form) != 0) return 0;
  if (converter.outChannels() == 0 || converter.outChannels() > 2 || converter.inFrameBytes() == 0) __builtin_trap();
  // Rounds down: 10 bytes of 4-byte frames give 2 frames, and the 2 spare bytes are left out.
  const size_t frames = (size - 16) / converter.inFrameBytes();
  std::vector<uint8_t> in(data + 16, data + 16 + frames * converter.inFrameBytes());
  std::vector<int16_t> out(frames * converter.outChannels());
  converter.Convert(in.data(), frames, out.data());
  return 0;
}
