// The flat surface grid: crop, normals and the depth sort.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "studio/engine/SurfaceGrid.h"

namespace {

// Returns the points row by row from the top, three floats each, so point (i, j) starts at (j * c
// + i) * 3.
std::vector<float> Flat(uint32_t c, uint32_t r, const GridCrop& crop) {
  std::vector<float> p(static_cast<size_t>(c) * r * 3);
  GenerateFlatGrid(p.data(), c, r, crop);
  return p;
}

TEST(SurfaceGridTest, UncroppedCornersAreTheFrame) {
  // A 640 x 480 picture in a 1024 x 512 texture, with 640 / 1024 = 0.625 and 480 / 512 = 0.9375 as
  // the used part. The texture's spare area must not affect the corners.
  auto p = Flat(2, 2, ComputeGridCrop({1024, 512, 640, 480, 0.625f, 0.9375f}, {0, 0, 0, 0}));
  const float expected[12] = {-2.0f / 3, 0.5f, 0, 2.0f / 3, 0.5f, 0, -2.0f / 3, -0.5f, 0, 2.0f / 3, -0.5f, 0};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(expected[i], p[static_cast<size_t>(i)], 1e-6) << i;
}

TEST(SurfaceGridTest, CropStretchesTheGridAndAnEmptyCropDrawsNothing) {
  // The margins are left, top, right and bottom. The 592 columns that remain are stretched over
  // the full frame: pixel 32 lands on the frame's left edge, so the grid's own corner lies outside
  // it at 4/3 * (-32/592 - 0.5) = -0.739.
  GridCrop crop = ComputeGridCrop({640, 480, 640, 480, 1, 1}, {32, 24, 16, 8});
  ASSERT_TRUE(crop.visible);
  auto p = Flat(3, 3, crop);
  EXPECT_NEAR(4.0 / 3 * (-32.0 / 592 - 0.5), p[0], 1e-6);
  EXPECT_NEAR(24.0 / 448 + 0.5, p[1], 1e-6);
  // Margins that meet exactly (320 + 320 of 640), that overlap (400 + 100 of 480), and a single
  // one wider than the picture.
  for (QBAVS1_AlphaClip clip : {QBAVS1_AlphaClip{320, 0, 320, 0}, QBAVS1_AlphaClip{0, 400, 0, 100},
                                QBAVS1_AlphaClip{0, 0, 700, 0}})
    EXPECT_FALSE(ComputeGridCrop({640, 480, 640, 480, 1, 1}, clip).visible);
  // Negative margins count as none.
  GridCrop none = ComputeGridCrop({640, 480, 640, 480, 1, 1}, {-5, -5, -5, -5});
  EXPECT_FLOAT_EQ(1, none.gx);
  EXPECT_FLOAT_EQ(0, none.ox);
}

TEST(SurfaceGridTest, FlatCellsShareOneBucketAndDrawInReverseOrder) {
  auto p = Flat(2, 2, GridCrop{});
  const float key[3] = {0, 0, 250};
  uint16_t links[1], idx[6];
  ASSERT_EQ(6u, SortGridCells(idx, p.data(), 2, 2, key, links));
  // The cell is split along the diagonal from point 1 to point 2, and both triangles wind the same
  // way.
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 1, 3, 2}), std::vector<uint16_t>(idx, idx + 6));
  auto q = Flat(3, 2, GridCrop{});
  uint16_t links2[2], idx2[12];
  ASSERT_EQ(12u, SortGridCells(idx2, q.data(), 3, 2, key, links2));
  EXPECT_EQ(1, idx2[0]);  // the second cell first
  EXPECT_EQ(0, idx2[6]);
}

TEST(SurfaceGridTest, DepthKeysFillBucketsFarthestFirstAndNanGoesToTheMiddle) {
  EXPECT_EQ(1024u, DepthBucket(std::numeric_limits<float>::quiet_NaN()));
  // The bucket is 1024 minus the key cut toward zero, limited to 0 to 2047. So 0.7 stays in 1024
  // with the flat cells, and -1.5 cuts to -1 and gives 1025.
  EXPECT_EQ(1024u, DepthBucket(0.7f));
  EXPECT_EQ(1025u, DepthBucket(-1.5f));
  EXPECT_EQ(0u, DepthBucket(5000));
  EXPECT_EQ(2047u, DepthBucket(-5000));
  // A tilted grid: the cell farther along the key is drawn first.
  std::vector<float> p = {0, 0, 0, 1, 0, 1, 2, 0, 2, 0, -1, 0, 1, -1, 1, 2, -1, 2};
  const float key[3] = {0, 0, 10};
  uint16_t links[2], idx[12];
  SortGridCells(idx, p.data(), 3, 2, key, links);
  // The depths of cell 0 sum to 2 and those of cell 1 to 6. Times 10, that is buckets 1004 and
  // 964, so cell 1 comes first.
  EXPECT_EQ(1, idx[0]);
  // Makes the left column of points NaN, which spoils cell 0; both cells must still be written.
  p[2] = p[11] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(12u, SortGridCells(idx, p.data(), 3, 2, key, links));
}

TEST(SurfaceGridTest, NormalsOfAFlatGridPointOutOfThePicture) {
  auto p = Flat(3, 3, GridCrop{});
  std::vector<float> n(p.size());
  ComputeGridNormals(n.data(), p.data(), 3, 3, false);
  for (size_t v = 0; v < 9; ++v) {
    EXPECT_FLOAT_EQ(0, n[v * 3]);
    EXPECT_FLOAT_EQ(0, n[v * 3 + 1]);
    // Only the sign is tested, as the normals need not have unit length.
    EXPECT_LT(n[v * 3 + 2], 0);  // (right - left) x (down - up) with y down the rows
  }
}

}  // namespace
