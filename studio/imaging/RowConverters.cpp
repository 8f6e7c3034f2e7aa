// The row-converter table and its scalar kernels. The vector kernels are in
// RowConvertersVector.cpp.
#include "studio/imaging/RowConverters.h"

#include <cstddef>
#include <cstring>

#include "studio/imaging/PixelFormats.h"

using namespace PixelFormat;

namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// ---- byte copies -------------------------------------------------------------

template <uint32_t Bytes>
void CopyRow(uint8_t* d, const uint8_t* s, uint32_t count) {
  if (d != s) std::memmove(d, s, static_cast<size_t>(count) * Bytes);
}

// ---- channel conversions -------------------------------------------------------
// A pixel travels as four 16-bit channels: 8-bit channels sit in the high byte,
// a source without alpha gives 0xFFFF.

struct Pixel {
  uint32_t r, g, b, a;
};

constexpr uint32_t Hi(uint32_t v8) { return v8 << 8; }

// Readers.
struct ReadBGR {  // R8G8B8, X8R8G8B8 without alpha
  static constexpr uint32_t kSize = 3;
  static Pixel Read(const uint8_t* p) { return {Hi(p[2]), Hi(p[1]), Hi(p[0]), 0xFFFF}; }
};
struct ReadRGB {  // "BGR8"
  static constexpr uint32_t kSize = 3;
  static Pixel Read(const uint8_t* p) { return {Hi(p[0]), Hi(p[1]), Hi(p[2]), 0xFFFF}; }
};
struct ReadBGRA {
  static constexpr uint32_t kSize = 4;
  static Pixel Read(const uint8_t* p) { return {Hi(p[2]), Hi(p[1]), Hi(p[0]), Hi(p[3])}; }
};
struct ReadBGRX {
  static constexpr uint32_t kSize = 4;
  static Pixel Read(const uint8_t* p) { return {Hi(p[2]), Hi(p[1]), Hi(p[0]), 0xFFFF}; }
};
struct ReadRGBA {  // A8B8G8R8
  static constexpr uint32_t kSize = 4;
  static Pixel Read(const uint8_t* p) { return {Hi(p[0]), Hi(p[1]), Hi(p[2]), Hi(p[3])}; }
};
struct ReadRGBX {  // X8B8G8R8
  static constexpr uint32_t kSize = 4;
  static Pixel Read(const uint8_t* p) { return {Hi(p[0]), Hi(p[1]), Hi(p[2]), 0xFFFF}; }
};
struct Read565 {
  static constexpr uint32_t kSize = 2;
  static Pixel Read(const uint8_t* p) {
    uint32_t w = Load16(p);
    return {Hi((w >> 11) << 3), Hi(((w >> 5) & 63) << 2), Hi((w & 31) << 3), 0xFFFF};
  }
};
struct Read555 {
  static constexpr uint32_t kSize = 2;
  static Pixel Read(const uint8_t* p) {
    uint32_t w = Load16(p);
    return {Hi(((w >> 10) & 31) << 3), Hi(((w >> 5) & 31) << 3), Hi((w & 31) << 3), 0xFFFF};
  }
};
struct ReadL8 {
  static constexpr uint32_t kSize = 1;
  static Pixel Read(const uint8_t* p) { return {Hi(p[0]), Hi(p[0]), Hi(p[0]), 0xFFFF}; }
};
struct ReadL16 {
  static constexpr uint32_t kSize = 2;
  static Pixel Read(const uint8_t* p) {
    uint32_t v = Load16(p);
    return {v, v, v, 0xFFFF};
  }
};
struct ReadA8L8 {
  static constexpr uint32_t kSize = 2;
  static Pixel Read(const uint8_t* p) { return {Hi(p[0]), Hi(p[0]), Hi(p[0]), Hi(p[1])}; }
};
struct ReadAL16 {
  static constexpr uint32_t kSize = 4;
  static Pixel Read(const uint8_t* p) {
    uint32_t l = Load16(p);
    return {l, l, l, Load16(p + 2)};
  }
};
struct ReadRGBA16 {  // A16B16G16R16
  static constexpr uint32_t kSize = 8;
  static Pixel Read(const uint8_t* p) { return {Load16(p), Load16(p + 2), Load16(p + 4), Load16(p + 6)}; }
};
struct ReadRGB16 {  // "BGR2"
  static constexpr uint32_t kSize = 6;
  static Pixel Read(const uint8_t* p) { return {Load16(p), Load16(p + 2), Load16(p + 4), 0xFFFF}; }
};
struct ReadCMYK {
  static constexpr uint32_t kSize = 4;
  static Pixel Read(const uint8_t* p) {
    uint32_t k = 255u - p[3];
    return {Hi((255u - p[0]) * k / 255), Hi((255u - p[1]) * k / 255), Hi((255u - p[2]) * k / 255), 0xFFFF};
  }
};
struct ReadCMYB {
  static constexpr uint32_t kSize = 4;
  static Pixel Read(const uint8_t* p) {
    uint32_t k = p[3];
    return {Hi(p[0] * k / 255), Hi(p[1] * k / 255), Hi(p[2] * k / 255), 0xFFFF};
  }
};
// "Y444", always the BT.601 constants; fractions dropped toward zero.
struct ReadY444 {
  static constexpr uint32_t kSize = 3;
  static Pixel Read(const uint8_t* p) {
    int32_t y = 76309 * (p[0] - 16), u = p[1] - 128, v = p[2] - 128;
    return {Hi(Clamp255((y + 104597 * v) / 65536)), Hi(Clamp255((y - 53278 * v - 25674 * u) / 65536)),
            Hi(Clamp255((y + 132201 * u) / 65536)), 0xFFFF};
  }
};

