// The 3-byte entry address of the node database and the big-endian field
// helpers its structures use.
#pragma once

#include <cstdint>

struct QBEntryAddress {
  uint8_t spare = 0;   // the spare bit; its meaning belongs to the holder
  uint16_t block = 0;  // 14 bits; 0 names nothing
  uint16_t index = 0;  // slot number (0-510), 0 for a large entry

  bool IsNull() const { return block == 0; }
  bool SameEntry(const QBEntryAddress& o) const { return block == o.block && index == o.index; }
};

inline QBEntryAddress ReadAddress(const uint8_t* p) {
  QBEntryAddress a;
  a.index = static_cast<uint16_t>(p[0] | ((p[1] >> 7) & 1) << 8);
  a.spare = (p[1] >> 6) & 1;
  a.block = static_cast<uint16_t>((p[1] & 0x3F) << 8 | p[2]);
  return a;
}

inline void WriteAddress(uint8_t* p, const QBEntryAddress& a) {
  p[0] = static_cast<uint8_t>(a.index);
  p[1] = static_cast<uint8_t>(((a.index >> 8) & 1) << 7 | (a.spare & 1) << 6 | ((a.block >> 8) & 0x3F));
  p[2] = static_cast<uint8_t>(a.block);
}

inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void PutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline uint32_t GetBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  PutBE16(p, v >> 16);
  PutBE16(p + 2, v);
}
