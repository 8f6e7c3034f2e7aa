// The VP6 kit fed small pictures from the input bytes, with bounded random
// record words, rooms, quantisers and forced key frames: a start is refused
// or the frames encode; no frame is written past its room.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/media/vp6/Vp6Kit.h"

namespace {

// Turns input bytes into an encoder record and up to four small pictures, then checks each encoded
// frame against its output room. Bytes hands out the input in turn, so what a choice reads depends
// on how much the earlier ones consumed. The encoder lives between KitStartup and KitFinish.
struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t Next() {
    // Zeros once the input runs out, so short inputs still complete a run.
    if (!n) return 0;
    --n;
    return *p++;
  }
  int32_t Word() { return int32_t(uint32_t(Next()) | uint32_t(Next()) << 8 | uint32_t(Next()) << 16 | uint32_t(Next()) << 24); }
};

void Put(std::vector<uint8_t>& r, size_t offset, int32_t v) { std::memcpy(r.data() + offset, &v, 4); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const int w = 16 * (1 + in.Next() % 4), h = 16 * (1 + in.Next() % 4);
  std::vector<uint8_t> record(plv::vp6::kRecordSize, 0);
  // Mostly sound values, sometimes raw words.
  const uint8_t mode = in.Next();
  // Width goes in the high 16 bits: 32 by 16 gives 2097168.
  Put(record, 0, mode & 1 ? in.Word() : w * 65536 + h);
  Put(record, 4, mode & 2 ? in.Word() : 1 + in.Next() * 20);
  Put(record, 8, mode & 4 ? in.Word() : in.Next() % 61);
  Put(record, 12, in.Next() % 12);
  Put(record, 20, mode & 8 ? in.Word() : in.Next() % 64);
  Put(record, 40, in.Next() % 5);
  Put(record, 44, in.Next() % 12);
  // One byte picks the slot, so the raw word lands at offset 64 to 1084.
  Put(record, 4 * (16 + in.Next() % 400), in.Word());

  plv::vp6::KitStartup();
  plv::vp6::Encoder* e = nullptr;
  if (plv::vp6::StartEncoder(record.data(), record.size(), &e) != 0) {
    plv::vp6::KitFinish();
    return 0;
  }
  const int frames = 1 + in.Next() % 4;
  std::vector<uint8_t> y(size_t(w) * h), u(y.size() / 4), v(y.size() / 4);
  plv::vp6::PlaneSet planes;
  planes.yWidth = planes.yStride = w;
  planes.yHeight = h;
  planes.uvWidth = planes.uvStride = w / 2;
  planes.uvHeight = h / 2;
  planes.y = y.data();
  planes.u = u.data();
  planes.v = v.data();
  std::vector<uint8_t> out(size_t(w) * h * 4 + 64);
  for (int f = 0; f < frames; ++f) {
    // The picture: input bytes, repeated or stretched.
    const uint8_t pattern = in.Next();
    for (size_t i = 0; i < y.size(); ++i) y[i] = pattern & 1 ? in.Next() : uint8_t(i * pattern);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = in.Next();
      v[i] = pattern & 2 ? in.Next() : u[i];
    }
    const size_t room = 1 + (size_t(in.Next()) << (in.Next() % 6));
    // Capped so that at least 64 bytes stay behind the room as a guard area.
    const size_t used = room < out.size() - 64 ? room : out.size() - 64;
    // Refilled per frame, as an earlier frame with a larger room may have written here.
    std::memset(out.data() + used, 0xA5, out.size() - used);
    if (in.Next() & 1) plv::vp6::ForceKeyFrame(e);
    // Gives -2 to 63, so negative quantisers are tried too.
    const int32_t q = int32_t(in.Next() % 66) - 2;
    plv::vp6::FrameResult result;
    const int32_t bytes = plv::vp6::EncodeFrame(e, planes, out.data(), used, q, &result);
    // Running out of room is an accepted result; otherwise the size must be positive and fit.
    if (bytes != plv::vp6::kKitMemFullErr && (bytes <= 0 || size_t(bytes) > used)) __builtin_trap();
    for (size_t i = used; i < out.size(); ++i)
      if (out[i] != 0xA5) __builtin_trap();
  }
  plv::vp6::StopEncoder(e);
  plv::vp6::KitFinish();
  return 0;
}