inline uint8_t H(uint32_t v16) { return static_cast<uint8_t>(v16 >> 8); }

// Writers.
struct WriteBGR {
  static constexpr uint32_t kSize = 3;
  static void Write(uint8_t* p, const Pixel& c) {
    p[0] = H(c.b);
    p[1] = H(c.g);
    p[2] = H(c.r);
  }
};
struct WriteRGB {
  static constexpr uint32_t kSize = 3;
  static void Write(uint8_t* p, const Pixel& c) {
    p[0] = H(c.r);
    p[1] = H(c.g);
    p[2] = H(c.b);
  }
};
struct WriteBGRA {
  static constexpr uint32_t kSize = 4;
  static void Write(uint8_t* p, const Pixel& c) {
    p[0] = H(c.b);
    p[1] = H(c.g);
    p[2] = H(c.r);
    p[3] = H(c.a);
  }
};
struct WriteBGRx {  // the fourth byte is not written
  static constexpr uint32_t kSize = 4;
  static void Write(uint8_t* p, const Pixel& c) { WriteBGR::Write(p, c); }
};
struct WriteRGBA {
  static constexpr uint32_t kSize = 4;
  static void Write(uint8_t* p, const Pixel& c) {
    p[0] = H(c.r);
    p[1] = H(c.g);
    p[2] = H(c.b);
    p[3] = H(c.a);
  }
};
struct Write565 {
  static constexpr uint32_t kSize = 2;
  static void Write(uint8_t* p, const Pixel& c) {
    Store16(p, ((H(c.g) >> 2) << 5) | (H(c.b) >> 3) | ((H(c.r) >> 3) << 11));
  }
};
struct Write4444Opaque {  // from 24-bit sources
  static constexpr uint32_t kSize = 2;
  static void Write(uint8_t* p, const Pixel& c) {
    Store16(p, (H(c.g) & 0xF0) | (H(c.b) >> 4) | ((H(c.r) >> 4) << 8) | 0xF000);
  }
};
struct WriteL8 {
  static constexpr uint32_t kSize = 1;
  static void Write(uint8_t* p, const Pixel& c) { p[0] = H(c.g); }
};
struct WriteL16 {
  static constexpr uint32_t kSize = 2;
  static void Write(uint8_t* p, const Pixel& c) { Store16(p, c.g & 0xFF00); }
};
struct WriteA8L8 {
  static constexpr uint32_t kSize = 2;
  static void Write(uint8_t* p, const Pixel& c) {
    p[0] = H(c.g);
    p[1] = H(c.a);
  }
};
struct WriteRGBA16 {  // 8-bit sources give their byte as the high byte
  static constexpr uint32_t kSize = 8;
  static void Write(uint8_t* p, const Pixel& c) {
    Store16(p, c.r);
    Store16(p + 2, c.g);
    Store16(p + 4, c.b);
    Store16(p + 6, c.a);
  }
};
struct WriteRGB16 {
  static constexpr uint32_t kSize = 6;
  static void Write(uint8_t* p, const Pixel& c) {
    Store16(p, c.r);
    Store16(p + 2, c.g);
    Store16(p + 4, c.b);
  }
};
// "Y444" by the scalar studio-range encoder (BT.601).
struct WriteY444 {
  static constexpr uint32_t kSize = 3;
  static void Write(uint8_t* p, const Pixel& c) {
    int32_t r = H(c.r), g = H(c.g), b = H(c.b);
    p[0] = static_cast<uint8_t>((16828 * r + 33038 * g + 6416 * b) / 65536 + 16);
    p[1] = static_cast<uint8_t>((14392 * b - 9535 * g - 4856 * r) / 32768 + 128);
    p[2] = static_cast<uint8_t>((14392 * r - 12051 * g - 2340 * b) / 32768 + 128);
  }
};

