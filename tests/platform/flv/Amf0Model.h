// An AMF0 reader and writer of the tests' own, from the format description:
// numbers (0x00), booleans (0x01), strings (0x02), ECMA arrays (0x08, a
// 32-bit count, properties, 00 00 09) and long strings (0x0C).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace amf0test {

// Decodes AMF0 bytes into a tree of values and encodes such a tree back, so a test can look up
// properties by name and then compare bytes. Reader walks a borrowed byte range with one cursor,
// and Read calls itself for each array property; Writer mirrors that walk and appends to a vector.
// The marker byte decides which other fields of a value carry meaning. An array's count field is
// kept apart from its list of properties, so a count that differs from the list survives a round
// trip.
struct Value {
  uint8_t marker = 0;
  double number = 0;
  bool boolean = false;
  std::string text;
  uint32_t count = 0;                                 // an ECMA array's count field
  std::vector<std::pair<std::string, Value>> items;  // its properties in order
  // Scans in stored order and returns the first match, so a repeated key hides the later ones.
  const Value& operator[](const std::string& key) const {
    for (const auto& [k, v] : items)
      if (k == key) return v;
    throw std::out_of_range("no property " + key);
  }
  bool Has(const std::string& key) const {
    for (const auto& kv : items)
      if (kv.first == key) return true;
    return false;
  }
};

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ == n_; }
  uint8_t U8() { return Need(1), p_[pos_++]; }
  uint32_t U16() { return Need(2), pos_ += 2, uint32_t(p_[pos_ - 2]) << 8 | p_[pos_ - 1]; }
  uint32_t U32() {
    Need(4);
    // The casts come before the shifts because a byte promotes to int, where 0x80 << 24 would not
    // fit.
    const uint32_t v = uint32_t(p_[pos_]) << 24 | uint32_t(p_[pos_ + 1]) << 16 | uint32_t(p_[pos_ + 2]) << 8 | p_[pos_ + 3];
    pos_ += 4;
    return v;
  }
  std::string Chars(size_t n) {
    Need(n);
    std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
    pos_ += n;
    return s;
  }
  std::string Name() { return Chars(U16()); }
  Value Read() {
    Value v;
    v.marker = U8();
    switch (v.marker) {
      case 0x00: {
        // Two statements keep the high word first; within one expression the two U32 calls could
        // run in either order.
        uint64_t bits = uint64_t(U32()) << 32;
        bits |= U32();
        std::memcpy(&v.number, &bits, 8);
        break;
      }
      case 0x01: v.boolean = U8() != 0; break;
      case 0x02: v.text = Chars(U16()); break;
      case 0x0C: v.text = Chars(U32()); break;
      case 0x08:
        v.count = U32();
        // The loop ends at the terminator and not after v.count properties, so the count field may
        // disagree with the list.
        for (;;) {
          std::string key = Name();
          if (key.empty() && p_[pos_] == 0x09) {
            ++pos_;
            break;
          }
          Value item = Read();
          v.items.emplace_back(std::move(key), std::move(item));
        }
        break;
      default: throw std::runtime_error("unknown AMF0 marker " + std::to_string(v.marker));
    }
    return v;
  }

 private:
  // Compares with what is left, not pos_ + n, which could wrap for a huge n. This relies on pos_
  // not passing n_.
  void Need(size_t n) const {
    if (n > n_ - pos_) throw std::runtime_error("AMF0 data ends early");
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

class Writer {
 public:
  std::vector<uint8_t> bytes;
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint32_t v) { U8(uint8_t(v >> 8)), U8(uint8_t(v)); }
  void U32(uint32_t v) { U16(v >> 16), U16(v & 0xFFFF); }
  void Name(const std::string& s) { U16(uint32_t(s.size())), bytes.insert(bytes.end(), s.begin(), s.end()); }
  void Write(const Value& v) {
    U8(v.marker);
    switch (v.marker) {
      case 0x00: {
        uint64_t bits;
        std::memcpy(&bits, &v.number, 8);
        U32(uint32_t(bits >> 32)), U32(uint32_t(bits));
        break;
      }
      case 0x01: U8(v.boolean); break;
      case 0x02: Name(v.text); break;
      case 0x0C: U32(uint32_t(v.text.size())), bytes.insert(bytes.end(), v.text.begin(), v.text.end()); break;
      case 0x08:
        // Writes the stored count, not items.size(), to reproduce the bytes that were read.
        U32(v.count);
        for (const auto& [k, item] : v.items) Name(k), Write(item);
        U16(0), U8(9);
        break;
    }
  }
};

}  // namespace amf0test
