/*
 * Turns 32-bit pictures into VP6 frames, with a second encoder instance carrying transparency as a
 * picture of its own. Setup takes a record such as FillVp6Record writes, starts the instances and
 * sizes the buffers; Encode can then run once per picture. Encode reuses the same planes and
 * output buffer, so a frame must be consumed before the next call. Whether alpha_ is null, decided
 * in Setup, selects the output layout.
 */
#include "flvlib/core/Vp6Pipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace FLVCore {

namespace {

constexpr int32_t kParamErr = -50;
constexpr int32_t kMemFullErr = -108;

// Stores the low byte first whatever the host's byte order, and needs no alignment of the target.
void PutWord(uint8_t* record, size_t offset, int32_t value) {
  const uint32_t v = uint32_t(value);
  record[offset] = uint8_t(v);
  record[offset + 1] = uint8_t(v >> 8);
  record[offset + 2] = uint8_t(v >> 16);
  record[offset + 3] = uint8_t(v >> 24);
}

int32_t Round16(int32_t v) { return (v + 15) & ~15; }

}  // namespace

// Offsets 4, 12, 20, 40, 44 and 164 are written twice, so the second group must stay after the
// first. A keyFrameInterval of 0 keeps the 120 at offset 12 but puts 0 at 40 and 44.
void FillVp6Record(uint8_t* record, int32_t outWidth, int32_t outHeight, uint32_t videoBitrate, double fps,
                   uint32_t keyFrameInterval) {
  std::memset(record, 0, plv::vp6::kRecordSize);
  // The kit's defaults.
  PutWord(record, 4, 300);
  PutWord(record, 12, 120);
  PutWord(record, 20, 56);
  PutWord(record, 28, -999);
  for (size_t o : {32, 56, 60, 64, 68}) PutWord(record, o, 1);
  PutWord(record, 36, 80);
  PutWord(record, 40, 4);
  PutWord(record, 44, 120);
  for (size_t o : {84, 108, 128}) PutWord(record, o, 4);
  const int32_t steps[5] = {5, 20, 35, 45, 30};
  for (int i = 0; i < 5; ++i) PutWord(record, 88 + 4 * size_t(i), steps[i]);
  PutWord(record, 132, 90);
  PutWord(record, 136, 100);
  PutWord(record, 140, 6);
  PutWord(record, 164, 1);
  PutWord(record, 1716, 5);
  // The library's values.
  const int32_t w16 = Round16(outWidth), h16 = Round16(outHeight);
  // Width goes in the upper 16 bits and height in the lower: 318x240 rounds to 320x240 and gives
  // 0x014000F0.
  PutWord(record, 0, w16 * 65536 + h16);
  PutWord(record, 4, int32_t(videoBitrate / 1000));
  PutWord(record, 8, int32_t(fps));
  if (keyFrameInterval) PutWord(record, 12, int32_t(keyFrameInterval));
  PutWord(record, 16, (w16 + h16) * 4 / 15);
  PutWord(record, 20, 63);
  PutWord(record, 40, int32_t(std::min<uint32_t>(4, keyFrameInterval)));
  PutWord(record, 44, int32_t(keyFrameInterval));
  PutWord(record, 116, 4);
  PutWord(record, 164, 2);
  PutWord(record, 168, 1);
}

// For 320x240 this is 76800 luma plus 38400 chroma bytes, doubled to 230400.
uint32_t Vp6OutBufferSize(int32_t w16, int32_t h16) {
  const uint32_t luma = uint32_t(Round16(w16)) * uint32_t(h16);
  const uint32_t chroma = uint32_t(((w16 + 1) / 2 + 15) & ~15) * uint32_t((h16 + 1) / 2) * 2;
  return (luma + chroma) * 2;
}

Vp6Pipeline::~Vp6Pipeline() { Release(); }

void Vp6Pipeline::Release() {
  plv::vp6::StopEncoder(colour_);
  plv::vp6::StopEncoder(alpha_);
  colour_ = alpha_ = nullptr;
  out_ = {};
  alphaBuffer_ = {};
  y_ = {};
  u_ = {};
  v_ = {};
}

