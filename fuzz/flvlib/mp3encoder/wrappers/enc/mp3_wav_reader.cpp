// plvtool's WAV reader on arbitrary bytes; a file it accepts is encoded for
// its first 2,304 frames (any sample values, NaN and infinities included).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define PLV_MP3_WAV_ONLY
#include "tools/plvtool/Mp3Commands.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plvtool::Mp3Wav wav;
  std::string why;
  if (!plvtool::ParseMp3Wav(data, size, &wav, &why)) return 0;
  const float rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  // The file's own rate only picks one of the nine listed: 44100 % 9 is 0 and gives 8000, 48000 %
  // 9 is 3 and gives 16000. The cast to unsigned keeps a negative rate from producing a negative
  // index.
  Mp3EncInputFormat input{wav.channels, rates[static_cast<uint32_t>(wav.rate) % 9], wav.isFloat ? 0 : 1,
                          wav.isFloat ? 1.0f : 32768.0f, nullptr};
  Mp3EncFormat format{};
  format.channels = wav.channels >= 2 ? 2 : 1;
  format.bitRate = format.channels == 2 ? 64000 : 32000;
  if (Mp3EncError* e = Mp3EncMatchOutputFormat(&input, &format, nullptr)) {
    Mp3EncFreeError(e);
    return 0;
  }
  Mp3EncInstance* enc = nullptr;
  if (Mp3EncError* e = Mp3EncOpen(&enc, &input, &format, nullptr)) {
    Mp3EncFreeError(e);
    return 0;
  }
  std::vector<uint8_t> out(8192);
  size_t frameBytes = static_cast<size_t>(wav.channels) * (wav.isFloat ? 4 : 2);
  // Caps the work per input: 16-bit stereo has 4-byte frames, so at most 9,216 bytes are encoded.
  size_t bytes = std::min(wav.bytes, frameBytes * 2304);
  size_t at = 0;
  while (at < bytes) {
    int32_t consumed = 0, written = 0;
    Mp3EncError* e = Mp3EncEncode(enc, wav.samples + at, static_cast<int32_t>(bytes - at), out.data(), 8192,
                                  &consumed, &written);
    if (e) {
      Mp3EncFreeError(e);
      break;
    }
    // A call that neither takes input nor gives output would repeat for ever, so it ends the loop.
    if (!consumed && !written) break;
    at += static_cast<size_t>(consumed);
  }
  // Null input of zero bytes drains what the encoder still holds. It stops at the first error or
  // empty answer, and after 64 calls at the latest.
  for (int i = 0; i < 64; ++i) {
    int32_t consumed = 0, written = 0;
    Mp3EncError* e = Mp3EncEncode(enc, nullptr, 0, out.data(), 8192, &consumed, &written);
    if (e) Mp3EncFreeError(e);
    if (e || !written) break;
  }
  Mp3EncClose(enc);
  return 0;
}
