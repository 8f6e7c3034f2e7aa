#include "platform/d3d9/PixelFormat.h"

#include <cstring>

namespace d3d9 {

uint32_t BytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      return 4;
    case D3DFMT_R8G8B8:
      return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8L8:
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      return 2;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_P8:
    case D3DFMT_L8:
    case D3DFMT_A4L4:
      return 1;
    default:
      return 0;
  }
}

bool IsDepthFormat(D3DFORMAT format) { return format == D3DFMT_D16 || format == D3DFMT_D16_LOCKABLE; }

bool IsDisplayFormat(D3DFORMAT format) {
  return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5;
}

bool FormatHasAlpha(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8L8:
    case D3DFMT_A4L4:
    case D3DFMT_P8:
      return true;
    default:
      return false;
  }
}

bool IsRenderTargetFormat(D3DFORMAT format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 ||
         format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5;
}

namespace {

inline uint32_t Expand(uint32_t v, int bits) {
  switch (bits) {
    case 1:
      return v ? 255 : 0;
    case 2:
      return v * 85;
    case 3:
      return (v << 5) | (v << 2) | (v >> 1);
    case 4:
      return v * 17;
    case 5:
      return (v << 3) | (v >> 2);
    case 6:
      return (v << 2) | (v >> 4);
    default:
      return v;
  }
}

inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Rounds an 8-bit channel to `bits` bits.
inline uint32_t Reduce(uint32_t v, int bits) {
  uint32_t max = (1u << bits) - 1;
  return (v * max + 127) / 255;
}

inline uint32_t Luma(uint32_t c) {
  uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return (r * 77 + g * 150 + b * 29 + 128) >> 8;
}

void EncodePixel(D3DFORMAT format, uint32_t c, uint8_t* d, const int* bias) {
  uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  auto q = [&](uint32_t v, int bits) {
    if (!bias) return Reduce(v, bits);
    // Ordered dither: add a threshold below one step of the target depth.
    uint32_t max = (1u << bits) - 1;
    int32_t scaled = static_cast<int32_t>(v * max) + bias[0] * 255 / 16 + 0;
    int32_t out = (scaled + 127) / 255;
    if (out < 0) out = 0;
    if (out > static_cast<int32_t>(max)) out = static_cast<int32_t>(max);
    return static_cast<uint32_t>(out);
  };
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      uint32_t v = format == D3DFMT_X8R8G8B8 ? (c | 0xFF000000u) : c;
      std::memcpy(d, &v, 4);
      break;
    }
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: {
      uint32_t v = Argb(format == D3DFMT_X8B8G8R8 ? 255 : a, b, g, r);
      std::memcpy(d, &v, 4);
      break;
    }
    case D3DFMT_R8G8B8:
      d[0] = static_cast<uint8_t>(b);
      d[1] = static_cast<uint8_t>(g);
      d[2] = static_cast<uint8_t>(r);
      break;
    case D3DFMT_R5G6B5:
      Store16(d, (q(r, 5) << 11) | (q(g, 6) << 5) | q(b, 5));
      break;
    case D3DFMT_X1R5G5B5:
      Store16(d, 0x8000 | (q(r, 5) << 10) | (q(g, 5) << 5) | q(b, 5));
      break;
    case D3DFMT_A1R5G5B5:
      Store16(d, ((a >= 128) << 15) | (q(r, 5) << 10) | (q(g, 5) << 5) | q(b, 5));
      break;
    case D3DFMT_A4R4G4B4:
      Store16(d, (q(a, 4) << 12) | (q(r, 4) << 8) | (q(g, 4) << 4) | q(b, 4));
      break;
    case D3DFMT_X4R4G4B4:
      Store16(d, 0xF000 | (q(r, 4) << 8) | (q(g, 4) << 4) | q(b, 4));
      break;
    case D3DFMT_A8R3G3B2:
      Store16(d, (a << 8) | (q(r, 3) << 5) | (q(g, 3) << 2) | q(b, 2));
      break;
    case D3DFMT_R3G3B2:
      d[0] = static_cast<uint8_t>((q(r, 3) << 5) | (q(g, 3) << 2) | q(b, 2));
      break;
    case D3DFMT_A8:
      d[0] = static_cast<uint8_t>(a);
      break;
    case D3DFMT_L8:
      d[0] = static_cast<uint8_t>(Luma(c));
      break;
    case D3DFMT_A8L8:
      Store16(d, (a << 8) | Luma(c));
      break;
    case D3DFMT_A4L4:
      d[0] = static_cast<uint8_t>((Reduce(a, 4) << 4) | Reduce(Luma(c), 4));
      break;
    default:
      break;
  }
}

}  // namespace

