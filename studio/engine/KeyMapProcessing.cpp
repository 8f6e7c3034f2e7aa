/*
 * Estimates the backdrop colour of a key map, clears the pixels that do not fit it and fills the
 * holes from what remains; a second routine halves a picture. A cleared pixel is marked by B, G
 * and R all being zero, with no separate mask until the refill, so each step of CleanKeyMap sees
 * the clearings of the steps before it. AreaSums makes the neighbourhood tests independent of the
 * radius, and its tables are refilled whenever a step needs the current state. Alpha is left alone
 * by the cleaning and filtered like a colour by the halving.
 */
#include "studio/engine/KeyMapProcessing.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Summed-area table over (w + 1) x (h + 1) entries; Sum is over the square
// of `radius` around (x, y), clipped to the picture.
template <typename T>
class AreaSums {
 public:
  // The extra first row and column stay zero, which spares Put and Sum a special case at the top
  // and left edges.
  bool Init(uint32_t w, uint32_t h) {
    w_ = w;
    h_ = h;
    try {
      t_.assign(static_cast<size_t>(w + 1) * (h + 1), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Call once per pixel in row order with its value.
  void Put(uint32_t x, uint32_t y, T v) {
    // The entries above and to the left must already be current, hence the row order. A complete
    // pass overwrites all the older sums, so a table can be refilled without Init.
    At(x + 1, y + 1) = v + At(x, y + 1) + At(x + 1, y) - At(x, y);
  }
  T Sum(int64_t x, int64_t y, int64_t radius) const {
    int64_t x0 = std::max<int64_t>(0, x - radius), y0 = std::max<int64_t>(0, y - radius);
    int64_t x1 = std::min<int64_t>(w_, x + radius + 1), y1 = std::min<int64_t>(h_, y + radius + 1);
    // The unsigned differences may wrap on the way, but the final sum is still right. At (0, 0)
    // with radius 1 the clipped square holds four pixels.
    return Get(x1, y1) - Get(x0, y1) - Get(x1, y0) + Get(x0, y0);
  }

 private:
  T& At(uint64_t x, uint64_t y) { return t_[y * (w_ + 1) + x]; }
  T Get(int64_t x, int64_t y) const { return t_[static_cast<uint64_t>(y) * (w_ + 1) + static_cast<uint64_t>(x)]; }
  uint32_t w_ = 0, h_ = 0;
  std::vector<T> t_;
};

inline uint32_t Brightness(const uint8_t* p) { return static_cast<uint32_t>(p[0]) + p[1] + p[2]; }
// A pixel that is black in the source counts as cleared as well.
inline bool Kept(const uint8_t* p) { return Brightness(p) > 0; }
inline void Clear(uint8_t* p) { p[0] = p[1] = p[2] = 0; }

}  // namespace

bool CleanKeyMap(uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride, const KeyMapCleaning& params) {
  if (!pixels || width == 0 || height == 0) return false;
  auto pixel = [&](uint32_t x, uint32_t y) { return pixels + static_cast<ptrdiff_t>(y) * stride + x * 4; };
  const float* p = params.p;
  AreaSums<uint32_t> counts;
  AreaSums<uint64_t> sumB, sumG, sumR, sumS;
  std::vector<uint32_t> histogram;
  try {
    histogram.assign(32 * 32 * 32, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!counts.Init(width, height) || !sumS.Init(width, height)) return false;

  // 1. Bright pixels with enough chroma vote for the backdrop's chroma.
  const int64_t threshold = static_cast<int64_t>(p[0] * 256 * 64);
  // Chroma is measured on a scale where grey is 1024 in each channel, so the limit is scaled by
  // 1024 and squared to match the squared length below. The default 0.32 gives 107374.
  const double minChroma = static_cast<double>(static_cast<int64_t>(static_cast<double>(p[1]) * p[1] * 1024 * 1024));
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* q = pixel(x, y);
      int64_t B = q[0], G = q[1], R = q[2];
      // The weights add up to 256. At the default p0 the threshold is 6553, so a grey of 25 (6400)
      // is cleared and one of 26 (6656) stays. With p0 at zero or more, black pixels also end
      // here, which keeps the divisions by s valid.
      if (75 * B + 96 * G + 85 * R <= threshold) {
        Clear(q);
        continue;
      }
      int64_t s = B + G + R;
      int64_t cb = 3072 * B / s, cg = 3072 * G / s, cr = 3072 * R / s;
      double mean = static_cast<double>(cb + cg + cr) / 3;
      double db = cb - mean, dg = cg - mean, dr = cr - mean;
      // Pale pixels only lose their vote here; step 2 decides whether they are cleared.
      if (db * db + dg * dg + dr * dr <= minChroma) continue;
      // Each channel's share of the sum is rounded to 0..31. B = 200, G = 50, R = 50 gives 21, 5
      // and 5, so bin (5 * 32 + 5) * 32 + 21 = 5301.
      int64_t br = (s / 2 + 31 * R) / s, bg = (s / 2 + 31 * G) / s, bb = (s / 2 + 31 * B) / s;
      ++histogram[static_cast<size_t>((br * 32 + bg) * 32 + bb)];
    }
  size_t best = 0;
  // A tie goes to the lower bin. Without any votes bin 0 wins and the key has length zero, so at
  // the default tolerance step 2 clears everything.
  for (size_t i = 1; i < histogram.size(); ++i)
    if (histogram[i] > histogram[best]) best = i;
  // Key chroma in (B, G, R) order.
  double key[3] = {(best % 32) * 3.0 / 31, (best / 32 % 32) * 3.0 / 31, (best / 1024) * 3.0 / 31};
  double keyMean = (key[0] + key[1] + key[2]) / 3;
  // Taking off the mean leaves the deviation from grey. Bin 5301 gives about (1.03, -0.52, -0.52),
  // of length 1.26.
  for (double& k : key) k -= keyMean;
  const double keyLength = std::sqrt(key[0] * key[0] + key[1] * key[1] + key[2] * key[2]);

  // 2. Pixels of another chroma than the key's.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* q = pixel(x, y);
      if (!Kept(q)) continue;
      double mu = Brightness(q) / 3.0;
      double c[3] = {q[0] / mu - 1, q[1] / mu - 1, q[2] / mu - 1};
      double cm = (c[0] + c[1] + c[2]) / 3;
      for (double& v : c) v -= cm;
      double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      // A grey pixel or a grey key has no direction; the cosine of 0 avoids a division by zero and
      // counts as a large angle.
      double cosine = length > 0 && keyLength > 0 ? (c[0] * key[0] + c[1] * key[1] + c[2] * key[2]) / (length * keyLength) : 0;
      // The default p2 of 0.2 allows 0.02 here, a cosine of at least 0.98 or roughly 11 degrees.
      double angle = 1 - cosine;
      double dl = length - keyLength;
      if (dl < 1) dl = -dl;
      if (angle > p[2] * 0.1 || dl > p[3]) Clear(q);
    }

  // 3. Erosion: a kept pixel needs a wholly kept square around it.
  const int64_t r = static_cast<int64_t>(p[6]);
  // The counts are complete before any pixel is eroded, so the result does not depend on the scan
  // order.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) counts.Put(x, y, Kept(pixel(x, y)) ? 1 : 0);
  if (r > 0) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* q = pixel(x, y);
        if (!Kept(q)) continue;
        // The square is clipped like the one in Sum, so the picture's edge does not erode by
        // itself: with radius 4 a corner pixel needs 25 kept pixels, an inner one 81.
        int64_t w = std::min<int64_t>(width, x + r + 1) - std::max<int64_t>(0, x - r);
        int64_t h = std::min<int64_t>(height, y + r + 1) - std::max<int64_t>(0, y - r);
        if (counts.Sum(x, y, r) != static_cast<uint64_t>(w * h)) Clear(q);
      }
  }

  // 4. Local brightness against the kept pixels around.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* q = pixel(x, y);
      bool kept = Kept(q);
      counts.Put(x, y, kept ? 1 : 0);
      sumS.Put(x, y, kept ? Brightness(q) : 0);
    }
  const double localLimit = p[4] / 3.0 + 1;
  uint64_t globalSum = 0, globalCount = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* q = pixel(x, y);
      if (!Kept(q)) continue;
      // The tables are not updated while this loop clears, so each kept pixel is still counted in
      // its own square and n is at least 1.
      uint32_t n = counts.Sum(x, y, 32);
      double mean = static_cast<double>(sumS.Sum(x, y, 32)) / n;
      double ratio = mean / Brightness(q);
      // Inverting makes one limit serve darker and brighter pixels. At the default p4 it is about
      // 1.067: around a mean of 300, brightness 285 stays and 280 goes.
      if (ratio < 1) ratio = 1 / ratio;
      if (ratio > localLimit) Clear(q);
    }
  // The global mean is taken in a separate pass so that pixels just cleared as local outliers do
  // not shift it.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* q = pixel(x, y);
      if (!Kept(q)) continue;
      globalSum += Brightness(q);
      ++globalCount;
    }

  // 5. Global brightness.
  if (globalCount > 0) {
    const double M = static_cast<double>(globalSum) / static_cast<double>(globalCount);
    // The ratio is compared in units of 1/65536. The default p5 gives 98304, a factor of 1.5, so a
    // mean of 300 keeps 200 to 450.
    const double limit = static_cast<double>(static_cast<int64_t>(p[5] * 65536) + 65536);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* q = pixel(x, y);
        if (!Kept(q)) continue;
        double b = Brightness(q);
        double ratio = std::max(b, M) * 65536 / std::min(b, M);
        if (ratio > limit) Clear(q);
      }
  }

  // 6. Every cleared pixel takes the mean colour of the kept pixels in the
  // smallest square around it that holds enough of them.
  if (!sumB.Init(width, height) || !sumG.Init(width, height) || !sumR.Init(width, height)) return false;
  uint64_t kept = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* q = pixel(x, y);
      bool k = Kept(q);
      kept += k;
      counts.Put(x, y, k ? 1 : 0);
      sumB.Put(x, y, k ? q[0] : 0);
      sumG.Put(x, y, k ? q[1] : 0);
      sumR.Put(x, y, k ? q[2] : 0);
    }
  // There is no colour to refill from, so the map stays fully cleared and the call still succeeds.
  if (kept == 0) return true;
  const int64_t larger = std::max(width, height);
  // Refilled pixels would pass Kept, so the mask preserves which ones were kept before the refill
  // began.
  std::vector<uint8_t> keptMask(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) keptMask[static_cast<size_t>(y) * width + x] = Kept(pixel(x, y));
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      if (keptMask[static_cast<size_t>(y) * width + x]) continue;
      // The starting radius covers the whole picture from any pixel, so a mean exists even when no
      // smaller square qualifies.
      int64_t low = 2, high = larger, radius = larger;
      while (low + 2 < high) {
        int64_t mid = (low + high) / 2;
        // A square qualifies when it holds more kept pixels than its outermost ring has places, 8
        // * mid. Radius 3 needs at least 25 of 49.
        if (counts.Sum(x, y, mid) > static_cast<uint64_t>(8 * mid)) {
          radius = mid;
          high = mid;
        } else {
          low = mid;
        }
      }
      uint64_t n = counts.Sum(x, y, radius);
      if (n == 0) continue;
      uint8_t* q = pixel(x, y);
      q[0] = static_cast<uint8_t>(sumB.Sum(x, y, radius) / n);
      q[1] = static_cast<uint8_t>(sumG.Sum(x, y, radius) / n);
      q[2] = static_cast<uint8_t>(sumR.Sum(x, y, radius) / n);
    }
  return true;
}

