// GDI+ as the thumbnail cache uses it: pictures from streams (a large JPEG at
// an exact reduced scale, vast headers refused), locked pixels written back,
// the JPEG encoder's quality read by ImageMagick, bitmap handles over a
// background colour.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/HGlobalStream.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/win32/GlobalMemory.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The result points into the codec list that GetImageEncoders hands out and isn't a copy; null
// means no encoder has this MIME type.
const CLSID* Encoder(const char16_t* mime) {
  unsigned count = 0;
  const Gdiplus::ImageCodecInfo* list = nullptr;
  Gdiplus::GetImageEncoders(&count, &list);
  for (unsigned i = 0; i < count; ++i)
    if (std::u16string_view(list[i].MimeType) == mime) return &list[i].Clsid;
  return nullptr;
}

// Copies the stream's whole content through its memory block, so the seek position left by a Save
// doesn't matter.
std::string Bytes(IStream* stream) {
  HGLOBAL block = nullptr;
  GetHGlobalFromStream(stream, &block);
  STATSTG stat{};
  stream->Stat(&stat, 1);
  // The length comes from Stat because the block may be larger than the stream's content.
  std::string bytes(static_cast<const char*>(GlobalLock(block)), static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(block);
  return bytes;
}

// The caller owns the bitmap; null means the stream was refused. The default limit is 2^26 =
// 67,108,864 pixels, and hints of 0 ask for no reduction. The stream is released before the caller
// touches the bitmap.
Gdiplus::Bitmap* Decode(const std::string& bytes, uint64_t maxPixels = uint64_t{1} << 26, int hw = 0, int hh = 0) {
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromStream(stream, maxPixels, hw, hh);
  stream->Release();
  return bitmap;
}

TEST(GdiPlusThumb, StreamsDecodeAtReducedScaleOrAreRefused) {
  plvtest::TempFolder dir("gdiplus");
  const fs::path jpeg = dir.path() / "big.jpg", png = dir.path() / "big.png";
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "2048x1536", "gradient:red-blue", jpeg.string()}), 0);
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "2048x1536", "gradient:red-blue", png.string()}), 0);
  const std::string jpegBytes = plvtest::ReadWholeFile(jpeg), pngBytes = plvtest::ReadWholeFile(png);
  // The picture has 2048 x 1536 = 3,145,728 pixels. Under a limit of 1,000,000 the JPEG comes at
  // half scale, 1024 x 768 = 786,432, while the PNG is refused. For the 200 x 150 hint, 1/8 would
  // give 256 x 192, which covers it but not twice over; 1/4 is expected.
  const struct {
    const char* name;
    const std::string* bytes;
    uint64_t maxPixels;
    int hintW, hintH;
    int width, height;  // 0: refused
  } cases[] = {
      {"whole", &jpegBytes, uint64_t{1} << 26, 0, 0, 2048, 1536},
      {"hinted 1/8", &jpegBytes, uint64_t{1} << 26, 64, 48, 256, 192},
      {"hinted 1/4", &jpegBytes, uint64_t{1} << 26, 200, 150, 512, 384},
      {"over the limit, JPEG", &jpegBytes, 1000000, 0, 0, 1024, 768},
      {"over the limit, PNG", &pngBytes, 1000000, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Gdiplus::Bitmap> bitmap(Decode(*c.bytes, c.maxPixels, c.hintW, c.hintH));
    if (c.width == 0) {
      EXPECT_EQ(bitmap, nullptr);
      continue;
    }
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), c.width);
    EXPECT_EQ(bitmap->GetHeight(), c.height);
  }
  EXPECT_EQ(Decode("not a picture at all"), nullptr);
}