void DecodeRow(D3DFORMAT format, const uint8_t* s, uint32_t* dst, uint32_t count, const uint32_t* palette) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
      std::memcpy(dst, s, count * 4u);
      return;
    case D3DFMT_X8R8G8B8:
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, s + i * 4, 4);
        dst[i] = v | 0xFF000000u;
      }
      return;
    default:
      break;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t c = 0;
    switch (format) {
      case D3DFMT_A8B8G8R8:
      case D3DFMT_X8B8G8R8: {
        const uint8_t* p = s + i * 4;
        c = Argb(format == D3DFMT_X8B8G8R8 ? 255 : p[3], p[0], p[1], p[2]);
        break;
      }
      case D3DFMT_R8G8B8: {
        const uint8_t* p = s + i * 3;
        c = Argb(255, p[2], p[1], p[0]);
        break;
      }
      case D3DFMT_R5G6B5: {
        uint32_t v = Load16(s + i * 2);
        c = Argb(255, Expand(v >> 11, 5), Expand((v >> 5) & 63, 6), Expand(v & 31, 5));
        break;
      }
      case D3DFMT_X1R5G5B5:
      case D3DFMT_A1R5G5B5: {
        uint32_t v = Load16(s + i * 2);
        uint32_t a = format == D3DFMT_X1R5G5B5 ? 255 : Expand(v >> 15, 1);
        c = Argb(a, Expand((v >> 10) & 31, 5), Expand((v >> 5) & 31, 5), Expand(v & 31, 5));
        break;
      }
      case D3DFMT_A4R4G4B4:
      case D3DFMT_X4R4G4B4: {
        uint32_t v = Load16(s + i * 2);
        uint32_t a = format == D3DFMT_X4R4G4B4 ? 255 : Expand(v >> 12, 4);
        c = Argb(a, Expand((v >> 8) & 15, 4), Expand((v >> 4) & 15, 4), Expand(v & 15, 4));
        break;
      }
      case D3DFMT_A8R3G3B2: {
        uint32_t v = Load16(s + i * 2);
        c = Argb(v >> 8, Expand((v >> 5) & 7, 3), Expand((v >> 2) & 7, 3), Expand(v & 3, 2));
        break;
      }
      case D3DFMT_R3G3B2: {
        uint32_t v = s[i];
        c = Argb(255, Expand(v >> 5, 3), Expand((v >> 2) & 7, 3), Expand(v & 3, 2));
        break;
      }
      case D3DFMT_A8:
        c = static_cast<uint32_t>(s[i]) << 24;
        break;
      case D3DFMT_L8:
        c = Argb(255, s[i], s[i], s[i]);
        break;
      case D3DFMT_A8L8: {
        uint32_t v = Load16(s + i * 2);
        uint32_t l = v & 0xFF;
        c = Argb(v >> 8, l, l, l);
        break;
      }
      case D3DFMT_A4L4: {
        uint32_t l = Expand(s[i] & 15, 4);
        c = Argb(Expand(s[i] >> 4, 4), l, l, l);
        break;
      }
      case D3DFMT_P8:
        c = palette ? palette[s[i]] : 0xFF000000u;
        break;
      default:
        c = 0;
        break;
    }
    dst[i] = c;
  }
}

void EncodeRow(D3DFORMAT format, const uint32_t* src, uint8_t* dst, uint32_t count) {
  if (format == D3DFMT_A8R8G8B8) {
    std::memcpy(dst, src, count * 4u);
    return;
  }
  uint32_t bpp = BytesPerPixel(format);
  for (uint32_t i = 0; i < count; ++i) EncodePixel(format, src[i], dst + i * bpp, nullptr);
}

void EncodeRowDithered(D3DFORMAT format, const uint32_t* src, uint8_t* dst, uint32_t count, uint32_t row,
                       uint32_t x0) {
  static const int kBayer[4][4] = {{-8, 0, -6, 2}, {4, -4, 6, -2}, {-5, 3, -7, 1}, {7, -1, 5, -3}};
  uint32_t bpp = BytesPerPixel(format);
  if (bpp >= 3) {
    EncodeRow(format, src, dst, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    int bias = kBayer[row & 3][(x0 + i) & 3];
    EncodePixel(format, src[i], dst + i * bpp, &bias);
  }
}

}  // namespace d3d9
