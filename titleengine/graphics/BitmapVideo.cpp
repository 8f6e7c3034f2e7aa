// Colour utilities for video frames: gamma, the colour-bar test pattern and
// the conversions between 32-bit pixels and packed 4:2:2 YCbCr (Cb Y0 Cr Y1,
// BT.601 studio range). The RGB-to-YCbCr tables are built once on first use;
// rows to RGB go through the row kernels.
#include <algorithm>
#include <cmath>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/YuvRowKernels.h"

namespace {

// RGB to YCbCr terms: the BT.601 coefficients times 256, times the channel value.
struct ToYuvTables {
  int32_t yR[256], yG[256], yB[256], cbR[256], cbG[256], cbB[256], crR[256], crG[256], crB[256];
  ToYuvTables() {
    for (int v = 0; v < 256; ++v) {
      yR[v] = static_cast<int32_t>(std::lround(65.792 * v));
      yG[v] = static_cast<int32_t>(std::lround(129.024 * v));
      yB[v] = static_cast<int32_t>(std::lround(25.088 * v));
      cbR[v] = static_cast<int32_t>(std::lround(-37.888 * v));
      cbG[v] = static_cast<int32_t>(std::lround(-74.496 * v));
      cbB[v] = static_cast<int32_t>(std::lround(112.384 * v));
      crR[v] = static_cast<int32_t>(std::lround(112.384 * v));
      crG[v] = static_cast<int32_t>(std::lround(-94.208 * v));
      crB[v] = static_cast<int32_t>(std::lround(-18.176 * v));
    }
  }
};

const ToYuvTables& YuvTables() {
  static const ToYuvTables t;
  return t;
}

inline uint8_t Byte8(int32_t scaled, int32_t offset) {
  return static_cast<uint8_t>(std::clamp(((scaled + 128) >> 8) + offset, 0, 255));
}

}  // namespace

void CGBitmap::ApplyGamma(int32_t x, int32_t y, int32_t w, int32_t h, double gamma) {
  if (!pixels || bytesPerPixel != 4 || !(gamma > 0)) return;
  // The block is clipped to the bitmap so that it never writes outside it.
  const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
  const int64_t x1 = std::min<int64_t>(width, int64_t{x} + w), y1 = std::min<int64_t>(height, int64_t{y} + h);
  if (x0 >= x1 || y0 >= y1) return;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    const double f = std::floor(255.0 * std::pow(v / 255.0, 1.0 / gamma));
    table[v] = static_cast<uint8_t>(std::clamp(f, 0.0, 255.0));
  }
  for (int64_t r = y0; r < y1; ++r) {
    uint8_t* p = pixels + r * pitch + int64_t{x0} * 4;
    for (int64_t c = x0; c < x1; ++c, p += 4) {
      p[0] = table[p[0]];
      p[1] = table[p[1]];
      p[2] = table[p[2]];
    }
  }
}

void CGBitmap::DrawColourBars() {
  if (!pixels || bytesPerPixel != 4) return;
  FillAll(0);
  const int32_t g = static_cast<int32_t>(std::floor(width / 7 + 1));
  const int32_t topRows = static_cast<int32_t>(std::floor(0.6666 * height + 1));
  const int32_t midRows = static_cast<int32_t>(std::floor(0.75 * height - (0.6666 * height + 1) + 1));
  const int32_t bottomTop = static_cast<int32_t>(std::floor(0.75 * height));
  static const uint32_t kTop[7] = {0xFFFFFFFFu, 0xFFBFBF00u, 0xFF00BFBFu, 0xFF00BF00u,
                                   0xFFBF00BFu, 0xFFBF0000u, 0xFF0000BFu};
  for (int i = 0; i < 7; ++i) FillRect(i * g, 0, g, topRows, kTop[i]);
  static const uint32_t kMiddle[4] = {0xFF0000BFu, 0xFFBF00BFu, 0xFF00BFBFu, 0xFFFFFFFFu};
  for (int i = 0; i < 4; ++i) FillRect(2 * i * g, topRows, g, midRows, kMiddle[i]);
  const int32_t c = static_cast<int32_t>(std::floor(0.173611 * width));
  const int32_t rows = height - bottomTop;
  static const uint32_t kBottom[3] = {0xFF083E59u, 0xFFFFFFFFu, 0xFF3A007Eu};
  for (int i = 0; i < 3; ++i) FillRect(i * c, bottomTop, c, rows, kBottom[i]);
  static const uint32_t kThirds[3] = {0xFF000000u, 0xFF0A0A0Au, 0xFF000000u};
  for (int i = 0; i < 3; ++i) {
    const int32_t t0 = bottomTop + rows * i / 3, t1 = bottomTop + rows * (i + 1) / 3;
    FillRect(5 * c, t0, g, t1 - t0, kThirds[i]);
  }
}

