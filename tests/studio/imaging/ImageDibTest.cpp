/*
 * Converts small ImageBuffers to GDI DIB sections and checks that the picture stays upright for
 * both row orders. PictureRows turns the bottom-up bitmap back into top-first rows, so the same
 * expectations serve both cases. Buffers that cannot be converted must give a null handle.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/Gdi.h"
#include "studio/imaging/ImageOps.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;

namespace {

// The DIB section's 24-bit rows, picture row 0 first.
std::vector<std::vector<uint8_t>> PictureRows(HBITMAP bitmap) {
  DIBSECTION dib{};
  EXPECT_EQ(GetObjectW(bitmap, sizeof(dib), &dib), static_cast<int>(sizeof(dib)));
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 24);
  EXPECT_GT(dib.dsBmih.biHeight, 0);  // bottom-up
  std::vector<std::vector<uint8_t>> rows;
  const auto* bits = static_cast<const uint8_t*>(dib.dsBm.bmBits);
  // The last row in memory is picture row 0, hence the countdown. Only 3 * width bytes are copied,
  // which leaves out the row padding.
  for (LONG y = dib.dsBm.bmHeight; y-- > 0;) {
    const uint8_t* row = bits + static_cast<size_t>(y) * dib.dsBm.bmWidthBytes;
    rows.emplace_back(row, row + 3 * dib.dsBm.bmWidth);
  }
  return rows;
}

TEST(ImageDibTest, KeepsThePictureUprightWhateverTheOrientation) {
  for (uint16_t flags : {uint16_t{0}, ImageBuffer::kBottomUp}) {
    ImageBuffer b = imgtest::NewBuffer(5, 3, A8R8G8B8, 4, flags);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 5; ++x) {
        uint8_t* p = b.PictureRow(y) + 4 * x;
        // Each pixel carries its column in byte 0 and its row in byte 1, so a flip would show up
        // in the checks below.
        p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 200, p[3] = 0;
      }
    HBITMAP bitmap = b.ToDIBSection();
    ASSERT_NE(bitmap, nullptr);
    auto rows = PictureRows(bitmap);
    ASSERT_EQ(rows.size(), 3u);
    for (uint32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(rows[y][1], y) << flags;
      EXPECT_EQ(rows[y][3 * 4], 4) << flags;
      EXPECT_EQ(rows[y][3 * 4 + 2], 200) << flags;
    }
    DeleteObject(bitmap);
  }
  ImageBuffer noConverter = imgtest::NewBuffer(2, 2, PBPR, 2);
  EXPECT_EQ(ImageBuffer_CreateDIBSection(&noConverter), nullptr);
  ImageBuffer empty;
  EXPECT_EQ(ImageBuffer_CreateDIBSection(&empty), nullptr);
}

}  // namespace
