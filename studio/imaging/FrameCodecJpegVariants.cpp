// The MCUs of the three JPEG frame codecs: 8 x 8 blocks of the four bytes of
// each pixel (RGBA), and 16 x 8 units of luma, horizontally halved chroma and
// optionally alpha (YUVA, YUV) with the codecs' fixed-point colour arithmetic.
#include <algorithm>
#include <cstring>

#include "studio/imaging/FrameCodecColour.h"
#include "studio/imaging/FrameCodecs.h"
#include "studio/imaging/ImageResults.h"

using namespace PixelFormat;

namespace {

constexpr uint32_t kAY32 = MakeFourCC('A', 'Y', '3', '2');

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One 16 x 8 unit of B, G, R, A pixels, 16 per row.
struct Unit {
  uint8_t px[128][4];
};

// The MCU's pixels as B, G, R, A: a whole MCU by position, an edge MCU of
// w x h as one packed sequence (w per row, rows one after the other).
void GatherUnit(const uint8_t* pixel, int32_t stride, uint32_t format, uint32_t w, uint32_t h, Unit* unit) {
  const uint32_t bpp = (format == R8G8B8 || format == BGR8) ? 3 : 4;
  const bool rgb = format == BGR8;
  const bool whole = w == 16 && h == 8;
  if (!whole) std::memset(unit, 0, sizeof(*unit));
  uint32_t i = 0;
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* p = pixel + static_cast<ptrdiff_t>(r) * stride;
    if (whole) i = r * 16;
    for (uint32_t x = 0; x < w; ++x, ++i, p += bpp) {
      unit->px[i][0] = rgb ? p[2] : p[0];
      unit->px[i][1] = p[1];
      unit->px[i][2] = rgb ? p[0] : p[2];
      unit->px[i][3] = bpp == 4 ? p[3] : 255;
    }
  }
}

// Luma (two blocks) and chroma of a unit, level-shifted.
void UnitToYcc(const Unit& u, int16_t* yLeft, int16_t* yRight, int16_t* cb, int16_t* cr) {
  const YccRowKernels& k = GetYccRowKernels();
  for (int r = 0; r < 8; ++r) k.toYcc(u.px[r * 16], yLeft + r * 8, yRight + r * 8, cb + r * 8, cr + r * 8);
}

// A whole MCU of 4-byte pixels straight from the picture's rows.
void RowsToYcc(const uint8_t* pixel, int32_t stride, int16_t* yLeft, int16_t* yRight, int16_t* cb, int16_t* cr) {
  const YccRowKernels& k = GetYccRowKernels();
  for (int r = 0; r < 8; ++r)
    k.toYcc(pixel + static_cast<ptrdiff_t>(r) * stride, yLeft + r * 8, yRight + r * 8, cb + r * 8, cr + r * 8);
}

// One pixel from 8-bit Y, Cb, Cr samples (as the row kernels compute it).
inline void YccToBgr(int y, int cb, int cr, uint8_t* bgr) {
  const int b = cb - 128, r = cr - 128;
  bgr[0] = Clamp255(y + ((116129 * b) >> 16));
  bgr[1] = Clamp255(y + ((-22553 * b - 46801 * r) >> 16));
  bgr[2] = Clamp255(y + ((91881 * r) >> 16));
}

// Decoded unit samples: luma of unit pixel i and its chroma index.
struct YccUnit {
  uint8_t yLeft[64], yRight[64], cb[64], cr[64];
  uint8_t Y(uint32_t i) const { return (i & 15) < 8 ? yLeft[(i >> 4) * 8 + (i & 7)] : yRight[(i >> 4) * 8 + (i & 7)]; }
  uint32_t C(uint32_t i) const { return (i >> 4) * 8 + ((i & 15) >> 1); }
};

// Writes the decoded pixels into the picture: a whole MCU by position, an
// edge MCU from the packed sequence the encoder made.
void ScatterUnit(const YccUnit& u, uint8_t* pixel, int32_t stride, uint32_t format, uint32_t w, uint32_t h) {
  const uint32_t bpp = (format == R8G8B8 || format == BGR8) ? 3 : 4;
  const bool rgb = format == BGR8;
  const bool whole = w == 16 && h == 8;
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* p = pixel + static_cast<ptrdiff_t>(r) * stride;
    for (uint32_t x = 0; x < w; ++x, p += bpp) {
      const uint32_t i = whole ? r * 16 + x : r * w + x;
      const uint32_t c = u.C(i);
      uint8_t bgr[3];
      YccToBgr(u.Y(i), u.cb[c], u.cr[c], bgr);
      p[0] = rgb ? bgr[2] : bgr[0];
      p[1] = bgr[1];
      p[2] = rgb ? bgr[0] : bgr[2];
      if (bpp == 4) p[3] = 255;  // opaque: the stream holds no alpha
    }
  }
}

// The whole-MCU path for 4-byte pixels: row by row, straight into the picture.
void WriteWholeUnit32(const YccUnit& u, uint8_t* pixel, int32_t stride) {
  const YccRowKernels& k = GetYccRowKernels();
  for (int r = 0; r < 8; ++r)
    k.toBgrx(u.yLeft + r * 8, u.yRight + r * 8, u.cb + r * 8, u.cr + r * 8, pixel + static_cast<ptrdiff_t>(r) * stride);
}

}  // namespace

