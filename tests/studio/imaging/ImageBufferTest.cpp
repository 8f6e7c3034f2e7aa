/*
 * Checks the pixel format table and the ImageBuffer class: stride rounding, size limits, ownership
 * of the pixel block, copies, in-place format changes, field extraction and clipped fills. Many
 * tests start from MakeRows, which tags each memory row with its own value, so a single byte tells
 * where a row ended up. MemoryRow counts rows as they lie in memory and PictureRow counts them
 * from the top of the picture; the two differ for bottom-up buffers, and the copy tests depend on
 * that difference.
 */
#include "studio/imaging/ImageBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;

namespace {

// A buffer whose memory row r holds the byte value r + 1 in every byte.
ImageBuffer MakeRows(uint32_t w, uint32_t h, uint32_t format, uint32_t align = 4, uint16_t flags = 0) {
  ImageBuffer b = imgtest::NewBuffer(w, h, format, align, flags);
  EXPECT_NE(b.plane[0], nullptr);
  // The fill covers the whole stride, padding included. memset keeps only the low byte of r + 1,
  // so the tags stay distinct and non-zero up to 255 rows.
  for (uint32_t r = 0; r < h; ++r) std::memset(b.MemoryRow(r), static_cast<int>(r + 1), b.stride[0]);
  return b;
}

TEST(PixelFormatTest, ClassifiesTheTable) {
  // Zero bytes per pixel does not imply a planar format: X8B8G8R8, A2R10G10B10 and the unknown
  // code 12345 also give 0, yet count as one plane.
  struct Case {
    uint32_t code;
    uint32_t bytes;
    bool alpha;
    uint32_t planes;
  } cases[] = {
      {R8G8B8, 3, false, 1},   {A8R8G8B8, 4, true, 1},  {X8B8G8R8, 0, false, 1}, {A16B16G16R16, 8, true, 1},
      {L16, 2, false, 1},      {YUY2, 2, false, 1},     {Y444, 3, false, 1},     {AY64, 3, true, 1},
      {AL16, 4, true, 1},      {BGR2, 6, false, 1},     {CMYK, 4, false, 1},     {NV12, 0, false, 2},
      {YV12, 0, false, 3},     {QB40, 0, false, 3},     {QB54, 0, false, 3},     {IMC3, 0, false, 3},
      {A2W10V10U10, 4, true, 1}, {A2R10G10B10, 0, false, 1}, {12345, 0, false, 1}, {A4L4, 1, true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageFormatBytesPerPixel(c.code), c.bytes) << c.code;
    EXPECT_EQ(ImageFormatHasAlpha(c.code), c.alpha) << c.code;
    EXPECT_EQ(ImageFormatPlaneCount(c.code), c.planes) << c.code;
  }
  EXPECT_EQ(CYMK, CMYK);
  // The code is the four characters with the first in the low byte: 0x59 'Y', 0x55 'U', 0x59 'Y',
  // 0x32 '2'.
  EXPECT_EQ(YUY2, 0x32595559u);
}

TEST(PixelFormatTest, NextPowerOfTwo) {
  // Zero stays zero instead of becoming 1, and exact powers map to themselves.
  EXPECT_EQ(NextPowerOfTwo(0), 0u);
  EXPECT_EQ(NextPowerOfTwo(1), 1u);
  EXPECT_EQ(NextPowerOfTwo(640), 1024u);
  EXPECT_EQ(NextPowerOfTwo(1024), 1024u);
  EXPECT_EQ(NextPowerOfTwo(1025), 2048u);
}

TEST(ImageBufferTest, InitAndStrideAlignment) {
  ImageBuffer b;
  EXPECT_EQ(b.format, A8R8G8B8);
  EXPECT_EQ(b.aspect, 1.0f);
  EXPECT_EQ(b.plane[0], nullptr);
  // The stride is width times bytes per pixel, rounded up to the alignment: 9 becomes 12 and 15
  // becomes 16 for alignment 4; 10 becomes 12 for alignment 3 and stays 10 for alignment 1.
  b.bytesPerPixel = 3;
  b.width = 3;
  b.SetStrideAlignment(4);
  EXPECT_EQ(b.stride[0], 12);
  b.width = 5;
  b.SetStrideAlignment(4);
  EXPECT_EQ(b.stride[0], 16);
  b.bytesPerPixel = 2;
  b.SetStrideAlignment(3);
  EXPECT_EQ(b.stride[0], 12);
  b.SetStrideAlignment(1);
  EXPECT_EQ(b.stride[0], 10);
}

TEST(ImageBufferTest, AllocationRefusesSizesPastTheCap) {
  ImageBuffer b;
  // The stride of 280000 still fits 32 bits, but 280000 * 70000 is about 19.6 billion bytes, so it
  // is the total size that gets refused.
  b.width = 70000;
  b.height = 70000;
  b.bytesPerPixel = 4;
  b.SetStrideAlignment(4);
  EXPECT_EQ(b.AllocatePixels(), QBIMG_E_OUTOFMEMORY);
  EXPECT_EQ(b.plane[0], nullptr);
  // A row too long for a 32-bit stride.
  b.width = 0x7FFFFFFF;
  b.height = 1;
  b.SetStrideAlignment(4);
  // Four times 0x7FFFFFFF does not fit the signed stride. SetStrideAlignment has no return value
  // checked here; it leaves 0, and AllocatePixels turns that into the error.
  EXPECT_EQ(b.stride[0], 0);
  EXPECT_EQ(b.AllocatePixels(), QBIMG_E_OUTOFMEMORY);
  EXPECT_FALSE(ImageSizeAllowed(65535, 65535, 65535u * 4));
  EXPECT_TRUE(ImageSizeAllowed(1920, 1080, 1920 * 4));
}

TEST(ImageBufferTest, BorrowedPixelsAreNeverFreed) {
  uint8_t pixels[16] = {};
  ImageBuffer b;
  b.plane[0] = pixels;
  b.flags = ImageBuffer::kNotOwned;
  b.FreePixels();
  // FreePixels clears the flag together with the pointer, so the buffer no longer claims to be
  // borrowing a block it has let go.
  EXPECT_EQ(b.flags, 0);
  EXPECT_EQ(b.plane[0], nullptr);
  {
    ImageBuffer c;
    c.plane[0] = pixels;
    c.flags = ImageBuffer::kNotOwned;
  }  // destructor leaves the borrowed block alone (ASan would report otherwise)
  uint8_t* block = AllocateImageBlock(8);
  // Ownership of the block passes to b here, which is why the test has no matching free call.
  b.AdoptPixels(block);
  EXPECT_TRUE(b.OwnsPixels());
}

TEST(ImageBufferTest, CopyBetweenOrientationsKeepsThePicture) {
  ImageBuffer top = MakeRows(4, 3, R8G8B8);
  ImageBuffer bottom = MakeRows(4, 3, R8G8B8, 4, ImageBuffer::kBottomUp);
  // The tags are wiped first; otherwise the old values 1 to 3 could pass for copied data.
  for (uint32_t r = 0; r < 3; ++r) std::memset(bottom.MemoryRow(r), 0, bottom.stride[0]);
  ASSERT_EQ(bottom.CopyFrom(top), S_OK);
  EXPECT_TRUE(bottom.IsBottomUp());
  for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(bottom.PictureRow(y)[0], top.PictureRow(y)[0]);
  // With equal strides the target keeps its own row order, so picture row 2, tagged 3, lands in
  // memory row 0.
  EXPECT_EQ(bottom.MemoryRow(0)[0], 3);
}

TEST(ImageBufferTest, CopyIntoLargerStrideTakesTheSourceLayout) {
  ImageBuffer source = MakeRows(4, 3, R8G8B8, 4, ImageBuffer::kBottomUp);
  // Rows of 12 bytes are padded to 32 here, against 12 in the source. When the strides differ in
  // this way, CopyFrom drops the target's row order as well and takes over the source's, which
  // allows the plain comparison of 36 bytes below.
  ImageBuffer target = MakeRows(4, 3, R8G8B8, 32);
  ASSERT_EQ(target.CopyFrom(source), S_OK);
  EXPECT_EQ(target.stride[0], source.stride[0]);
  EXPECT_TRUE(target.IsBottomUp());
  EXPECT_EQ(std::memcmp(target.plane[0], source.plane[0], source.stride[0] * 3), 0);
}

TEST(ImageBufferTest, CopyConstructionAssignmentAndCloneKeepAspect) {
  ImageBuffer source = MakeRows(2, 2, L8);
  source.aspect = 1.5f;
  ImageBuffer copy(source);
  EXPECT_EQ(copy.aspect, 1.5f);
  // Different plane pointers show that the pixels were duplicated and not shared; two owners of
  // one block would free it twice.
  EXPECT_NE(copy.plane[0], source.plane[0]);
  ImageBuffer assigned;
  assigned = source;
  EXPECT_EQ(assigned.aspect, 1.5f);
  // Clone returns a heap object that the caller must delete.
  ImageBuffer* clone = source.Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->aspect, 1.5f);
  EXPECT_EQ(clone->MemoryRow(1)[0], 2);
  delete clone;
  assigned.Init();
  EXPECT_EQ(assigned.aspect, 1.0f);
  assigned.Destroy();
}

