/*
 * Packs a buffer into a zlib stream in one greedy pass. At each position it measures the match at
 * up to two distances and emits the longer one as a length code and a distance code, or else one
 * literal. The codes are mirrored and joined with their extra bits beforehand, so each goes out in
 * a single Put. Finish must flush the bit writer before the trailer is stored, because the
 * checksum starts on a byte boundary.
 */
#include "titleengine/document/RunDeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMinMatch = 3, kMaxMatch = 258, kWindow = 32768;

struct Code {
  uint32_t bits;  // LSB first, as written
  uint32_t count;
};

// Deflate sends Huffman codes from their top bit while the writer fills bytes from the low bit, so
// codes are mirrored; extra bits are not.
uint32_t Reverse(uint32_t code, uint32_t count) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < count; ++i) r |= ((code >> i) & 1u) << (count - 1 - i);
  return r;
}

// The fixed literal/length code of a symbol.
Code FixedSymbol(uint32_t s) {
  if (s < 144) return {Reverse(0x30 + s, 8), 8};
  if (s < 256) return {Reverse(0x190 + s - 144, 9), 9};
  if (s < 280) return {Reverse(s - 256, 7), 7};
  return {Reverse(0xC0 + s - 280, 8), 8};
}

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Tables {
  Code literal[256];
  Code length[kMaxMatch + 1];  // code and extra bits of each match length
  Tables() {
    for (uint32_t s = 0; s < 256; ++s) literal[s] = FixedSymbol(s);
    for (uint32_t len = kMinMatch; len <= kMaxMatch; ++len) {
      // Searching down from the last entry gives 258 its own symbol without extra bits. Length 14
      // stops at base 13, i = 9: symbol 266 mirrors to 40 in 7 bits, and the extra 1 above it
      // makes 168 in 8 bits.
      uint32_t i = 28;
      while (kLengthBase[i] > len) --i;
      const Code c = FixedSymbol(257 + i);
      length[len] = {c.bits | ((len - kLengthBase[i]) << c.count), c.count + kLengthExtra[i]};
    }
  }
};

const Tables& FixedTables() {
  static const Tables tables;
  return tables;
}

// The distance code with its extra bits.
Code DistanceCode(size_t distance) {
  // The distance must be 1 to 32768, since below 1 no base would stop the search. Distance 4 gives
  // i = 3, mirrored to 24 in 5 bits.
  uint32_t i = 29;
  while (kDistanceBase[i] > distance) --i;
  return {Reverse(i, 5) | static_cast<uint32_t>((distance - kDistanceBase[i]) << 5), 5u + kDistanceExtra[i]};
}

// How many bytes from `at` on equal those `distance` back, up to `limit`.
inline __attribute__((always_inline)) size_t MatchLength(const uint8_t* data, size_t at, size_t distance,
                                                        size_t limit) {
  const uint8_t* a = data + at;
  const uint8_t* b = a - distance;
  size_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    // On a little-endian machine the lowest differing bit lies in the first differing byte: an XOR
    // of 0x10000 has 16 trailing zeros, so two more bytes match.
    if (x != y) return n + static_cast<size_t>(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  // Up to 32 bits at a time.
  void Put(uint32_t bits, uint32_t count) {
    // Fewer than 32 bits are pending on entry, so 32 more fit the accumulator. Bits above `count`
    // must be zero or they would spoil the next code.
    acc_ |= static_cast<uint64_t>(bits) << used_;
    used_ += count;
    if (used_ >= 32) {
      const uint32_t word = static_cast<uint32_t>(acc_);
      std::memcpy(out_, &word, 4);  // little-endian machine: bytes in stream order
      out_ += 4;
      acc_ >>= 32;
      used_ -= 32;
    }
  }
  uint8_t* Finish() {
    while (used_ > 0) {
      *out_++ = static_cast<uint8_t>(acc_);
      acc_ >>= 8;
      used_ = used_ > 8 ? used_ - 8 : 0;
    }
    return out_;
  }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  uint32_t used_ = 0;
};

}  // namespace

size_t RunDeflateZlib(const uint8_t* data, size_t size, size_t unit, size_t row, uint8_t* out) {
  const Tables& t = FixedTables();
  // Worst case (the bound): every byte a 9-bit literal; header, block bits and trailer.
  uint8_t* p = out;
  *p++ = 0x78, *p++ = 0x01;  // deflate, 32 K window, fastest
  BitWriter bits(p);
  bits.Put(1 | (1 << 1), 3);  // final block, fixed codes
  const bool useUnit = unit > 0 && unit <= kWindow;
  const bool useRow = row > 0 && row <= kWindow && row != unit;
  const Code unitCode = useUnit ? DistanceCode(unit) : Code{0, 0};
  const Code rowCode = useRow ? DistanceCode(row) : Code{0, 0};
  size_t i = 0;
  // With 4-byte pixels, 1000 bytes of one colour take 4 literals, then matches of 258, 258, 258
  // and 222.
  while (i < size) {
    const size_t limit = std::min(kMaxMatch, size - i);
    size_t best = 0;
    const Code* distance = nullptr;
    if (useUnit && i >= unit && limit >= kMinMatch) {
      best = MatchLength(data, i, unit, limit);
      distance = &unitCode;
    }
    // A unit match that already fills the limit cannot be beaten, so the row is not compared; on a
    // tie the unit distance stays.
    if (useRow && i >= row && best < limit && limit >= kMinMatch) {
      const size_t n = MatchLength(data, i, row, limit);
      if (n > best) best = n, distance = &rowCode;
    }
    if (best >= kMinMatch) {
      const Code& len = t.length[best];
      bits.Put(len.bits, len.count);
      bits.Put(distance->bits, distance->count);
      i += best;
    } else {
      const Code& lit = t.literal[data[i]];
      bits.Put(lit.bits, lit.count);
      ++i;
    }
  }
  // Symbol 256 is seven zero bits, which mirroring leaves unchanged.
  bits.Put(0, 7);  // end of block
  p = bits.Finish();
  // The checksum covers the unpacked input and is stored high byte first.
  const uint32_t adler = libdeflate_adler32(1, data, size);
  *p++ = static_cast<uint8_t>(adler >> 24), *p++ = static_cast<uint8_t>(adler >> 16);
  *p++ = static_cast<uint8_t>(adler >> 8), *p++ = static_cast<uint8_t>(adler);
  return static_cast<size_t>(p - out);
}