// Larger destination pixels walk from the row's end so that the row may be
// converted in place.
template <class R, class W>
void ConvertPixels(uint8_t* d, const uint8_t* s, uint32_t count) {
  if constexpr (W::kSize > R::kSize) {
    for (uint32_t i = count; i-- > 0;) W::Write(d + i * W::kSize, R::Read(s + i * R::kSize));
  } else {
    for (uint32_t i = 0; i < count; ++i) W::Write(d + i * W::kSize, R::Read(s + i * R::kSize));
  }
}

// A8R8G8B8 -> A4R4G4B4 carrying each channel's quantisation remainder along the row.
void ArgbTo4444(uint8_t* d, const uint8_t* s, uint32_t count) {
  uint32_t carry[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < count; ++i, s += 4, d += 2) {
    uint32_t nibble[4];
    for (int c = 0; c < 4; ++c) {
      uint32_t sum = s[c] + carry[c];
      nibble[c] = (sum >> 4) > 15 ? 15 : (sum >> 4);
      carry[c] = sum & 15;
    }
    Store16(d, nibble[0] | (nibble[1] << 4) | (nibble[2] << 8) | (nibble[3] << 12));
  }
}

// ---- studio-range 4:2:2 encode from 24-bit (scalar, BT.601) ---------------------

inline uint8_t EncodeY(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint8_t>((16828 * r + 33038 * g + 6416 * b) / 65536 + 16);
}

template <int RO, int GO, int BO>
void Rgb24To422(uint8_t* d, const uint8_t* s, uint32_t count) {
  uint32_t i = 0;
  for (; i + 1 < count; i += 2, s += 6, d += 4) {
    int32_t r0 = s[RO], g0 = s[GO], b0 = s[BO], r1 = s[3 + RO], g1 = s[3 + GO], b1 = s[3 + BO];
    d[0] = EncodeY(r0, g0, b0);
    d[1] = static_cast<uint8_t>((14392 * (b0 + b1) - 9535 * (g0 + g1) - 4856 * (r0 + r1)) / 65536 + 128);
    d[2] = EncodeY(r1, g1, b1);
    d[3] = static_cast<uint8_t>((14392 * (r0 + r1) - 12051 * (g0 + g1) - 2340 * (b0 + b1)) / 65536 + 128);
  }
  if (i < count) {  // a lone last pixel: Y and U only, paired with itself
    int32_t r = s[RO], g = s[GO], b = s[BO];
    d[0] = EncodeY(r, g, b);
    d[1] = static_cast<uint8_t>((14392 * 2 * b - 9535 * 2 * g - 4856 * 2 * r) / 65536 + 128);
  }
}

