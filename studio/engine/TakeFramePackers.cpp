// Plain row packers and the plain output packer of the take frame codec.
#include "studio/engine/TakeFramePackers.h"

#include <cstring>

#include "platform/ipp/CpuFeatures.h"
#include "studio/imaging/PixelFormats.h"

namespace takecodec {

namespace {

// Converts 16 x 8 pixel tiles between packed pixels and the codec's separate Y, Cb and Cr samples,
// and picks the routine for a format. The encoder asks ChooseRowPacker once per frame and calls
// the result for each tile; the routines keep no state between calls.
bool Avx2() { return GetCpuFeatures().avx2; }

// Packed 4:2:2 with the byte offsets of Y0, Y1, U and V in a 4-byte group.
template <int kY0, int kY1, int kU, int kV>
void Pack422(const uint8_t* src, ptrdiff_t step, int16_t* blocks) {
  for (int row = 0; row < 8; ++row) {
    const uint8_t* p = src + row * step;
    int16_t* y = blocks + row * 8;
    int16_t* cb = blocks + 128 + row * 8;
    int16_t* cr = blocks + 192 + row * 8;
    for (int pair = 0; pair < 8; ++pair) {
      const uint8_t* g = p + 4 * pair;
      // Pairs 4 to 7 go to the second Y block, 64 entries on: pair 4 gives y + 56 + 8 = y + 64,
      // its first column.
      int16_t* yy = (pair < 4 ? y : y + 64 - 8) + 2 * pair;
      yy[0] = static_cast<int16_t>(g[kY0] - 128);
      yy[1] = static_cast<int16_t>(g[kY1] - 128);
      cb[pair] = static_cast<int16_t>(g[kU] - 128);
      cr[pair] = static_cast<int16_t>(g[kV] - 128);
    }
  }
}

// Full-range BT.601 from B, G, R bytes; the divisions truncate toward zero.
template <int kBytes>
void PackRgb(const uint8_t* src, ptrdiff_t step, int16_t* blocks) {
  for (int row = 0; row < 8; ++row) {
    const uint8_t* p = src + row * step;
    for (int pair = 0; pair < 8; ++pair) {
      const uint8_t* a = p + 2 * pair * kBytes;
      const uint8_t* b = a + kBytes;
      const int b0 = a[0], g0 = a[1], r0 = a[2];
      const int b1 = b[0], g1 = b[1], r1 = b[2];
      // Pair 5 lands in the second block at column 2 * (5 & 3) = 2.
      int16_t* y = blocks + (pair < 4 ? 0 : 64) + row * 8 + 2 * (pair & 3);
      // The weights add up to 65535, so white gives 254 - 128 = 126, not 127, while black gives
      // -128.
      y[0] = static_cast<int16_t>((19595 * r0 + 38469 * g0 + 7471 * b0) / 65536 - 128);
      y[1] = static_cast<int16_t>((19595 * r1 + 38469 * g1 + 7471 * b1) / 65536 - 128);
      const int bs = b0 + b1, gs = g0 + g1, rs = r0 + r1;
      // The sums cover two pixels, so the weights are half the usual ones and average the pair.
      // They add up to 1, which makes any grey 0, already centred without subtracting 128.
      blocks[128 + row * 8 + pair] = static_cast<int16_t>((16384 * bs - 10854 * gs - 5529 * rs) / 65536);
      blocks[192 + row * 8 + pair] = static_cast<int16_t>((16384 * rs - 13719 * gs - 2664 * bs) / 65536);
    }
  }
}

}  // namespace

void PackYuy2(const uint8_t* src, ptrdiff_t step, int16_t* blocks) { Pack422<0, 2, 1, 3>(src, step, blocks); }
void PackUyvy(const uint8_t* src, ptrdiff_t step, int16_t* blocks) { Pack422<1, 3, 0, 2>(src, step, blocks); }
// Same as YUY2 but with U at byte 3 and V at byte 1.
void PackYvyu(const uint8_t* src, ptrdiff_t step, int16_t* blocks) { Pack422<0, 2, 3, 1>(src, step, blocks); }
void PackRgb24(const uint8_t* src, ptrdiff_t step, int16_t* blocks) { PackRgb<3>(src, step, blocks); }
// The fourth byte of each pixel is skipped.
void PackRgb32(const uint8_t* src, ptrdiff_t step, int16_t* blocks) { PackRgb<4>(src, step, blocks); }

void WriteYuy2(const uint8_t* samples, uint8_t* dst, ptrdiff_t step, int pixels) {
  for (int row = 0; row < 8; ++row) {
    const uint8_t* s = samples + row * 32;
    uint8_t* d = dst + row * step;
    for (int x = 0; x < pixels; ++x) {
      d[2 * x] = s[x];
      // Even pixels take Cb and odd ones Cr: pixel 4 reads s[18], pixel 5 reads s[26]. Nothing
      // beyond `pixels` is touched.
      d[2 * x + 1] = (x & 1) ? s[24 + x / 2] : s[16 + x / 2];
    }
  }
}

RowPacker ChooseRowPacker(uint32_t format, bool vector) {
  switch (format) {
    case PixelFormat::YUY2: return !vector ? PackYuy2 : Avx2() ? PackYuy2Avx2 : PackYuy2Sse2;
    case PixelFormat::UYVY: return !vector ? PackUyvy : Avx2() ? PackUyvyAvx2 : PackUyvySse2;
    // From here on the formats have only a plain form, so `vector` has no effect.
    case PixelFormat::YVYU: return PackYvyu;
    case PixelFormat::R8G8B8: return PackRgb24;
    case PixelFormat::A8R8G8B8:
    case PixelFormat::X8R8G8B8: return PackRgb32;
    default: return nullptr;
  }
}

// Must list the same formats as ChooseRowPacker, because EncodeFrame sizes its rows with this
// value and takes 2 to mean shared chroma.
int PackedBytesPerPixel(uint32_t format) {
  switch (format) {
    case PixelFormat::YUY2:
    case PixelFormat::UYVY:
    case PixelFormat::YVYU: return 2;
    case PixelFormat::R8G8B8: return 3;
    case PixelFormat::A8R8G8B8:
    case PixelFormat::X8R8G8B8: return 4;
    default: return 0;
  }
}

}  // namespace takecodec
