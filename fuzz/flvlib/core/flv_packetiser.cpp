// Arbitrary bytes through the MP3 packetiser in pieces of varying size: every
// tag it cuts is a whole frame with an accepted header, and the buffer never
// overruns.
#include <cstddef>
#include <cstdint>

#include "flvlib/core/AudioFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLVCore::Packetiser packetiser;
  plv::flv::StreamState state;
  size_t at = 0;
  while (at < size) {
    const size_t piece = 1 + (data[at] % 97) * 100;
    const size_t n = piece < size - at ? piece : size - at;
    for (auto tag = packetiser.NextAudioTag(data + at, uint32_t(n), state); tag;
         tag = packetiser.NextAudioTag(nullptr, 0, state)) {
      uint32_t length = 0, samples = 0, rate = 0;
      bool mono = false;
      if (!FLVCore::ParseMp3FrameHeader(tag->data, &length, &mono, &samples, &rate) || length != tag->size)
        __builtin_trap();
    }
    if (state.bufferedAudioBytes > FLVCore::kPacketiserBytes) __builtin_trap();
    at += n;
  }
  return 0;
}
