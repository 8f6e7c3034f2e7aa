/*
 * Rewrites the pixels of plane 0 of an ImageBuffer: resizing, grey conversion, fills, alpha
 * blending, plus separate 256-byte lookup tables. Each operation first maps the pixel format to a
 * byte-layout group and checks size and stride against it, because the inner loops then index rows
 * without further bounds checks. Resizing enlarges first, into a new block, and then reduces in
 * two in-place steps, a fractional area reduction followed by a whole-number box reduction. The
 * in-place reductions build each output row in a temporary vector and store it with a stride no
 * larger than the old one, so writing never overtakes the source rows still to be read. Width,
 * height and stride are updated only after the last row.
 */
#include "studio/imaging/ImageOps.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ipp/CpuFeatures.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/RowConverters.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace PixelFormat;

namespace {

// The format groups the operations know.
enum class Group { None, Bytes1, Bytes2, Bytes3, Bytes4, Packed422 };

// Bytes per pixel, not per 4:2:2 pair: a packed pixel counts as 2 bytes, one luma and one chroma,
// and a full pair as 4. None gives 0.
uint32_t GroupPixelBytes(Group g) {
  switch (g) {
    case Group::Bytes1:
      return 1;
    case Group::Bytes2:
    case Group::Packed422:
      return 2;
    case Group::Bytes3:
      return 3;
    case Group::Bytes4:
      return 4;
    default:
      return 0;
  }
}

// A buffer the operations may touch: pixels, a matching pixel size and rows
// that fit their stride.
bool Usable(const ImageBuffer& b, Group g) {
  uint32_t px = GroupPixelBytes(g);
  // The sign test has to come before the stride is cast to unsigned, where a negative value would
  // become huge and pass the row check. A width or height of 0 passes here, so callers that divide
  // by a size test for it themselves.
  return g != Group::None && b.plane[0] && b.bytesPerPixel == px && b.stride[0] >= 0 &&
         static_cast<uint64_t>(b.width) * px <= static_cast<uint64_t>(b.stride[0]);
}

Group Is24(uint32_t f) { return (f == R8G8B8 || f == BGR8 || f == Y444) ? Group::Bytes3 : Group::None; }
Group Is8(uint32_t f) { return (f == A8 || f == L8) ? Group::Bytes1 : Group::None; }
Group Is422(uint32_t f) { return IsPacked422(f) ? Group::Packed422 : Group::None; }

// 24-bit, 32-bit (21, 22, 32), 8-bit, packed 4:2:2: the reductions.
Group ReductionGroup(uint32_t f) {
  if (f == A8R8G8B8 || f == X8R8G8B8 || f == A8B8G8R8) return Group::Bytes4;
  if (Is24(f) != Group::None) return Group::Bytes3;
  if (Is8(f) != Group::None) return Group::Bytes1;
  return Is422(f);
}

// The halvings' own lists.
Group HalveGroup(uint32_t f, bool both) {
  // Narrower than ReductionGroup: A8B8G8R8 is not accepted here. Halving both axes takes a few
  // more formats than halving one, which is why the mode is passed in.
  if (f == A8R8G8B8 || f == X8R8G8B8) return Group::Bytes4;
  if (Is24(f) != Group::None || (both && f == Y709)) return Group::Bytes3;
  if (Is8(f) != Group::None) return Group::Bytes1;
  if (both && (f == A8L8 || f == V8U8)) return Group::Bytes2;
  return Is422(f);
}

Group EnlargeGroup(uint32_t f) {
  // There are no 24-bit formats in this list, so the enlargement functions leave such pixels
  // unwritten and change only the size. ImageBuffer_Resize consults this group to decide whether
  // the new block must be zeroed.
  if (f == A8R8G8B8 || f == X8R8G8B8 || f == A8B8G8R8 || f == X8B8G8R8 || f == X8L8V8U8) return Group::Bytes4;
  if (Is8(f) != Group::None) return Group::Bytes1;
  if (f == YUY2 || f == U709 || f == UYVY) return Group::Packed422;
  return Group::None;
}

// The stride the reductions set: the row rounded up to 16, never above the old one.
int32_t ReducedStride(const ImageBuffer& b, uint32_t width) {
  // Five 3-byte pixels need 15 bytes and get a stride of 16, but if the old stride was a tight 15
  // it stays 15. The cap is what lets reductions run in place, since output row r then never
  // starts beyond source row r.
  uint64_t row = (static_cast<uint64_t>(width) * b.bytesPerPixel + 15) & ~uint64_t{15};
  return static_cast<int32_t>(std::min<uint64_t>(row, static_cast<uint64_t>(b.stride[0])));
}

// Byte offsets of luma and chroma inside a 4:2:2 pixel.
uint32_t LumaOffset(uint32_t f) { return f == UYVY ? 1 : 0; }
// Offset of the first chroma byte of a pair; the second lies 2 bytes further, in the odd pixel.
uint32_t ChromaOffset(uint32_t f) { return f == UYVY ? 0 : 1; }

// Blends two bytes with h as a 16-bit fraction and truncates: 10 and 20 with h = 32768 give 15. h
// = 0 returns a exactly, and h never reaches 65536, so b alone is never returned. With byte inputs
// the sum stays within 32 bits.
inline uint8_t Lerp16(uint32_t a, uint32_t b, uint32_t h) {
  return static_cast<uint8_t>((a * (65536 - h) + b * h) >> 16);
}

// ---- area reduction weights --------------------------------------------------

struct Taps {
  uint32_t index[3];
  uint32_t weight[3];
  uint32_t count;
  uint64_t total;
};

// Source samples and 8-bit weights of output sample r for step e (16.16),
// indexes clamped below `limit`.
Taps AreaTaps(uint64_t e, uint32_t r, uint32_t limit) {
  Taps t{};
  // Output sample r covers the source span from e * r to e * (r + 1). For 3 samples reduced to 2,
  // e is 98304 (1.5): r = 0 takes sample 0 with weight 256 and sample 1 with 128, and r = 1 takes
  // sample 1 with 128 and sample 2 with 256. Both totals are 384.
  uint64_t p0 = e * r, p1 = e * (r + 1);
  uint32_t i0 = static_cast<uint32_t>(p0 >> 16), i1 = static_cast<uint32_t>(p1 >> 16);
  uint32_t f0 = static_cast<uint32_t>((p0 >> 8) & 255), f1 = static_cast<uint32_t>((p1 >> 8) & 255);
  auto add = [&](uint32_t index, uint32_t weight) {
    // A span ending exactly on a sample boundary has f1 = 0, and its i1 may equal `limit`.
    // Dropping the empty tap keeps that index out of the list.
    if (weight == 0) return;
    // The clamp matters for chroma of odd widths: 5 pixels reduced to 4 have 2 source pairs, but
    // output pair 1 spans 1.25 to 2.5 and would otherwise read pair 2. `limit` must not be 0.
    t.index[t.count] = std::min(index, limit - 1);
    t.weight[t.count] = weight;
    t.total += weight;
    ++t.count;
  };
  add(i0, 256 - f0);
  if (i1 > i0 + 1) add(i0 + 1, (i1 - i0 - 1) * 256);
  if (i1 > i0) add(i1, f1);
  return t;
}

}  // namespace

