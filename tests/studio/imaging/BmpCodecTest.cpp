#include "studio/imaging/BmpCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/ImageTestSupport.h"
#include "tests/studio/imaging/MagickFiles.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// A bitmap file with a 40-byte header, the given palette (B, G, R, x
// entries), optional masks and pixel data.
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                             const std::vector<uint32_t>& palette, const std::vector<uint8_t>& pixels,
                             const std::vector<uint32_t>& masks = {}, uint32_t coloursUsed = 0,
                             uint32_t xRes = 0, uint32_t yRes = 0) {
  std::vector<uint8_t> f = {'B', 'M'};
  const uint32_t offset = 54 + static_cast<uint32_t>(palette.size() * 4 + masks.size() * 4);
  Put32(f, offset + static_cast<uint32_t>(pixels.size()));
  Put32(f, 0);
  Put32(f, offset);
  Put32(f, 40);
  Put32(f, static_cast<uint32_t>(width));
  Put32(f, static_cast<uint32_t>(height));
  Put16(f, 1);
  Put16(f, bits);
  Put32(f, compression);
  Put32(f, static_cast<uint32_t>(pixels.size()));
  Put32(f, xRes);
  Put32(f, yRes);
  Put32(f, coloursUsed ? coloursUsed : static_cast<uint32_t>(palette.size()));
  Put32(f, 0);
  for (uint32_t e : palette) Put32(f, e);
  for (uint32_t m : masks) Put32(f, m);
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

HRESULT Decode(const std::vector<uint8_t>& file, ImageBuffer* b) {
  Ref<MemoryStream> s(MemoryStream::Create(file));
  return BmpRead(s.get(), b);
}

uint32_t Pixel(const ImageBuffer& b, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, b.PictureRow(y) + 4 * x, 4);
  return v;
}

using BmpFiles = MagickFiles;

TEST_F(BmpFiles, DecodesWhatImageMagickMakes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"rgb24.bmp", {"-type", "TrueColor", "BMP3:"}},
      {"rgb24v5.bmp", {"-type", "TrueColor", "BMP:"}},
      {"pal8.bmp", {"-colors", "40", "-type", "Palette", "BMP3:"}},
      {"pal4.bmp", {"-colors", "12", "-type", "Palette", "BMP3:"}},
      {"pal1.bmp", {"-colors", "2", "-type", "Palette", "BMP3:"}},
      {"rle8.bmp", {"-colors", "20", "-type", "Palette", "-compress", "RLE", "BMP3:"}},
      {"rle8v5.bmp", {"-colors", "20", "-type", "Palette", "-compress", "RLE", "BMP:"}},
      {"fields565.bmp", {"-define", "bmp:subtype=RGB565", "BMP:"}},
      {"fields555.bmp", {"-define", "bmp:subtype=RGB555", "BMP:"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kConvert, Path("src.png")};
    argv.insert(argv.end(), c.args.begin(), c.args.end() - 1);
    argv.push_back(c.args.back() + Path(c.name));
    ASSERT_EQ(RunTool(argv), 0) << c.name;
    ImageBuffer b;
    ASSERT_EQ(Decode(ReadFile(Path(c.name)), &b), S_OK) << c.name;
    EXPECT_TRUE(b.IsBottomUp()) << c.name;
    EXPECT_EQ(CompareAE(Path(c.name), b, Path("ours.rgba")), 0) << c.name;
  }
}

