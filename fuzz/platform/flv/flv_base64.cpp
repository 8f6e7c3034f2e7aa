// Base64 settings text from outside: decoded, encoded and decoded again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/flv/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto blob = plv::flv::Base64Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (blob.size() != (size + 3) / 4 * 3) __builtin_trap();
  const auto text = plv::flv::Base64Encode(blob.data(), blob.size());
  if (plv::flv::Base64Decode(text) != blob) __builtin_trap();
  return 0;
}