// ---- enlargement ------------------------------------------------------------------

void ImageBuffer_EnlargeWidth(ImageBuffer* b, const uint8_t* source, int32_t sourceStride, uint32_t newWidth) {
  Group g = EnlargeGroup(b->format);
  uint32_t a = b->width;
  if (g == Group::None || !b->plane[0] || !source || a == 0 || newWidth <= a ||
      b->bytesPerPixel != GroupPixelBytes(g) ||
      static_cast<uint64_t>(newWidth) * b->bytesPerPixel > static_cast<uint64_t>(b->stride[0])) {
    // The width is set even when nothing is written. ImageBuffer_Resize relies on this: for a
    // format that cannot be interpolated it supplies a zeroed block and still needs the new size
    // recorded.
    b->width = newWidth;
    return;
  }
  const uint32_t px = GroupPixelBytes(g);
  // The step is below 1.0 because newWidth is greater than a, so e * k stays below a for each
  // output pixel and the sample index never passes the last source pixel.
  const uint64_t e = (static_cast<uint64_t>(a) << 16) / newWidth;
  // The source row is copied so that writing the output cannot disturb pixels still to be read.
  // The 4 extra bytes cover a 4:2:2 row of one pixel, which has only 2 bytes while the code below
  // reads a whole pair.
  std::vector<uint8_t> row(static_cast<size_t>(a) * px + 4, 128);
  for (uint32_t y = 0; y < b->height; ++y) {
    std::memcpy(row.data(), source + static_cast<ptrdiff_t>(y) * sourceStride, static_cast<size_t>(a) * px);
    const uint8_t* s = row.data();
    uint8_t* d = b->MemoryRow(y);
    if (g == Group::Packed422) {
      const uint32_t lo = LumaOffset(b->format), co = ChromaOffset(b->format);
      const uint32_t sourcePairs = std::max<uint32_t>(1, a / 2);
      // Pixels 0 and 1 are left to the copy after the loop, which takes over the first source pair
      // unchanged.
      for (uint32_t k = newWidth; k-- > 2;) {
        uint64_t p = e * k;
        uint32_t i = static_cast<uint32_t>(p >> 16), h = static_cast<uint32_t>(p & 0xFFFF);
        uint32_t im1 = i ? i - 1 : 0;
        // Position i + h blends samples i - 1 and i, not i and i + 1. From 2 pixels to 4 the step
        // is 0.5: pixel 2 sits at 1.0 and yields sample 0, and pixel 3 at 1.5 yields the mean of
        // samples 0 and 1.
        d[2 * k + lo] = Lerp16(s[2 * im1 + lo], s[2 * i + lo], h);
        // The chroma byte of pixel k: U or V of output pair k / 2.
        uint64_t q = e * (k / 2);
        // Chroma is interpolated between pairs, so that like components are blended. Output pixel
        // 5 belongs to pair 2 and, being odd, takes the second chroma byte. An odd source width
        // has no complete last pair, hence the limit to sourcePairs - 1.
        uint32_t j = std::min(static_cast<uint32_t>(q >> 16), sourcePairs - 1);
        uint32_t hj = static_cast<uint32_t>(q & 0xFFFF), jm1 = j ? j - 1 : 0;
        uint32_t component = (k & 1) * 2;
        d[2 * k + co] = Lerp16(s[4 * jm1 + component + co], s[4 * j + component + co], hj);
      }
      std::memcpy(d, s, std::min<size_t>(4, static_cast<size_t>(newWidth) * 2));
    } else {
      for (uint32_t k = newWidth; k-- > 1;) {
        uint64_t p = e * k;
        uint32_t i = static_cast<uint32_t>(p >> 16), h = static_cast<uint32_t>(p & 0xFFFF);
        const uint8_t* s0 = s + static_cast<size_t>(i ? i - 1 : 0) * px;
        const uint8_t* s1 = s + static_cast<size_t>(i) * px;
        for (uint32_t c = 0; c < px; ++c) d[k * px + c] = Lerp16(s0[c], s1[c], h);
      }
      std::memcpy(d, s, px);
    }
  }
  b->width = newWidth;
}