int32_t Vp6Pipeline::Setup(const uint8_t* record, int32_t outWidth, int32_t outHeight, bool withAlpha) {
  // Stops earlier instances first, so Setup can be repeated for a new picture size.
  Release();
  outWidth_ = outWidth;
  outHeight_ = outHeight;
  w16_ = Round16(outWidth);
  h16_ = Round16(outHeight);
  if (plv::vp6::StartEncoder(record, plv::vp6::kRecordSize, &colour_) != 0) {
    std::fputs("VP6: Start Encoder Failed\n", stderr);
    return kParamErr;
  }
  if (withAlpha && plv::vp6::StartEncoder(record, plv::vp6::kRecordSize, &alpha_) != 0) {
    std::fputs("VP6: Start Encoder for Alpha Channel Failed\n", stderr);
    Release();
    return kParamErr;
  }
  try {
    const size_t n = Vp6OutBufferSize(w16_, h16_);
    out_.assign(n, 0);
    const size_t luma = size_t(w16_) * size_t(h16_);
    y_.assign(luma, 0);
    u_.assign(luma / 4, 0);
    v_.assign(luma / 4, 0);
    if (alpha_) alphaBuffer_.assign(n, 0);
  } catch (const std::bad_alloc&) {
    Release();
    return kMemFullErr;
  }
  return 0;
}

int32_t Vp6Pipeline::Encode(uint8_t* pixels, int32_t rowBytes, bool force, bool premultiplied, int32_t quantiser) {
  if (!colour_) return kParamErr;
  const uint32_t offset = alpha_ ? 3 : 0;
  // Must run once per picture: a colour byte of 200 at alpha 128 becomes 100, and a second pass
  // would make it 50. Alpha itself is left unchanged for the copy below.
  if (alpha_ && !premultiplied) {
    for (int32_t y = 0; y < outHeight_; ++y) {
      uint8_t* p = pixels + ptrdiff_t(y) * rowBytes;
      for (int32_t x = 0; x < outWidth_; ++x, p += 4) {
        const unsigned a = p[3];
        p[0] = uint8_t(p[0] * a / 256);
        p[1] = uint8_t(p[1] * a / 256);
        p[2] = uint8_t(p[2] * a / 256);
      }
    }
  }
  plv::vp6::PlaneSet planes;
  planes.yWidth = w16_;
  planes.yHeight = h16_;
  planes.yStride = w16_;
  planes.uvWidth = w16_ / 2;
  planes.uvHeight = h16_ / 2;
  planes.uvStride = w16_ / 2;
  planes.y = y_.data();
  planes.u = u_.data();
  planes.v = v_.data();
  int32_t r = plv::vp6::ConvertToYuv420(plv::vp6::kFormatBgra, outWidth_, outHeight_, 0, rowBytes, pixels, planes);
  if (r) return r;
  if (force) plv::vp6::ForceKeyFrame(colour_);
  plv::vp6::FrameResult colour;
  r = plv::vp6::EncodeFrame(colour_, planes, out_.data() + offset, out_.size() - offset, quantiser, &colour);
  if (r < 0) return r;
  size_ = offset + uint32_t(r);
  key_ = colour.key;
  quantiser_ = colour.quantiser;
  if (alpha_) {
    // The count leaves out its own three bytes and is stored high byte first: 70000 becomes 01 11
    // 70.
    const uint32_t colourBytes = size_ - 3;
    out_[0] = uint8_t(colourBytes >> 16);
    out_[1] = uint8_t(colourBytes >> 8);
    out_[2] = uint8_t(colourBytes);
    uint8_t* ay = alphaBuffer_.data();
    // Alpha becomes the luma plane of the second picture. Rows are w16_ apart, and the padding and
    // chroma keep the zeros from Setup.
    for (int32_t y = 0; y < outHeight_; ++y) {
      const uint8_t* p = pixels + ptrdiff_t(y) * rowBytes;
      uint8_t* d = ay + ptrdiff_t(y) * w16_;
      for (int32_t x = 0; x < outWidth_; ++x) d[x] = p[4 * x + 3];
    }
    plv::vp6::PlaneSet ap = planes;
    ap.y = ay;
    ap.u = ay + size_t(w16_) * size_t(h16_);
    ap.v = ap.u + size_t(w16_) * size_t(h16_) / 4;
    // Follows the colour frame's actual type rather than `force`, so a key frame the colour
    // encoder chose itself is matched too.
    if (colour.key) plv::vp6::ForceKeyFrame(alpha_);
    plv::vp6::FrameResult alpha;
    r = plv::vp6::EncodeFrame(alpha_, ap, out_.data() + size_, out_.size() - size_, quantiser, &alpha);
    if (r < 0) return r;
    size_ += uint32_t(r);
  }
  return 0;
}

}  // namespace FLVCore
