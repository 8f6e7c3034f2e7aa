/*
 * Parses the list of data ranges a capture driver returns and tests wave formats against such
 * ranges. ReadCaptureRanges checks each length against the bytes left before it reads an entry,
 * and RangesAcceptFormat then looks for one range that fits the format in every respect.
 */
#include "platform/audio/KsCaptureRanges.h"

#include <cstring>

#include "platform/com/Guid.h"

namespace audio {
namespace {

// The last twelve bytes of a subformat made from a wave format tag.
constexpr uint8_t kWaveBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool MatchesSubformat(REFGUID rangeSubformat, const WAVEFORMATEX* format, size_t size) {
  if (rangeSubformat == GUID_NULL) return true;
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // The subformat is compared only if the caller supplied the whole extensible structure.
    if (size < sizeof(WAVEFORMATEXTENSIBLE)) return false;
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, format, sizeof(ext));
    return ext.SubFormat == rangeSubformat;
  }
  // A plain format has only its tag to compare: tag 1 matches a subformat whose Data1 is 1.
  return rangeSubformat.Data1 == format->wFormatTag;
}

}  // namespace

bool IsWaveOrWildcardSubformat(REFGUID subformat) {
  if (subformat == GUID_NULL) return true;
  return std::memcmp(reinterpret_cast<const uint8_t*>(&subformat) + 4, kWaveBaseTail, 12) == 0;
}

// The output is cleared first, but after a false return it may hold ranges read before the bad
// entry.
bool ReadCaptureRanges(const uint8_t* data, size_t returned, std::vector<KSDATARANGE_AUDIO>* ranges) {
  ranges->clear();
  if (!data || returned < sizeof(KSMULTIPLE_ITEM)) return false;
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, data, sizeof(header));
  if (header.Size < sizeof(header) || header.Size > returned) return false;
  // The product is taken in 64 bits so that a huge count cannot wrap round and pass.
  if (uint64_t(header.Count) * sizeof(KSDATARANGE) > header.Size - sizeof(header)) return false;
  size_t offset = sizeof(header);
  bool subformatFound = false;
  for (ULONG i = 0; i < header.Count; ++i) {
    if (header.Size - offset < sizeof(KSDATARANGE)) return false;
    KSDATARANGE range;
    std::memcpy(&range, data + offset, sizeof(range));
    if (range.FormatSize < sizeof(KSDATARANGE) || range.FormatSize > header.Size - offset) return false;
    if (range.MajorFormat == MEDIATYPE_Audio && range.FormatSize >= sizeof(KSDATARANGE_AUDIO)) {
      if (!subformatFound && IsWaveOrWildcardSubformat(range.SubFormat)) subformatFound = true;
      if (subformatFound) {
        KSDATARANGE_AUDIO audioRange;
        std::memcpy(&audioRange, data + offset, sizeof(audioRange));
        // A range fixed at 8000 Hz is widened to 8000 to 48000, so a 44100 Hz format then passes
        // the rate test.
        if (audioRange.MinimumSampleFrequency == 8000 && audioRange.MaximumSampleFrequency == 8000)
          audioRange.MaximumSampleFrequency = 48000;
        ranges->push_back(audioRange);
      }
    }
    // Entries start on 8-byte boundaries: a FormatSize of 84 moves on by 88. The clamp below
    // allows a last entry without padding and keeps offset from passing header.Size, where the
    // unsigned subtraction would wrap.
    size_t step = (size_t(range.FormatSize) + 7) & ~size_t(7);
    if (step > header.Size - offset) step = header.Size - offset;
    offset += step;
  }
  return true;
}

bool RangesAcceptFormat(const std::vector<KSDATARANGE_AUDIO>& ranges, const WAVEFORMATEX* format, size_t size) {
  if (!format || size < sizeof(WAVEFORMATEX)) return false;
  // One range must meet all the conditions by itself; an empty list accepts nothing.
  for (const KSDATARANGE_AUDIO& r : ranges) {
    if (!MatchesSubformat(r.DataRange.SubFormat, format, size)) continue;
    if (r.MaximumChannels < format->nChannels) continue;
    if (format->wBitsPerSample < r.MinimumBitsPerSample || format->wBitsPerSample > r.MaximumBitsPerSample) continue;
    if (format->nSamplesPerSec < r.MinimumSampleFrequency || format->nSamplesPerSec > r.MaximumSampleFrequency)
      continue;
    return true;
  }
  return false;
}

}  // namespace audio