// ---- grey to studio-range 4:2:2 and 4:4:4 ----------------------------------------

inline uint8_t GreyY8(uint32_t l) { return static_cast<uint8_t>(l * 219 / 255 + 16); }
inline uint8_t GreyY16(uint32_t v) { return static_cast<uint8_t>(v * 219 / 65535 + 16); }

template <bool Wide, bool LumaFirst>
void GreyTo422(uint8_t* d, const uint8_t* s, uint32_t count) {
  // Each pixel is Y and one chroma byte of 128; L8 rows grow, so walk back.
  for (uint32_t i = count; i-- > 0;) {
    uint8_t y = Wide ? GreyY16(Load16(s + 2 * i)) : GreyY8(s[i]);
    d[2 * i + (LumaFirst ? 0 : 1)] = y;
    d[2 * i + (LumaFirst ? 1 : 0)] = 128;
  }
}

template <bool Wide>
void GreyToY444(uint8_t* d, const uint8_t* s, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    uint8_t y = Wide ? GreyY16(Load16(s + 2 * i)) : GreyY8(s[i]);
    d[3 * i] = y;
    d[3 * i + 1] = 128;
    d[3 * i + 2] = 128;
  }
}

// ---- scalar 4:2:2 decode to 24-bit ---------------------------------------------

struct DecodeTable {
  int32_t rY, rU, rV, gY, gU, gV, bY, bU, bV;
};
constexpr DecodeTable kScalar601 = {76309, 0, 104597, 76309, -25674, -53278, 76309, 132201, 0};
constexpr DecodeTable kScalar709 = {76608, 53, 117977, 76608, -14025, -35057, 76608, 139009, 140};

template <const DecodeTable& T, bool RedFirst>
inline void DecodeScalarPixel(uint8_t* d, int32_t y, int32_t u, int32_t v) {
  uint8_t r = Clamp255((T.rY * y + T.rU * u + T.rV * v) / 65536);
  uint8_t g = Clamp255((T.gY * y + T.gU * u + T.gV * v) / 65536);
  uint8_t b = Clamp255((T.bY * y + T.bU * u + T.bV * v) / 65536);
  d[0] = RedFirst ? r : b;
  d[1] = g;
  d[2] = RedFirst ? b : r;
}

template <const DecodeTable& T, bool RedFirst>
void Decode422To24(uint8_t* d, const uint8_t* s, uint32_t count) {
  uint32_t pairs = count / 2;
  if (count & 1) {  // a lone last pixel has Y and U only
    const uint8_t* p = s + 4 * pairs;
    DecodeScalarPixel<T, RedFirst>(d + 6 * pairs, p[0] - 16, p[1] - 128, 0);
  }
  for (uint32_t k = pairs; k-- > 0;) {
    const uint8_t* p = s + 4 * k;
    int32_t y0 = p[0] - 16, u = p[1] - 128, y1 = p[2] - 16, v = p[3] - 128;
    DecodeScalarPixel<T, RedFirst>(d + 6 * k + 3, y1, u, v);
    DecodeScalarPixel<T, RedFirst>(d + 6 * k, y0, u, v);
  }
}

// 4:2:2 to "Y444": (Y0, U, V), (Y1, U, V).
void Yuy2ToY444(uint8_t* d, const uint8_t* s, uint32_t count) {
  uint32_t pairs = count / 2;
  if (count & 1) {
    const uint8_t* p = s + 4 * pairs;
    uint8_t* o = d + 6 * pairs;
    uint8_t y = p[0], u = p[1];
    o[0] = y;
    o[1] = u;
    o[2] = 128;
  }
  for (uint32_t k = pairs; k-- > 0;) {
    const uint8_t* p = s + 4 * k;
    uint8_t y0 = p[0], u = p[1], y1 = p[2], v = p[3];
    uint8_t* o = d + 6 * k;
    o[3] = y1;
    o[4] = u;
    o[5] = v;
    o[0] = y0;
    o[1] = u;
    o[2] = v;
  }
}

