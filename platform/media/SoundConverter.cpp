/*
 * Widens 8-bit samples or reorders 16-bit ones, and folds anything above stereo into two channels.
 * Open checks the input form and stores it; Sample and Convert rely on that form, so Convert needs
 * an Open that returned 0.
 */
#include "platform/media/SoundConverter.h"

#include "platform/media/MovieExport.h"

namespace plv::media {

namespace {
constexpr int16_t kParamErr = -50;
constexpr uint32_t kMaxChannels = 64;
}  // namespace

int16_t SoundConverter::Open(const SoundForm& input) {
  outChannels_ = 0;
  inFrameBytes_ = 0;
  if (input.channels == 0 || input.channels > kMaxChannels || input.sampleRate == 0) return kParamErr;
  const bool raw = input.format == FourCC("raw ") && input.sampleSize == 8;
  const bool twos = input.format == FourCC("twos") && (input.sampleSize == 8 || input.sampleSize == 16);
  const bool sowt = input.format == FourCC("sowt") && input.sampleSize == 16;
  if (!raw && !twos && !sowt) return kParamErr;
  in_ = input;
  outChannels_ = input.channels < 2 ? input.channels : 2;
  inFrameBytes_ = input.channels * input.sampleSize / 8;
  return 0;
}

// The result stays in the 16-bit range. Unsigned 8-bit is recentred before it is widened: 0 gives
// -32768, 128 gives 0, 255 gives 32512.
int32_t SoundConverter::Sample(const uint8_t* p) const {
  if (in_.sampleSize == 8) return in_.format == FourCC("raw ") ? (int32_t(p[0]) - 128) << 8 : int32_t(int8_t(p[0])) << 8;
  if (in_.format == FourCC("twos")) return int16_t(uint16_t(p[0] << 8 | p[1]));
  return int16_t(uint16_t(p[1] << 8 | p[0]));
}

void SoundConverter::Convert(const uint8_t* in, size_t frames, int16_t* out) const {
  const uint32_t step = in_.sampleSize / 8;
  if (in_.channels <= 2) {
    for (size_t i = 0, n = frames * in_.channels; i < n; ++i) out[i] = int16_t(Sample(in + i * step));
    return;
  }
  // Even channels to the left, odd ones to the right, averaged.
  const uint32_t left = (in_.channels + 1) / 2, right = in_.channels / 2;
  // Of five channels, 0, 2 and 4 are summed and divided by 3, 1 and 3 by 2. At most 32 samples add
  // up per side, so the sums fit 32 bits.
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* p = in + f * inFrameBytes_;
    int32_t l = 0, r = 0;
    for (uint32_t c = 0; c < in_.channels; ++c) (c % 2 ? r : l) += Sample(p + c * step);
    out[2 * f] = int16_t(l / int32_t(left));
    out[2 * f + 1] = int16_t(r / int32_t(right));
  }
}

}  // namespace plv::media