// ---- RGBA -----------------------------------------------------------------------------------

HRESULT CQBCodec_JPEG_RGBA::CheckFormat(uint32_t mode, const ImageBuffer* picture) {
  if (!picture) return QBIMG_E_FORMAT;
  return (mode == 0 || mode == 1) && picture->format == A8R8G8B8 ? S_OK : QBIMG_E_FORMAT;
}

HRESULT CQBCodec_JPEG_RGBA::EncodeMCU(const uint8_t* pixel) {
  alignas(16) int16_t blocks[4][64];
  const uint32_t w = m_encWidth, h = m_encHeight;
  const bool whole = w == 8 && h == 8;
  if (!whole) std::memset(blocks, 0, sizeof(blocks));
  uint32_t i = 0;
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* p = pixel + static_cast<ptrdiff_t>(r) * m_srcStride;
    for (uint32_t x = 0; x < w; ++x, ++i, p += 4)
      for (int c = 0; c < 4; ++c) blocks[c][i] = static_cast<int16_t>(p[c] - 128);
  }
  for (int c = 0; c < 4; ++c)
    if (EncodeBlock(blocks[c], false, c) != ippStsNoErr) return QBIMG_E_BADDATA;
  return S_OK;
}

HRESULT CQBCodec_JPEG_RGBA::DecodeMCU(uint8_t* pixel) {
  alignas(16) uint8_t samples[4][64];
  for (int c = 0; c < 4; ++c)
    if (DecodeBlock(samples[c], false, c) != ippStsNoErr) return QBIMG_E_BADDATA;
  const uint32_t w = m_decWidth, h = m_decHeight;
  uint32_t i = 0;
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* p = pixel + static_cast<ptrdiff_t>(r) * m_dstStride;
    for (uint32_t x = 0; x < w; ++x, ++i, p += 4)
      for (int c = 0; c < 4; ++c) p[c] = samples[c][i];
  }
  return S_OK;
}

// ---- YUV ------------------------------------------------------------------------------------

HRESULT CQBCodec_JPEG_YUV::CheckFormat(uint32_t mode, const ImageBuffer* picture) {
  if (!picture || mode > 1) return QBIMG_E_FORMAT;
  const uint32_t f = picture->format;
  return f == R8G8B8 || f == A8R8G8B8 || f == X8R8G8B8 || f == BGR8 ? S_OK : QBIMG_E_FORMAT;
}

HRESULT CQBCodec_JPEG_YUV::EncodeMCU(const uint8_t* pixel) {
  alignas(16) int16_t blocks[4][64];
  if (m_encWidth == 16 && m_encHeight == 8 && (m_srcFormat == A8R8G8B8 || m_srcFormat == X8R8G8B8)) {
    RowsToYcc(pixel, m_srcStride, blocks[0], blocks[1], blocks[2], blocks[3]);
  } else {
    Unit unit;
    GatherUnit(pixel, m_srcStride, m_srcFormat, m_encWidth, m_encHeight, &unit);
    UnitToYcc(unit, blocks[0], blocks[1], blocks[2], blocks[3]);
  }
  static constexpr bool kChroma[4] = {false, false, true, true};
  static constexpr int kPredictor[4] = {0, 0, 1, 2};
  for (int b = 0; b < 4; ++b)
    if (EncodeBlock(blocks[b], kChroma[b], kPredictor[b]) != ippStsNoErr) return QBIMG_E_RANGE;
  return S_OK;
}

HRESULT CQBCodec_JPEG_YUV::DecodeMCU(uint8_t* pixel) {
  alignas(16) YccUnit u;
  if (DecodeBlock(u.yLeft, false, 0) != ippStsNoErr || DecodeBlock(u.yRight, false, 0) != ippStsNoErr ||
      DecodeBlock(u.cb, true, 1) != ippStsNoErr || DecodeBlock(u.cr, true, 2) != ippStsNoErr)
    return QBIMG_E_BADDATA;
  if (m_decWidth == 16 && m_decHeight == 8 && (m_dstFormat == A8R8G8B8 || m_dstFormat == X8R8G8B8)) {
    WriteWholeUnit32(u, pixel, m_dstStride);
  } else {
    ScatterUnit(u, pixel, m_dstStride, m_dstFormat, m_decWidth, m_decHeight);
  }
  return S_OK;
}

// ---- YUVA -----------------------------------------------------------------------------------

HRESULT CQBCodec_JPEG_YUVA::CheckFormat(uint32_t mode, const ImageBuffer* picture) {
  if (!picture) return QBIMG_E_FORMAT;
  static constexpr uint32_t kFormats[3] = {A8R8G8B8, AY64, kAY32};
  return mode <= 2 && picture->format == kFormats[mode] ? S_OK : QBIMG_E_FORMAT;
}

