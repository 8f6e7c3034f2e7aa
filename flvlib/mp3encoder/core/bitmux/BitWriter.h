// A growing bit string written most significant bit first.
#pragma once

#include <cstdint>
#include <vector>

struct BitWriter {
  std::vector<uint8_t> bytes;
  int64_t bits = 0;

  void Put(uint32_t value, int32_t count) {
    for (int32_t i = count - 1; i >= 0; --i) {
      if ((bits & 7) == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (bits & 7));
      ++bits;
    }
  }
  void Clear() {
    bytes.clear();
    bits = 0;
  }
};