TEST_F(BmpFiles, TopDownRows) {
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-type", "TrueColor", "BMP3:" + Path("up.bmp")}), 0);
  std::vector<uint8_t> file = ReadFile(Path("up.bmp"));
  const size_t row = (29 * 3 + 3) & ~3u;
  std::vector<uint8_t> flipped(file.begin(), file.begin() + 54);
  for (int r = 10; r >= 0; --r) {
    auto start = file.begin() + 54 + static_cast<ptrdiff_t>(r * row);
    flipped.insert(flipped.end(), start, start + static_cast<ptrdiff_t>(row));
  }
  const int32_t negative = -11;
  std::memcpy(flipped.data() + 22, &negative, 4);
  WriteFile(Path("down.bmp"), flipped);
  ImageBuffer b;
  ASSERT_EQ(Decode(flipped, &b), S_OK);
  EXPECT_FALSE(b.IsBottomUp());
  EXPECT_EQ(CompareAE(Path("down.bmp"), b, Path("ours.rgba")), 0);
  EXPECT_EQ(CompareAE(Path("up.bmp"), b, Path("ours.rgba")), 0);
}

// Run-length 4-bit data (ImageMagick reads it but writes only RLE8): encoded
// and absolute runs, a delta, an early end of line and an early end of bitmap.
TEST_F(BmpFiles, RunLength4MatchesImageMagick) {
  std::vector<uint32_t> palette;
  for (uint32_t i = 0; i < 16; ++i) palette.push_back((i * 16) | ((255 - i * 15) << 8) | ((i * 7) << 16));
  std::vector<uint8_t> data = {
      9, 0x12,                     // row 0: 9 pixels alternating 1, 2
      0, 5, 0x34, 0x56, 0x70, 0,   // absolute run of 5: 3 4 5 6 7 (3 bytes padded to 4)
      0, 0,                        // end of line (row 0 is 14 wide)
      14, 0xAA, 0, 0,              // row 1 full
      3, 0xBC, 0, 2, 4, 1,         // row 2: 3 pixels, then move 4 right and 1 down
      2, 0xDD, 0, 0,               // row 3 from x 7: 2 pixels, end of line
      0, 3, 0xEF, 0x10, 0, 0,      // row 4: absolute 3, early end of line
      0, 0,                        // row 5 empty
      6, 0x9F, 0, 0,               // row 6
      0, 1,                        // end of bitmap
  };
  std::vector<uint8_t> file = MakeBmp(14, 7, 4, 2, palette, data);
  WriteFile(Path("rle4.bmp"), file);
  ImageBuffer b;
  ASSERT_EQ(Decode(file, &b), S_OK);
  EXPECT_EQ(CompareAE(Path("rle4.bmp"), b, Path("ours.rgba")), 0);
  EXPECT_EQ(Pixel(b, 1, 0), palette[15] | 0xFF000000u);  // picture row 0 is the file's last row
  EXPECT_EQ(Pixel(b, 1, 6), palette[2] | 0xFF000000u);
  EXPECT_EQ(Pixel(b, 5, 4), palette[0] | 0xFF000000u);  // skipped by the delta

  // An early end of bitmap leaves the rest in palette colour 0.
  std::vector<uint8_t> early = {14, 0x12, 0, 0, 0, 1};
  ASSERT_EQ(Decode(MakeBmp(14, 3, 4, 2, palette, early), &b), S_OK);
  EXPECT_EQ(Pixel(b, 0, 2), palette[1] | 0xFF000000u);
  EXPECT_EQ(Pixel(b, 0, 0), palette[0] | 0xFF000000u);
  EXPECT_EQ(Pixel(b, 13, 1), palette[0] | 0xFF000000u);
}

