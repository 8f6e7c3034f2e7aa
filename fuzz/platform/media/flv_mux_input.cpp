// The FLV multiplexer's input path driven by the bytes: metadata values,
// video and audio samples of any size, time, picture size and rate. A
// refused sample must leave the output untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/FlvMuxWriter.h"

namespace {

class Sink : public plv::flv::ByteSink {
 public:
  uint32_t WriteBytes(uint32_t size, const void* data) override {
    if (bytes.size() < position_ + size) bytes.resize(position_ + size);
    std::memcpy(bytes.data() + position_, data, size);
    position_ += size;
    return 0;
  }
  bool CanSeek() override { return true; }
  std::vector<uint8_t> bytes;
};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint64_t Take(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8 | (n ? *p : 0);
      if (n) ++p, --n;
    }
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  plv::flvkit::FlvMuxWriter w;
  Sink sink;
  const int values = int(r.Take(1) % 8);
  for (int i = 0; i < values; ++i) {
    const size_t length = size_t(r.Take(1));
    std::string name(reinterpret_cast<const char*>(r.p), std::min(length % 16, r.n));
    r.p += name.size();
    r.n -= name.size();
    if (r.Take(1) & 1) w.SetValue({name, true, std::string(length, 'x'), 0});
    else w.SetValue({name, false, {}, double(int64_t(r.Take(8)))});
  }
  if (w.Begin(sink, true, true)) return 0;
  std::vector<uint8_t> payload(4096, 0x5A);
  for (int steps = 0; steps < 64 && r.n; ++steps) {
    const uint64_t kind = r.Take(1);
    // Sizes up to past the 16 MB bound without allocating them: larger
    // ones are checked before the payload is read.
    int64_t bytes = int64_t(r.Take(3)) - 16;
    if (kind & 0x80) bytes += int64_t(1) << 24;
    const int64_t start = int64_t(r.Take(5)) - 1000;
    const int64_t stop = int64_t(r.Take(2)) + start;
    const size_t before = sink.bytes.size();
    uint32_t result = 0;
    const uint8_t* buffer = bytes <= int64_t(payload.size()) ? payload.data() : nullptr;
    if (!buffer && bytes > 0 && bytes < (int64_t(1) << 24)) continue;  // a size this buffer cannot back
    if (kind & 1) {
      const int32_t width = int32_t(r.Take(2)) - 8, height = int32_t(r.Take(2)) - 8;
      result = w.WriteVideo(buffer, bytes, start, stop, kind & 2, width, height);
    } else {
      result = w.WriteAudio(buffer, bytes, start, stop, uint32_t(r.Take(3)), kind & 2);
    }
    if (result != 0 && sink.bytes.size() != before) std::abort();
  }
  w.Finish();
  return 0;
}