TEST(GdiPlusThumb, LockedPixelsThumbnailsEncodersAndHandles) {
  plvtest::TempFolder dir("gdiplus");
  Gdiplus::Bitmap bitmap(8, 6, Gdiplus::PixelFormat32bppARGB);
  Gdiplus::Graphics(&bitmap).Clear(Gdiplus::Color(255, 10, 20, 30));
  // x, y, width, height: columns 2 to 4 of rows 1 and 2, so data.Scan0 starts at pixel (2, 1).
  Gdiplus::Rect part{2, 1, 3, 2};
  Gdiplus::BitmapData data;
  ASSERT_EQ(bitmap.LockBits(&part, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                            Gdiplus::PixelFormat24bppRGB, &data),
            Gdiplus::Ok);
  EXPECT_EQ(data.Width, 3u);
  auto* row = static_cast<uint8_t*>(data.Scan0);
  EXPECT_EQ(row[0], 30);  // B, G, R
  EXPECT_EQ(row[2], 10);
  // Changes blue of the first locked pixel in the 24-bit copy; the bitmap is read again after
  // UnlockBits has put it back.
  row[0] = 200;
  ASSERT_EQ(bitmap.UnlockBits(&data), Gdiplus::Ok);
  // Alpha FF, red 0A (10), green 14 (20), blue C8 (200). The neighbour keeps its blue of 1E (30).
  EXPECT_EQ(bitmap.GetPixel(2, 1), 0xFF0A14C8u);
  EXPECT_EQ(bitmap.GetPixel(3, 1), 0xFF0A141Eu);
  // 6 + 4 passes the width of 8 and 5 + 4 the height of 6.
  Gdiplus::Rect outside{6, 5, 4, 4};
  EXPECT_NE(bitmap.LockBits(&outside, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB, &data), Gdiplus::Ok);

  std::unique_ptr<Gdiplus::Bitmap> small(bitmap.GetThumbnailImage(4, 3));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->GetWidth(), 4);

  // JPEG at quality 95, read back by ImageMagick.
  IStream* stream = nullptr;
  // TRUE frees the memory block with the stream, so Bytes has to copy it before the Release below.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  int32_t quality = 95;
  // The entry holds a pointer to quality, which must stay alive until Save returns.
  Gdiplus::EncoderParameters parameters{1, {{Gdiplus::EncoderQuality, 1, Gdiplus::EncoderParameterValueTypeLong, &quality}}};
  ASSERT_EQ(bitmap.Save(stream, Encoder(u"image/jpeg"), &parameters), Gdiplus::Ok);
  const fs::path jpeg = dir.path() / "q.jpg", q = dir.path() / "q.txt";
  std::ofstream(jpeg, std::ios::binary) << Bytes(stream);
  stream->Release();
  ASSERT_EQ(plvtest::RunProgram({"identify", "-format", "%Q %m", jpeg.string()}, q.string()), 0);
  EXPECT_EQ(plvtest::ReadWholeFile(q), "95 JPEG");
  for (const char16_t* mime : {u"image/png", u"image/bmp"}) {
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(bitmap.Save(stream, Encoder(mime)), Gdiplus::Ok);
    std::unique_ptr<Gdiplus::Bitmap> back(Decode(Bytes(stream)));
    stream->Release();
    ASSERT_NE(back, nullptr);
    // Alpha is forced to FF on our side so that just the colour is compared; both formats are
    // lossless, so it must match exactly.
    EXPECT_EQ(back->GetPixel(2, 1) | 0xFF000000u, 0xFF0A14C8u);
  }

  // A half-transparent picture over a background colour as a handle, and back.
  Gdiplus::Bitmap glass(2, 2, Gdiplus::PixelFormat32bppARGB);
  Gdiplus::Graphics(&glass).Clear(Gdiplus::Color(0, 255, 255, 255));
  HBITMAP handle = nullptr;
  ASSERT_EQ(glass.GetHBITMAP(Gdiplus::Color(255, 0, 0, 0), &handle), Gdiplus::Ok);
  std::unique_ptr<Gdiplus::Bitmap> opaque(Gdiplus::Bitmap::FromHBITMAP(handle));
  // The handle is gone before opaque is read, so opaque must hold pixels of its own.
  DeleteObject(handle);
  ASSERT_NE(opaque, nullptr);
  // The fill has alpha 0, so its white adds nothing and the black background remains. Dropping the
  // alpha without blending would give white.
  EXPECT_EQ(opaque->GetPixel(1, 1) | 0xFF000000u, 0xFF000000u);
}

}  // namespace
