/*
 * Decodes a flat byte buffer into a tree of Amf0Value nodes by recursive descent and looks up
 * properties in the result. ReadAmf0Values asks Value for one top-level value after another; Value
 * hands objects to Properties and calls itself for array items, and Properties calls Value again.
 * Read position and value count belong to the whole payload, while depth starts from 0 at each
 * top-level value. A failed read passes false straight up and ends everything.
 */
#include "platform/net/Amf0Reader.h"

#include <cstring>

namespace plv::rtmp {
namespace {

// Bounds the recursion and so the stack. Top-level values have depth 0 and the test is depth > 16,
// so a value at depth 16 still passes and one at 17 fails.
constexpr int kMaxDepth = 16;
constexpr size_t kMaxValues = 65536;  // in one payload, nested ones included

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return pos_ >= size_; }

  // Expects a fresh *v, because names and items are appended to and never cleared. The running
  // count limits memory: a one-byte null still costs a whole Amf0Value.
  bool Value(Amf0Value* v, int depth) {
    if (depth > kMaxDepth || ++count_ > kMaxValues) return false;
    uint8_t marker = 0;
    if (!U8(&marker)) return false;
    switch (marker) {
      case 0x00:
        v->kind = Amf0Value::kNumber;
        return Double(&v->number);
      case 0x01: {
        uint8_t b = 0;
        v->kind = Amf0Value::kBoolean;
        if (!U8(&b)) return false;
        v->boolean = b != 0;
        return true;
      }
      case 0x02:
        v->kind = Amf0Value::kString;
        return String(&v->text, false);
      case 0x0C:
        v->kind = Amf0Value::kString;
        return String(&v->text, true);
      case 0x03:
        v->kind = Amf0Value::kObject;
        return Properties(v, depth);
      case 0x08: {
        uint32_t ignored = 0;  // the count is a hint only: the end marker ends the array
        v->kind = Amf0Value::kObject;
        return U32(&ignored) && Properties(v, depth);
      }
      case 0x0A: {
        uint32_t n = 0;
        v->kind = Amf0Value::kArray;
        // Rejects an impossible count before anything is allocated: 1000 items with 12 bytes left
        // fails here.
        if (!U32(&n) || n > size_ - pos_) return false;  // each item takes a byte at least
        for (uint32_t i = 0; i < n; ++i) {
          v->items.emplace_back();
          if (!Value(&v->items.back(), depth + 1)) return false;
        }
        return true;
      }
      case 0x05:
        v->kind = Amf0Value::kNull;
        return true;
      case 0x06:
        v->kind = Amf0Value::kUndefined;
        return true;
      case 0x0B: {
        // Read only to move past the two bytes; the value is dropped.
        uint16_t zone = 0;
        v->kind = Amf0Value::kDate;
        return Double(&v->number) && U16(&zone);
      }
      default:
        return false;
    }
  }

 private:
  bool Properties(Amf0Value* v, int depth) {
    for (;;) {
      std::string name;
      if (!String(&name, false)) return false;
      // An empty name alone does not end the object: bytes 00 00 09 do, but 00 00 before another
      // marker is a property named "".
      if (name.empty() && pos_ < size_ && data_[pos_] == 0x09) {
        ++pos_;
        return true;
      }
      v->names.push_back(std::move(name));
      v->items.emplace_back();
      if (!Value(&v->items.back(), depth + 1)) return false;
    }
  }
  bool U8(uint8_t* out) {
    // The subtraction cannot wrap, since each read checks its length before moving pos_, which
    // keeps pos_ <= size_.
    if (size_ - pos_ < 1) return false;
    *out = data_[pos_++];
    return true;
  }
  bool U16(uint16_t* out) {
    if (size_ - pos_ < 2) return false;
    *out = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t* out) {
    if (size_ - pos_ < 4) return false;
    *out = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 | uint32_t(data_[pos_ + 2]) << 8 |
           data_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  bool Double(double* out) {
    if (size_ - pos_ < 8) return false;
    uint64_t bits = 0;
    // Shifting in the most significant byte first gives the same bits on any host byte order.
    for (int i = 0; i < 8; ++i) bits = bits << 8 | data_[pos_ + i];
    pos_ += 8;
    std::memcpy(out, &bits, sizeof(bits));
    return true;
  }
  bool String(std::string* out, bool isLong) {
    uint32_t n = 0;
    if (isLong) {
      if (!U32(&n)) return false;
    } else {
      uint16_t s = 0;
      if (!U16(&s)) return false;
      n = s;
    }
    if (n > size_ - pos_) return false;
    out->assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t count_ = 0;
};

}  // namespace

const Amf0Value* Amf0Value::Find(const std::string& name) const {
  if (kind != kObject) return nullptr;
  // With duplicate names the first one wins.
  for (size_t i = 0; i < names.size() && i < items.size(); ++i)
    if (names[i] == name) return &items[i];
  return nullptr;
}

std::string Amf0Value::Text(const std::string& name) const {
  const Amf0Value* v = Find(name);
  return v && v->kind == kString ? v->text : std::string();
}

bool ReadAmf0Values(const uint8_t* data, size_t size, std::vector<Amf0Value>* values) {
  if (!values || (size && !data)) return false;
  Reader reader(data, size);
  while (!reader.AtEnd()) {
    // Appended before parsing, so after a failure the last element may be only partly filled.
    values->emplace_back();
    if (!reader.Value(&values->back(), 0)) return false;
  }
  return true;
}

}  // namespace plv::rtmp