// YUY2 <-> UYVY: the two bytes of every pixel exchanged.
void Swap422Bytes(uint8_t* d, const uint8_t* s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t a = s[2 * i], b = s[2 * i + 1];
    d[2 * i] = b;
    d[2 * i + 1] = a;
  }
}

void Encode32To422_601(uint8_t* d, const uint8_t* s, uint32_t count) {
  rowconv::Encode32To422Vector(d, s, count, rowconv::Matrix::BT601);
}
void Encode32To422_709(uint8_t* d, const uint8_t* s, uint32_t count) {
  rowconv::Encode32To422Vector(d, s, count, rowconv::Matrix::BT709);
}
void Decode422To32_601(uint8_t* d, const uint8_t* s, uint32_t count) {
  rowconv::Decode422To32Vector(d, s, count, rowconv::Matrix::BT601);
}
void Decode422To32_709(uint8_t* d, const uint8_t* s, uint32_t count) {
  rowconv::Decode422To32Vector(d, s, count, rowconv::Matrix::BT709);
}

// ---- the tables --------------------------------------------------------------------

struct CopyEntry {
  uint32_t source, destination;
  RowConverter convert;
};

constexpr CopyEntry kCopyTable[] = {
    {A8, A8, CopyRow<1>},
    {R3G3B2, R3G3B2, CopyRow<1>},
    {P8, P8, CopyRow<1>},
    {L8, L8, CopyRow<1>},
    {A4L4, A4L4, CopyRow<1>},
    {L16, L16, CopyRow<2>},
    {A8L8, A8L8, CopyRow<2>},
    {R5G6B5, R5G6B5, CopyRow<2>},
    {X1R5G5B5, X1R5G5B5, CopyRow<2>},
    {A1R5G5B5, A1R5G5B5, CopyRow<2>},
    {A4R4G4B4, A4R4G4B4, CopyRow<2>},
    {X4R4G4B4, X4R4G4B4, CopyRow<2>},
    {A1R5G5B5, X1R5G5B5, CopyRow<2>},
    {A4R4G4B4, X4R4G4B4, CopyRow<2>},
    {YUY2, YUY2, CopyRow<2>},
    {U709, U709, CopyRow<2>},
    {UYVY, UYVY, CopyRow<2>},
    {YVYU, YVYU, CopyRow<2>},
    {PBPR, PBPR, CopyRow<2>},
    {R8G8B8, R8G8B8, CopyRow<3>},
    {BGR8, BGR8, CopyRow<3>},
    {Y444, Y444, CopyRow<3>},
    {A8R8G8B8, A8R8G8B8, CopyRow<4>},
    {A8B8G8R8, A8B8G8R8, CopyRow<4>},
    {A2B10G10R10, A2B10G10R10, CopyRow<4>},
    {X8R8G8B8, X8R8G8B8, CopyRow<4>},
    {A8R8G8B8, X8R8G8B8, CopyRow<4>},
    {A16B16G16R16, A16B16G16R16, CopyRow<8>},
};
static_assert(sizeof(kCopyTable) / sizeof(kCopyTable[0]) == 28);

struct ConvertEntry {
  uint32_t source, destination;
  RowConverter convert;
  int kind;
};

