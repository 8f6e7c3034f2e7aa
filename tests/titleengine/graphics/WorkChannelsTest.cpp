/*
 * Exercises the channel table through its free functions, each channel being known by the number
 * Chan_Alloc writes out. The fixture initialises the table before a test and tears it down
 * afterwards, so numbering starts again at 0. Pixels are handled as 32-bit values through
 * Chan_PixelAddress, with plane 0 in the low byte and plane 3, the alpha, in the high byte. Where
 * a call is expected to raise a message box, the test queues the answer first and then checks the
 * recorded text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

class WorkChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { Chan_Init(); }
  // Runs after tests that never made a DIB too, so Chan_FreeDib has to accept having none.
  void TearDown() override {
    Chan_FreeDib();
    Chan_Shutdown();
  }
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. A failed
  // allocation is recorded and the test goes on with whatever number was written.
  int32_t Alloc(int32_t w, int32_t h) {
    int32_t n = -1;
    EXPECT_EQ(Chan_Alloc(w, h, 0, &n, 0, "test"), 1);
    return n;
  }
  // Copies the four plane bytes as one value, which on a little-endian machine puts plane 0 in
  // bits 0-7 and plane 3 in bits 24-31. Coordinates must lie inside the channel: Chan_PixelAddress
  // clamps them, so a stray one would silently hit an edge pixel.
  static void Set(int32_t n, int32_t x, int32_t y, uint32_t v) { std::memcpy(Chan_PixelAddress(n, 0, x, y), &v, 4); }
  static uint32_t Get(int32_t n, int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, Chan_PixelAddress(n, 0, x, y), 4);
    return v;
  }
  // Built anew with the fixture, so Asked() holds only the boxes raised by the current test.
  plvui::ScriptedDialogService dialogs;
};

TEST_F(WorkChannelsTest, NumbersAndZeroSizes) {
  dialogs.AnswerMessageBox(IDOK);
  // A zero size raises a box but still succeeds, giving a channel of 2 by 2.
  EXPECT_EQ(Alloc(0, 0), 0);
  ASSERT_EQ(dialogs.Asked().size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(dialogs.Asked()[0].text), "ZERO CHAN (w 0  h 0 <test> )");
  EXPECT_EQ(Utf16ToUtf8(dialogs.Asked()[0].caption), "Vorsel CG");
  EXPECT_EQ(dialogs.Asked()[0].type, MB_SYSTEMMODAL);
  EXPECT_EQ(Chan_Get(0)->width, 2);
  EXPECT_EQ(Chan_Get(0)->height, 2);
  EXPECT_EQ(Alloc(1, 5), 1);
  EXPECT_EQ(Chan_Get(1)->width, 2);
  EXPECT_EQ(Alloc(3, 3), 2);
  Chan_Free(1);
  // The number freed just before is handed out again ahead of the unused 3.
  EXPECT_EQ(Alloc(4, 4), 1);
  // Only live channels count: 16 + 36 + 64 = 116 bytes, with the freed channel 1 left out.
  EXPECT_EQ(Chan_TotalBytes(), 2 * 2 * 4 + 3 * 3 * 4 + 4 * 4 * 4);
  Chan_Free(77);  // not in use: nothing
  Chan_FillPlane(77, 0, 1);
  EXPECT_EQ(Chan_PixelAddress(77, 0, 0, 0), nullptr);
  EXPECT_EQ(Chan_OpenCount(), 3);
}

TEST_F(WorkChannelsTest, TheTableIsBounded) {
  for (int i = 0; i < kChanSlots; ++i) Alloc(2, 2);
  dialogs.AnswerMessageBox(IDOK);
  // Starts at a value other than -1, so the check below proves that a failure overwrites the
  // output.
  int32_t n = 5;
  EXPECT_EQ(Chan_Alloc(2, 2, 0, &n, 0, "one too many"), 0);
  EXPECT_EQ(n, -1);
  ASSERT_EQ(dialogs.Asked().size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(dialogs.Asked()[0].text), "ERROR NO FREE WB");
  // A hole in the middle of a full table must be found, not just a free slot at the end.
  Chan_Free(300);
  EXPECT_EQ(Alloc(2, 2), 300);
  dialogs.AnswerMessageBox(IDOK);
  // Leaves one slot free, so the next request fails for its size and not for want of a slot. At 4
  // bytes a pixel, 2^29 pixels need 2^31 bytes, one more than a signed 32-bit count can hold.
  Chan_Free(301);
  EXPECT_EQ(Chan_Alloc(1 << 15, 1 << 14, 0, &n, 0, "huge"), 0);  // 2^29 pixels
  EXPECT_EQ(n, -1);
  // rfind with position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(Utf16ToUtf8(dialogs.Asked().back().text).rfind("ALLOC CHAN FAIL w 32768  h 16384", 0), 0u);
  EXPECT_EQ(Chan_Get(301), nullptr);
}

TEST_F(WorkChannelsTest, AddressesClamp) {
  const int32_t n = Alloc(10, 8);
  uint8_t* base = Chan_PlaneBase(n, 3);
  // (50, 50) clamps to the last pixel (9, 7), which is 79 pixels or 316 bytes past the base. The
  // base already points into plane 3, so no plane offset is added.
  EXPECT_EQ(Chan_PixelAddress(n, 3, 50, 50), base + (7 * 10 + 9) * 4);
  EXPECT_EQ(Chan_PixelAddress(n, 3, -4, -1), base);
  // The low 16 bits of 0x10002 are 2, so the result is column 2 and not the clamped column 9.
  EXPECT_EQ(Chan_PixelAddress(n, 3, 0x10002, 1), base + (10 + 2) * 4);  // taken as 16-bit
}

TEST_F(WorkChannelsTest, RectangleCopiesAreOverlapSafe) {
  const int32_t n = Alloc(9, 7), m = Alloc(9, 7);
  // Each pixel gets its own nonzero value, so one that lands in the wrong place cannot pass
  // unnoticed. The copy in m keeps the original picture for comparison.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) Set(n, x, y, 0x1000u * y + x + 1);
  Chan_CopyAllPixels(n, m);
  // Source and destination share a channel and lie one pixel apart diagonally. A plain top-down
  // copy would read rows it had already overwritten.
  Chan_CopyRect(n, 0, 0, 6, 5, n, 1, 1);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool moved = x >= 1 && x < 7 && y >= 1 && y < 6;
      EXPECT_EQ(Get(n, x, y), moved ? Get(m, x - 1, y - 1) : Get(m, x, y)) << x << "," << y;
    }
  // Clipped at every edge: nothing outside either channel is touched.
  Chan_CopyRectField(m, 0, 0, 9, 7, n, 0, 0, 1);
  // Field 1 rewrites the odd rows only. Row 1 is back to the original, while row 2 still holds the
  // pixels shifted by the first copy.
  EXPECT_EQ(Get(n, 1, 1), Get(m, 1, 1));
  EXPECT_EQ(Get(n, 1, 2), Get(m, 0, 1));
  // A negative source origin moves the destination: (-3, -2) → (5, 4) puts (0, 0) at (8, 6).
  const uint32_t untouched = Get(n, 7, 6);
  // Of the 20 by 20 pixels asked for, only one fits the 9 by 7 channel, so its left neighbour must
  // keep its value.
  Chan_CopyRect(m, -3, -2, 20, 20, n, 5, 4);
  EXPECT_EQ(Get(n, 8, 6), Get(m, 0, 0));
  EXPECT_EQ(Get(n, 7, 6), untouched);
}

TEST_F(WorkChannelsTest, AlphaBoundsOpacityAndPlanes) {
  const int32_t n = Alloc(12, 10);
  int32_t l, t, w, h;
  // With no alpha set, the bounds come back as 1 by 1 at the origin, not as an empty rectangle.
  Chan_AlphaBounds(n, &l, &t, &w, &h);
  EXPECT_EQ(std::vector<int32_t>({l, t, w, h}), std::vector<int32_t>({0, 0, 1, 1}));
  *Chan_PixelAddress(n, 3, 5, 7) = 9;
  Chan_AlphaBounds(n, &l, &t, &w, &h);
  EXPECT_EQ(std::vector<int32_t>({l, t, w, h}), std::vector<int32_t>({5, 7, 1, 1}));
  Chan_FillPlane(n, 3, 255);
  EXPECT_EQ(Chan_IsOpaque(n), 1);
  *Chan_PixelAddress(n, 3, 11, 9) = 254;
  // A single 254 in the very last pixel is enough to lose opacity, so the scan has to reach the
  // end.
  EXPECT_EQ(Chan_IsOpaque(n), 0);
  *Chan_PixelAddress(n, 3, 11, 9) = 255;
  *Chan_PixelAddress(n, 3, 0, 0) = 0;
  EXPECT_EQ(Chan_IsOpaque(n), 0);
  // Alpha is 255 everywhere but at (0, 0), so inverting leaves 255 there alone. The flip then
  // moves that pixel from row 0 to row 9.
  Chan_InvertPlane(n, 3);
  EXPECT_EQ(*Chan_PixelAddress(n, 3, 0, 0), 255);
  int32_t flipped = -1;
  ASSERT_EQ(Chan_FlipVertical(n, &flipped), 1);
  EXPECT_EQ(*Chan_PixelAddress(flipped, 3, 0, 9), 255);
}

TEST_F(WorkChannelsTest, PlaneRectanglesAndSmoothing) {
  const int32_t a = Alloc(4, 6), b = Alloc(4, 6);
  Chan_FillRect(a, 0, 0, 4, 6, 0x80302010);
  Chan_FillRect(b, 0, 0, 4, 6, 0x01050505);
  Chan_CopyColourRect(a, 0, 0, 2, 2, b, 0, 0);
  // The colour copy takes planes 0 to 2 from a and keeps b's own alpha of 0x01.
  EXPECT_EQ(Get(b, 1, 1), 0x01302010u);
  // Compares plane 3 of a with plane 0 of b and keeps the larger, here 0x80 over 0x05.
  Chan_MaxPlaneRect(a, 3, 0, 0, 4, 6, b, 0, 0, 0);
  EXPECT_EQ(Get(b, 3, 3) & 0xFF, 0x80u);
  *Chan_PixelAddress(b, 1, 2, 2) = 0;
  // Where b is nonzero it receives the complement of a's value: 0x20 gives 0xDF.
  Chan_ComplementOverlap(a, 1, 0, 0, 4, 6, b, 1, 0, 0);
  EXPECT_EQ(*Chan_PixelAddress(b, 1, 3, 3), static_cast<uint8_t>(~0x20));
  EXPECT_EQ(*Chan_PixelAddress(b, 1, 2, 2), 0);  // zero stays zero
  // Two by two from (-1, -1) leaves only (0, 0) inside the channel.
  Chan_FillPlaneRect(b, 2, -1, -1, 2, 2, 7);
  EXPECT_EQ(*Chan_PixelAddress(b, 2, 0, 0), 7);
  EXPECT_NE(*Chan_PixelAddress(b, 2, 1, 1), 7);

  // One column of 0, 100, 0, 100, 0, 100 with alpha: each filtered pixel uses
  // the value above it as it was before filtering.
  const int32_t c = Alloc(2, 6);
  for (int y = 0; y < 6; ++y) Set(c, 0, y, 0xFF000000u | (y % 2 ? 100u : 0u));
  Chan_SmoothColumns(c, 0, 6);
  // Weights are 1-2-1 over 4, and the end rows stay as they are. Row 2 gives (100 + 0 + 100) >> 2
  // = 50; reading the already filtered 50 above it would give 37.
  const uint32_t expected[6] = {0, (0 + 200 + 0) >> 2, (100 + 0 + 100) >> 2, (0 + 200 + 0) >> 2, (100 + 0 + 100) >> 2, 100};
  for (int y = 0; y < 6; ++y) EXPECT_EQ(Get(c, 0, y) & 0xFF, expected[y]) << y;
  // A transparent neighbour leaves the pixel as it is.
  for (int y = 0; y < 6; ++y) Set(c, 1, y, (y == 2 ? 0u : 0xFF000000u) | (y % 2 ? 100u : 0u));
  // Rows 1 and 3 touch the transparent row 2 and keep 100. Row 4 then gives 25, where using the
  // 100 above it would give 50.
  Chan_SmoothColumns(c, 0, 6);
  EXPECT_EQ(Get(c, 1, 1) & 0xFF, 100u);
  EXPECT_EQ(Get(c, 1, 3) & 0xFF, 100u);
  // After a pixel left as it is, the next one takes its own value as the upper one.
  EXPECT_EQ(Get(c, 1, 4) & 0xFF, (0u + 0 + 100) >> 2);
}

TEST_F(WorkChannelsTest, DibConversionModes) {
  const int32_t n = Alloc(3, 2);
  Set(n, 0, 0, 0x00FFFFFF);  // transparent
  Set(n, 1, 0, 0x80FFFFFF);  // half-transparent white
  Set(n, 2, 0, 0xFF102030);
  Set(n, 0, 1, 0x40804020);
  struct Case {
    int raw, planeA, planeB, alphaMode;
    uint32_t p0, p1, p2;
  };
  // With raw 0, alphaMode decides whether alpha darkens the colour or is ignored. With raw 1,
  // planes 3 and 3 spread alpha over all four bytes, and planes 0 and 1 pass the pixel through
  // unchanged.
  for (const Case& c : {Case{0, 0, 0, 1, 0, 159u * 0x010101u, 0xFF102030}, Case{0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF102030},
                        Case{1, 3, 3, 0, 0, 0x80808080, 0xFFFFFFFF}, Case{1, 0, 1, 0, 0x00FFFFFF, 0x80FFFFFF, 0xFF102030}}) {
    // A width and height of -1 take the whole channel from the given origin.
    ASSERT_EQ(Chan_ConvertToDib(n, c.planeA, c.planeB, 0, 0, 0, -1, -1, c.raw, 1, c.alphaMode), 1);
    const BITMAPINFOHEADER* h = Chan_DibHeader();
    EXPECT_EQ(h->biWidth, 3);
    EXPECT_EQ(h->biHeight, 2);
    EXPECT_EQ(h->biBitCount, 32);
    const auto* px = reinterpret_cast<const uint32_t*>(Chan_DibPixels());
    EXPECT_EQ(px[0], c.p0);
    EXPECT_EQ(px[1], c.p1);
    EXPECT_EQ(px[2], c.p2);
  }
  // Bottom-up order without the flag; the rectangle is clipped to the channel.
  ASSERT_EQ(Chan_ConvertToDib(n, 0, 1, 0, 1, -1, 5, 2, 1, 0, 0), 1);
  // Columns 1 to 5 and rows -1 to 0 are asked for; columns 1 and 2 of row 0 remain.
  EXPECT_EQ(Chan_DibHeader()->biWidth, 2);
  EXPECT_EQ(Chan_DibHeader()->biHeight, 1);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(Chan_DibPixels())[0], 0x80FFFFFFu);
  ASSERT_EQ(Chan_ConvertToDib(n, 0, 1, 0, 0, 0, -1, -1, 1, 0, 0), 1);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(Chan_DibPixels())[0], 0x40804020u);
  dialogs.AnswerMessageBox(IDOK);
  // The origin lies outside the 3 by 2 channel, so clipping leaves nothing to convert and the call
  // fails with a box.
  EXPECT_EQ(Chan_ConvertToDib(n, 0, 0, 0, 5, 5, 2, 2, 0, 0, 0), 0);
  EXPECT_EQ(Utf16ToUtf8(dialogs.Asked().back().text), "CAN'T ALLOC WB TO DIB 0");
}

TEST_F(WorkChannelsTest, CoverageRescaleAndImport) {
  // Each byte counts the covered subpixels in a run of eight, so one output pixel sums eight bytes
  // taken two apart, 64 at most.
  std::vector<uint8_t> counts(16 * 16 / 8, 0);  // 16 × 16 subpixels: 2 × 2 output
  for (int k = 0; k < 8; ++k) counts[k * 2 + 0] = 8;       // block (0, 0): all 64
  for (int k = 0; k < 4; ++k) counts[k * 2 + 1] = 8;       // block (1, 0): 32
  const int32_t n = Chan_FromCoverage(counts.data(), 16, 16, 0);
  ASSERT_GE(n, 0);
  EXPECT_EQ(*Chan_PixelAddress(n, 3, 0, 0), 255);
  // Half coverage gives 32 * 255 / 64 = 127.5, cut to 127.
  EXPECT_EQ(*Chan_PixelAddress(n, 3, 1, 0), static_cast<int>(32 * 255 / 64));
  EXPECT_EQ(*Chan_PixelAddress(n, 3, 0, 1), 0);
  const int32_t flipped = Chan_FromCoverage(counts.data(), 16, 16, 1);
  EXPECT_EQ(*Chan_PixelAddress(flipped, 3, 0, 1), 255);

  const int32_t src = Alloc(100, 40);
  Chan_FillRect(src, 0, 0, 100, 40, 0x80402010);
  const int32_t half = Chan_Rescale(src, 0.5, 0.25);
  ASSERT_GE(half, 0);
  EXPECT_EQ(Chan_Get(half)->width, 50);
  EXPECT_EQ(Chan_Get(half)->height, 10);
  // The source is one flat colour, so scaling must return exactly that colour, up to the last
  // pixel.
  EXPECT_EQ(Get(half, 49, 9), 0x80402010u);
  const int32_t big = Chan_Rescale(src, 1.5, 2);
  EXPECT_EQ(Chan_Get(big)->width, 150);
  EXPECT_EQ(Chan_Get(big)->height, 80);

  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  // Only columns 98 and 99 of row 39 exist, so bytes 1 and 2 are stored and the rest of the 3 by 2
  // block is dropped.
  Chan_ImportPlaneRect(bytes, 0, 0, 3, 2, 3, src, 1, 98, 39);
  EXPECT_EQ(*Chan_PixelAddress(src, 1, 98, 39), 1);
  EXPECT_EQ(*Chan_PixelAddress(src, 1, 99, 39), 2);
  uint8_t out[4] = {};
  // The request for 5 by 5 is cut to the two pixels that the source still has from (98, 39).
  EXPECT_EQ(Chan_ExportPlaneRect(src, 1, 98, 39, 5, 5, out, 0, 0, 2, 2, 2), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
}

}  // namespace
