/*
 * Pins the row converters down byte by byte: short rows with known answers, SIMD kernels against
 * scalar references and against each other, and conversions whose source and destination are the
 * same memory. Most tests go through Convert, which looks a converter up by its two formats and
 * runs it into a fresh, pre-filled buffer. The comparison of AVX2 with SSE2 overrides the CPU
 * flags that choose the kernel and has to take the override away after each run, or later
 * conversions would use the wrong path.
 */
#include "studio/imaging/RowConverters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/ipp/CpuFeatures.h"
#include "studio/imaging/PixelFormats.h"

using namespace PixelFormat;

namespace {

// Returns a buffer of eight bytes a pixel, enough for A16B16G16R16, plus eight spare. The 0xAB
// filler stays wherever the converter writes nothing, and PackingAndChannels relies on that. If
// the lookup fails, the failure is recorded and the bare filler comes back, so a null converter is
// not called.
std::vector<uint8_t> Convert(uint32_t to, uint32_t from, const std::vector<uint8_t>& source, uint32_t count) {
  RowConverter c = GetRowConverter(to, from);
  EXPECT_NE(c, nullptr) << to << " <- " << from;
  std::vector<uint8_t> out(static_cast<size_t>(count) * 8 + 8, 0xAB);
  if (c) c(out.data(), source.data(), count);
  return out;
}

// Lookup has a direction: A1R5G5B5 to X1R5G5B5 is found, the way back is not. In this table kind 1
// goes to equal formats and to dropping alpha, and kind 0 goes with a null converter.
TEST(RowConverterTest, LookupKinds) {
  struct Case {
    uint32_t to, from;
    int kind;
    bool found;
  } cases[] = {
      {X8R8G8B8, A8R8G8B8, 1, true}, {A8R8G8B8, X8R8G8B8, 2, true}, {R8G8B8, YVYU, 0, false},
      {BGR8, R8G8B8, 2, true},       {A4R4G4B4, A8R8G8B8, 2, true}, {YUY2, A8R8G8B8, 3, true},
      {YUY2, YUY2, 1, true},         {A8R8G8B8, A8B8G8R8, 2, true}, {R5G6B5, X8B8G8R8, 2, true},
      {X1R5G5B5, A1R5G5B5, 1, true}, {A1R5G5B5, X1R5G5B5, 0, false}, {R8G8B8, L8, 3, true},
      {PBPR, PBPR, 1, true},         {A8R8G8B8, PBPR, 0, false},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows whether a failed lookup still stores its 0.
    int kind = -1;
    RowConverter f = GetRowConverter(c.to, c.from, &kind);
    EXPECT_EQ(f != nullptr, c.found) << c.to << " <- " << c.from;
    EXPECT_EQ(kind, c.kind) << c.to << " <- " << c.from;
  }
}

// The two paths round differently, and each is held to its own bytes: white gives 234 and 128 from
// a 24-bit source but 233 and 126 from a 32-bit one. Bringing one path into line with the other
// changes the output and fails here.
TEST(RowConverterTest, StudioRangeEncodeScalarAndVectorDiffer) {
  // Two pixels: white then black, as R8G8B8 (B, G, R) and A8R8G8B8.
  std::vector<uint8_t> rgb = {255, 255, 255, 0, 0, 0};
  std::vector<uint8_t> white2 = {255, 255, 255, 255, 255, 255};
  auto scalar = Convert(YUY2, R8G8B8, white2, 2);
  EXPECT_EQ(scalar[0], 234);
  EXPECT_EQ(scalar[1], 128);
  EXPECT_EQ(scalar[2], 234);
  EXPECT_EQ(scalar[3], 128);
  std::vector<uint8_t> black2(6, 0);
  auto scalarBlack = Convert(YUY2, R8G8B8, black2, 2);
  EXPECT_EQ(scalarBlack[0], 16);
  EXPECT_EQ(scalarBlack[1], 128);

  std::vector<uint8_t> argbWhite(8, 255);
  auto vector = Convert(YUY2, A8R8G8B8, argbWhite, 2);
  EXPECT_EQ(vector[0], 233);
  EXPECT_EQ(vector[1], 126);
  EXPECT_EQ(vector[2], 233);
  EXPECT_EQ(vector[3], 126);

  // Y444 stores Y, U, V for each pixel, so byte 3 is the luma of the second, black pixel.
  auto y444 = Convert(Y444, R8G8B8, rgb, 2);
  EXPECT_EQ(y444[0], 234);
  EXPECT_EQ(y444[1], 128);
  EXPECT_EQ(y444[2], 128);
  EXPECT_EQ(y444[3], 16);
}

// Luma 16 and 235 with chroma 128 are nominal black and white. The decoders do not all reach 0 and
// 255, and the small offsets, such as 2, 0, 2 for black in the 32-bit path, are part of the
// expected output.
TEST(RowConverterTest, StudioRangeDecodeTables) {
  std::vector<uint8_t> black = {16, 128, 16, 128}, white = {235, 128, 235, 128};
  // Scalar BT.601 to R8G8B8 (B, G, R).
  auto s0 = Convert(R8G8B8, YUY2, black, 2);
  EXPECT_EQ((std::vector<uint8_t>(s0.begin(), s0.begin() + 3)), (std::vector<uint8_t>{0, 0, 0}));
  auto s1 = Convert(R8G8B8, YUY2, white, 2);
  EXPECT_EQ((std::vector<uint8_t>(s1.begin(), s1.begin() + 3)), (std::vector<uint8_t>{254, 254, 254}));
  // The same white bytes read as U709 reach 255, where the BT.601 path stops at 254.
  auto s709 = Convert(R8G8B8, U709, white, 2);
  EXPECT_EQ((std::vector<uint8_t>(s709.begin(), s709.begin() + 3)), (std::vector<uint8_t>{255, 255, 255}));
  // Vector BT.601 to A8R8G8B8: R, G, B = 2, 0, 2 and 255, 254, 255.
  auto v0 = Convert(A8R8G8B8, YUY2, black, 2);
  EXPECT_EQ((std::vector<uint8_t>(v0.begin(), v0.begin() + 8)), (std::vector<uint8_t>{2, 0, 2, 255, 2, 0, 2, 255}));
  auto v1 = Convert(X8R8G8B8, YUY2, white, 2);
  EXPECT_EQ((std::vector<uint8_t>(v1.begin(), v1.begin() + 4)), (std::vector<uint8_t>{255, 254, 255, 255}));
  // "BGR8" takes red first.
  std::vector<uint8_t> red = {81, 90, 81, 240};
  auto bgr8 = Convert(BGR8, YUY2, red, 2);
  auto r24 = Convert(R8G8B8, YUY2, red, 2);
  // Red is used because its first and third bytes differ widely; a grey pixel would hide a wrong
  // channel order.
  EXPECT_EQ(bgr8[0], r24[2]);
  EXPECT_EQ(bgr8[2], r24[0]);
  std::vector<uint8_t> out(6);
  ConvertRowYUY2ToRGB24(out.data(), red.data(), 2);
  EXPECT_EQ(std::memcmp(out.data(), r24.data(), 6), 0);
}

// The SSE2 kernels against the scalar reference of the same arithmetic, on
// every length to 40 (tails, lone pixels) and random bytes.
TEST(RowConverterTest, VectorKernelsMatchTheReference) {
  // A fixed seed makes a failing length repeat with the same bytes.
  std::mt19937 rng(7);
  for (rowconv::Matrix m : {rowconv::Matrix::BT601, rowconv::Matrix::BT709}) {
    for (uint32_t n = 0; n <= 40; ++n) {
      std::vector<uint8_t> argb(4 * n + 4), yuv(2 * n + 4);
      for (auto& v : argb) v = static_cast<uint8_t>(rng());
      for (auto& v : yuv) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> a(2 * n + 8, 0x5A), b(2 * n + 8, 0x5A);
      rowconv::Encode32To422Vector(a.data(), argb.data(), n, m);
      rowconv::Encode32To422VectorScalarRef(b.data(), argb.data(), n, m);
      EXPECT_EQ(a, b) << n;
      // The comparison above already covers the spare bytes, but it would miss two kernels that
      // overrun alike; this one checks the first byte after the row by itself.
      EXPECT_EQ(a[2 * n], 0x5A) << "wrote past the row at " << n;
      std::vector<uint8_t> c(4 * n + 8, 0x5A), d(4 * n + 8, 0x5A);
      rowconv::Decode422To32Vector(c.data(), yuv.data(), n, m);
      rowconv::Decode422To32VectorScalarRef(d.data(), yuv.data(), n, m);
      EXPECT_EQ(c, d) << n;
      EXPECT_EQ(c[4 * n], 0x5A) << "wrote past the row at " << n;
    }
  }
  // Every Y, U, V combination of the decoder (sampled over all U, V).
  std::vector<uint8_t> row(2 * 256), a(4 * 256), b(4 * 256);
  // Both steps divide 255, so the extremes 0 and 255 are among the 86 U and 52 V values tried.
  for (int u = 0; u < 256; u += 3) {
    for (int v = 0; v < 256; v += 5) {
      for (int i = 0; i < 256; ++i) {
        row[2 * i] = static_cast<uint8_t>(i);
        // A pair of pixels shares its chroma, U in the even pixel and V in the odd one, so one row
        // runs through all 256 luma values with the same u and v.
        row[2 * i + 1] = static_cast<uint8_t>(i & 1 ? v : u);
      }
      rowconv::Decode422To32Vector(a.data(), row.data(), 256, rowconv::Matrix::BT601);
      rowconv::Decode422To32VectorScalarRef(b.data(), row.data(), 256, rowconv::Matrix::BT601);
      ASSERT_EQ(a, b) << u << "," << v;
    }
  }
}

// The AVX2 kernels against the SSE2 kernels: the same bytes on every length
// to 100, for rows apart and for rows converted in place.
TEST(RowConverterTest, WideKernelsMatchTheVectorKernels) {
  // Without AVX2 both runs would take the same kernels and the comparison would prove nothing.
  if (!GetCpuFeatures().avx2) GTEST_SKIP() << "no AVX2 on this processor";
  CpuFeatureFlags narrow = GetCpuFeatures();
  // Only this flag is cleared, so the narrow run keeps the other real features of the processor.
  narrow.avx2 = false;
  std::mt19937 rng(11);
  // Runs fn with the real flags or with AVX2 masked out, then drops the override. The flags are
  // passed by address, so they have to live until the call returns.
  auto run = [](bool wide, const CpuFeatureFlags& narrowFlags, auto&& fn) {
    SetCpuFeaturesForTesting(wide ? nullptr : &narrowFlags);
    fn();
    SetCpuFeaturesForTesting(nullptr);
  };
  for (rowconv::Matrix m : {rowconv::Matrix::BT601, rowconv::Matrix::BT709}) {
    for (uint32_t n = 0; n <= 100; ++n) {
      std::vector<uint8_t> argb(4 * n + 4), yuv(2 * n + 4);
      for (auto& v : argb) v = static_cast<uint8_t>(rng());
      for (auto& v : yuv) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> enc[2], dec[2], encInPlace[2], decInPlace[2];
      for (int wide = 0; wide < 2; ++wide)
        run(wide, narrow, [&] {
          enc[wide].assign(2 * n + 8, 0x5A);
          rowconv::Encode32To422Vector(enc[wide].data(), argb.data(), n, m);
          dec[wide].assign(4 * n + 8, 0x5A);
          rowconv::Decode422To32Vector(dec[wide].data(), yuv.data(), n, m);
          // Encoding halves the row, so the tail of this buffer keeps its source bytes. They are
          // the same in both runs, which lets the whole buffers be compared.
          encInPlace[wide] = argb;
          rowconv::Encode32To422Vector(encInPlace[wide].data(), encInPlace[wide].data(), n, m);
          // Decoding doubles the row: the source fills the first 2 * n bytes of a buffer sized for
          // the result, and the kernel must not overwrite pixels it has yet to read.
          decInPlace[wide].assign(4 * n + 8, 0);
          std::memcpy(decInPlace[wide].data(), yuv.data(), 2 * n);
          rowconv::Decode422To32Vector(decInPlace[wide].data(), decInPlace[wide].data(), n, m);
        });
      EXPECT_EQ(enc[0], enc[1]) << n;
      EXPECT_EQ(dec[0], dec[1]) << n;
      EXPECT_EQ(encInPlace[0], encInPlace[1]) << n;
      EXPECT_EQ(decInPlace[0], decInPlace[1]) << n;
      // Only the 4 * n pixel bytes are compared, because the spare bytes differ: 0 in the buffer
      // used in place, 0x5A in the separate one.
      EXPECT_EQ(std::vector<uint8_t>(decInPlace[1].begin(), decInPlace[1].begin() + 4 * n),
                std::vector<uint8_t>(dec[1].begin(), dec[1].begin() + 4 * n))
          << "in place at " << n;
    }
  }
}

TEST(RowConverterTest, ConvertersRunInPlace) {
  // Growing converters walk backwards: L8 -> A8R8G8B8 and YUY2 -> A8R8G8B8 in one buffer.
  for (uint32_t n : {1u, 7u, 8u, 33u}) {
    std::vector<uint8_t> grey(n);
    for (uint32_t i = 0; i < n; ++i) grey[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> shared(4 * n);
    std::memcpy(shared.data(), grey.data(), n);
    // Walking forwards would fail here: pixel 0 written first covers bytes 0 to 3, which still
    // hold the grey values of pixels 1 to 3.
    GetRowConverter(A8R8G8B8, L8)(shared.data(), shared.data(), n);
    auto separate = Convert(A8R8G8B8, L8, grey, n);
    EXPECT_EQ(std::memcmp(shared.data(), separate.data(), 4 * n), 0) << n;

    std::vector<uint8_t> yuv(2 * n);
    for (uint32_t i = 0; i < 2 * n; ++i) yuv[i] = static_cast<uint8_t>(i * 13 + 5);
    std::vector<uint8_t> shared2(4 * n);
    std::memcpy(shared2.data(), yuv.data(), 2 * n);
    GetRowConverter(A8R8G8B8, YUY2)(shared2.data(), shared2.data(), n);
    auto separate2 = Convert(A8R8G8B8, YUY2, yuv, n);
    EXPECT_EQ(std::memcmp(shared2.data(), separate2.data(), 4 * n), 0) << n;

    std::vector<uint8_t> argb(4 * n);
    for (uint32_t i = 0; i < 4 * n; ++i) argb[i] = static_cast<uint8_t>(i * 3);
    std::vector<uint8_t> shared3 = argb;
    GetRowConverter(YUY2, A8R8G8B8)(shared3.data(), shared3.data(), n);
    auto separate3 = Convert(YUY2, A8R8G8B8, argb, n);
    // This direction shrinks the row, so only the first 2 * n bytes are output; after them the
    // shared buffer still holds source bytes.
    EXPECT_EQ(std::memcmp(shared3.data(), separate3.data(), 2 * n), 0) << n;
  }
}

TEST(RowConverterTest, PackingAndChannels) {
  std::vector<uint8_t> white(16, 255);
  // White tests the upper limit of the carry described below: 255 leaves 15 over, and 255 + 15 =
  // 270 would need a fifth bit, yet each channel must stay at 15 on all four pixels.
  auto w4444 = Convert(A4R4G4B4, A8R8G8B8, white, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w4444[2 * i] | (w4444[2 * i + 1] << 8), 0xFFFF) << i;
  // The carry: 8 + 8 gives one step more on the second pixel.
  std::vector<uint8_t> eights = {8, 8, 8, 8, 8, 8, 8, 8};
  // The first 8 is below one step of 16, so it packs to 0 and is passed on; the second pixel then
  // has 8 + 8 = 16, which packs to 1 in each channel, alpha included.
  auto carried = Convert(A4R4G4B4, A8R8G8B8, eights, 2);
  EXPECT_EQ(carried[0] | (carried[1] << 8), 0x0000);
  EXPECT_EQ(carried[2] | (carried[3] << 8), 0x1111);

  std::vector<uint8_t> bgr = {0x18, 0x24, 0xF8};
  auto p565 = Convert(R5G6B5, R8G8B8, bgr, 1);
  uint16_t w = static_cast<uint16_t>(p565[0] | (p565[1] << 8));
  // With these bytes the word is 0xF800 | 0x0120 | 0x0003 = 0xF923.
  EXPECT_EQ(w, ((0x24 >> 2) << 5) | (0x18 >> 3) | ((0xF8 >> 3) << 11));
  // The source bytes have zeros in the bits that packing drops, so the way back is exact. Red
  // returns as 0xF8 and not 0xFF: the low bits are left at zero.
  auto back = Convert(R8G8B8, R5G6B5, p565, 1);
  EXPECT_EQ(back[0], 0x18);
  EXPECT_EQ(back[1], 0x24);
  EXPECT_EQ(back[2], 0xF8);
  auto p4444 = Convert(A4R4G4B4, R8G8B8, bgr, 1);
  EXPECT_EQ(p4444[0] | (p4444[1] << 8), 0x0020 | 0x01 | (0xF << 8) | 0xF000);

  std::vector<uint8_t> argb = {1, 2, 3, 4};
  auto abgr = Convert(A8B8G8R8, A8R8G8B8, argb, 1);
  EXPECT_EQ((std::vector<uint8_t>(abgr.begin(), abgr.begin() + 4)), (std::vector<uint8_t>{3, 2, 1, 4}));
  // Each byte becomes the high byte of a little-endian word with a zero low byte, so alpha 4 turns
  // into 0x0400. A source without alpha, as in the next case, gives a full 0xFFFF.
  auto wide = Convert(A16B16G16R16, A8R8G8B8, argb, 1);
  EXPECT_EQ((std::vector<uint8_t>(wide.begin(), wide.begin() + 8)), (std::vector<uint8_t>{0, 3, 0, 2, 0, 1, 0, 4}));
  auto wideOpaque = Convert(A16B16G16R16, R8G8B8, argb, 1);
  EXPECT_EQ(wideOpaque[6], 0xFF);
  EXPECT_EQ(wideOpaque[7], 0xFF);
  // X8R8G8B8 from 24-bit leaves the fourth byte alone.
  auto x = Convert(X8R8G8B8, R8G8B8, argb, 1);
  // 0xAB is the filler from Convert, which shows that the byte was not written; A8R8G8B8 below
  // must get 255 there.
  EXPECT_EQ(x[3], 0xAB);
  auto a = Convert(A8R8G8B8, R8G8B8, argb, 1);
  EXPECT_EQ(a[3], 255);
  std::vector<uint8_t> al = {200, 17};
  auto xl = Convert(X8R8G8B8, A8L8, al, 1);
  // The second source byte is carried into the fourth byte even though the target is an X format.
  EXPECT_EQ((std::vector<uint8_t>(xl.begin(), xl.begin() + 4)), (std::vector<uint8_t>{200, 200, 200, 17}));
  std::vector<uint8_t> al16 = {0x34, 0x12, 0x78, 0x56};
  auto al8 = Convert(A8L8, AL16, al16, 1);
  // Each 16-bit value keeps its high byte: 0x1234 becomes 0x12.
  EXPECT_EQ(al8[0], 0x12);
  EXPECT_EQ(al8[1], 0x56);
}

TEST(RowConverterTest, GreyAndInks) {
  std::vector<uint8_t> l8 = {255, 0};
  auto y = Convert(YUY2, L8, l8, 2);
  // Grey runs over 0 to 255 and is squeezed into studio range, 255 to 235 and 0 to 16, with
  // neutral chroma of 128.
  EXPECT_EQ((std::vector<uint8_t>(y.begin(), y.begin() + 4)), (std::vector<uint8_t>{235, 128, 16, 128}));
  auto uyvy = Convert(UYVY, L8, l8, 2);
  EXPECT_EQ((std::vector<uint8_t>(uyvy.begin(), uyvy.begin() + 4)), (std::vector<uint8_t>{128, 235, 128, 16}));
  std::vector<uint8_t> l16 = {0xFF, 0xFF};
  EXPECT_EQ(Convert(YUY2, L16, l16, 1)[0], 235);
  EXPECT_EQ(Convert(R8G8B8, L16, {0x00, 0x80}, 1)[1], 0x80);

  // In CMYK 0 means no ink, so four zeros give white; CMYB below is inverted and gives white for
  // four 255s.
  auto none = Convert(R8G8B8, CMYK, {0, 0, 0, 0}, 1);
  EXPECT_EQ((std::vector<uint8_t>(none.begin(), none.begin() + 3)), (std::vector<uint8_t>{255, 255, 255}));
  auto black = Convert(A8R8G8B8, CMYK, {0, 0, 0, 255}, 1);
  EXPECT_EQ((std::vector<uint8_t>(black.begin(), black.begin() + 4)), (std::vector<uint8_t>{0, 0, 0, 255}));
  auto inverted = Convert(R8G8B8, CMYB, {255, 255, 255, 255}, 1);
  EXPECT_EQ((std::vector<uint8_t>(inverted.begin(), inverted.begin() + 3)), (std::vector<uint8_t>{255, 255, 255}));
  // C only: red channel drops, B and G stay.
  auto cyan = Convert(R8G8B8, CMYK, {255, 0, 0, 0}, 1);
  EXPECT_EQ((std::vector<uint8_t>(cyan.begin(), cyan.begin() + 3)), (std::vector<uint8_t>{255, 255, 0}));
}

TEST(RowConverterTest, Y444AndSwaps) {
  auto y444 = Convert(Y444, YUY2, {50, 60, 70, 80, 90, 100}, 3);  // lone third pixel
  // The first two pixels share U 60 and V 80. The third has a U of 100 but no partner to bring a
  // V, so it gets the neutral 128.
  EXPECT_EQ((std::vector<uint8_t>(y444.begin(), y444.begin() + 9)),
            (std::vector<uint8_t>{50, 60, 80, 70, 60, 80, 90, 100, 128}));
  auto rgb = Convert(R8G8B8, Y444, {235, 128, 128}, 1);
  EXPECT_EQ(rgb[0], 254);
  auto swapped = Convert(UYVY, YUY2, {1, 2, 3, 4}, 2);
  EXPECT_EQ((std::vector<uint8_t>(swapped.begin(), swapped.begin() + 4)), (std::vector<uint8_t>{2, 1, 4, 3}));
}

TEST(RowConverterTest, PlanarRowsToYuy2) {
  // 5 x 3 picture: odd width and odd row count, no bytes written past them.
  const uint8_t y[3][5] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
  const uint8_t u420[2][3] = {{100, 101, 102}, {110, 111, 112}};
  const uint8_t v420[2][3] = {{200, 201, 202}, {210, 211, 212}};
  std::vector<uint8_t> out(3 * 12, 0xEE);
  // After the output pointer come its stride of 12, the strides of the Y, U and V planes, the
  // width and the row count. Five pixels take 10 bytes, which leaves two bytes of filler in each
  // row to catch an overrun.
  ConvertRows420ToYUY2(&y[0][0], &u420[0][0], &v420[0][0], out.data(), 12, 5, 3, 3, 5, 3);
  // Row 1 reuses the first chroma row unblended, and its lone fifth pixel takes U 102 and no V.
  // Row 2 moves on to the second chroma row, hence the 110 below.
  const uint8_t row1[12] = {6, 100, 7, 200, 8, 101, 9, 201, 10, 102, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(out.data() + 12, row1, 12), 0);
  EXPECT_EQ(out[24], 11);
  EXPECT_EQ(out[25], 110);

  const uint8_t u444[1][5] = {{10, 20, 30, 41, 50}};
  const uint8_t v444[1][5] = {{1, 3, 5, 8, 9}};
  std::vector<uint8_t> o444(12, 0xEE);
  ConvertRows444ToYUY2(&y[0][0], &u444[0][0], &v444[0][0], o444.data(), 12, 5, 5, 5, 5, 1);
  // Chroma is averaged over each pair and rounded down: (10 + 20) / 2 = 15, (30 + 41) / 2 = 35, (5
  // + 8) / 2 = 6. The lone pixel keeps its own U of 50.
  const uint8_t expect444[12] = {1, 15, 2, 2, 3, 35, 4, 6, 5, 50, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(o444.data(), expect444, 12), 0);

  std::vector<uint8_t> o422(12, 0xEE);
  ConvertRows422ToYUY2(&y[0][0], &u420[0][0], &v420[0][0], o422.data(), 12, 5, 3, 3, 5, 1);
  // With a single row, 4:2:2 and 4:2:0 read the same chroma, so the first row of the earlier
  // output serves as the reference.
  EXPECT_EQ(std::memcmp(o422.data(), out.data(), 10), 0);
}

}  // namespace
