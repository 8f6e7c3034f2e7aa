/*
 * Turns the kit's C-style calls into calls on the Encoder class. StartEncoder decodes a flat
 * record into an EncoderConfig, checks it and hands the caller an owned Encoder, which EncodeFrame
 * drives and StopEncoder deletes. Running out of memory comes back as an error code, not as an
 * exception.
 */
#include "platform/media/vp6/Vp6Kit.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/media/vp6/Vp6Encoder.h"

namespace plv::vp6 {

namespace {

std::atomic<int32_t> gUsers{0};

int32_t Word(const uint8_t* record, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, record + offset, 4);  // little-endian hosts only
  return int32_t(v);
}

}  // namespace


void KitStartup() { gUsers.fetch_add(1); }

// Decrements only while the count is positive, so a surplus finish leaves it at 0; a failed
// exchange reloads n and the loop tests it again.
void KitFinish() {
  int32_t n = gUsers.load();
  while (n > 0 && !gUsers.compare_exchange_weak(n, n - 1)) {
  }
}

int32_t KitUsers() { return gUsers.load(); }

int32_t StartEncoder(const uint8_t* record, size_t size, Encoder** encoder) {
  if (!encoder) return kKitParamErr;
  *encoder = nullptr;
  if (!record || size < kRecordSize) return kKitParamErr;
  EncoderConfig c;
  // Width sits in the high half: 0x028001E0 gives 640 x 480.
  const uint32_t dims = uint32_t(Word(record, 0));
  c.width = int32_t(dims >> 16);
  c.height = int32_t(dims & 0xFFFF);
  c.kbps = Word(record, 4);
  c.fps = Word(record, 8);
  // Offset 44 wins over offset 12 when it is positive; with neither positive the distance becomes
  // 120.
  const int32_t maxKey = Word(record, 44) > 0 ? Word(record, 44) : Word(record, 12);
  c.maxKeyDistance = maxKey > 0 ? maxKey : 120;
  c.minKeyDistance = Word(record, 40);
  c.worstQ = Word(record, 20);
  // The frame header holds 8-bit macroblock counts.
  if (c.width <= 0 || c.height <= 0 || c.width % 16 || c.height % 16 || c.width > 255 * 16 ||
      c.height > 255 * 16)
    return kKitParamErr;
  if (c.kbps <= 0 || c.fps <= 0 || c.worstQ < 0 || c.worstQ > 63) return kKitParamErr;
  try {
    *encoder = new Encoder(c);
  } catch (const std::bad_alloc&) {
    return kKitMemFullErr;
  }
  return 0;
}

void StopEncoder(Encoder* encoder) { delete encoder; }

void ForceKeyFrame(Encoder* encoder) {
  if (encoder) encoder->ForceKey();
}

int32_t EncodeFrame(Encoder* encoder, const PlaneSet& planes, uint8_t* out, size_t room, int32_t quantiser,
                    FrameResult* result) {
  if (!encoder) return kKitParamErr;
  try {
    return encoder->Encode(planes, out, room, quantiser, result);
  } catch (const std::bad_alloc&) {
    return kKitMemFullErr;
  }
}

PlaneView Reconstruction(const Encoder* encoder, int plane) {
  return encoder ? encoder->Reconstruction(plane) : PlaneView{};
}

}  // namespace plv::vp6
