// A growing bit string written most significant bit first.
#pragma once

#include <cstdint>
#include <vector>

struct BitWriter {
  std::vector<uint8_t> bytes;
  int64_t bits = 0;

  // The low `count` bits of value (0..32), a byte's room at a time.
  void Put(uint32_t value, int32_t count) {
    while (count > 0) {
      const int32_t used = static_cast<int32_t>(bits & 7);
      if (used == 0) bytes.push_back(0);
      const int32_t room = 8 - used, take = count < room ? count : room;
      const uint32_t chunk = (value >> (count - take)) & ((1u << take) - 1u);
      bytes.back() = static_cast<uint8_t>(bytes.back() | (chunk << (room - take)));
      bits += take;
      count -= take;
    }
  }
  void Clear() {
    bytes.clear();
    bits = 0;
  }
};
