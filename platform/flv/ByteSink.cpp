/*
 * Turns integers into big-endian bytes in small stack buffers and hands them to the virtual
 * WriteBytes, whose result code comes back unchanged; the memory sink appends them to a vector.
 */
#include "platform/flv/ByteSink.h"

#include <algorithm>
#include <cstring>

#include "platform/flv/BigEndian.h"

namespace plv::flv {

uint32_t ByteSink::Write8(uint8_t value) { return WriteBytes(1, &value); }

uint32_t ByteSink::Write16(uint16_t value) {
  uint8_t b[2];
  StoreU16(b, value);
  return WriteBytes(2, b);
}

uint32_t ByteSink::Write24(uint32_t value) {
  uint8_t b[3];
  StoreU24(b, value);
  return WriteBytes(3, b);
}

uint32_t ByteSink::Write32(uint32_t value) {
  uint8_t b[4];
  StoreU32(b, value);
  return WriteBytes(4, b);
}

uint32_t ByteSink::WriteString(const char* text) { return WriteBytes(uint32_t(std::strlen(text)), text); }

// The base only records the position; it moves no output.
uint32_t ByteSink::Seek(uint64_t position) {
  position_ = position;
  return 0;
}

uint64_t ByteSink::GetPos() { return position_; }

uint32_t MemorySink::WriteBytes(uint32_t size, const void* data) {
  const size_t old = bytes_.size();
  // Capacity at least doubles, so many tiny writes stay cheap: a full 100-byte buffer taking 4
  // more grows to 200.
  if (bytes_.capacity() - old < size) bytes_.reserve(std::max(bytes_.capacity() * 2, old + size));
  bytes_.resize(old + size);
  std::memcpy(bytes_.data() + old, data, size);
  return 0;
}

}  // namespace plv::flv