// Needs a block that already holds newHeight rows at the buffer's stride; only the row length is
// checked here. As with the width, b->height is set even when no pixels are written.
void ImageBuffer_EnlargeHeight(ImageBuffer* b, const uint8_t* source, int32_t sourceStride, uint32_t newHeight) {
  Group g = EnlargeGroup(b->format);
  uint32_t a = b->height;
  if (g == Group::None || !b->plane[0] || !source || a == 0 || newHeight <= a ||
      b->bytesPerPixel != GroupPixelBytes(g) ||
      static_cast<uint64_t>(b->width) * b->bytesPerPixel > static_cast<uint64_t>(b->stride[0])) {
    b->height = newHeight;
    return;
  }
  const size_t rowBytes = static_cast<size_t>(b->width) * b->bytesPerPixel;
  const uint64_t e = (static_cast<uint64_t>(a) << 16) / newHeight;
  auto sourceRow = [&](uint32_t i) { return source + static_cast<ptrdiff_t>(i) * sourceStride; };
  // Bottom-up: output row k reads rows below k only (the step is under 1),
  // so the pass may run in place.
  for (uint32_t k = newHeight; k-- > 1;) {
    uint64_t p = e * k;
    uint32_t i = static_cast<uint32_t>(p >> 16), h = static_cast<uint32_t>(p & 0xFFFF);
    const uint8_t* s0 = sourceRow(i ? i - 1 : 0);
    const uint8_t* s1 = sourceRow(i);
    uint8_t* d = b->plane[0] + static_cast<ptrdiff_t>(k) * b->stride[0];
    for (size_t x = 0; x < rowBytes; ++x) d[x] = Lerp16(s0[x], s1[x], h);
  }
  // Row 0 is the first source row unchanged. In an in-place pass it is already there, and no other
  // row has overwritten it.
  if (b->plane[0] != source) std::memmove(b->plane[0], source, rowBytes);
  b->height = newHeight;
}

// ---- reductions -------------------------------------------------------------------

void ImageBuffer_ReduceArea(ImageBuffer* b, uint32_t width, uint32_t height) {
  Group g = ReductionGroup(b->format);
  if (!Usable(*b, g)) return;
  // Output pairs must be whole, so the width is made even before the zero test: a requested width
  // of 1 becomes 0 and the call does nothing.
  if (g == Group::Packed422) width &= ~1u;
  if (width == 0 || height == 0 || width > b->width || height > b->height) return;
  const uint32_t px = GroupPixelBytes(g);
  // Both steps are at least 1.0 because enlargement was ruled out above. Each span therefore has a
  // nonzero total, and output row r starts at source row r or later, which the in-place store
  // depends on.
  const uint64_t ex = (static_cast<uint64_t>(b->width) << 16) / width;
  const uint64_t ey = (static_cast<uint64_t>(b->height) << 16) / height;
  const int32_t newStride = ReducedStride(*b, width);

  std::vector<Taps> columns(width), chroma;
  for (uint32_t c = 0; c < width; ++c) columns[c] = AreaTaps(ex, c, b->width);
  const uint32_t lo = LumaOffset(b->format), co = ChromaOffset(b->format);
  const uint32_t sourcePairs = std::max<uint32_t>(1, b->width / 2);
  if (g == Group::Packed422) {
    chroma.resize(width / 2);
    // Pairs shrink by the same ratio as pixels, so the pixel step is reused with pair indexes.
    for (uint32_t j = 0; j < width / 2; ++j) chroma[j] = AreaTaps(ex, j, sourcePairs);
  }
  std::vector<uint8_t> out(static_cast<size_t>(width) * px);
  for (uint32_t r = 0; r < height; ++r) {
    Taps rows = AreaTaps(ey, r, b->height);
    // Weighted mean over the rectangle of row and column taps, truncated. With column weights 256
    // and 128 on values 10 and 40 in a single row, the result is (2560 + 5120) / 384 = 20.
    // `stepBytes` is the distance between samples and `offset` picks the channel.
    auto sample = [&](const Taps& cols, uint32_t stepBytes, uint32_t offset) {
      uint64_t sum = 0;
      for (uint32_t i = 0; i < rows.count; ++i) {
        const uint8_t* row = b->MemoryRow(rows.index[i]);
        uint64_t rowSum = 0;
        for (uint32_t j = 0; j < cols.count; ++j) rowSum += uint64_t{cols.weight[j]} * row[cols.index[j] * stepBytes + offset];
        sum += rowSum * rows.weight[i];
      }
      return static_cast<uint8_t>(sum / (rows.total * cols.total));
    };
    if (g == Group::Packed422) {
      for (uint32_t c = 0; c < width; ++c) {
        out[2 * c + lo] = sample(columns[c], 2, lo);
        // Both pixels of an output pair share the same chroma taps. The even pixel takes the first
        // component and the odd one the second, 2 bytes further on.
        out[2 * c + co] = sample(chroma[c / 2], 4, co + (c & 1) * 2);
      }
    } else {
      for (uint32_t c = 0; c < width; ++c)
        for (uint32_t ch = 0; ch < px; ++ch) out[c * px + ch] = sample(columns[c], px, ch);
    }
    std::memcpy(b->plane[0] + static_cast<ptrdiff_t>(r) * newStride, out.data(), out.size());
  }
  b->width = width;
  b->height = height;
  b->stride[0] = newStride;
}

