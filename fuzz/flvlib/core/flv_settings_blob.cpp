// Stored parameter blobs from outside, applied to an encoder; plvtool's FLV
// tag reader over the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flvlib/core/api/FLVCore.h"
#include "tools/plvtool/FlvTagReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLVCore::Encoder encoder(nullptr, 0);
  encoder.SetParameters(data, uint32_t(size), 0);
  std::string text;
  encoder.GetParameters(text, 0);
  plvtool::FlvInput input;
  std::string error;
  if (plvtool::ReadFlvInput(data, size, &input, &error))
    for (const plvtool::FlvInputTag& t : input.tags)
      if (t.data + t.size > data + size) __builtin_trap();
  return 0;
}
