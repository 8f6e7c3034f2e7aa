/*
 * Reworks the alpha byte of a keyed frame and passes its colour bytes through unchanged. Finish
 * copies the alphas into plane 0, runs Pass once for the erosion and once for the mean, and reads
 * the result from whichever of the three planes Pass names. The filters reach past the frame's
 * edge, so ReplicateMargin must run on a plane before Pass reads it. Begin must have returned true
 * before rows are written or Finish is called.
 */
#include "studio/engine/KeyEdgeShaping.h"

#include <cmath>
#include <cstring>
#include <new>

#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/ImageFilters.h"

namespace {

inline float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

}  // namespace

KeyEdgeShape KeyEdgeShape::Limited() const {
  KeyEdgeShape s;
  s.choke = Clamp01(choke);
  s.soften = Clamp01(soften);
  s.contrast = Clamp01(contrast);
  s.pivot = Clamp01(pivot);
  return s;
}

bool KeyEdgeShaper::Begin(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  // Reused planes are not cleared, so the caller must write every row again before Finish, or the
  // previous frame's pixels show through.
  if (width == width_ && height == height_ && !pixels_.empty()) return true;
  try {
    width_ = width;
    height_ = height;
    stride_ = static_cast<int32_t>(width) + 2 * kMargin;
    pixels_.assign(static_cast<size_t>(width) * height, 0);
    for (auto& p : planes_) p.assign(static_cast<size_t>(stride_) * (height + 2 * kMargin), 0.0f);
  } catch (const std::bad_alloc&) {
    // This also zeroes the size, so the next Begin cannot take the early return with only some of
    // the planes allocated.
    Release();
    return false;
  }
  return true;
}

void KeyEdgeShaper::Release() {
  width_ = height_ = 0;
  std::vector<uint32_t>().swap(pixels_);
  for (auto& p : planes_) std::vector<float>().swap(p);
}

void KeyEdgeShaper::ReplicateMargin(int k) {
  float* base = planes_[k].data();
  const int32_t w = static_cast<int32_t>(width_), h = static_cast<int32_t>(height_);
  for (int32_t y = kMargin; y < h + kMargin; ++y) {
    float* row = base + static_cast<ptrdiff_t>(y) * stride_;
    for (int32_t x = 0; x < kMargin; ++x) {
      row[x] = row[kMargin];
      row[kMargin + w + x] = row[kMargin + w - 1];
    }
  }
  // Whole rows are copied after the side margins are filled, which gives the corners their values
  // too.
  const size_t rowBytes = static_cast<size_t>(stride_) * sizeof(float);
  for (int32_t y = 0; y < kMargin; ++y) {
    std::memcpy(base + static_cast<ptrdiff_t>(y) * stride_, base + static_cast<ptrdiff_t>(kMargin) * stride_, rowBytes);
    std::memcpy(base + static_cast<ptrdiff_t>(kMargin + h + y) * stride_,
                base + static_cast<ptrdiff_t>(kMargin + h - 1) * stride_, rowBytes);
  }
}

namespace {

// a = f * b + (1 - f) * a over the plane's region.
void Mix(float* a, const float* b, int32_t stride, uint32_t width, uint32_t height, float f) {
  for (uint32_t y = 0; y < height; ++y) {
    float* ra = a + static_cast<ptrdiff_t>(y) * stride;
    const float* rb = b + static_cast<ptrdiff_t>(y) * stride;
    for (uint32_t x = 0; x < width; ++x) ra[x] = f * rb[x] + (1 - f) * ra[x];
  }
}

}  // namespace

int KeyEdgeShaper::Pass(int cur, float amount, bool erode) {
  // An amount of 0.3 gives r = 1.2 and m = 1: the result is 0.8 of the radius 1 filter plus 0.2 of
  // the radius 2 one.
  const float r = 4.0f * amount;
  const int32_t m = static_cast<int32_t>(r);
  if (r == 0) return cur;
  auto filter = [&](int to, int32_t radius) {
    (erode ? IppErodeDisc32f : IppBoxMean32f)(Plane(cur), stride_, Plane(to), stride_, static_cast<int32_t>(width_),
                                               static_cast<int32_t>(height_), radius);
  };
  const int a = (cur + 1) % 3, b = (cur + 2) % 3;
  if (m > 0) {
    filter(a, m);
  } else {
    for (uint32_t y = 0; y < height_; ++y)
      std::memcpy(Plane(a) + static_cast<ptrdiff_t>(y) * stride_, Plane(cur) + static_cast<ptrdiff_t>(y) * stride_,
                  width_ * sizeof(float));
  }
  // A whole r needs no second filter. At amount 1 this also keeps the radius at 4, the width of
  // the margin, instead of 5.
  if (r != static_cast<float>(m)) {
    filter(b, m + 1);
    Mix(Plane(a), Plane(b), stride_, width_, height_, r - static_cast<float>(m));
  }
  return a;
}

void KeyEdgeShaper::Finish(const KeyEdgeShape& given, uint8_t* dst, int32_t pitch) {
  const KeyEdgeShape shape = given.Limited();
  float* alpha = Plane(0);
  for (uint32_t y = 0; y < height_; ++y) {
    const uint32_t* row = &pixels_[static_cast<size_t>(y) * width_];
    float* a = alpha + static_cast<ptrdiff_t>(y) * stride_;
    for (uint32_t x = 0; x < width_; ++x) a[x] = static_cast<float>(row[x] >> 24);
  }
  ReplicateMargin(0);
  int cur = Pass(0, shape.choke, true);
  // Pass writes only the frame's own region, so its result needs a fresh margin before the second
  // filter.
  ReplicateMargin(cur);
  cur = Pass(cur, shape.soften, false);
  const float* shaped = Plane(cur);
  const float pivot = 255.0f * shape.pivot, gain = 4.0f * shape.contrast + 1.0f;
  for (uint32_t y = 0; y < height_; ++y) {
    const uint32_t* row = &pixels_[static_cast<size_t>(y) * width_];
    const float* a = shaped + static_cast<ptrdiff_t>(y) * stride_;
    auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * pitch);
    for (uint32_t x = 0; x < width_; ++x) {
      // With contrast 0.5 and pivot 0.5 the gain is 3 about 127.5: alpha 100 becomes 45, and 200
      // becomes 345, which is limited to 255.
      float v = shape.contrast == 0 ? a[x] : pivot + (a[x] - pivot) * gain;
      int32_t alphaByte = FloatToIntRound(v);
      alphaByte = alphaByte < 0 ? 0 : alphaByte > 255 ? 255 : alphaByte;
      out[x] = (row[x] & 0x00FFFFFFu) | static_cast<uint32_t>(alphaByte) << 24;
    }
  }
}
