// AmfBuffer: a growable byte buffer with big-endian writers for AMF0 values
// (property names, numbers, strings, booleans) and block headers, and the
// matching bounds-checked readers over a caller's bytes.
//
// Lifecycle: a writing buffer starts empty and owns what it allocates; a
// reading buffer wraps the caller's bytes, which must outlive it. Writers
// never write part of a value: when room cannot be had or a value does not
// fit its AMF0 form, the value is left out and failure() tells why (-108 no
// memory, -50 a value the format cannot hold); the first failure is kept.
// Readers past the end set error(), advance the position by the size they
// wanted and yield 0, an empty text or null. Positions are 64-bit, so a
// 32-bit length near 2^31 read from outside data cannot wrap them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plv::flv {

// AMF0 markers the writers use.
enum AmfMarker : uint8_t {
  kAmfNumber = 0x00,
  kAmfBoolean = 0x01,
  kAmfString = 0x02,
  kAmfEcmaArray = 0x08,
  kAmfObjectEnd = 0x09,
  kAmfLongString = 0x0C,
};

// WriteString's and ReadString's length kinds.
inline constexpr int kShortLength = 2;  // 16-bit length
inline constexpr int kLongLength = 12;  // 32-bit length

class AmfBuffer {
 public:
  AmfBuffer() = default;                          // for writing
  AmfBuffer(const uint8_t* data, size_t size);    // for reading
  ~AmfBuffer();
  AmfBuffer(const AmfBuffer&) = delete;
  AmfBuffer& operator=(const AmfBuffer&) = delete;

  // Writers.
  void WriteU8(uint8_t v);
  void WriteU16(uint16_t v);
  void WriteU32(uint32_t v);
  void WriteU64(uint32_t low, uint32_t high);  // high word first
  void WriteDouble(double v);
  // kind 2: 16-bit length (refused above 65,535 bytes), 12: 32-bit length,
  // any other kind writes nothing. No terminating NUL.
  void WriteString(std::string_view text, int lengthKind);
  void WriteBytes(const void* data, size_t n);
  // A property name (16-bit length and characters; refused above 65,535 bytes)
  // followed by a value.
  void WriteName(std::string_view name);
  void WriteNumberProperty(std::string_view name, double value);
  // The value is a string (0x02) up to 65,535 bytes, else a long string (0x0C).
  void WriteStringProperty(std::string_view name, std::string_view value);
  void WriteStringValue(std::string_view value);
  void WriteBooleanProperty(std::string_view name, bool value);
  void WriteObjectEnd();  // 00 00 09
  void BeginBlock(uint16_t code, bool longForm);
  void EndBlock();

  // Readers.
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  double ReadDouble();
  std::string ReadString(int lengthKind);  // kind 2: 16-bit length, else 32-bit
  const char* ReadStringInPlace(uint32_t* length, int lengthKind);
  const uint8_t* ReadBytes(uint32_t n);          // into the data
  std::vector<uint8_t> ReadBytesCopy(uint32_t n);
  // The block code, or -1 after an overrun; *length from the low 6 bits or,
  // when they are 63, the following 32-bit word.
  int32_t ReadBlockHeader(uint32_t* length);

  const uint8_t* data() const { return data_; }
  // Bytes written so far when writing; the read position when reading.
  int64_t position() const { return position_; }
  int64_t capacity() const { return capacity_; }
  bool error() const { return error_; }
  uint32_t failure() const { return failure_; }
  void Clear();  // drops the bytes written, keeps the allocation

 private:
  bool Reserve(size_t n);
  void Fail(uint32_t code);
  const uint8_t* Take(uint64_t n);  // null after an overrun

  bool error_ = false;
  bool ownsData_ = true;
  uint32_t failure_ = 0;
  uint8_t* data_ = nullptr;
  int64_t position_ = 0;
  int64_t capacity_ = 0;
  uint16_t blockCode_ = 0;
  int64_t blockStart_ = -1;
  bool blockLong_ = false;
};

}  // namespace plv::flv
