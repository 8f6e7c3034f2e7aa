// Arbitrary bytes as MPEG audio, fed in pieces and decoded as they come.
#include <vector>

#include "studio/imaging/MpegAudioDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMP3File* decoder = new CMP3File();
  std::vector<int16_t> pcm(2 * 4608);
  std::vector<float> left(4608 + 10), right(4608 + 10);
  for (size_t at = 0; at < size; at += 700) {
    size_t n = std::min<size_t>(700, size - at);
    decoder->Feed(data + at, static_cast<int32_t>(n));
    int32_t count = 0;
    decoder->DecodePCM(pcm.data(), 4608, &count);
    decoder->DecodeFloat(left.data(), right.data(), 4608, &count);
  }
  decoder->Release();
  return 0;
}