constexpr ConvertEntry kConvertTable[] = {
    // R8G8B8
    {R8G8B8, BGR8, ConvertPixels<ReadBGR, WriteRGB>, 2},
    {R8G8B8, X8R8G8B8, ConvertPixels<ReadBGR, WriteBGRx>, 3},
    {R8G8B8, A8R8G8B8, ConvertPixels<ReadBGR, WriteBGRA>, 3},
    {R8G8B8, R5G6B5, ConvertPixels<ReadBGR, Write565>, 2},
    {R8G8B8, A4R4G4B4, ConvertPixels<ReadBGR, Write4444Opaque>, 2},
    {R8G8B8, YUY2, Rgb24To422<2, 1, 0>, 3},
    {R8G8B8, Y444, ConvertPixels<ReadBGR, WriteY444>, 3},
    {R8G8B8, A16B16G16R16, ConvertPixels<ReadBGR, WriteRGBA16>, 3},
    {R8G8B8, BGR2, ConvertPixels<ReadBGR, WriteRGB16>, 3},
    // "BGR8"
    {BGR8, R8G8B8, ConvertPixels<ReadRGB, WriteBGR>, 3},
    {BGR8, X8R8G8B8, ConvertPixels<ReadRGB, WriteBGRx>, 3},
    {BGR8, A8R8G8B8, ConvertPixels<ReadRGB, WriteBGRA>, 3},
    {BGR8, A4R4G4B4, ConvertPixels<ReadRGB, Write4444Opaque>, 2},
    {BGR8, R5G6B5, ConvertPixels<ReadRGB, Write565>, 2},
    {BGR8, A16B16G16R16, ConvertPixels<ReadRGB, WriteRGBA16>, 3},
    {BGR8, BGR2, ConvertPixels<ReadRGB, WriteRGB16>, 3},
    // A8R8G8B8
    {A8R8G8B8, R5G6B5, ConvertPixels<ReadBGRA, Write565>, 2},
    {A8R8G8B8, A4R4G4B4, ArgbTo4444, 2},
    {A8R8G8B8, R8G8B8, ConvertPixels<ReadBGRA, WriteBGR>, 3},
    {A8R8G8B8, BGR8, ConvertPixels<ReadBGRA, WriteRGB>, 3},
    {A8R8G8B8, YUY2, Encode32To422_601, 3},
    {A8R8G8B8, U709, Encode32To422_709, 3},
    {A8R8G8B8, Y444, ConvertPixels<ReadBGRA, WriteY444>, 3},
    {A8R8G8B8, A8B8G8R8, ConvertPixels<ReadBGRA, WriteRGBA>, 2},
    {A8R8G8B8, BGR2, ConvertPixels<ReadBGRA, WriteRGB16>, 3},
    {A8R8G8B8, A16B16G16R16, ConvertPixels<ReadBGRA, WriteRGBA16>, 3},
    // X8R8G8B8
    {X8R8G8B8, R5G6B5, ConvertPixels<ReadBGRX, Write565>, 2},
    {X8R8G8B8, R8G8B8, ConvertPixels<ReadBGRX, WriteBGR>, 3},
    {X8R8G8B8, BGR8, ConvertPixels<ReadBGRX, WriteRGB>, 3},
    {X8R8G8B8, A8R8G8B8, ConvertPixels<ReadBGRX, WriteBGRA>, 2},
    {X8R8G8B8, YUY2, Encode32To422_601, 3},
    {X8R8G8B8, U709, Encode32To422_709, 3},
    {X8R8G8B8, Y444, ConvertPixels<ReadBGRX, WriteY444>, 3},
    {X8R8G8B8, BGR2, ConvertPixels<ReadBGRX, WriteRGB16>, 3},
    // A8B8G8R8
    {A8B8G8R8, A8R8G8B8, ConvertPixels<ReadRGBA, WriteBGRA>, 2},
    {A8B8G8R8, R8G8B8, ConvertPixels<ReadRGBA, WriteBGR>, 3},
    {A8B8G8R8, R5G6B5, ConvertPixels<ReadRGBA, Write565>, 2},
    {A8B8G8R8, BGR2, ConvertPixels<ReadRGBA, WriteRGB16>, 3},
    {A8B8G8R8, A16B16G16R16, ConvertPixels<ReadRGBA, WriteRGBA16>, 3},
    // X8B8G8R8
    {X8B8G8R8, R5G6B5, ConvertPixels<ReadRGBX, Write565>, 2},
    {X8B8G8R8, R8G8B8, ConvertPixels<ReadRGBX, WriteBGR>, 3},
    // 16-bit colour
    {R5G6B5, R8G8B8, ConvertPixels<Read565, WriteBGR>, 3},
    {X1R5G5B5, R8G8B8, ConvertPixels<Read555, WriteBGR>, 3},
    // L8
    {L8, R8G8B8, ConvertPixels<ReadL8, WriteBGR>, 3},
    {L8, BGR8, ConvertPixels<ReadL8, WriteRGB>, 3},
    {L8, X8R8G8B8, ConvertPixels<ReadL8, WriteBGRx>, 3},
    {L8, A8R8G8B8, ConvertPixels<ReadL8, WriteBGRA>, 3},
    {L8, YUY2, GreyTo422<false, true>, 3},
    {L8, U709, GreyTo422<false, true>, 3},
    {L8, UYVY, GreyTo422<false, false>, 3},
    {L8, Y444, GreyToY444<false>, 3},
    // L16
    {L16, R8G8B8, ConvertPixels<ReadL16, WriteBGR>, 3},
    {L16, BGR8, ConvertPixels<ReadL16, WriteRGB>, 3},
    {L16, X8R8G8B8, ConvertPixels<ReadL16, WriteBGRx>, 3},
    {L16, A8R8G8B8, ConvertPixels<ReadL16, WriteBGRA>, 3},
    {L16, YUY2, GreyTo422<true, true>, 3},
    {L16, U709, GreyTo422<true, true>, 3},
    {L16, UYVY, GreyTo422<true, false>, 3},
    {L16, Y444, GreyToY444<true>, 3},
    // A8L8
    {A8L8, L8, ConvertPixels<ReadA8L8, WriteL8>, 3},
    {A8L8, L16, ConvertPixels<ReadA8L8, WriteL16>, 3},
    {A8L8, A8R8G8B8, ConvertPixels<ReadA8L8, WriteBGRA>, 3},
    {A8L8, X8R8G8B8, ConvertPixels<ReadA8L8, WriteBGRA>, 3},
    {A8L8, A8B8G8R8, ConvertPixels<ReadA8L8, WriteRGBA>, 3},
    {A8L8, X8B8G8R8, ConvertPixels<ReadA8L8, WriteRGBA>, 3},
    {A8L8, BGR8, ConvertPixels<ReadA8L8, WriteRGB>, 3},
    {A8L8, R8G8B8, ConvertPixels<ReadA8L8, WriteBGR>, 3},
    {A8L8, A16B16G16R16, ConvertPixels<ReadA8L8, WriteRGBA16>, 3},
    // "AL16"
    {AL16, A8R8G8B8, ConvertPixels<ReadAL16, WriteBGRA>, 3},
    {AL16, R8G8B8, ConvertPixels<ReadAL16, WriteBGR>, 3},
    {AL16, A8L8, ConvertPixels<ReadAL16, WriteA8L8>, 3},
    // A16B16G16R16
    {A16B16G16R16, A8R8G8B8, ConvertPixels<ReadRGBA16, WriteBGRA>, 3},
    {A16B16G16R16, A8B8G8R8, ConvertPixels<ReadRGBA16, WriteRGBA>, 3},
    {A16B16G16R16, R8G8B8, ConvertPixels<ReadRGBA16, WriteBGR>, 3},
    {A16B16G16R16, BGR8, ConvertPixels<ReadRGBA16, WriteRGB>, 3},
    {A16B16G16R16, BGR2, ConvertPixels<ReadRGBA16, WriteRGB16>, 3},
    // "BGR2"
    {BGR2, A16B16G16R16, ConvertPixels<ReadRGB16, WriteRGBA16>, 3},
    {BGR2, R8G8B8, ConvertPixels<ReadRGB16, WriteBGR>, 3},
    {BGR2, BGR8, ConvertPixels<ReadRGB16, WriteRGB>, 3},
    // inks
    {CMYK, R8G8B8, ConvertPixels<ReadCMYK, WriteBGR>, 3},
    {CMYK, A8R8G8B8, ConvertPixels<ReadCMYK, WriteBGRA>, 3},
    {CMYB, R8G8B8, ConvertPixels<ReadCMYB, WriteBGR>, 3},
    {CMYB, A8R8G8B8, ConvertPixels<ReadCMYB, WriteBGRA>, 3},
    // packed 4:2:2
    {YUY2, R8G8B8, Decode422To24<kScalar601, false>, 3},
    {YUY2, BGR8, Decode422To24<kScalar601, true>, 3},
    {YUY2, A8R8G8B8, Decode422To32_601, 3},
    {YUY2, X8R8G8B8, Decode422To32_601, 3},
    {YUY2, Y444, Yuy2ToY444, 3},
    {YUY2, UYVY, Swap422Bytes, 3},
    {U709, R8G8B8, Decode422To24<kScalar709, false>, 3},
    {U709, BGR8, Decode422To24<kScalar709, true>, 3},
    {U709, A8R8G8B8, Decode422To32_709, 3},
    {U709, X8R8G8B8, Decode422To32_709, 3},
    {UYVY, YUY2, Swap422Bytes, 3},
    // "Y444"
    {Y444, R8G8B8, ConvertPixels<ReadY444, WriteBGR>, 3},
    {Y444, A8R8G8B8, ConvertPixels<ReadY444, WriteBGRA>, 3},
    {Y444, X8R8G8B8, ConvertPixels<ReadY444, WriteBGRx>, 3},
};

}  // namespace

