// Colour keys and the smoothing of the mask's stair steps.
#include <gtest/gtest.h>

#include <vector>

#include "titleengine/graphics/CGBitmap.h"

namespace {

// Builds a mask whose row y is opaque in its first opaqueUpTo[y] pixels and clear beyond, in one
// colour throughout, so alpha alone shows the edge. The caller must Delete it.
CGBitmap* Mask(const std::vector<int>& opaqueUpTo, int width) {
  CGBitmap* b = CGBitmap::Create(width, static_cast<int>(opaqueUpTo.size()), 32, "mask");
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < width; ++x) b->SetPixel(x, y, x < opaqueUpTo[y] ? 0xFF336699u : 0x00336699u);
  return b;
}

std::vector<int> AlphaRow(const CGBitmap* b, int y) {
  std::vector<int> out;
  for (int x = 0; x < b->width; ++x) out.push_back(static_cast<int>(b->GetPixel(x, y) >> 24));
  return out;
}

// The middle row's edge at 8 sits between edges at 4 and 12. Its pixels 4 to 7 fall in fifths of
// 255 (204, 153, 102, 51), while the rows above and below keep their alpha.
TEST(AlphaKey, StairStepsBecomeRampsAndStraightEdgesStay) {
  CGBitmap* steps = Mask({4, 8, 12}, 12);
  const std::vector<int> first = AlphaRow(steps, 0);
  steps->SmoothAlphaEdges();
  EXPECT_EQ(AlphaRow(steps, 0), first);
  EXPECT_EQ(AlphaRow(steps, 1), (std::vector<int>{255, 255, 255, 255, 204, 153, 102, 51, 0, 0, 0, 0}));
  EXPECT_EQ(AlphaRow(steps, 2), std::vector<int>(12, 255));
  steps->Delete();

  // A rectangle has no steps to ramp, so each row must equal the clone taken before smoothing.
  CGBitmap* block = CGBitmap::Create(9, 7, 32, "block");
  for (int y = 2; y < 5; ++y)
    for (int x = 3; x < 7; ++x) block->SetPixel(x, y, 0xFF000000u);
  CGBitmap* before = block->Clone();
  block->SmoothAlphaEdges();
  for (int y = 0; y < 7; ++y) EXPECT_EQ(AlphaRow(block, y), AlphaRow(before, y)) << y;
  before->Delete();
  block->Delete();
}

// All three pixels start with alpha 0, so the 255 on the last shows that the key also writes the
// alpha of pixels it does not match.
TEST(AlphaKey, ToleranceIsInclusive) {
  CGBitmap* b = CGBitmap::Create(3, 1, 32, "key");
  b->SetPixel(0, 0, 0x00140A1Eu);  // red 20, green 10, blue 30: the key
  b->SetPixel(1, 0, 0x00190A1Eu);  // red 25: at the tolerance of 5
  b->SetPixel(2, 0, 0x001A0A1Eu);  // red 26: beyond it
  b->ColourKeyAlpha(20, 10, 30, 5);
  EXPECT_EQ(b->GetPixel(0, 0) >> 24, 0u);
  EXPECT_EQ(b->GetPixel(1, 0) >> 24, 0u);
  EXPECT_EQ(b->GetPixel(2, 0) >> 24, 255u);
  b->Delete();
}

}  // namespace
