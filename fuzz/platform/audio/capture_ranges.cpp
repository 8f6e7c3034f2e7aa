// Data-range answers of a capture pin: read, then matched against a format
// taken from the input's first bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/KsCaptureRanges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<audio::KSDATARANGE_AUDIO> ranges;
  if (!audio::ReadCaptureRanges(data, size, &ranges)) return 0;
  WAVEFORMATEXTENSIBLE format{};
  std::memcpy(&format, data, size < sizeof(format) ? size : sizeof(format));
  audio::RangesAcceptFormat(ranges, &format.Format, sizeof(format));
  audio::RangesAcceptFormat(ranges, &format.Format, sizeof(WAVEFORMATEX));
  return 0;
}