void ImageBuffer_ShrinkByFactor(ImageBuffer* b, uint32_t fx, uint32_t fy) {
  Group g = ReductionGroup(b->format);
  if (!Usable(*b, g) || fx == 0 || fy == 0) return;
  // Source columns and rows left over by the division are ignored: width 7 with fx = 2 gives 3
  // output pixels, and column 6 is not read. A factor larger than the size gives 0, and the buffer
  // is then left alone.
  uint32_t width = b->width / fx, height = b->height / fy;
  if (g == Group::Packed422) width &= ~1u;
  if (width == 0 || height == 0) return;
  const uint32_t px = GroupPixelBytes(g);
  const uint64_t area = uint64_t{fx} * fy;
  const uint64_t gain = area > 65536 ? 0 : 65536 / area;
  const int32_t newStride = ReducedStride(*b, width);
  std::vector<uint8_t> out(static_cast<size_t>(width) * px);
  // Divides by the box area through a 16.16 reciprocal, rounding to nearest. For a 2 x 2 box gain
  // is 16384, so a sum of 47 gives (770048 + 32768) >> 16 = 12 for a true mean of 11.75.
  auto average = [&](uint64_t sum) { return static_cast<uint8_t>((gain * sum + 32768) >> 16); };
  for (uint32_t r = 0; r < height; ++r) {
    if (g == Group::Packed422) {
      const uint32_t lo = LumaOffset(b->format), co = ChromaOffset(b->format);
      for (uint32_t k = 0; k < width / 2; ++k) {
        // One output pair covers 2 * fx source pixels: each luma averages its own fx columns,
        // while U and V average all fx pairs. With fx = 3 and k = 1, y0 takes pixels 6 to 8, y1
        // takes 9 to 11, and the chroma comes from pairs 3 to 5.
        uint64_t y0 = 0, y1 = 0, u = 0, v = 0;
        for (uint32_t dy = 0; dy < fy; ++dy) {
          const uint8_t* row = b->MemoryRow(r * fy + dy);
          for (uint32_t dx = 0; dx < fx; ++dx) {
            y0 += row[2 * (2 * k * fx + dx) + lo];
            y1 += row[2 * ((2 * k + 1) * fx + dx) + lo];
            const uint8_t* pair = row + 4 * (k * fx + dx);
            u += pair[co];
            v += pair[co + 2];
          }
        }
        out[4 * k + lo] = average(y0);
        out[4 * k + 2 + lo] = average(y1);
        out[4 * k + co] = average(u);
        out[4 * k + co + 2] = average(v);
      }
    } else {
      for (uint32_t c = 0; c < width; ++c) {
        for (uint32_t ch = 0; ch < px; ++ch) {
          uint64_t sum = 0;
          for (uint32_t dy = 0; dy < fy; ++dy) {
            const uint8_t* row = b->MemoryRow(r * fy + dy) + static_cast<size_t>(c) * fx * px + ch;
            for (uint32_t dx = 0; dx < fx; ++dx) sum += row[dx * px];
          }
          out[c * px + ch] = average(sum);
        }
      }
    }
    std::memcpy(b->plane[0] + static_cast<ptrdiff_t>(r) * newStride, out.data(), out.size());
  }
  b->width = width;
  b->height = height;
  b->stride[0] = newStride;
}

// ---- 2:1 halving ------------------------------------------------------------------

namespace {

// One output row of the vector 32-bit halving: rows averaged rounding up,
// then horizontal neighbours the same way.
void HalveRow32Vector(uint8_t* out, const uint8_t* r0, const uint8_t* r1, uint32_t width) {
  uint32_t x = 0;
#if defined(__SSE2__)
  // Each step turns 8 source pixels of both rows into 4 output pixels. After the vertical average,
  // the two shuffles gather the left and right pixel of every horizontal pair so that one more
  // average finishes the job.
  for (; x + 4 <= width; x += 4) {
    const uint8_t* a = r0 + 8 * x;
    const uint8_t* b = r1 + 8 * x;
    __m128i lo = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    __m128i hi = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)));
    __m128i even = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
    __m128i odd = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_avg_epu8(even, odd));
  }
#endif
  // Handles the last pixels, or the whole row without SSE2, with the same rounding as
  // _mm_avg_epu8, so both loops give identical bytes. Rounding up twice can exceed the plain mean:
  // 0 and 1 above 0 and 0 give 1.
  for (; x < width; ++x) {
    for (uint32_t c = 0; c < 4; ++c) {
      uint32_t left = (r0[8 * x + c] + r1[8 * x + c] + 1) >> 1;
      uint32_t right = (r0[8 * x + 4 + c] + r1[8 * x + 4 + c] + 1) >> 1;
      out[4 * x + c] = static_cast<uint8_t>((left + right + 1) >> 1);
    }
  }
}

