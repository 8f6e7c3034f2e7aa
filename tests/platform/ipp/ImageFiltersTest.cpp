#include "platform/ipp/ImageFilters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int32_t kMargin = 5;

// A width x height float plane inside a margin of kMargin elements.
struct Plane {
  int32_t width, height, stride;
  std::vector<float> data;
  Plane(int32_t w, int32_t h, float fill = 0) : width(w), height(h), stride(w + 2 * kMargin),
                                                data(static_cast<size_t>(stride) * (h + 2 * kMargin), fill) {}
  float* At(int32_t x, int32_t y) { return &data[static_cast<size_t>(y + kMargin) * stride + x + kMargin]; }
};

using Filter = void (*)(const float*, int32_t, float*, int32_t, int32_t, int32_t, int32_t);

TEST(ImageFiltersTest, ErosionTakesTheMinimumOverADisc) {
  // One low value in a field of ones leaves the disc's footprint behind.
  for (Filter erode : {ippimage::ErodeDiscPlain, ippimage::ErodeDiscSse}) {
    Plane in(15, 15, 1), out(15, 15, 9);
    *in.At(7, 7) = 0;
    erode(in.At(0, 0), in.stride, out.At(0, 0), out.stride, 15, 15, 2);
    int zeros = 0;
    for (int32_t y = 0; y < 15; ++y)
      for (int32_t x = 0; x < 15; ++x) {
        int dx = x - 7, dy = y - 7;
        EXPECT_EQ(dx * dx + dy * dy <= 4 ? 0.0f : 1.0f, *out.At(x, y)) << x << "," << y;
        zeros += *out.At(x, y) == 0;
      }
    EXPECT_EQ(13, zeros);
    // The margin of the output is not written.
    EXPECT_EQ(9.0f, out.data[0]);
  }
}

TEST(ImageFiltersTest, SquareMeanAveragesTheWindowAndTheVectorFormAgrees) {
  Plane impulse(9, 9), mean(9, 9);
  *impulse.At(4, 4) = 25;
  ippimage::BoxMeanPlain(impulse.At(0, 0), impulse.stride, mean.At(0, 0), mean.stride, 9, 9, 2);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 9; ++x)
      EXPECT_FLOAT_EQ(std::abs(x - 4) <= 2 && std::abs(y - 4) <= 2 ? 1.0f : 0.0f, *mean.At(x, y));

  // Random planes of widths around the vector width, every radius: the
  // vector kernels give the plain kernels' values exactly.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(0, 255);
  for (int32_t w : {1, 3, 4, 5, 17, 33}) {
    Plane in(w, 11);
    for (float& v : in.data) v = value(random);
    for (int32_t r = 0; r <= 5; ++r) {
      Plane a(w, 11), b(w, 11), c(w, 11), d(w, 11);
      ippimage::BoxMeanPlain(in.At(0, 0), in.stride, a.At(0, 0), a.stride, w, 11, r);
      ippimage::BoxMeanSse(in.At(0, 0), in.stride, b.At(0, 0), b.stride, w, 11, r);
      ippimage::ErodeDiscPlain(in.At(0, 0), in.stride, c.At(0, 0), c.stride, w, 11, r);
      ippimage::ErodeDiscSse(in.At(0, 0), in.stride, d.At(0, 0), d.stride, w, 11, r);
      EXPECT_EQ(a.data, b.data) << w << " r" << r;
      EXPECT_EQ(c.data, d.data) << w << " r" << r;
    }
  }
}

TEST(ImageFiltersTest, LinearResizeMapsPixelCentres) {
  // 2 x 1 to 4 x 1: the outer pixels keep their source, the inner ones mix
  // 3:1 and 1:3.
  const uint8_t src[8] = {0, 40, 200, 255, 100, 80, 0, 255};
  uint8_t dst[16] = {};
  IppResizeLinear8u_C4(src, 2, 1, 8, dst, 4, 1, 16);
  const uint8_t expected[16] = {0, 40, 200, 255, 25, 50, 150, 255, 75, 70, 50, 255, 100, 80, 0, 255};
  EXPECT_EQ(0, std::memcmp(expected, dst, 16));
  // The same size is a copy; one pixel fills everything.
  std::vector<uint8_t> picture(5 * 3 * 4), copy(picture.size());
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  IppResizeLinear8u_C4(picture.data(), 5, 3, 20, copy.data(), 5, 3, 20);
  EXPECT_EQ(picture, copy);
  std::vector<uint8_t> big(8 * 8 * 4);
  IppResizeLinear8u_C4(src, 1, 1, 4, big.data(), 8, 8, 32);
  for (size_t i = 0; i < big.size(); i += 4) EXPECT_EQ(0, std::memcmp(src, &big[i], 4));
}

}  // namespace
