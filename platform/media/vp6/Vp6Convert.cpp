// The kit's colour converter: 32-bit BGRA pictures to 4:2:0 planes.
#include <cstring>

#include "platform/media/vp6/Vp6Kit.h"

namespace plv::vp6 {

namespace {

// The weights sum to 220, so black gives 16 and white gives ((220 * 255 + 128) >> 8) + 16 = 235,
// which keeps luma in video range without a clamp.
inline uint8_t Luma(int r, int g, int b) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }

}  // namespace

int32_t ConvertToYuv420(int32_t format, int32_t width, int32_t height, int32_t flags, int32_t rowBytes,
                        const uint8_t* base, const PlaneSet& planes) {
  // A negative rowBytes fails the last test too, so rows must run from top to bottom in memory.
  if (format != kFormatBgra || !base || width <= 0 || height <= 0 || rowBytes < width * 4) return kKitParamErr;
  // The planes may be larger than the picture, never smaller. An odd width rounds up: width 5
  // needs uvWidth of at least 3.
  if (planes.yWidth < width || planes.yHeight < height || planes.uvWidth * 2 < width ||
      planes.uvHeight * 2 < height || !planes.y || !planes.u || !planes.v)
    return kKitParamErr;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = base + ptrdiff_t(y) * rowBytes;
    uint8_t* d = planes.y + ptrdiff_t(y) * planes.yStride;
    for (int32_t x = 0; x < width; ++x, p += 4) d[x] = Luma(p[2], p[1], p[0]);
    // Columns past the picture repeat its last sample, so the padding adds no hard edge to code.
    // Nothing is written when the widths match.
    std::memset(d + width, d[width - 1], size_t(planes.yWidth - width));
  }
  // Rows below the picture copy its last row, which already has its right padding.
  for (int32_t y = height; y < planes.yHeight; ++y)
    std::memcpy(planes.y + ptrdiff_t(y) * planes.yStride, planes.y + ptrdiff_t(height - 1) * planes.yStride,
                size_t(planes.yWidth));
  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int32_t cy = 0; cy < ch; ++cy) {
    // With an odd height the last chroma row pairs a row with itself: for height 5, cy = 2 reads
    // row 4 twice, so the sum still holds four samples.
    const int32_t y0 = 2 * cy, y1 = y0 + 1 < height ? y0 + 1 : y0;
    const uint8_t* r0 = base + ptrdiff_t(y0) * rowBytes;
    const uint8_t* r1 = base + ptrdiff_t(y1) * rowBytes;
    uint8_t* du = planes.u + ptrdiff_t(cy) * planes.uvStride;
    uint8_t* dv = planes.v + ptrdiff_t(cy) * planes.uvStride;
    for (int32_t cx = 0; cx < cw; ++cx) {
      const int32_t x0 = 2 * cx, x1 = x0 + 1 < width ? x0 + 1 : x0;
      const int b = r0[4 * x0] + r0[4 * x1] + r1[4 * x0] + r1[4 * x1];
      const int g = r0[4 * x0 + 1] + r0[4 * x1 + 1] + r1[4 * x0 + 1] + r1[4 * x1 + 1];
      const int r = r0[4 * x0 + 2] + r0[4 * x1 + 2] + r1[4 * x0 + 2] + r1[4 * x1 + 2];
      // Sums of four samples: the weights carry a further factor of 4.
      du[cx] = uint8_t(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
      // Both sets of chroma weights sum to zero, so any grey gives exactly 128. The 512 rounds the
      // division by 1024.
      dv[cx] = uint8_t(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
    }
    std::memset(du + cw, du[cw - 1], size_t(planes.uvWidth - cw));
    std::memset(dv + cw, dv[cw - 1], size_t(planes.uvWidth - cw));
  }
  for (int32_t cy = ch; cy < planes.uvHeight; ++cy) {
    std::memcpy(planes.u + ptrdiff_t(cy) * planes.uvStride, planes.u + ptrdiff_t(ch - 1) * planes.uvStride,
                size_t(planes.uvWidth));
    std::memcpy(planes.v + ptrdiff_t(cy) * planes.uvStride, planes.v + ptrdiff_t(ch - 1) * planes.uvStride,
                size_t(planes.uvWidth));
  }
  (void)flags;
  return 0;
}

}  // namespace plv::vp6
