// Big-endian stores and loads on raw bytes.
#pragma once

#include <cstdint>

namespace plv::flv {

// Higher bits of v are dropped. Working byte by byte makes these helpers independent of host byte
// order and pointer alignment.
inline void StoreU16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void StoreU24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint32_t LoadU16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t LoadU24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
// Widening to unsigned first keeps a top byte of 0x80 or more from shifting into the sign bit of
// an int.
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace plv::flv