void HalveKeyMap(const uint8_t* src, uint32_t width, uint32_t height, int32_t stride, std::vector<uint8_t>* out) {
  const uint32_t ow = (width + 1) / 2, oh = (height + 1) / 2;
  // The source must not lie inside *out, because this overwrites or replaces its storage.
  out->assign(static_cast<size_t>(ow) * oh * 4, 0);
  if (width == 0 || height == 0) return;
  auto at = [&](int64_t x, int64_t y, int c) -> uint32_t {
    x = std::clamp<int64_t>(x, 0, width - 1);
    y = std::clamp<int64_t>(y, 0, height - 1);
    return src[y * stride + x * 4 + c];
  };
  const bool oddWidth = width % 2 == 1;
  for (uint32_t i = 0; i < oh; ++i) {
    // Height 5 gives three output rows: the first averages rows 0-1, the middle one is filtered
    // about row 2, the last averages rows 3-4.
    const bool boxRow = i == 0 || (height % 2 == 1 && i == oh - 1);
    // Rows of the box: 0-1 for the first, the last two for an odd height's last.
    const int64_t top = i == 0 ? 0 : static_cast<int64_t>(height) - 2;
    uint8_t* d = out->data() + static_cast<size_t>(i) * ow * 4;
    for (uint32_t j = 0; j < ow; ++j) {
      const int64_t cx = 2 * static_cast<int64_t>(j);
      const bool lastOdd = oddWidth && j == ow - 1;
      for (int c = 0; c < 4; ++c) {
        uint32_t v = 0;
        if (boxRow) {
          if (lastOdd)
            v = (at(cx, top, c) + at(cx, top + 1, c) + 1) >> 1;
          else
            v = (at(cx, top, c) + at(cx + 1, top, c) + at(cx, top + 1, c) + at(cx + 1, top + 1, c) + 2) >> 2;
        } else {
          const int64_t cy = 2 * static_cast<int64_t>(i);
          if (j == 0 || lastOdd) {
            const int64_t n = j == 0 ? cx + 1 : cx - 1;
            // At the left edge, and at the last column of an odd width, only one side neighbour
            // exists. The centre's weight of 3 brings the total to 8, and adding 4 rounds the
            // shift.
            v = (3 * at(cx, cy, c) + at(n, cy, c) + at(cx, cy - 1, c) + at(n, cy - 1, c) + at(cx, cy + 1, c) +
                 at(n, cy + 1, c) + 4) >> 3;
          } else {
            // The inner weights are 1-2-1 in both directions, 16 in total.
            v = (at(cx - 1, cy - 1, c) + 2 * at(cx, cy - 1, c) + at(cx + 1, cy - 1, c) + 2 * at(cx - 1, cy, c) +
                 4 * at(cx, cy, c) + 2 * at(cx + 1, cy, c) + at(cx - 1, cy + 1, c) + 2 * at(cx, cy + 1, c) +
                 at(cx + 1, cy + 1, c) + 8) >> 4;
          }
        }
        d[j * 4 + c] = static_cast<uint8_t>(v);
      }
    }
  }
}