enum class Halve { Both, Width, Height };

void HalveImpl(ImageBuffer* b, Halve mode) {
  Group g = HalveGroup(b->format, mode == Halve::Both);
  if (!Usable(*b, g)) return;
  const uint32_t px = GroupPixelBytes(g);
  uint32_t width = mode == Halve::Height ? b->width : b->width / 2;
  uint32_t height = mode == Halve::Width ? b->height : b->height / 2;
  // Halving 6 pixels gives 3, which is cut to 2 so that the row ends on a whole pair. Halving only
  // the height keeps the width, even an odd one.
  if (g == Group::Packed422 && mode != Halve::Height) width &= ~1u;
  if (width == 0 || height == 0) return;
  const int32_t newStride =
      mode == Halve::Height ? static_cast<int32_t>(width * px) : ReducedStride(*b, width);
  // The vector routine rounds up while the general loops below truncate, so the CPU feature flag
  // can change results slightly: 0, 1, 0, 0 averages to 1 with it and to 0 without.
  const bool vector32 = mode == Halve::Both && g == Group::Bytes4 && GetCpuFeatures().sse;
  const uint32_t lo = LumaOffset(b->format), co = ChromaOffset(b->format);
  std::vector<uint8_t> out(static_cast<size_t>(width) * px);
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* r0 = b->MemoryRow(mode == Halve::Width ? r : 2 * r);
    // When only the width is halved, one source row feeds each output row; r1 repeats r0 so that
    // no row past the end is addressed.
    const uint8_t* r1 = mode == Halve::Width ? r0 : b->MemoryRow(2 * r + 1);
    if (vector32) {
      HalveRow32Vector(out.data(), r0, r1, width);
    } else if (mode == Halve::Height) {
      for (size_t x = 0; x < out.size(); ++x) out[x] = static_cast<uint8_t>((r0[x] + r1[x]) >> 1);
    } else if (g == Group::Packed422) {
      for (uint32_t k = 0; k < width / 2; ++k) {
        const uint8_t* a0 = r0 + 8 * k;  // source pairs 2k and 2k + 1
        const uint8_t* a1 = r1 + 8 * k;
        uint8_t* o = out.data() + 4 * k;
        if (mode == Halve::Both) {
          o[lo] = static_cast<uint8_t>((a0[lo] + a0[lo + 2] + a1[lo] + a1[lo + 2]) >> 2);
          o[lo + 2] = static_cast<uint8_t>((a0[lo + 4] + a0[lo + 6] + a1[lo + 4] + a1[lo + 6]) >> 2);
          o[co] = static_cast<uint8_t>((a0[co] + a0[co + 4] + a1[co] + a1[co + 4]) >> 2);
          o[co + 2] = static_cast<uint8_t>((a0[co + 2] + a0[co + 6] + a1[co + 2] + a1[co + 6]) >> 2);
        } else {
          o[lo] = static_cast<uint8_t>((a0[lo] + a0[lo + 2]) >> 1);
          o[lo + 2] = static_cast<uint8_t>((a0[lo + 4] + a0[lo + 6]) >> 1);
          o[co] = static_cast<uint8_t>((a0[co] + a0[co + 4]) >> 1);
          o[co + 2] = static_cast<uint8_t>((a0[co + 2] + a0[co + 6]) >> 1);
        }
      }
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        for (uint32_t c = 0; c < px; ++c) {
          const size_t left = static_cast<size_t>(2 * x) * px + c, right = left + px;
          out[x * px + c] = mode == Halve::Both
                                ? static_cast<uint8_t>((r0[left] + r0[right] + r1[left] + r1[right]) >> 2)
                                : static_cast<uint8_t>((r0[left] + r0[right]) >> 1);
        }
      }
    }
    std::memcpy(b->plane[0] + static_cast<ptrdiff_t>(r) * newStride, out.data(), out.size());
  }
  b->width = width;
  b->height = height;
  b->stride[0] = newStride;
}

}  // namespace

void ImageBuffer_HalveBoth(ImageBuffer* b) { HalveImpl(b, Halve::Both); }
void ImageBuffer_HalveWidth(ImageBuffer* b) { HalveImpl(b, Halve::Width); }
void ImageBuffer_HalveHeight(ImageBuffer* b) { HalveImpl(b, Halve::Height); }

// ---- resizing -----------------------------------------------------------------------

