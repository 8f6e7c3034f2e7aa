/*
 * Checks the colour space object itself: the parameter blocks it builds for each format, its
 * reference counting and error results, the effect of correction records on a pixel, and which
 * converter class it picks for given processor flags. BuildParams stores its product back into the
 * object, so Params and ConvertPixel results depend on what was called before; most tests
 * therefore start from a new ColorSpace, and one pins down the repeated multiplication. The
 * fixed-point blocks hold 1024ths, while GetColorMatrix gives the same coefficients as floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "studio/engine/ColorMatrix.h"
#include "studio/imaging/PixelFormats.h"
#include "tests/studio/engine/ColorTestSupport.h"

namespace {

using colortest::ColorSpace;
using colortest::ForcedVariant;

QBAVS_CSTParams Params(ColorSpace& cs, uint32_t format) {
  QBAVS_CSTParams p{};
  // 77 is not an offset of any format tested here, so finding it afterwards proves that
  // BuildParams did not write the field.
  for (int16_t& o : p.offsets) o = 77;  // left alone where the format has none
  cs->BuildParams(format, &p);
  return p;
}

TEST(ColorSpace, DefaultBlocks) {
  ColorSpace cs;
  QBAVS_CSTParams p = Params(cs, PixelFormat::YUY2);
  // Rows are the source components Y, U, V and a constant; columns are blue, green and red. U adds
  // to blue (2073) and takes from green (-402).
  const int16_t yuy2[16] = {1197, 1197, 1197, 0, 2073, -402, 0, 0, 0, -817, 1640, 0, 0, 0, 0, 1024};
  EXPECT_EQ(0, std::memcmp(p.matrix, yuy2, sizeof(yuy2)));
  EXPECT_EQ(std::vector<int16_t>(p.offsets, p.offsets + 4), (std::vector<int16_t>{-16, -128, -16, -128}));

  ColorSpace cs21;
  p = Params(cs21, PixelFormat::A8R8G8B8);
  // Unlike the YUY2 block, the last entry is 0 and not 1024.
  const int16_t argb[16] = {1024, 0, 0, 0, 0, 1024, 0, 0, 0, 0, 1024, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(p.matrix, argb, sizeof(argb)));
  EXPECT_EQ(p.offsets[0], 77);

  struct Case {
    uint32_t format;
    int16_t offsets[4];
  };
  // Offsets follow the byte order in memory: UYVY has chroma first, so -128 leads. YVYU equals
  // YUY2 because U and V share the same offset.
  const Case cases[] = {{PixelFormat::UYVY, {-128, -16, -128, -16}}, {PixelFormat::YVYU, {-16, -128, -16, -128}},
                        {PixelFormat::PBPR, {0, -128, 0, -128}},     {PixelFormat::Y444, {0, -128, -128, 0}},
                        {PixelFormat::YV12, {-16, -16, -128, -128}}, {PixelFormat::R5G6B5, {77, 77, 77, 77}}};
  for (const Case& c : cases) {
    ColorSpace one;
    p = Params(one, c.format);
    EXPECT_EQ(0, std::memcmp(p.offsets, c.offsets, sizeof(c.offsets))) << c.format;
  }
}

TEST(ColorSpace, LifecycleAndIds) {
  ColorSpace cs;
  EXPECT_EQ(cs->Initialize(), QBAVS_S_ALREADY_INITIALIZED);
  void* out = nullptr;
  EXPECT_EQ(cs->QueryInterface(IID_IQBAVS1_CST, &out), S_OK);
  EXPECT_EQ(out, cs.get());
  // Gives back the reference that the successful QueryInterface added; the object itself stays
  // with cs.
  cs->Release();
  EXPECT_EQ(cs->QueryInterface(IID_IQBAVS1_ColorSpace, &out), E_NOINTERFACE);
  // A failed query clears the pointer, whereas a failed CreateConverter below leaves it alone.
  EXPECT_EQ(out, nullptr);

  // A made-up address that is compared but not followed, to show that the failing call does not
  // write its output.
  IQBAVS1_CST* c = reinterpret_cast<IQBAVS1_CST*>(0x1);
  EXPECT_EQ(cs->CreateConverter(PixelFormat::YV12, &c), E_FAIL);  // BuildParams knows it, no class does
  EXPECT_EQ(c, reinterpret_cast<IQBAVS1_CST*>(0x1));
  ASSERT_EQ(cs->CreateConverter(PixelFormat::YUY2, &c), S_OK);
  EXPECT_EQ(c->QueryInterface(IID_IQBAVS1_CST, &out), S_OK);
  // One Release for CreateConverter and one for QueryInterface.
  c->Release();
  c->Release();
}

// BuildParams replaces the colour matrix by the format product, so a second
// call without a "BCCS" write multiplies again; the write starts afresh.
TEST(ColorSpace, RepeatedBuildWithoutRecordWriteMultipliesAgain) {
  ColorSpace cs;
  QBAVS_CSTParams first = Params(cs, PixelFormat::YUY2);
  QBAVS_CSTParams second = Params(cs, PixelFormat::YUY2);
  EXPECT_NE(0, std::memcmp(first.matrix, second.matrix, sizeof(first.matrix)));
  // (A x A) row Y, blue: Y's own 1.1689497 times (Y to blue + U to blue).
  EXPECT_NEAR(second.matrix[0], 1024 * 1.1689497 * (1.1689497 + 2.0251417), 1);
  cs.Write(kDefaultBCCS);
  QBAVS_CSTParams third = Params(cs, PixelFormat::YUY2);
  EXPECT_EQ(0, std::memcmp(first.matrix, third.matrix, sizeof(first.matrix)));
}

// Converts one 21 pixel (blue, green, red) with a record; its blue, green, red.
std::vector<int> ConvertPixel(const QBAVS_BCCS& bccs, uint8_t b, uint8_t g, uint8_t r, uint32_t format = 21) {
  // A new colour space for each call, so that records tried one after another do not multiply into
  // each other.
  ColorSpace cs(&bccs);
  QBAVS_CSTParams p = Params(cs, format);
  IQBAVS1_CST* c = nullptr;
  EXPECT_EQ(cs->CreateConverter(format, &c), S_OK);
  uint8_t src[4] = {b, g, r, 200};
  uint8_t dst[4] = {};
  p.src = src;
  p.dest = dst;
  p.count = 1;
  c->ToA8R8G8B8(&p);
  c->Release();
  return {dst[0], dst[1], dst[2], dst[3]};
}

TEST(ColorSpace, ColourCorrection) {
  QBAVS_BCCS b = kDefaultBCCS;
  EXPECT_EQ(ConvertPixel(b, 10, 100, 250), (std::vector<int>{10, 100, 250, 200}));  // exact identity, alpha kept

  b.saturation = 0;  // grey by the luminance weights
  std::vector<int> grey = ConvertPixel(b, 10, 100, 250);
  // 1.14 + 58.7 + 74.75 = 134.59, cut to 134; the tolerance of 1 covers the cut.
  const int y = static_cast<int>(0.114 * 10 + 0.587 * 100 + 0.299 * 250);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(grey[k], y, 1);

  b = kDefaultBCCS;
  b.contrast = -1;  // flat mid-grey
  EXPECT_EQ(ConvertPixel(b, 10, 100, 250), (std::vector<int>{128, 128, 128, 200}));

  b = kDefaultBCCS;
  b.blueoffset = 0.25f;
  // An offset of 0.25 adds a quarter of the range, 64, so blue goes from 10 to 74 and the other
  // channels stay.
  EXPECT_EQ(ConvertPixel(b, 10, 100, 250), (std::vector<int>{74, 100, 250, 200}));

  b = kDefaultBCCS;
  // Hue turns the colour part only, and grey has none, so half a turn must leave it alone.
  b.hue = 180;  // grey stays grey
  std::vector<int> h = ConvertPixel(b, 90, 90, 90);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(h[k], 90, 1);
  b.hue = 360;
  h = ConvertPixel(b, 10, 100, 250);
  EXPECT_NEAR(h[0], 10, 1);
  EXPECT_NEAR(h[1], 100, 1);
  EXPECT_NEAR(h[2], 250, 1);

  // NaN and huge values are held to sane ones: the result stays the picture.
  b = kDefaultBCCS;
  b.hue = NAN;
  b.luma = NAN;
  b.redoffset = 1e30f;
  std::vector<int> wild = ConvertPixel(b, 10, 100, 250);
  // Unchanged blue and green show that the NaN hue and luma had no effect, while the huge red
  // offset ends at the clamp.
  EXPECT_EQ(wild[0], 10);
  EXPECT_EQ(wild[1], 100);
  EXPECT_EQ(wild[2], 255);
}

TEST(ColorSpace, ColourMatrixInFloats) {
  ColorSpace cs;
  float m[16];
  cs->GetColorMatrix(PixelFormat::YUY2, m, nullptr);
  EXPECT_FLOAT_EQ(m[0], 1.1689497f);
  // Indexes run row by row: m[4] is U to blue and m[9] is V to green.
  EXPECT_FLOAT_EQ(m[4], 2.0251417f);
  EXPECT_FLOAT_EQ(m[9], -0.7984156f);
  // Formats with alpha have no alpha column; post multiplies last.
  float post[16];
  QBColorMatrix::SetIdentity(post);
  post[0] = 2.0f;
  // If the alpha entry were not zeroed before the product, this 3 would show up in m[15].
  post[15] = 3.0f;
  cs->GetColorMatrix(PixelFormat::A8R8G8B8, m, post);
  EXPECT_EQ(m[15], 0.0f);  // zeroed before post
  EXPECT_FLOAT_EQ(m[0], 2.0f);
  // "BGR8": the exchange once, whether or not the matrix was rebuilt for it.
  ColorSpace bgr;
  bgr->GetColorMatrix(PixelFormat::BGR8, m, nullptr);
  float swap[16];
  QBColorMatrix::SetSwapRB(swap);
  EXPECT_EQ(0, std::memcmp(m, swap, sizeof(m)));
  // A second exchange would cancel the first and give the identity, so calling twice shows that it
  // does not pile up.
  bgr->GetColorMatrix(PixelFormat::BGR8, m, nullptr);
  EXPECT_EQ(0, std::memcmp(m, swap, sizeof(m)));
}

TEST(ColorSpace, ConverterClassFollowsProcessorFlags) {
  struct Case {
    uint32_t format;
    CstVariant flags;
    const char* name;
  };
  // A format without a class for the given flags falls back to a lower one: R8G8B8 has its SSE
  // class used under SSE2, and L8 and CYMK end at the plain one. YVYU and PBPR share the YUY2
  // class.
  const Case cases[] = {
      {PixelFormat::A8R8G8B8, CstVariant::kSSE2, "QBAVS_CST_A8R8G8B8_SSE2"},
      {PixelFormat::A8R8G8B8, CstVariant::kSSE, "QBAVS_CST_A8R8G8B8_SSE"},
      {PixelFormat::A8R8G8B8, CstVariant::kMMX, "QBAVS_CST_A8R8G8B8_MMX"},
      {PixelFormat::A8R8G8B8, CstVariant::kPlain, "QBAVS_CST_A8R8G8B8"},
      {PixelFormat::X8R8G8B8, CstVariant::kSSE2, "QBAVS_CST_X8R8G8B8_SSE2"},
      {PixelFormat::R8G8B8, CstVariant::kSSE2, "QBAVS_CST_R8G8B8_SSE"},
      {PixelFormat::BGR8, CstVariant::kMMX, "QBAVS_CST_B8G8R8_MMX"},
      {PixelFormat::R5G6B5, CstVariant::kSSE2, "QBAVS_CST_R5G6B5_SSE"},
      {PixelFormat::YVYU, CstVariant::kSSE2, "QBAVS_CST_YUY2_SSE"},
      {PixelFormat::PBPR, CstVariant::kPlain, "QBAVS_CST_YUY2"},
      {PixelFormat::UYVY, CstVariant::kMMX, "QBAVS_CST_UYVY_MMX"},
      {PixelFormat::Y444, CstVariant::kSSE, "QBAVS_CST_YCbCr444_SSE"},
      {PixelFormat::AY64, CstVariant::kSSE2, "QBAVS_CST_A64Y64U32V32_SSE"},
      {PixelFormat::L8, CstVariant::kSSE2, "QBAVS_CST_A8"},
      {PixelFormat::CYMK, CstVariant::kSSE2, "QBAVS_CST_C8Y8M8K8"},
  };
  // One colour space can serve all cases, because creating converters without BuildParams leaves
  // no matrix product behind.
  ColorSpace cs;
  for (const Case& c : cases) {
    ForcedVariant forced(c.flags);
    IQBAVS1_CST* cst = nullptr;
    ASSERT_EQ(cs->CreateConverter(c.format, &cst), S_OK) << c.name;
    EXPECT_STREQ(ColorConverterClassName(cst), c.name);
    cst->Release();
  }
}

}  // namespace