// Pictures with alpha as ImageMagick writes them: 124-byte headers with bit
// fields and an alpha mask. Colour channels narrower than 8 bits keep their
// top bits of ImageMagick's value. ImageMagick 6 shifts a narrow alpha too (a
// set 1-bit alpha reads 128); ours is the same field scaled to 0-255.
TEST_F(BmpFiles, AlphaBitFieldsMatchImageMagick) {
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-alpha", "set", "-channel", "A", "-fx", "i/(w-1)", "+channel",
                     Path("alpha.png")}),
            0);
  struct Case {
    const char* name;
    const char* subtype;
    uint32_t colourBits, alphaBits;
  } cases[] = {{"argb32.bmp", nullptr, 8, 8}, {"argb4444.bmp", "bmp:subtype=ARGB4444", 4, 4},
               {"argb1555.bmp", "bmp:subtype=ARGB1555", 5, 1}};
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kConvert, Path("alpha.png")};
    if (c.subtype) argv.insert(argv.end(), {"-define", c.subtype});
    argv.push_back("BMP:" + Path(c.name));
    ASSERT_EQ(RunTool(argv), 0) << c.name;
    std::vector<uint8_t> file = ReadFile(Path(c.name));
    ASSERT_EQ(file[14], 124) << c.name;
    ASSERT_EQ(file[30], 3) << c.name;
    ImageBuffer b;
    ASSERT_EQ(Decode(file, &b), S_OK) << c.name;
    if (c.colourBits == 8) {
      EXPECT_EQ(CompareAE(Path(c.name), b, Path("ours.rgba")), 0) << c.name;
    }
    std::vector<uint8_t> theirs;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(MagickRgba(Path(c.name), &theirs, &w, &h)) << c.name;
    std::vector<uint8_t> ours = ToRgba(b);
    ASSERT_EQ(ours.size(), theirs.size()) << c.name;
    const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - c.colourBits));
    size_t wrong = 0, opaque = 0, partial = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      if (i % 4 != 3) {
        wrong += ours[i] != (theirs[i] & keep);
        continue;
      }
      const uint32_t field = theirs[i] >> (8 - c.alphaBits);
      wrong += ours[i] != field * 255 / ((1u << c.alphaBits) - 1);
      opaque += ours[i] == 255;
      partial += ours[i] != 0 && ours[i] != 255;
    }
    EXPECT_EQ(wrong, 0u) << c.name;
    EXPECT_GT(opaque, 0u) << c.name;
    EXPECT_EQ(partial > 0, c.alphaBits > 1) << c.name;
  }
  // A zero alpha mask is opaque; masks that overlap are refused.
  std::vector<uint8_t> file = ReadFile(Path("argb32.bmp"));
  std::vector<uint8_t> opaque = file;
  std::memset(opaque.data() + 66, 0, 4);
  ImageBuffer b;
  ASSERT_EQ(Decode(opaque, &b), S_OK);
  for (uint32_t y = 0; y < b.height; ++y)
    for (uint32_t x = 0; x < b.width; ++x) ASSERT_EQ(Pixel(b, x, y) >> 24, 0xFFu);
  std::vector<uint8_t> overlap = file;
  overlap[69] = 0xFF;
  overlap[68] = 0x01;  // alpha 0xFF01 0000 shares a bit with red
  EXPECT_EQ(Decode(overlap, &b), QBIMG_E_INVALID);
}

TEST_F(BmpFiles, WrittenFilesReadBackInImageMagick) {
  ImageBuffer argb;
  ASSERT_EQ(Decode(ReadFile(Path("src.png")), &argb), QBIMG_E_UNKNOWN);  // not a bitmap
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-type", "TrueColor", "BMP3:" + Path("in.bmp")}), 0);
  ASSERT_EQ(Decode(ReadFile(Path("in.bmp")), &argb), S_OK);
  struct Case {
    const char* name;
    uint32_t target;
    uint16_t bits;
  } cases[] = {{"w24.bmp", R8G8B8, 24}, {"wx.bmp", X8R8G8B8, 24}, {"w32.bmp", A8R8G8B8, 32}};
  for (const Case& c : cases) {
    Ref<MemoryStream> s(MemoryStream::Create());
    ASSERT_EQ(BmpWrite(s.get(), argb, c.target), S_OK);
    WriteFile(Path(c.name), s->Data());
    uint16_t bits;
    std::memcpy(&bits, s->Data().data() + 28, 2);
    EXPECT_EQ(bits, c.bits);
    ImageBuffer back;
    ASSERT_EQ(Decode(s->Data(), &back), S_OK);
    EXPECT_EQ(ToRgba(back), ToRgba(argb)) << c.name;
    if (c.bits == 24) {
      EXPECT_EQ(CompareAE(Path(c.name), argb, Path("ours.rgba")), 0) << c.name;
    }
  }
  // A top-down buffer is still written bottom row first.
  ImageBuffer top = argb;
  top.FlipVertical();
  top.flags &= static_cast<uint16_t>(~ImageBuffer::kBottomUp);
  Ref<MemoryStream> s(MemoryStream::Create());
  ASSERT_EQ(BmpWrite(s.get(), top, R8G8B8), S_OK);
  WriteFile(Path("top.bmp"), s->Data());
  EXPECT_EQ(CompareAE(Path("top.bmp"), argb, Path("ours.rgba")), 0);
}