HRESULT ImageBuffer_Resize(ImageBuffer* b, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || !b->plane[0] || b->bytesPerPixel == 0 || b->width == 0 || b->height == 0 ||
      b->stride[0] < 0 || static_cast<uint64_t>(b->width) * b->bytesPerPixel > static_cast<uint64_t>(b->stride[0])) {
    return QBIMG_E_INVALID;
  }
  if (b->width < width || b->height < height) {
    // The new block takes the larger size on each axis, so it can hold the enlarged picture even
    // when the other axis is to shrink afterwards.
    const uint32_t w = std::max(width, b->width), h = std::max(height, b->height);
    const uint64_t stride = (uint64_t{b->bytesPerPixel} * w + 15) & ~uint64_t{15};
    // The stride is stored as a signed 32-bit value, hence the upper bound. Failing here or at the
    // allocation leaves the buffer untouched.
    if (stride > 0x7FFFFFFF || !ImageSizeAllowed(w, h, stride)) return QBIMG_E_OUTOFMEMORY;
    uint8_t* block = AllocateImageBlock(stride * h);
    if (!block) return QBIMG_E_OUTOFMEMORY;
    const bool supported = EnlargeGroup(b->format) != Group::None &&
                           b->bytesPerPixel == GroupPixelBytes(EnlargeGroup(b->format));
    if (!supported) std::memset(block, 0, static_cast<size_t>(stride * h));
    uint8_t* old = b->plane[0];
    const int32_t oldStride = b->stride[0];
    // Ownership of the old pixels must be read before the flag is cleared for the new block. The
    // old block is the source of the enlargement, so it is freed only after that, and only if the
    // buffer owned it.
    const bool owned = !(b->flags & ImageBuffer::kNotOwned);
    b->plane[0] = block;
    b->stride[0] = static_cast<int32_t>(stride);
    b->flags &= static_cast<uint16_t>(~ImageBuffer::kNotOwned);
    const bool widthGrows = b->width < width;
    if (widthGrows) ImageBuffer_EnlargeWidth(b, old, oldStride, width);
    if (b->height < height) {
      if (widthGrows) {
        // The widened rows already lie in the new block, so the height pass runs in place on them.
        // If the width did not grow, the old block is still the source.
        ImageBuffer_EnlargeHeight(b, b->plane[0], b->stride[0], height);
      } else {
        ImageBuffer_EnlargeHeight(b, old, oldStride, height);
      }
    } else if (!widthGrows) {
      // unreachable: one of the two grows
    }
    if (owned) FreeImageBlock(old);
  }
  if (b->width == width && b->height == height) return S_OK;
  const uint32_t fx = b->width / width, fy = b->height / height;
  // Reducing 1000 to 300 gives fx = 3: the area step goes to 900 and the box step divides by 3.
  // Splitting it this way keeps the area ratio below 2, so a span contains at most one whole
  // sample between its partial ends, which is what the three entries of Taps hold.
  if (b->width % width || b->height % height) ImageBuffer_ReduceArea(b, width * fx, height * fy);
  if (fx > 1 || fy > 1) ImageBuffer_ShrinkByFactor(b, fx, fy);
  return S_OK;
}

HRESULT ImageBuffer_ScaleBilinear(ImageBuffer* b, uint32_t width, uint32_t height) {
  Group g = ReductionGroup(b->format);
  // Blending neighbouring 4:2:2 pixels byte by byte would mix U with V, so packed formats take the
  // Resize route, as do buffers that fail the layout check.
  if (g == Group::Packed422 || !Usable(*b, g)) return ImageBuffer_Resize(b, width, height);
  if (width == 0 || height == 0 || b->width == 0 || b->height == 0) return QBIMG_E_INVALID;
  if (width == b->width && height == b->height) return S_OK;
  const uint32_t px = GroupPixelBytes(g);
  const uint64_t stride = (uint64_t{px} * width + 15) & ~uint64_t{15};
  if (stride > 0x7FFFFFFF || !ImageSizeAllowed(width, height, stride)) return QBIMG_E_OUTOFMEMORY;
  uint8_t* block = AllocateImageBlock(stride * height);
  if (!block) return QBIMG_E_OUTOFMEMORY;
  // Source position of output sample k (16.16): (k + 1/2) a / b - 1/2, clamped.
  auto positions = [](uint32_t a, uint32_t n) {
    std::vector<int64_t> pos(n);
    for (uint32_t k = 0; k < n; ++k) {
      // Reducing 4 samples to 2 gives positions 0.5 and 2.5, the middle of each source pair.
      // Enlarging 2 to 4 gives -0.25 for the first sample and 1.25 for the last, which the clamp
      // moves to 0 and 1. Only the two nearest samples per axis are used, so shrinking by more
      // than 2 skips some source pixels.
      int64_t p = ((2 * int64_t{k} + 1) * a * 65536) / (2 * int64_t{n}) - 32768;
      pos[k] = std::clamp<int64_t>(p, 0, (int64_t{a} - 1) * 65536);
    }
    return pos;
  };
  std::vector<int64_t> xs = positions(b->width, width), ys = positions(b->height, height);
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t y0 = static_cast<uint32_t>(ys[y] >> 16), y1 = std::min(y0 + 1, b->height - 1);
    uint32_t fy = static_cast<uint32_t>(ys[y] & 0xFFFF);
    const uint8_t* s0 = b->MemoryRow(y0);
    const uint8_t* s1 = b->MemoryRow(y1);
    uint8_t* d = block + stride * y;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t x0 = static_cast<uint32_t>(xs[x] >> 16), x1 = std::min(x0 + 1, b->width - 1);
      uint32_t fx = static_cast<uint32_t>(xs[x] & 0xFFFF);
      for (uint32_t c = 0; c < px; ++c) {
        uint64_t top = uint64_t{s0[x0 * px + c]} * (65536 - fx) + uint64_t{s0[x1 * px + c]} * fx;
        uint64_t bottom = uint64_t{s1[x0 * px + c]} * (65536 - fx) + uint64_t{s1[x1 * px + c]} * fx;
        // The two blends together scale the value by 2^32; adding 2^31 before the shift rounds to
        // nearest. All channels are treated alike, including the fourth byte of 32-bit pixels.
        d[x * px + c] = static_cast<uint8_t>((top * (65536 - fy) + bottom * fy + (uint64_t{1} << 31)) >> 32);
      }
    }
  }
  // The old rows are the source of the whole loop, so the buffer takes the new block only once the
  // loop has finished.
  b->AdoptPixels(block);
  b->width = width;
  b->height = height;
  b->stride[0] = static_cast<int32_t>(stride);
  return S_OK;
}