RowConverter GetRowConverter(uint32_t destination, uint32_t source, int* kind) {
  if (kind) *kind = 0;
  for (const CopyEntry& e : kCopyTable) {
    if (e.source == source && e.destination == destination) {
      if (kind) *kind = 1;
      return e.convert;
    }
  }
  for (const ConvertEntry& e : kConvertTable) {
    if (e.source == source && e.destination == destination) {
      if (kind) *kind = e.kind;
      return e.convert;
    }
  }
  return nullptr;
}

void ConvertRowYUY2ToRGB24(uint8_t* destination, const uint8_t* source, uint32_t count) {
  Decode422To24<kScalar601, false>(destination, source, count);
}

// ---- planar rows to "YUY2" ------------------------------------------------------

namespace {

inline void PackRow422(uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width) {
  uint32_t k = 0;
  for (; 2 * k + 1 < width; ++k) {
    d[4 * k] = y[2 * k];
    d[4 * k + 1] = u[k];
    d[4 * k + 2] = y[2 * k + 1];
    d[4 * k + 3] = v[k];
  }
  if (2 * k < width) {  // a lone last pixel: Y and U
    d[4 * k] = y[2 * k];
    d[4 * k + 1] = u[k];
  }
}

}  // namespace

void ConvertRows420ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                          int32_t destinationStride, int32_t yStride, int32_t uStride, int32_t vStride,
                          uint32_t width, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t c = r / 2;
    PackRow422(destination + static_cast<ptrdiff_t>(r) * destinationStride, y + static_cast<ptrdiff_t>(r) * yStride,
               u + static_cast<ptrdiff_t>(c) * uStride, v + static_cast<ptrdiff_t>(c) * vStride, width);
  }
}