TEST(BmpCodecTest, PaletteAlphaAndIndexes) {
  // 8-bit, 2 colours used; index 7 lies past them and takes entry 0.
  std::vector<uint8_t> rows = {0, 1, 7, 0};
  ImageBuffer b;
  ASSERT_EQ(Decode(MakeBmp(3, 1, 8, 0, {0x00112233, 0x00445566}, rows), &b), S_OK);
  EXPECT_EQ(Pixel(b, 0, 0), 0xFF112233u);  // all fourth bytes 0: opaque
  EXPECT_EQ(Pixel(b, 1, 0), 0xFF445566u);
  EXPECT_EQ(Pixel(b, 2, 0), 0xFF112233u);
  ASSERT_EQ(Decode(MakeBmp(3, 1, 8, 0, {0x00112233, 0x80445566}, rows), &b), S_OK);
  EXPECT_EQ(Pixel(b, 0, 0), 0x00112233u);  // a non-zero fourth byte: kept as alpha
  EXPECT_EQ(Pixel(b, 1, 0), 0x80445566u);
}

TEST(BmpCodecTest, BitFields) {
  // 5-6-5 masks: R = top 5 bits << 3, G = 6 bits << 2.
  std::vector<uint8_t> px = {0xFF, 0xFF, 0x00, 0xF8};
  ImageBuffer b;
  ASSERT_EQ(Decode(MakeBmp(2, 1, 16, 3, {}, px, {0xF800, 0x07E0, 0x001F}), &b), S_OK);
  EXPECT_EQ(Pixel(b, 0, 0), 0xFFF8FCF8u);
  EXPECT_EQ(Pixel(b, 1, 0), 0xFFF80000u);
  // A 9-bit field keeps its top 8 bits.
  std::vector<uint8_t> nine = {0xFF, 0x01, 0, 0};
  ASSERT_EQ(Decode(MakeBmp(1, 1, 16, 3, {}, nine, {0x01FF, 0, 0}), &b), S_OK);
  EXPECT_EQ(Pixel(b, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Decode(MakeBmp(1, 1, 16, 3, {}, nine, {0x03FF, 0, 0}), &b), QBIMG_E_INVALID);  // 10 bits
  EXPECT_EQ(Decode(MakeBmp(1, 1, 32, 3, {}, {0, 0, 0, 0}, {0xFF0000, 0xFF00, 0xFF}), &b), QBIMG_E_FORMAT);
  EXPECT_EQ(Decode(MakeBmp(1, 1, 24, 3, {}, {0, 0, 0, 0}, {0xFF0000, 0xFF00, 0xFF}), &b), QBIMG_E_FORMAT);
}

TEST(BmpCodecTest, BadHeadersAndRuns) {
  ImageBuffer b;
  EXPECT_EQ(Decode(MakeBmp(-4, 2, 24, 0, {}, std::vector<uint8_t>(24)), &b), QBIMG_E_FORMAT);
  EXPECT_EQ(Decode(MakeBmp(0, 2, 24, 0, {}, {}), &b), QBIMG_E_FORMAT);
  EXPECT_EQ(Decode(MakeBmp(2, 2, 12, 0, {}, {}), &b), QBIMG_E_FORMAT);
  EXPECT_EQ(Decode(MakeBmp(60000, 60000, 24, 0, {}, {}), &b), QBIMG_E_OUTOFMEMORY);
  EXPECT_EQ(Decode({'B', 'M', 1}, &b), QBIMG_E_RANGE);  // short data is a failure, not S_FALSE
  EXPECT_EQ(Decode({'P', 'K', 1, 2}, &b), QBIMG_E_UNKNOWN);
  // A delta past the picture is refused; runs past a row's end are cut there.
  std::vector<uint32_t> palette = {0x000000FF, 0x0000FF00};
  EXPECT_EQ(Decode(MakeBmp(4, 2, 8, 1, palette, {0, 2, 5, 0}), &b), QBIMG_E_RANGE);
  ASSERT_EQ(Decode(MakeBmp(4, 2, 8, 1, palette, {6, 1, 0, 0, 2, 1, 0, 1}), &b), S_OK);
  EXPECT_EQ(Pixel(b, 3, 1), 0xFF00FF00u);  // file row 0 is picture row 1
  EXPECT_EQ(Pixel(b, 1, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(b, 2, 0), 0xFF0000FFu);  // not reached: palette entry 0
  // Data ending without an end of bitmap is a read failure.
  EXPECT_EQ(Decode(MakeBmp(4, 2, 8, 1, palette, {2, 1}), &b), QBIMG_E_RANGE);
  // A huge colours-used count reads only the entries the bit count can index.
  ASSERT_EQ(Decode(MakeBmp(1, 1, 1, 0, palette, {0x80, 0, 0, 0}, {}, 0xFFFFFFF0u), &b), S_OK);
  EXPECT_EQ(Pixel(b, 0, 0), 0xFF00FF00u);
}

TEST(BmpCodecTest, AspectAndYuy2) {
  ImageBuffer b;
  std::vector<uint8_t> pixels(720 * 3 * 2);
  ASSERT_EQ(Decode(MakeBmp(720, 2, 24, 0, {}, pixels), &b), S_OK);
  EXPECT_FLOAT_EQ(b.aspect, 360.0f);
  std::vector<uint8_t> big(static_cast<size_t>(720) * 3 * 576);
  ASSERT_EQ(Decode(MakeBmp(720, 576, 24, 0, {}, big), &b), S_OK);
  EXPECT_FLOAT_EQ(b.aspect, 1.3333334f);
  ASSERT_EQ(Decode(MakeBmp(720, 576, 24, 0, {}, big, {}, 0, 2835, 3780), &b), S_OK);
  EXPECT_FLOAT_EQ(b.aspect, 1.25f * (3780.0f / 2835.0f));

  // "YUY2" bitmaps pass through; an odd width drops the extra file pixel.
  const uint32_t yuy2 = YUY2;
  std::vector<uint8_t> data = {16, 128, 235, 128, 50, 60, 70, 80};
  ASSERT_EQ(Decode(MakeBmp(3, 1, 16, yuy2, {}, data), &b), S_OK);
  EXPECT_EQ(b.format, YUY2);
  EXPECT_EQ(b.stride[0], 6);
  EXPECT_EQ(b.MemoryRow(0)[4], 50);
  Ref<MemoryStream> s(MemoryStream::Create());
  b.width = 2;
  ASSERT_EQ(BmpWrite(s.get(), b, YUY2), S_OK);
  ImageBuffer back;
  ASSERT_EQ(Decode(s->Data(), &back), S_OK);
  EXPECT_EQ(back.format, YUY2);
  EXPECT_EQ(std::memcmp(back.MemoryRow(0), data.data(), 4), 0);
  EXPECT_EQ(BmpWrite(s.get(), b, L8), QBIMG_E_FORMAT);
}

}  // namespace
