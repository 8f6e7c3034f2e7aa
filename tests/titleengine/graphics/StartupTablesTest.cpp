/*
 * Checks random picks, precomputed byte tables and a bevel drawn into one colour channel. The
 * tables are filled by Tables_Init and the product and random offset getters return null after
 * Tables_Free. The bevel tests draw into bitmaps they own, but the width of the side faces also
 * depends on the pixel aspect in the shared Engine_Resolution object, so each of them sets it
 * before drawing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/ChannelBevel.h"
#include "titleengine/graphics/ResolutionMgr.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

TEST(StartupTables, RandomPicksKeepTheirDistance) {
  for (int32_t n : {8, 256, 3, 100}) {
    int32_t last = Tables_RandomPick(n);
    for (int i = 0; i < 2000; ++i) {
      const int32_t v = Tables_RandomPick(n);
      ASSERT_GE(v, 0);
      ASSERT_LE(v, n - 2);
      // Successive picks differ by at least n / 6 in whole numbers: 1 for 8, 42 for 256 and 16 for
      // 100. For 3 the distance is 0, so repeats are allowed.
      ASSERT_GE(std::abs(v - last), n / 6 > 0 ? n / 6 : 0) << n;
      if (n == 8) {
        ASSERT_NE(v, last);
      }
      last = v;
    }
  }
  EXPECT_EQ(Tables_RandomPick(1), 0);
  EXPECT_EQ(Tables_RandomPick(0), 0);
  EXPECT_EQ(Tables_RandomPick(-4), 0);
}

TEST(StartupTables, ProductAndScreenTables) {
  ASSERT_EQ(Tables_Init(0), 1);
  const uint8_t* product = Tables_Product();
  const uint8_t* screen = Tables_Screen();
  EXPECT_EQ(product[255 * 256 + 255], 255);
  EXPECT_EQ(product[255 * 256 + 128], 128);
  // The division truncates: 128 * 127 / 255 = 63.7 is stored as 63.
  EXPECT_EQ(product[128 * 256 + 127], 63);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      ASSERT_EQ(product[i * 256 + j], i * j / 255);
      const float a = i / 255.0f, b = j / 255.0f;
      ASSERT_EQ(screen[i * 256 + j], static_cast<int>(std::floor(255.0f * std::fmin(1.0f, b + (1.0f - b) * a))));
    }
  for (int i = 0; i < kRandomTableSize; ++i) {
    ASSERT_LT(Tables_RandomOffsets()[i], 255);
    ASSERT_LT(Tables_RandomBytes()[i], 255);
    ASSERT_LT(Tables_DitherNoise()[i], 7);
  }
  Tables_Free();
  EXPECT_EQ(Tables_Product(), nullptr);
  EXPECT_EQ(Tables_RandomOffsets(), nullptr);
}

// Bitmaps are released through their own Delete method, so unique_ptr needs this in place of plain
// delete.
struct Deleter {
  void operator()(CGBitmap* b) const { b->Delete(); }
};

TEST(ChannelBevel, FacesOfAUniformChannel) {
  Engine_Resolution().pixelAspect = 1.0f;
  std::unique_ptr<CGBitmap, Deleter> b(CGBitmap::Create(40, 40, 32));
  b->FillAll(0xFF646464);  // 100 in every colour channel
  Bevel_ApplyToChannel(b.get(), 1, 0, 0, 40, 40, 6);
  auto green = [&](int x, int y) { return static_cast<int>((b->GetPixel(x, y) >> 8) & 0xFF); };
  // The light comes from the upper left: the top and left faces rise above 100, and the right and
  // bottom faces fall below it.
  EXPECT_EQ(green(20, 0), 184);
  EXPECT_EQ(green(0, 20), 151);
  EXPECT_EQ(green(39, 20), 62);
  EXPECT_EQ(green(20, 39), 37);
  EXPECT_EQ(green(20, 20), 100);
  EXPECT_EQ(b->GetPixel(20, 0) & 0xFF, 100u);  // other channels untouched
  const int corner = green(0, 0);
  EXPECT_GT(corner, 151);
  EXPECT_LT(corner, 184);
}

TEST(ChannelBevel, SizeIsLimitedAndTheBlockPlaced) {
  Engine_Resolution().pixelAspect = 1.0f;
  std::unique_ptr<CGBitmap, Deleter> small(CGBitmap::Create(12, 12, 32)), limited(CGBitmap::Create(12, 12, 32));
  small->FillAll(0xFF646464);
  limited->FillAll(0xFF646464);
  // On a 12 x 12 block a size of 10 is cut to 2, so both bitmaps must match byte for byte.
  Bevel_ApplyToChannel(small.get(), 0, 0, 0, 12, 12, 10);
  Bevel_ApplyToChannel(limited.get(), 0, 0, 0, 12, 12, 2);
  EXPECT_EQ(std::memcmp(small->pixels, limited->pixels, 12 * 12 * 4), 0);
  EXPECT_EQ(small->GetPixel(6, 2) & 0xFF, 100u);  // a bevel of 2 leaves the third row flat

  std::unique_ptr<CGBitmap, Deleter> page(CGBitmap::Create(30, 30, 32));
  page->FillAll(0xFF646464);
  Bevel_ApplyToChannel(page.get(), 0, 10, 10, 12, 12, 2);
  EXPECT_EQ(page->GetPixel(15, 10) & 0xFF, 184u);
  EXPECT_EQ(page->GetPixel(15, 9) & 0xFF, 100u);
  std::unique_ptr<CGBitmap, Deleter> copy(page->Clone());
  // The block starts at 40, 40, outside the 30 x 30 page, so nothing may be written. The clone
  // holds the page as it was before.
  Bevel_ApplyToChannel(page.get(), 0, 40, 40, 12, 12, 2);
  EXPECT_EQ(std::memcmp(page->pixels, copy->pixels, 30 * 30 * 4), 0);
}

TEST(ChannelBevel, PixelAspectWidensTheSides) {
  std::unique_ptr<CGBitmap, Deleter> square(CGBitmap::Create(40, 40, 32)), wide(CGBitmap::Create(40, 40, 32));
  square->FillAll(0xFF646464);
  wide->FillAll(0xFF646464);
  Engine_Resolution().pixelAspect = 1.0f;
  Bevel_ApplyToChannel(square.get(), 0, 0, 0, 40, 40, 4);
  Engine_Resolution().pixelAspect = 0.5f;
  Bevel_ApplyToChannel(wide.get(), 0, 0, 0, 40, 40, 4);
  Engine_Resolution().pixelAspect = 1.0f;
  // Column 5 is past a left face 4 pixels deep. At pixel aspect 0.5 the face is 4 / 0.5 = 8 deep
  // and covers it.
  EXPECT_EQ(square->GetPixel(5, 20) & 0xFF, 100u);
  EXPECT_EQ(wide->GetPixel(5, 20) & 0xFF, 151u);  // the left face is twice as deep
}

}  // namespace
