// Page PNGs as other programs read them: pictures whose rows repeat the pixel
// before, the row above or nothing at all, wider than the deflate window,
// with and without alpha; pngcheck checks the file, ImageMagick's pixels
// must be the page's.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "titleengine/document/TitlePictureIO.h"

namespace {

// Saves generated pages with TitlePictureIO::SavePng, once with alpha and once without, lets
// pngcheck judge the file and compares the pixels ImageMagick decodes from it with the page. Both
// programs are needed, so the tests are skipped when either is not found.
class PngExport : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (plvtest::RunProgram({"sh", "-c", "command -v convert && command -v pngcheck"}) != 0)
      GTEST_SKIP() << "no ImageMagick or pngcheck";
  }
};

TEST_F(PngExport, AnyPictureReadsBackAsItsPixels) {
  // The pixel functions capture nothing and so convert to plain function pointers; only the noise
  // case draws from the generator. A 9000-pixel row takes 36000 bytes with alpha, which puts the
  // row above outside deflate's 32768-byte window, but 27000 without alpha, which keeps it inside.
  struct Case {
    const char* name;
    int32_t width, height;
    uint32_t (*pixel)(int32_t x, int32_t y, std::mt19937* random);
  } cases[] = {
      {"one pixel", 1, 1, [](int32_t, int32_t, std::mt19937*) { return 0x80FF4020u; }},
      {"transparent rows longer than a match", 700, 3, [](int32_t, int32_t, std::mt19937*) { return 0u; }},
      {"noise: every byte a literal", 61, 37, [](int32_t, int32_t, std::mt19937* r) { return static_cast<uint32_t>((*r)()); }},
      {"columns: rows repeat the row above", 97, 40,
       [](int32_t x, int32_t, std::mt19937*) { return 0xFF000000u | static_cast<uint32_t>(x * 2654435761u >> 8); }},
      {"a box on a clear page", 300, 200,
       [](int32_t x, int32_t y, std::mt19937*) { return x > 50 && x < 250 && y > 40 && y < 160 ? 0xFF00FF00u : 0u; }},
      {"rows past the deflate window", 9000, 3,
       [](int32_t x, int32_t y, std::mt19937*) { return static_cast<uint32_t>((x / 3) * 0x01010101u + y); }},
  };
  for (const Case& c : cases) {
    for (int32_t bits : {32, 24}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
      // Seeding here gives the 32-bit and the 24-bit run the same noise.
      std::mt19937 random(7);
      std::vector<uint32_t> page(static_cast<size_t>(c.width) * c.height);
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) page[static_cast<size_t>(y) * c.width + x] = c.pixel(x, y, &random);
      const std::string png = (dir_ / "p.png").string(), raw = (dir_ / "p.raw").string();
      // The row stride is four bytes per pixel for both depths, because the page always holds
      // 32-bit words; bits only chooses what goes into the file.
      ASSERT_EQ(TitlePictureIO::SavePng(png.c_str(), c.width, c.height, reinterpret_cast<const uint8_t*>(page.data()),
                                        int64_t{c.width} * 4, bits),
                0);
      EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", png}), 0);
      ASSERT_EQ(plvtest::RunProgram({"convert", png, "-depth", "8", std::string(bits == 32 ? "RGBA:" : "RGB:") + raw}), 0);
      // The page's BGRA words as PNG's RGB(A) bytes.
      std::string expected;
      // A word is 0xAARRGGBB, so 0x80FF4020 becomes FF 40 20 80, or FF 40 20 without alpha.
      for (uint32_t p : page) {
        expected.push_back(static_cast<char>(p >> 16));
        expected.push_back(static_cast<char>(p >> 8));
        expected.push_back(static_cast<char>(p));
        if (bits == 32) expected.push_back(static_cast<char>(p >> 24));
      }
      const std::string got = Get("p.raw");
      ASSERT_EQ(got.size(), expected.size());
      // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which reach
      // 240000 bytes for the 300 × 200 page.
      EXPECT_TRUE(got == expected);
    }
  }
}

}  // namespace
