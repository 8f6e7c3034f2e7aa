// The codecs the RealProducer stand-in lists: video codecs by name, audio
// codecs by name and flavour. Those with an encoder here are written into
// RealMedia files by libavcodec (RV10, RV20; AC-3 as "dnet", RealAudio 1.0
// as "lpcJ"); the others are listed and described but fail to encode.
#pragma once

#include <cstdint>
#include <span>

namespace rp {

struct VideoCodec {
  const char* name;
  const char* longName;
  const char* encoder;  // libavcodec's encoder, null when there is none here
};

struct AudioFlavor {
  const char* name;
  const char* longName;
  const char* preferredType;
  uint32_t flavor;
  uint32_t avgBitrate, maxBitrate;
  uint32_t sampleRate;
  uint32_t channelFormat;  // 3 stereo, 4 mono
  uint32_t sampleFormat;   // 1032: 16 bits
  const char* encoder;
};

std::span<const VideoCodec> VideoCodecs();
std::span<const AudioFlavor> AudioFlavors();
// Null when the name (compared ignoring case) is not listed.
const VideoCodec* FindVideoCodec(const char* name);
const AudioFlavor* FindAudioFlavor(const char* name, uint32_t flavor);

}  // namespace rp