// ---- pixel changes -------------------------------------------------------------------

void ImageBuffer_ToL8InPlace(ImageBuffer* b) {
  Group g = Group::None;
  if (b->format == R8G8B8 || b->format == BGR8) g = Group::Bytes3;
  if (b->format == A8R8G8B8 || b->format == X8R8G8B8) g = Group::Bytes4;
  if (IsPacked422(b->format)) g = Group::Packed422;
  if (!Usable(*b, g)) return;
  const uint32_t px = GroupPixelBytes(g);
  const uint32_t lo = LumaOffset(b->format);
  // Forward: output byte x of row r never lies past source pixel x of row r.
  for (uint32_t r = 0; r < b->height; ++r) {
    const uint8_t* s = b->MemoryRow(r);
    uint8_t* d = b->plane[0] + static_cast<size_t>(r) * b->width;
    for (uint32_t x = 0; x < b->width; ++x) {
      const uint8_t* p = s + static_cast<size_t>(x) * px;
      // Grey is the unweighted mean of the three colour bytes, truncated: 10, 20 and 31 give 20.
      // Byte order therefore makes no difference, and a fourth byte is ignored. For 4:2:2 the luma
      // byte is taken as it is.
      d[x] = g == Group::Packed422 ? p[lo] : static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3);
    }
  }
  b->format = L8;
  b->bytesPerPixel = 1;
  b->stride[0] = static_cast<int32_t>(b->width);
}

namespace {

// Every pixel of the buffer set to the `size` bytes of `pattern`.
void FillPattern(ImageBuffer* b, const uint8_t* pattern, uint32_t size, uint32_t pixelsPerPattern) {
  if (!b->plane[0] || b->bytesPerPixel == 0 || b->stride[0] < 0) return;
  const uint64_t rowBytes = static_cast<uint64_t>(b->width) * b->bytesPerPixel;
  // A pattern must cover exactly pixelsPerPattern pixels. With bytesPerPixel already known to be
  // nonzero, this also guarantees that the loop below advances.
  if (rowBytes > static_cast<uint64_t>(b->stride[0]) || size != b->bytesPerPixel * pixelsPerPattern) return;
  for (uint32_t y = 0; y < b->height; ++y) {
    uint8_t* d = b->MemoryRow(y);
    uint64_t x = 0;
    for (; x + size <= rowBytes; x += size) std::memcpy(d + x, pattern, size);
    // Writes the part of a pattern that still fits: a YUY2 row of 3 pixels has 6 bytes, so one
    // 4-byte pair is followed by the first 2 bytes of another.
    std::memcpy(d + x, pattern, static_cast<size_t>(rowBytes - x));
  }
}

}  // namespace

void ImageBuffer_Clear(ImageBuffer* b) {
  const uint32_t f = b->format;
  // Black as the bytes lie in memory, low byte first, with alpha set to full where the format has
  // it. The 4:2:2 formats need one pixel only, luma 16 and chroma 128, because U and V are equal.
  uint8_t p[8] = {};
  uint32_t size = b->bytesPerPixel, perPattern = 1;
  if (f == R8G8B8 || f == BGR8 || f == R5G6B5 || f == P8 || f == L8 || f == BGR2) {
    // all zero bytes
  } else if (f == A8R8G8B8 || f == X8R8G8B8) {
    p[3] = 0xFF;
  } else if (f == A4R4G4B4) {
    p[1] = 0xF0;
  } else if (f == A8) {
    p[0] = 255;
  } else if (f == A16B16G16R16) {
    p[6] = p[7] = 0xFF;
  } else if (f == YUY2 || f == U709) {
    p[0] = 16;
    p[1] = 128;
  } else if (f == UYVY) {
    p[0] = 128;
    p[1] = 16;
  } else if (f == AL16) {
    p[2] = p[3] = 0xFF;
  } else {
    return;
  }
  // Compared before filling because `size` comes from the buffer and FillPattern would read that
  // many bytes from the 8-byte array p.
  if (ImageFormatBytesPerPixel(f) != size) return;
  FillPattern(b, p, size, perPattern);
}

void ImageBuffer_FillArgb(ImageBuffer* b, uint32_t argb) {
  RowConverter convert = GetRowConverter(b->format, A8R8G8B8);
  if (!convert) return;
  uint8_t source[8], converted[16] = {};
  // Two equal pixels are converted because YUY2 stores its chroma per pair, so a single pixel
  // would not yield a complete pattern. The other formats use only the first converted pixel.
  for (int i = 0; i < 2; ++i) std::memcpy(source + 4 * i, &argb, 4);
  convert(converted, source, 2);
  switch (b->format) {
    case A8R8G8B8:
    case X8R8G8B8:
    case R5G6B5:
    case A4R4G4B4:
    case R8G8B8:
    case BGR8:
      FillPattern(b, converted, b->bytesPerPixel, 1);
      break;
    case YUY2:
      FillPattern(b, converted, 4, 2);
      break;
    default:
      break;
  }
}