TEST(ImageBufferTest, InitCopyMakesAnIndependentOwnedCopy) {
  uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ImageBuffer source;
  source.width = 2;
  source.height = 2;
  source.format = L16;
  source.bytesPerPixel = 2;
  source.stride[0] = 4;
  source.plane[0] = pixels;
  source.flags = ImageBuffer::kNotOwned | ImageBuffer::kBottomUp;
  alignas(ImageBuffer) unsigned char storage[sizeof(ImageBuffer)];
  // InitCopy has to work on raw memory. The 0xCD fill makes any field that it reads before setting
  // it hold garbage instead of a harmless zero.
  std::memset(storage, 0xCD, sizeof(storage));
  ImageBuffer* target = reinterpret_cast<ImageBuffer*>(storage);
  ASSERT_EQ(ImageBuffer_InitCopy(target, &source), S_OK);
  // The row order is carried over but kNotOwned is not, because the copy has a block of its own.
  EXPECT_EQ(target->flags, ImageBuffer::kBottomUp);
  EXPECT_EQ(std::memcmp(target->plane[0], pixels, 8), 0);
  // No destructor runs for an object placed in a byte array, so Destroy must be called by hand.
  target->Destroy();
}

TEST(ImageBufferTest, AssignConvertedKeepsTheTargetFormat) {
  ImageBuffer source = MakeRows(3, 2, L8);
  ImageBuffer target;
  // AssignConverted reads the wanted format from the target, so format and bytesPerPixel are set
  // before the call; the size comes from the source.
  target.format = A8R8G8B8;
  target.bytesPerPixel = 4;
  ASSERT_EQ(target.AssignConverted(source), S_OK);
  EXPECT_EQ(target.format, A8R8G8B8);
  EXPECT_EQ(target.width, 3u);
  const uint8_t* p = target.MemoryRow(1);
  EXPECT_EQ(p[0], 2);
  // L8 has no alpha, so the conversion fills in 255, fully opaque.
  EXPECT_EQ(p[3], 255);
}