HRESULT CQBCodec_JPEG_YUVA::PrepareOutput(ImageBuffer* picture) {
  if (!picture) return QBIMG_E_INVALID;
  if (picture->width % 8 != 0) return QBIMG_E_SIZE;
  picture->format = AY64;
  picture->bytesPerPixel = 3;
  return S_OK;
}

HRESULT CQBCodec_JPEG_YUVA::EncodeMCU(const uint8_t* pixel) {
  const uint32_t w = m_encWidth, h = m_encHeight;
  alignas(16) int16_t blocks[6][64];
  if (w == 16 && h == 8) {
    RowsToYcc(pixel, m_srcStride, blocks[0], blocks[1], blocks[2], blocks[3]);
  } else {
    Unit unit;
    GatherUnit(pixel, m_srcStride, A8R8G8B8, w, h, &unit);
    UnitToYcc(unit, blocks[0], blocks[1], blocks[2], blocks[3]);
  }
  // Alpha: the left block from columns 0-7 (packed at an edge), the right one from columns 8 on, packed.
  const uint32_t leftWidth = std::min<uint32_t>(w, 8), rightWidth = w > 8 ? w - 8 : 0;
  const bool fullLeft = w >= 8 && h == 8;
  std::memset(blocks[4], 0, sizeof(blocks[4]) * 2);
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* p = pixel + static_cast<ptrdiff_t>(r) * m_srcStride;
    for (uint32_t x = 0; x < leftWidth; ++x) blocks[4][(fullLeft ? r * 8 : r * leftWidth) + x] = static_cast<int16_t>(p[4 * x + 3] - 128);
    for (uint32_t x = 0; x < rightWidth; ++x)
      blocks[5][r * rightWidth + x] = static_cast<int16_t>(p[4 * (x + 8) + 3] - 128);
  }
  static constexpr bool kChroma[6] = {false, false, true, true, false, false};
  static constexpr int kPredictor[6] = {0, 0, 1, 2, 3, 3};
  for (int b = 0; b < 6; ++b)
    if (EncodeBlock(blocks[b], kChroma[b], kPredictor[b]) != ippStsNoErr) return QBIMG_E_RANGE;
  return S_OK;
}

HRESULT CQBCodec_JPEG_YUVA::DecodeMCU(uint8_t* pixel) {
  alignas(16) YccUnit u;
  alignas(16) uint8_t alpha[2][64];
  if (DecodeBlock(u.yLeft, false, 0) != ippStsNoErr || DecodeBlock(u.yRight, false, 0) != ippStsNoErr ||
      DecodeBlock(u.cb, true, 1) != ippStsNoErr || DecodeBlock(u.cr, true, 2) != ippStsNoErr ||
      DecodeBlock(alpha[0], false, 3) != ippStsNoErr || DecodeBlock(alpha[1], false, 3) != ippStsNoErr)
    return QBIMG_E_BADDATA;
  const uint32_t w = m_decWidth, h = m_decHeight;
  // "AY64": groups of 8 pixels, each 4 Cr, 4 Cb, 8 Y and 8 alpha bytes.
  if (w == 16 && h == 8) {
    for (int r = 0; r < 8; ++r) {
      uint8_t* g = pixel + static_cast<ptrdiff_t>(r) * m_dstStride;
      for (int half = 0; half < 2; ++half, g += 24) {
        std::memcpy(g, u.cr + r * 8 + 4 * half, 4);
        std::memcpy(g + 4, u.cb + r * 8 + 4 * half, 4);
        std::memcpy(g + 8, (half ? u.yRight : u.yLeft) + r * 8, 8);
        std::memcpy(g + 16, alpha[half] + r * 8, 8);
      }
    }
    return S_OK;
  }
  // An edge MCU: luma and chroma from the packed sequence, alpha as the encoder packed it.
  const uint32_t leftWidth = std::min<uint32_t>(w, 8), rightWidth = w > 8 ? w - 8 : 0;
  const bool fullLeft = w >= 8 && h == 8;
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* g = pixel + static_cast<ptrdiff_t>(r) * m_dstStride;
    for (uint32_t x0 = 0; x0 + 8 <= w; x0 += 8, g += 24) {
      for (uint32_t j = 0; j < 8; ++j) {
        const uint32_t x = x0 + j, i = r * w + x;
        g[8 + j] = u.Y(i);
        g[16 + j] = x < 8 ? alpha[0][(fullLeft ? r * 8 : r * leftWidth) + x] : alpha[1][r * rightWidth + x - 8];
      }
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t c = u.C(r * w + x0 + 2 * k);
        g[k] = u.cr[c];
        g[4 + k] = u.cb[c];
      }
    }
  }
  return S_OK;
}

// Half size: the blocks are decoded (the data checked) and nothing is written.
HRESULT CQBCodec_JPEG_YUVA::DecodeMCUHalf(uint8_t*) {
  alignas(16) uint8_t samples[64];
  static constexpr bool kChroma[6] = {false, false, true, true, false, false};
  static constexpr int kPredictor[6] = {0, 0, 1, 2, 3, 3};
  for (int b = 0; b < 6; ++b)
    if (DecodeBlock(samples, kChroma[b], kPredictor[b]) != ippStsNoErr) return QBIMG_E_BADDATA;
  return S_OK;
}