void ImageBuffer_FillRect(ImageBuffer* b, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t v) {
  Group g = Group::None;
  if (b->format == R8G8B8 || b->format == BGR8) g = Group::Bytes3;
  if (b->format == A8R8G8B8 || b->format == X8R8G8B8) g = Group::Bytes4;
  if (!Usable(*b, g)) return;
  // Clipping is done in 64 bits because signed coordinates meet unsigned sizes. x0 = -5 and x1 = 3
  // leave columns 0 to 2; a rectangle that is reversed or entirely outside ends up empty.
  const int64_t left = std::max<int64_t>(x0, 0), right = std::min<int64_t>(x1, b->width);
  const int64_t top = std::max<int64_t>(y0, 0), bottom = std::min<int64_t>(y1, b->height);
  if (left >= right || top >= bottom) return;
  uint8_t p[4];
  if (b->format == R8G8B8) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  } else if (b->format == BGR8) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
  } else {
    std::memcpy(p, &v, 4);
  }
  const uint32_t px = GroupPixelBytes(g);
  for (int64_t y = top; y < bottom; ++y) {
    uint8_t* row = b->PictureRow(static_cast<uint32_t>(y));
    for (int64_t x = left; x < right; ++x) std::memcpy(row + x * px, p, px);
  }
}

void ImageBuffer_FillAll(ImageBuffer* b, uint32_t v) {
  // The cap keeps the cast to a signed coordinate from turning negative, which FillRect would clip
  // to nothing.
  ImageBuffer_FillRect(b, 0, 0, static_cast<int32_t>(std::min<uint32_t>(b->width, 0x7FFFFFFF)),
                       static_cast<int32_t>(std::min<uint32_t>(b->height, 0x7FFFFFFF)), v);
}

void ImageBuffer_AlphaBlend(ImageBuffer* d, const ImageBuffer* s, int32_t destinationX, int32_t destinationY,
                            int32_t sourceX, int32_t sourceY, int32_t width, int32_t height) {
  if (s->format != A8R8G8B8 || !Usable(*s, Group::Bytes4)) return;
  Group g = Group::None;
  if (d->format == R8G8B8 || d->format == BGR8) g = Group::Bytes3;
  if (d->format == A8R8G8B8 || d->format == X8R8G8B8) g = Group::Bytes4;
  if (!Usable(*d, g)) return;
  int64_t dx = destinationX, dy = destinationY, sx = sourceX, sy = sourceY, w = width, h = height;
  // Moving a negative edge to 0 shifts the other picture's start by the same amount and shortens
  // the rectangle: destinationX = -3 with sourceX = 0 and width = 10 becomes dx = 0, sx = 3, w =
  // 7. The 64-bit values keep these sums from overflowing even for extreme arguments.
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  if (w <= 0 || h <= 0) return;
  if (dx >= d->width || dy >= d->height || sx >= s->width || sy >= s->height) return;
  w = std::min({w, int64_t{d->width} - dx, int64_t{s->width} - sx});
  h = std::min({h, int64_t{d->height} - dy, int64_t{s->height} - sy});
  const uint32_t px = GroupPixelBytes(g);
  const bool redFirst = d->format == BGR8;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* sp = s->PictureRow(static_cast<uint32_t>(sy + y)) + sx * 4;
    uint8_t* dp = d->PictureRow(static_cast<uint32_t>(dy + y)) + dx * px;
    for (int64_t x = 0; x < w; ++x, sp += 4, dp += px) {
      const uint32_t a = sp[3];
      // Alpha 0 would leave the destination bytes as they are, so the pixel is skipped.
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) {
        const int target = redFirst ? 2 - c : c;
        // The source colour is multiplied by its alpha here, so it must not be premultiplied. With
        // a = 128, a destination of 100 and a source of 200 give (12700 + 25600) / 255 = 150,
        // truncated. A 32-bit destination keeps its own fourth byte, and for BGR8 the channel
        // order is mirrored.
        dp[target] = static_cast<uint8_t>(((255 - a) * dp[target] + a * sp[c]) / 255);
      }
    }
  }
}

// ---- byte tables ---------------------------------------------------------------------

void Lut256_Identity(uint8_t* table) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
}

void Lut256_Invert(uint8_t* table) {
  // Inverts the values already in the table, so it must be filled beforehand and can be combined
  // with another mapping. Two calls restore the original.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - table[i]);
}

void Lut256_Posterize(int32_t levels, uint8_t* table) {
  if (levels <= 0) return;
  int32_t previous = 0;
  for (int32_t i = 0; i < levels; ++i) {
    // Each band gets its highest index as its value: 4 levels give bounds 64, 128, 192 and 256,
    // and values 63, 127, 191 and 255. The last bound is always 256, so the whole table is filled.
    // From 256 levels upward the result is the identity, with repeated bounds simply producing
    // empty bands.
    int32_t bound = static_cast<int32_t>((256 * int64_t{i} + 256) / levels);
    for (int32_t e = previous; e < bound && e < 256; ++e) table[e] = static_cast<uint8_t>(bound - 1);
    previous = std::max(previous, bound);
  }
}