TEST(ImageBufferTest, RgbOrderChanges) {
  ImageBuffer b = MakeRows(2, 1, R8G8B8);
  uint8_t* p = b.MemoryRow(0);
  p[0] = 1, p[1] = 2, p[2] = 3;
  ASSERT_EQ(b.SwapRgbOrder(), S_OK);
  EXPECT_EQ(b.format, BGR8);
  // Reading through the old p works because the swap happens in place. After ToX8R8G8B8 the row is
  // fetched again, since wider pixels need a longer stride.
  EXPECT_EQ(p[0], 3);
  ASSERT_EQ(b.ToX8R8G8B8(), S_OK);
  EXPECT_EQ(b.format, X8R8G8B8);
  EXPECT_EQ(b.stride[0], 8);
  EXPECT_EQ(b.MemoryRow(0)[0], 1);
  EXPECT_EQ(b.MemoryRow(0)[2], 3);

  ImageBuffer argb = MakeRows(3, 2, A8R8G8B8);
  int32_t stride = argb.stride[0];
  for (int i = 0; i < 12; ++i) argb.MemoryRow(1)[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(argb.ToR8G8B8(), S_OK);
  // Narrowing happens inside the old rows: the stride stays at 12 although three pixels now need 9
  // bytes. The bytes 3, 7 and 11, the alphas, drop out.
  EXPECT_EQ(argb.stride[0], stride);
  EXPECT_EQ(argb.bytesPerPixel, 3);
  const uint8_t expected[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  EXPECT_EQ(std::memcmp(argb.MemoryRow(1), expected, 9), 0);

  ImageBuffer grey = MakeRows(2, 1, L8);
  EXPECT_EQ(grey.SwapRgbOrder(), QBIMG_E_FORMAT);
  EXPECT_EQ(grey.ToR8G8B8(), QBIMG_E_FORMAT);
  EXPECT_EQ(grey.ToX8R8G8B8(), QBIMG_E_FORMAT);
}

TEST(ImageBufferTest, KeepField) {
  ImageBuffer b = MakeRows(2, 5, L8);
  ASSERT_EQ(b.KeepField(false), S_OK);
  // Height is halved and rounded down: of rows tagged 1 to 5 the even field keeps 1 and 3, and row
  // 5 is lost.
  EXPECT_EQ(b.height, 2u);
  EXPECT_EQ(b.MemoryRow(0)[0], 1);
  EXPECT_EQ(b.MemoryRow(1)[0], 3);
  // Asking for the same field again changes nothing, while the other field is refused because its
  // rows are gone.
  EXPECT_EQ(b.KeepField(false), S_OK);
  EXPECT_EQ(b.height, 2u);
  EXPECT_EQ(b.KeepField(true), QBIMG_E_OTHERFIELD);

  ImageBuffer odd = MakeRows(2, 4, L8);
  ASSERT_EQ(odd.KeepField(true), S_OK);
  EXPECT_EQ(odd.MemoryRow(0)[0], 2);
  EXPECT_EQ(odd.MemoryRow(1)[0], 4);
  EXPECT_EQ(odd.flags & ImageBuffer::kOddField, ImageBuffer::kOddField);

  ImageBuffer one = MakeRows(2, 1, L8);
  // Half of one row is no row at all, so the call fails instead of leaving an empty picture.
  EXPECT_EQ(one.KeepField(true), QBIMG_E_SIZE);
}

TEST(ImageBufferTest, FlipVertical) {
  ImageBuffer b = MakeRows(1, 3, L8);
  b.FlipVertical();
  EXPECT_EQ(b.MemoryRow(0)[0], 3);
  EXPECT_EQ(b.MemoryRow(1)[0], 2);
  EXPECT_EQ(b.MemoryRow(2)[0], 1);
}

TEST(ImageBufferTest, Fill32SpansAreClipped) {
  ImageBuffer b = MakeRows(4, 3, A8R8G8B8);
  for (uint32_t r = 0; r < 3; ++r) std::memset(b.MemoryRow(r), 0, b.stride[0]);
  b.FillSpan32(3, 1, 0, 0x11111111);  // reversed: x1 + 1 .. x0 = 2, 3
  b.FillSpan32(-5, 100, 1, 0x22222222);
  b.FillSpan32(0, 4, 7, 0x33333333);  // row outside: nothing
  uint32_t v;
  // Pixel 1 lies at byte 4 and must stay clear: a reversed span leaves out its end x1 and includes
  // its start x0.
  std::memcpy(&v, b.MemoryRow(0) + 4, 4);
  EXPECT_EQ(v, 0u);
  std::memcpy(&v, b.MemoryRow(0) + 8, 4);
  EXPECT_EQ(v, 0x11111111u);
  std::memcpy(&v, b.MemoryRow(0) + 12, 4);
  EXPECT_EQ(v, 0x11111111u);
  for (int x = 0; x < 4; ++x) {
    std::memcpy(&v, b.MemoryRow(1) + 4 * x, 4);
    EXPECT_EQ(v, 0x22222222u);
  }
  b.FillRect32(0, 2, 4, -9, 0x44444444);  // downwards from row 2, clipped
  std::memcpy(&v, b.MemoryRow(0), 4);
  EXPECT_EQ(v, 0x44444444u);
  std::memcpy(&v, b.MemoryRow(2) + 12, 4);
  EXPECT_EQ(v, 0x44444444u);

  ImageBuffer narrow = MakeRows(2, 1, R8G8B8);
  narrow.FillSpan32(0, 2, 0, 0xFFFFFFFF);  // 3-byte pixels: refused
  EXPECT_EQ(narrow.MemoryRow(0)[0], 1);
}

}  // namespace
