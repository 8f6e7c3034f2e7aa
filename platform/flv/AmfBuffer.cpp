/*
 * Writes AMF0 values and block headers into a growable buffer, or reads them back from bytes it
 * borrows. Writers go through Reserve, which grows the allocation or records a failure, and then
 * advance position_; composite writers reserve their whole size first, so the small writes inside
 * them cannot stop halfway. Readers go through Take, which checks bounds against capacity_ and
 * advances the same position_. BeginBlock leaves room for a header that EndBlock fills in once the
 * length is known, and one block can be open at a time.
 */
#include "platform/flv/AmfBuffer.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/flv/BigEndian.h"
#include "platform/flv/Codes.h"

namespace plv::flv {

// The const_cast only lets both modes share data_. Reserve refuses every write while ownsData_ is
// false, so the borrowed bytes stay unmodified.
AmfBuffer::AmfBuffer(const uint8_t* data, size_t size)
    : ownsData_(false), data_(const_cast<uint8_t*>(data)), capacity_(int64_t(size)) {}

AmfBuffer::~AmfBuffer() {
  if (ownsData_) std::free(data_);
}

// The first code wins, so a later failure cannot hide the cause.
void AmfBuffer::Fail(uint32_t code) {
  if (failure_ == 0) failure_ = code;
}

// On a reading buffer this rewinds to the first byte and forgets the overrun. An open block is
// dropped, so a following EndBlock does nothing.
void AmfBuffer::Clear() {
  position_ = 0;
  failure_ = 0;
  error_ = false;
  blockStart_ = -1;
}

bool AmfBuffer::Reserve(size_t n) {
  if (!ownsData_) {
    Fail(kParamErr);
    return false;
  }
  const int64_t need = position_ + int64_t(n);
  if (capacity_ >= need) return true;
  // Capacity doubles up to 65,536 and then grows by 65,536 a step, from a minimum of 256. A single
  // large request overrides that: at capacity 256 with 2,000 bytes needed, doubling gives 512, so
  // 3,024 is allocated.
  int64_t next = capacity_ > 65536 ? capacity_ + 65536 : capacity_ * 2;
  if (next < 256) next = 256;
  if (next < need) next = need + 1024;
  // The result stays in a local until it is checked, because a failed realloc leaves the old block
  // valid and still owned through data_.
  void* grown = std::realloc(data_, size_t(next));
  if (!grown) {
    Fail(kMemFullErr);
    return false;
  }
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = next;
  return true;
}

void AmfBuffer::WriteBytes(const void* data, size_t n) {
  if (n == 0 || !Reserve(n)) return;
  std::memcpy(data_ + position_, data, n);
  position_ += int64_t(n);
}

void AmfBuffer::WriteU8(uint8_t v) {
  if (!Reserve(1)) return;
  data_[position_++] = v;
}

void AmfBuffer::WriteU16(uint16_t v) {
  if (!Reserve(2)) return;
  StoreU16(data_ + position_, v);
  position_ += 2;
}

void AmfBuffer::WriteU32(uint32_t v) {
  if (!Reserve(4)) return;
  StoreU32(data_ + position_, v);
  position_ += 4;
}

void AmfBuffer::WriteU64(uint32_t low, uint32_t high) {
  if (!Reserve(8)) return;
  StoreU32(data_ + position_, high);
  StoreU32(data_ + position_ + 4, low);
  position_ += 8;
}

void AmfBuffer::WriteDouble(double v) {
  // The IEEE bit pattern goes out high word first, so 1.0 becomes 3F F0 followed by six zero
  // bytes.
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  WriteU64(uint32_t(bits), uint32_t(bits >> 32));
}

void AmfBuffer::WriteString(std::string_view text, int lengthKind) {
  if (lengthKind == kShortLength) {
    if (text.size() > 0xFFFF) return Fail(kParamErr);
    // Length and text are reserved together, otherwise a failed growth could leave a length with
    // no characters behind it.
    if (!Reserve(2 + text.size())) return;
    WriteU16(uint16_t(text.size()));
  } else if (lengthKind == kLongLength) {
    if (text.size() > 0xFFFFFFFFu) return Fail(kParamErr);
    if (!Reserve(4 + text.size())) return;
    WriteU32(uint32_t(text.size()));
  } else {
    return;
  }
  WriteBytes(text.data(), text.size());
}

void AmfBuffer::WriteName(std::string_view name) { WriteString(name, kShortLength); }

void AmfBuffer::WriteNumberProperty(std::string_view name, double value) {
  // Checked here as well as in WriteString, because a name refused there would not stop the marker
  // and value from being written without it.
  if (name.size() > 0xFFFF) return Fail(kParamErr);
  // The 9 is the marker plus eight bytes of double.
  if (!Reserve(2 + name.size() + 9)) return;
  WriteName(name);
  WriteU8(kAmfNumber);
  WriteDouble(value);
}

void AmfBuffer::WriteStringValue(std::string_view value) {
  const bool isLong = value.size() > 0xFFFF;
  if (!Reserve(1 + (isLong ? 4 : 2) + value.size())) return;
  WriteU8(isLong ? kAmfLongString : kAmfString);
  WriteString(value, isLong ? kLongLength : kShortLength);
}

void AmfBuffer::WriteStringProperty(std::string_view name, std::string_view value) {
  if (name.size() > 0xFFFF) return Fail(kParamErr);
  // The 5 covers the marker and a 32-bit length, the larger of the two string forms; a short
  // string uses two bytes less.
  if (!Reserve(2 + name.size() + 5 + value.size())) return;
  WriteName(name);
  WriteStringValue(value);
}

void AmfBuffer::WriteBooleanProperty(std::string_view name, bool value) {
  if (name.size() > 0xFFFF) return Fail(kParamErr);
  if (!Reserve(2 + name.size() + 2)) return;
  WriteName(name);
  WriteU8(kAmfBoolean);
  WriteU8(value ? 1 : 0);
}

void AmfBuffer::WriteObjectEnd() {
  if (!Reserve(3)) return;
  WriteU16(0);
  WriteU8(kAmfObjectEnd);
}

void AmfBuffer::BeginBlock(uint16_t code, bool longForm) {
  if (!Reserve(longForm ? 6 : 2)) return;
  blockCode_ = code;
  // Kept as an offset, not a pointer, because later writes may move the allocation.
  blockStart_ = position_;
  blockLong_ = longForm;
  WriteU16(0);
  if (longForm) WriteU32(0);
}

void AmfBuffer::EndBlock() {
  if (blockStart_ < 0) return;
  const int64_t header = blockLong_ ? 6 : 2;
  const int64_t length = position_ - blockStart_ - header;
  uint8_t* p = data_ + blockStart_;
  if (blockLong_) {
    // The code sits above the low six bits, where 63 announces a 32-bit length. Code 9 in long
    // form gives 9 * 64 + 63 = 639, or 02 7F.
    StoreU16(p, uint32_t(blockCode_) * 64 + 63);
    StoreU32(p + 2, uint32_t(length));
  } else {
    if (length > 62) Fail(kParamErr);  // the short form holds up to 62 bytes
    StoreU16(p, uint32_t(blockCode_) * 64 + uint32_t(length & 63));
  }
  blockStart_ = -1;
}

// After a failure the position lies beyond the end, so every later read fails too, even one of
// zero bytes. With capacity 10 and position 8, Take(4) returns null and leaves position 12.
const uint8_t* AmfBuffer::Take(uint64_t n) {
  if (position_ < 0 || uint64_t(position_) > uint64_t(capacity_) ||
      n > uint64_t(capacity_) - uint64_t(position_)) {
    error_ = true;
    // Saturate rather than wrap: the position only has to stay past the end.
    const uint64_t moved = uint64_t(position_) + n;
    position_ = moved > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(moved);
    return nullptr;
  }
  const uint8_t* p = data_ + position_;
  position_ += int64_t(n);
  return p;
}

uint8_t AmfBuffer::ReadU8() {
  const uint8_t* p = Take(1);
  return p ? p[0] : 0;
}

uint16_t AmfBuffer::ReadU16() {
  const uint8_t* p = Take(2);
  return p ? uint16_t(LoadU16(p)) : 0;
}

uint32_t AmfBuffer::ReadU32() {
  const uint8_t* p = Take(4);
  return p ? LoadU32(p) : 0;
}

double AmfBuffer::ReadDouble() {
  const uint8_t* p = Take(8);
  if (!p) return 0.0;
  const uint64_t bits = uint64_t(LoadU32(p)) << 32 | LoadU32(p + 4);
  return std::bit_cast<double>(bits);
}

// The pointer aims into the buffer and the text has no terminating NUL, so callers must use
// *length. An empty string gives a non-null pointer with length 0; null means an overrun, now or
// earlier.
const char* AmfBuffer::ReadStringInPlace(uint32_t* length, int lengthKind) {
  const uint32_t n = lengthKind == kShortLength ? ReadU16() : ReadU32();
  if (error_) {
    *length = 0;
    return nullptr;
  }
  const uint8_t* p = Take(n);
  *length = p ? n : 0;
  return reinterpret_cast<const char*>(p);
}

std::string AmfBuffer::ReadString(int lengthKind) {
  uint32_t n = 0;
  const char* p = ReadStringInPlace(&n, lengthKind);
  return p ? std::string(p, n) : std::string();
}

const uint8_t* AmfBuffer::ReadBytes(uint32_t n) { return Take(n); }

std::vector<uint8_t> AmfBuffer::ReadBytesCopy(uint32_t n) {
  const uint8_t* p = Take(n);
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

int32_t AmfBuffer::ReadBlockHeader(uint32_t* length) {
  const uint16_t word = ReadU16();
  *length = word & 63;
  // The extra word is read only for the escape value 63. The word 0x0245 needs none: code 9,
  // length 5.
  if (*length == 63) *length = ReadU32();
  if (error_) return -1;
  return word >> 6;
}

}  // namespace plv::flv
