// ByteSink: the output byte sink of the FLV writers. The base turns numbers
// into big-endian bytes and keeps a 64-bit position; subclasses do the raw
// writing in WriteBytes. Every write returns 0 or a 32-bit result code.
// A sink is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace plv::flv {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual uint32_t Write8(uint8_t value);
  virtual uint32_t Write16(uint16_t value);
  virtual uint32_t Write24(uint32_t value);  // the low three bytes
  virtual uint32_t Write32(uint32_t value);
  virtual uint32_t WriteString(const char* text);  // without the NUL
  virtual uint32_t WriteBytes(uint32_t size, const void* data) = 0;
  virtual bool CanSeek() = 0;
  virtual uint32_t Seek(uint64_t position);
  virtual uint64_t GetPos();

 protected:
  uint64_t position_ = 0;
};

// A sink into memory, for building files in tests and benches.
class MemorySink : public ByteSink {
 public:
  uint32_t WriteBytes(uint32_t size, const void* data) override;
  bool CanSeek() override { return false; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace plv::flv
