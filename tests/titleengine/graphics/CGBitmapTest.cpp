/*
 * Checks the bitmap class against expectations worked out separately: fixed values, copies made
 * through an untouched clone, and plain per-channel formulas. Bitmaps come from one helper and are
 * released through an owning pointer, so a failed assertion leaks none of them. The numbering
 * helper gives pixels distinct values, which makes a misplaced copy visible. Random inputs use
 * fixed seeds, so a failure repeats. The formulas round down after each product, and the compared
 * code must do the same, since the results are matched bit for bit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

struct Deleter {
  void operator()(CGBitmap* b) const {
    if (b) b->Delete();
  }
};
using Bitmap = std::unique_ptr<CGBitmap, Deleter>;

// A refused size still yields an object, but with null pixels, so a test that touches the pixels
// directly must ask for a valid size and depth.
Bitmap Make(int32_t w, int32_t h, int32_t bits = 32) { return Bitmap(CGBitmap::Create(w, h, bits)); }

// Each pixel a distinct value.
void Number(CGBitmap* b) {
  // The column goes into the top byte and the row into the second lowest: (2, 3) becomes
  // 0x03000307. No value is zero, so a copied pixel differs from a blank one.
  for (int32_t y = 0; y < b->height; ++y)
    for (int32_t x = 0; x < b->width; ++x) b->SetPixel(x, y, 0x01000000u * (x + 1) + 0x100u * y + 7);
}

// The composites as their formulas read, per channel.
uint32_t BlendFormula(uint32_t s, uint32_t d) {
  // One comparison catches every source with alpha 0, whatever its colour, and also alpha 1 with
  // black. Alpha 1 with any colour bit set goes on to the mix.
  if (s <= 0x01000000u) return d;
  if (s >= 0xFF000000u) return s;
  const uint32_t a = s >> 24;
  uint32_t out = 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const uint32_t sc = (s >> (8 * c)) & 0xFF, dc = (d >> (8 * c)) & 0xFF;
    // Each product is divided before the sum, so up to one level is lost on each side. 0x80 at
    // alpha 0x80 over 255 gives 64 + 126 = 190, not 191.
    out |= ((a * sc / 256) + ((255 - a) * dc / 256)) << (8 * c);
  }
  return out;
}

uint32_t AccumulateFormula(uint32_t s, uint32_t d) {
  if (s <= 0x01000000u) return d;
  // Only a destination of exactly zero is replaced outright; a transparent one with colour left in
  // it still takes part in the mix.
  if (d == 0 || s >= 0xFF000000u) return s;
  const uint32_t as = s >> 24, ad = d >> 24, k = as + ad;
  // Finds the source's share of the summed alpha without a division per channel. Alphas 64 and 64
  // give k = 128, t = 512 and r = 128, an even mix. The source's alpha is at least 1 here, so k
  // cannot be zero.
  const uint32_t t = 65536u / std::min(k, 255u);
  // The cap matters when the destination's alpha is 0: source alpha 64 gives t = 1024 and r = 256,
  // and 255 - r would wrap around in unsigned arithmetic.
  const uint32_t r = std::min(as * t / 256, 255u);
  uint32_t out = std::min(k, 255u) << 24;
  for (int c = 0; c < 3; ++c) {
    const uint32_t sc = (s >> (8 * c)) & 0xFF, dc = (d >> (8 * c)) & 0xFF;
    out |= ((r * sc / 256) + ((255 - r) * dc / 256)) << (8 * c);
  }
  return out;
}

TEST(CGBitmap, EightBitLayoutAndDepthRules) {
  Bitmap b = Make(5, 3, 8);
  EXPECT_EQ(b->pitch, 5);
  EXPECT_EQ(b->byteSize, 15);
  // The header describes the memory as 32-bit pixels whatever the real depth, so five bytes round
  // up to a width of two. The negative height marks the rows as top-down.
  EXPECT_EQ(b->header.biWidth, 2);
  EXPECT_EQ(b->header.biBitCount, 32);
  EXPECT_EQ(b->header.biHeight, -3);
  EXPECT_EQ(b->originY, 3);
  // The count may already hold failures from elsewhere, so the test compares the difference: one
  // each for the depth, the size and the negative width.
  const int64_t failures = Bitmap_FailedAllocations();
  Bitmap deep = Make(4, 4, 24);
  EXPECT_EQ(deep->pixels, nullptr);
  Bitmap huge = Make(1 << 15, (1 << 13) + 1, 32);  // over 2^28 pixels
  EXPECT_EQ(huge->pixels, nullptr);
  Bitmap negative = Make(-4, 4, 32);
  EXPECT_EQ(negative->pixels, nullptr);
  EXPECT_EQ(Bitmap_FailedAllocations(), failures + 3);
  EXPECT_EQ(huge->FillRect(0, 0, 10, 10, 1), 0);
  EXPECT_EQ(huge->GetPixel(0, 0), 0u);
}

TEST(CGBitmap, AddressingClamps) {
  Bitmap b = Make(4, 3);
  // PixelAddress refuses a negative x but pulls large coordinates back to the last pixel, here (3,
  // 2). ChannelAddress clamps at both ends, so (-5, 9) becomes column 0 of row 2.
  EXPECT_EQ(b->PixelAddress(-1, 0), nullptr);
  EXPECT_EQ(b->PixelAddress(9, 9), b->pixels + (3 + 2 * 4) * 4);
  EXPECT_EQ(b->ChannelAddress(-5, 9, 2), b->pixels + 2 * 16 + 2);
  b->SetPixel(3, 2, 0xAABBCCDD);
  EXPECT_EQ(b->GetPixel(3, 2), 0xAABBCCDDu);
  // GetPixel does not clamp: one column past the edge reads 0, not the neighbour just written.
  EXPECT_EQ(b->GetPixel(4, 2), 0u);
}

TEST(CGBitmap, BlitClipsToBothBitmaps) {
  Bitmap src = Make(10, 10), dst = Make(12, 12);
  Number(src.get());
  // The negative source start cuts three columns and two rows and moves the target by as much,
  // from (4, 5) to (7, 7). The 12 x 12 target then leaves room for 5 x 5 pixels.
  EXPECT_EQ(CGBitmap::Blit(src.get(), -3, -2, 10, 10, dst.get(), 4, 5), 1);
  int copied = 0;
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const bool inside = x >= 7 && x < 12 && y >= 7 && y < 12;
      EXPECT_EQ(dst->GetPixel(x, y), inside ? src->GetPixel(x - 7, y - 7) : 0u) << x << "," << y;
      copied += inside;
    }
  EXPECT_EQ(copied, 25);
  EXPECT_EQ(CGBitmap::Blit(src.get(), 20, 0, 5, 5, dst.get(), 0, 0), 0);
}

TEST(CGBitmap, OverlappingCopiesMatchACopyThroughABuffer) {
  struct Case {
    int sx, sy, dx, dy;
  };
  // The offsets move the block right, up and left, down and right, and left and down. Each needs
  // its own copying order, or pixels would be overwritten before they are read.
  for (const Case& c : {Case{0, 0, 1, 0}, Case{1, 1, 0, 0}, Case{0, 0, 1, 1}, Case{2, 0, 0, 1}}) {
    Bitmap b = Make(8, 6), expected = Make(8, 6);
    Number(b.get());
    Bitmap copy(b->Clone());
    // The whole bitmap goes in first, so pixels outside the moved block are compared too.
    CGBitmap::Blit(b.get(), 0, 0, 8, 6, expected.get(), 0, 0);
    CGBitmap::Blit(copy.get(), c.sx, c.sy, 6, 4, expected.get(), c.dx, c.dy);
    CGBitmap::Blit(b.get(), c.sx, c.sy, 6, 4, b.get(), c.dx, c.dy);
    EXPECT_EQ(std::memcmp(b->pixels, expected->pixels, 8 * 6 * 4), 0) << c.sx << c.sy << c.dx << c.dy;
    Bitmap b8 = Make(8, 6, 8), e8 = Make(8, 6, 8);
    // The largest value is 47 x 5 = 235, so no two bytes are alike.
    for (int i = 0; i < 48; ++i) b8->pixels[i] = static_cast<uint8_t>(i * 5);
    Bitmap c8(b8->Clone());
    CGBitmap::CopyChannel(b8.get(), 0, 0, 0, 8, 6, e8.get(), 0, 0, 0);
    CGBitmap::CopyChannel(c8.get(), 0, c.sx, c.sy, 6, 4, e8.get(), 0, c.dx, c.dy);
    CGBitmap::CopyChannel(b8.get(), 0, c.sx, c.sy, 6, 4, b8.get(), 0, c.dx, c.dy);
    EXPECT_EQ(std::memcmp(b8->pixels, e8->pixels, 48), 0);
  }
}

TEST(CGBitmap, FillsRespectTheClipRectangle) {
  Bitmap b = Make(10, 10);
  // Both corners belong to the clip rectangle: 2 to 5 each way is 4 x 4, the 16 pixels counted
  // below.
  b->SetClipRect(2, 2, 5, 5);
  b->Fill(0x11223344);
  int filled = 0;
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) filled += b->GetPixel(x, y) == 0x11223344u;
  EXPECT_EQ(filled, 16);
  // Columns 0 and 1 lie left of the filled area; the 3 x 3 search just reaches its corner at (2,
  // 2).
  EXPECT_EQ(b->ContainsValue(0, 0, 2, 10, 0x11223344), 0);
  EXPECT_EQ(b->ContainsValue(0, 0, 3, 3, 0x11223344), 1);
  // Only bits in the mask change, so the colour stays while alpha becomes 0xFF. The clip rectangle
  // still applies here, whereas FillAll below ignores it.
  EXPECT_EQ(b->SetMaskedBits(0, 0, 10, 10, 0xFF000000, 0xFF000000), 1);
  EXPECT_EQ(b->GetPixel(3, 3), 0xFF223344u);
  EXPECT_EQ(b->GetPixel(0, 0), 0u);
  b->FillAll(0x5);
  EXPECT_EQ(b->GetPixel(0, 0), 5u);
}

TEST(CGBitmap, DirtyRectangleUnionAndTake) {
  Bitmap b = Make(100, 50);
  b->AddDirtyRect(-5, -5, 10, 10);
  b->AddDirtyRect(8, 8, 4000, 4000);
  int32_t x0, y0, x1, y1;
  // The union is limited to the bitmap's 100 x 50. Taking it also empties it, so the second call
  // has nothing to report.
  EXPECT_TRUE(b->TakeDirtyRect(&x0, &y0, &x1, &y1));
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(y0, 0);
  EXPECT_EQ(x1, 100);
  EXPECT_EQ(y1, 50);
  EXPECT_FALSE(b->TakeDirtyRect(&x0, &y0, &x1, &y1));
}

TEST(CGBitmap, CheckerboardTakesBlueGreenRed) {
  Bitmap b = Make(20, 20);
  b->FillCheckerboard(1, 2, 3, 4, 5, 6, 5, 5);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF030201u);
  EXPECT_EQ(b->GetPixel(5, 0), 0xFF060504u);
  EXPECT_EQ(b->GetPixel(0, 5), 0xFF060504u);
  EXPECT_EQ(b->GetPixel(5, 5), 0xFF030201u);
  // Pixel (19, 19) is in cell (3, 3); the indices add up to an even number, which selects the
  // first colour.
  EXPECT_EQ(b->GetPixel(19, 19), 0xFF030201u);
}

TEST(CGBitmap, PiconHeaderBytes) {
  static_assert(sizeof(CGPiconInfo) == 156);
  auto* info = static_cast<CGPiconInfo*>(Mem_AllocZeroed(0x42, sizeof(CGPiconInfo)));
  *info = CGPiconInfo{kPiconMagic, 1, 64, 48, 32, 0, {}};
  // The first five fields as 32-bit numbers, low byte first: width 64 is 0x40, height 48 is 0x30
  // and depth 32 is 0x20.
  const uint8_t expected[20] = {0x31, 0x43, 0x49, 0x50, 1, 0, 0, 0, 0x40, 0, 0, 0, 0x30, 0, 0, 0, 0x20, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info, expected, 20), 0);
  Bitmap b = Make(64, 48);
  b->SetPiconInfo(info);
  EXPECT_EQ(b->GetPiconInfo(), info);
}

TEST(CGBitmap, CopyToTakesTheTargetsOrigin) {
  Bitmap a = Make(4, 4), b = Make(4, 4);
  Number(a.get());
  b->originX = 12.5;
  b->originY = 3;
  // Pixels go from a to b, but the origin goes the other way: it is the source that changes.
  a->CopyTo(b.get());
  EXPECT_EQ(a->originX, 12.5);
  EXPECT_EQ(a->originY, 3);
  EXPECT_EQ(std::memcmp(a->pixels, b->pixels, 64), 0);
  Bitmap flipped(a->CloneFlipped());
  EXPECT_EQ(flipped->GetPixel(1, 0), a->GetPixel(1, 3));
}

TEST(CGBitmap, BlendSpanFollowsTheFormula) {
  std::mt19937 rng(7);
  // 1037 is 259 x 4 + 1, so the long run ends in a remainder of one after groups of four.
  const int n = 1037;
  std::vector<uint32_t> src(n), dst(n);
  for (int i = 0; i < n; ++i) {
    src[i] = rng();
    dst[i] = rng();
  }
  const uint32_t edges[] = {0x00000000, 0x00FFFFFF, 0x01000000, 0x01000001, 0x02000000, 0xFEFFFFFF, 0xFF000000,
                            0xFFFFFFFF, 0x80808080, 0x7F123456};
  // A step of three puts the edge values at every position within a group of four.
  for (int i = 0; i < 10; ++i) src[i * 3] = edges[i];
  // Runs below four, of exactly four and with a remainder check that the row function and the
  // scalar one agree at any tail length.
  for (int run : {1, 3, 4, 7, n}) {
    std::vector<uint32_t> fast(dst.begin(), dst.begin() + run), slow = fast;
    Bitmap_BlendRow(src.data(), fast.data(), run);
    Bitmap_BlendRowScalar(src.data(), slow.data(), run);
    for (int i = 0; i < run; ++i) {
      ASSERT_EQ(fast[i], BlendFormula(src[i], dst[i])) << std::hex << src[i] << " over " << dst[i];
      ASSERT_EQ(slow[i], fast[i]);
    }
  }
}

TEST(CGBitmap, AlphaBlitAndAccumulateClipAndFollowTheFormulas) {
  std::mt19937 rng(11);
  Bitmap src = Make(9, 7), dst = Make(6, 5);
  for (int i = 0; i < 63; ++i) reinterpret_cast<uint32_t*>(src->pixels)[i] = rng();
  for (int i = 0; i < 30; ++i) reinterpret_cast<uint32_t*>(dst->pixels)[i] = rng();
  reinterpret_cast<uint32_t*>(dst->pixels)[7] = 0x00FFFFFF;  // transparent, coloured
  reinterpret_cast<uint32_t*>(dst->pixels)[8] = 0;
  for (bool accumulate : {false, true}) {
    Bitmap out(dst->Clone());
    // From (1, 1) the source has only 8 x 6 pixels left of the 9 x 7 asked for, and the target
    // takes 6 x 5 of them, so every target pixel is composited.
    if (accumulate) src->AccumulateOver(1, 1, 9, 7, out.get(), 0, 0);
    else src->AlphaBlitTo(1, 1, 9, 7, out.get(), 0, 0);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        const uint32_t s = src->GetPixel(x + 1, y + 1), d = dst->GetPixel(x, y);
        EXPECT_EQ(out->GetPixel(x, y), accumulate ? AccumulateFormula(s, d) : BlendFormula(s, d))
            << accumulate << " " << x << "," << y;
      }
  }
  // The accumulating composite honours the destination's clip rectangle.
  Bitmap clipped(dst->Clone());
  // With inclusive corners this still leaves pixel (0, 0) open, so the comparison skips its 4
  // bytes and checks the other 29 pixels.
  clipped->SetClipRect(0, 0, 0, 0);
  src->AccumulateOver(1, 1, 9, 7, clipped.get(), 0, 0);
  EXPECT_EQ(std::memcmp(clipped->pixels + 4, dst->pixels + 4, 29 * 4), 0);
}

TEST(CGBitmap, HalvingAveragesQuartersPerRound) {
  std::mt19937 rng(3);
  for (auto [w, h, n] : {std::tuple{16, 12, 1}, std::tuple{17, 11, 1}, std::tuple{37, 29, 2}, std::tuple{64, 64, 3}}) {
    Bitmap b = Make(w, h);
    for (int i = 0; i < w * h; ++i) reinterpret_cast<uint32_t*>(b->pixels)[i] = rng();
    // The rounds as written: an even-sized copy, halved in place n times.
    int ew = w + (w & 1), eh = h + (h & 1);
    // Odd sizes gain a zero column or row, so the first round always finds complete 2 x 2 groups.
    std::vector<uint32_t> work(static_cast<size_t>(ew) * eh, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) work[y * ew + x] = b->GetPixel(x, y);
    int cw = ew, ch = eh;
    for (int r = 0; r < n; ++r) {
      const int nw = cw / 2, nh = ch / 2;
      std::vector<uint32_t> next(static_cast<size_t>(nw) * nh);
      for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
          uint32_t sum = 0;
          // Each pixel is quartered before the sum, and the mask removes bits shifted in from the
          // neighbouring channel. No channel can overflow, but the remainders are lost: four
          // values of 255 give 252.
          for (int k = 0; k < 4; ++k) sum += (work[(2 * y + k / 2) * cw + 2 * x + k % 2] >> 2) & 0x3F3F3F3F;
          next[y * nw + x] = sum;
        }
      work = next;
      cw = nw;
      ch = nh;
    }
    Bitmap half(b->HalveRepeatedly(n));
    // The result can be narrower than the reference: 17 pads to 18 and halves to 9, while 17 >> 1
    // is 8. The column that took in padding is left out, and the reference is still indexed by its
    // own width.
    ASSERT_EQ(half->width, w >> n);
    ASSERT_EQ(half->height, h >> n);
    for (int y = 0; y < half->height; ++y)
      for (int x = 0; x < half->width; ++x) ASSERT_EQ(half->GetPixel(x, y), work[y * cw + x]) << w << " " << x << "," << y;
  }
}

TEST(CGBitmap, ChannelOperations) {
  Bitmap a = Make(4, 4), b = Make(4, 4);
  a->FillAll(0x80402010);
  b->FillAll(0x10FF2040);
  // Alpha of the first bitmap weakens green of the second: 0x20 x 127 >> 8 leaves 15.
  CGBitmap::KnockOutChannel(a.get(), 3, 0, 0, 4, 4, b.get(), 1, 0, 0);
  EXPECT_EQ((b->GetPixel(2, 2) >> 8) & 0xFF, (0x20u * (255 - 0x80)) >> 8);
  CGBitmap::MaxChannel(a.get(), 0, 0, 0, 4, 4, b.get(), 0, 0, 0);
  EXPECT_EQ(b->GetPixel(0, 0) & 0xFF, 0x40u);
  a->InvertChannel(2);
  EXPECT_EQ((a->GetPixel(1, 1) >> 16) & 0xFF, 255u - 0x40);
  // The factor is the argument plus one, so 127 means 128 / 256 and halves alpha from 128 to 64.
  a->ScaleCoverage(127);
  EXPECT_EQ(a->GetPixel(1, 1) >> 24, (128u * 0x80) >> 8);
  a->GreyFromGreen();
  // Green is copied to all three colours and alpha is cleared, which is why alpha outside the
  // later channel fill reads 0.
  EXPECT_EQ(a->GetPixel(0, 0), 0x202020u);
  Bitmap grey(b->CreateGrey8());
  EXPECT_EQ(grey->bytesPerPixel, 1);
  EXPECT_EQ(grey->pixels[5], (b->GetPixel(1, 1) >> 8) & 0xFF);
  EXPECT_EQ(a->FillChannelRect(3, 1, 1, 2, 2, 9), 1);
  EXPECT_EQ(a->GetPixel(1, 1) >> 24, 9u);
  EXPECT_EQ(a->GetPixel(0, 0) >> 24, 0u);
  // Channels run from 0 to 3; a fourth index is refused with 0.
  EXPECT_EQ(a->FillChannelRect(4, 0, 0, 2, 2, 9), 0);
}

}  // namespace