void CGBitmap::YuvRowsToRgb(const uint8_t* source, uint32_t* target, int32_t count, int32_t rows,
                            int64_t sourceStep, int64_t targetStep) {
  if (!source || !target || count <= 0 || rows <= 0) return;
  for (int32_t r = 0; r < rows; ++r) yuvrow::ConvertRow(source + r * sourceStep, target + r * targetStep, count);
}

int CGBitmap::RgbToYuv(int32_t sx, int32_t sy, int32_t w, int32_t h, uint8_t* target, int32_t targetWidth,
                       int32_t targetHeight, int64_t targetStep, int32_t dx, int32_t dy) const {
  if (!pixels || bytesPerPixel != 4 || !target || targetWidth <= 0 || targetHeight <= 0) return 0;
  // Clip against both the source and the target; pairs start on even target columns.
  int64_t x0 = sx, y0 = sy, tx = dx, ty = dy, cw = w, ch = h;
  if (x0 < 0) { tx -= x0; cw += x0; x0 = 0; }
  if (y0 < 0) { ty -= y0; ch += y0; y0 = 0; }
  if (tx < 0) { x0 -= tx; cw += tx; tx = 0; }
  if (ty < 0) { y0 -= ty; ch += ty; ty = 0; }
  cw = std::min({cw, int64_t{width} - x0, int64_t{targetWidth} - tx});
  ch = std::min({ch, int64_t{height} - y0, int64_t{targetHeight} - ty});
  if (cw <= 0 || ch <= 0) return 0;
  const ToYuvTables& t = YuvTables();
  for (int64_t r = 0; r < ch; ++r) {
    const uint8_t* s = pixels + (y0 + r) * pitch + x0 * 4;
    uint8_t* row = target + (ty + r) * targetStep;
    for (int64_t c = 0; c < cw; ++c, s += 4) {
      const int64_t px = tx + c;
      const uint8_t b = s[0], g = s[1], rr = s[2];
      uint8_t* pair = row + (px & ~int64_t{1}) * 2;
      pair[(px & 1) ? 3 : 1] = Byte8(t.yR[rr] + t.yG[g] + t.yB[b], 16);
      // Both pixels of a pair share one Cb and Cr: the mean of the pair where
      // both lie in the copy, else the one pixel's own.
      const uint8_t* other = nullptr;
      if ((px & 1) == 0 && c + 1 < cw) other = s + 4;
      if ((px & 1) == 1 && c > 0) continue;  // written with its left partner
      int32_t cb = t.cbR[rr] + t.cbG[g] + t.cbB[b], cr = t.crR[rr] + t.crG[g] + t.crB[b];
      if (other) {
        cb = (cb + t.cbR[other[2]] + t.cbG[other[1]] + t.cbB[other[0]]) / 2;
        cr = (cr + t.crR[other[2]] + t.crG[other[1]] + t.crB[other[0]]) / 2;
      }
      pair[0] = Byte8(cb, 128);
      pair[2] = Byte8(cr, 128);
    }
  }
  return 1;
}
