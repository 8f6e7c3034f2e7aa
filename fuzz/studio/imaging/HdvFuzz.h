// Shared by the MPEG fuzz targets: a client that reads every row the decoder
// reports, so that a row outside its buffers shows under the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "studio/imaging/HdvCallback.h"

inline uint32_t TouchRows(uint8_t* const planes[3], const int32_t strides[3], int32_t first, int32_t count) {
  uint32_t sum = 0;
  for (int32_t r = first; r < first + count; ++r)
    for (int p = 0; p < 3; ++p) {
      int32_t row = p == 0 ? r : r / 2;
      const uint8_t* line = planes[p] + static_cast<ptrdiff_t>(row) * strides[p];
      sum += line[0] + line[strides[p] - 1];
    }
  return sum;
}

class TouchingClient : public HDVCallbackBase {
 public:
  void SliceDecoded(uint32_t, int32_t, int32_t bufferRow, int32_t rowCount, uint8_t* const planes[3],
                    const int32_t strides[3]) override {
    sink += TouchRows(planes, strides, bufferRow, rowCount);
  }
  void AudioSamples(int64_t, const int16_t* samples, int32_t count) override {
    if (count > 0) sink += static_cast<uint16_t>(samples[0] + samples[count - 1]);
  }
  uint32_t sink = 0;
};