void ConvertRows422ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                          int32_t destinationStride, int32_t yStride, int32_t uStride, int32_t vStride,
                          uint32_t width, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    PackRow422(destination + static_cast<ptrdiff_t>(r) * destinationStride, y + static_cast<ptrdiff_t>(r) * yStride,
               u + static_cast<ptrdiff_t>(r) * uStride, v + static_cast<ptrdiff_t>(r) * vStride, width);
  }
}

void ConvertRows444ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destination,
                          int32_t destinationStride, int32_t yStride, int32_t uStride, int32_t vStride,
                          uint32_t width, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* yr = y + static_cast<ptrdiff_t>(r) * yStride;
    const uint8_t* ur = u + static_cast<ptrdiff_t>(r) * uStride;
    const uint8_t* vr = v + static_cast<ptrdiff_t>(r) * vStride;
    uint8_t* d = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    uint32_t k = 0;
    for (; 2 * k + 1 < width; ++k) {
      d[4 * k] = yr[2 * k];
      d[4 * k + 1] = static_cast<uint8_t>((ur[2 * k] + ur[2 * k + 1]) >> 1);
      d[4 * k + 2] = yr[2 * k + 1];
      d[4 * k + 3] = static_cast<uint8_t>((vr[2 * k] + vr[2 * k + 1]) >> 1);
    }
    if (2 * k < width) {
      d[4 * k] = yr[2 * k];
      d[4 * k + 1] = ur[2 * k];
    }
  }
}
