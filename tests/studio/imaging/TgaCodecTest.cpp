/*
 * Checks Targa reading and writing in two ways: against ImageMagick, for files it makes or reads
 * back, and against files put together byte by byte. The TgaFiles fixture draws a source picture
 * for each test and compares decoded buffers with ImageMagick's upright reading. The other tests
 * build a header with Header, append map and pixel bytes, run Decode on the result in memory and
 * look at single values with Pixel.
 */
#include "studio/imaging/TgaCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

// Lays out the 18 header bytes with 16-bit values low byte first: a width of 720 is stored as
// 0xD0, 0x02. The first map index and the picture origin stay zero. Depth is byte 16 and the
// descriptor byte 17, the two that the writing test looks up.
std::vector<uint8_t> Header(uint8_t idLength, uint8_t mapType, uint8_t type, uint16_t mapLength, uint8_t mapBits,
                            uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor) {
  return {idLength, mapType, type, 0, 0, static_cast<uint8_t>(mapLength), static_cast<uint8_t>(mapLength >> 8), mapBits,
          0, 0, 0, 0, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height),
          static_cast<uint8_t>(height >> 8), depth, descriptor};
}

HRESULT Decode(const std::vector<uint8_t>& file, ImageBuffer* b, std::string* text = nullptr, bool* has = nullptr) {
  Ref<MemoryStream> s(MemoryStream::Create(file));
  return TgaRead(s.get(), b, text, has);
}

// Reads a pixel as one number, 0xAARRGGBB on a little-endian machine. The row counts in memory
// order, so in a bottom-up buffer row 0 is the lowest line of the picture.
uint32_t Pixel(const ImageBuffer& b, uint32_t x, uint32_t memoryRow) {
  uint32_t v;
  std::memcpy(&v, b.MemoryRow(memoryRow) + 4 * x, 4);
  return v;
}

class TgaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool(kConvert) || !HaveTool("/usr/bin/compare")) GTEST_SKIP() << "ImageMagick missing";
    // At a width of 31 a 24-bit row has 93 bytes, so a reader that expected padded rows would
    // drift. The swirl makes the colours vary in both directions, which lets a shifted or flipped
    // row show.
    ASSERT_EQ(RunTool({kConvert, "-size", "31x17", "gradient:cyan-maroon", "-swirl", "80", "-depth", "8", Path("src.png")}), 0);
  }
  std::string Path(const std::string& name) const { return dir.Path(name); }
  // ImageMagick keeps Targa rows in file order and records the origin as an
  // orientation: the reference picture is its auto-oriented reading.
  int64_t CompareUpright(const std::string& file, const ImageBuffer& ours) {
    std::string upright = file + ".upright.png";
    // -1 keeps a failed conversion from passing as zero differences.
    if (RunTool({kConvert, file, "-auto-orient", upright}) != 0) return -1;
    return CompareAE(upright, ours, Path("ours.rgba"));
  }
  TempDir dir;
};

TEST_F(TgaFiles, DecodesWhatImageMagickMakes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint8_t type;
  } cases[] = {
      {"rgb.tga", {"-type", "TrueColor"}, 2},
      {"rgb_rle.tga", {"-type", "TrueColor", "-compress", "RLE"}, 10},
      {"alpha_rle.tga", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel", "-type", "TrueColorAlpha", "-compress", "RLE"}, 10},
      {"mapped.tga", {"-colors", "30", "-type", "Palette"}, 1},
      {"mapped_rle.tga", {"-colors", "30", "-type", "Palette", "-compress", "RLE"}, 9},
      {"grey.tga", {"-colorspace", "Gray", "-type", "Grayscale"}, 3},
      {"grey_rle.tga", {"-colorspace", "Gray", "-type", "Grayscale", "-compress", "RLE"}, 11},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kConvert, Path("src.png")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(Path(c.name));
    ASSERT_EQ(RunTool(argv), 0) << c.name;
    std::vector<uint8_t> file = ReadFile(Path(c.name));
    ASSERT_GE(file.size(), 18u);
    // Makes sure that ImageMagick really chose the kind of file the case is meant for. Types 1, 2
    // and 3 are mapped, colour and grey; adding 8 gives the run-length form.
    EXPECT_EQ(file[2], c.type) << c.name;
    ImageBuffer b;
    ASSERT_EQ(Decode(file, &b), S_OK) << c.name;
    EXPECT_EQ(b.format, A8R8G8B8);
    EXPECT_EQ(CompareUpright(Path(c.name), b), 0) << c.name;
  }
}

TEST_F(TgaFiles, WrittenFilesReadBackInImageMagick) {
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel",
                     "-type", "TrueColorAlpha", Path("in.tga")}),
            0);
  ImageBuffer source;
  ASSERT_EQ(Decode(ReadFile(Path("in.tga")), &source), S_OK);
  // The loop expects descriptor 0 and the flip further down expects this starting order, so both
  // depend on a bottom-up source.
  ASSERT_TRUE(source.IsBottomUp());
  for (uint32_t target : {A8R8G8B8, R8G8B8}) {
    Ref<MemoryStream> s(MemoryStream::Create());
    ASSERT_EQ(TgaWrite(s.get(), source, target), S_OK);
    EXPECT_EQ(s->Data()[17], 0);  // bottom-up: descriptor 0
    EXPECT_EQ(s->Data()[16], target == A8R8G8B8 ? 32 : 24);
    WriteFile(Path("out.tga"), s->Data());
    ImageBuffer back;
    ASSERT_EQ(Decode(s->Data(), &back), S_OK);
    EXPECT_TRUE(back.IsBottomUp());
    if (target == A8R8G8B8) {
      // Whole planes can be compared because writing and reading keep the row order. The 24-bit
      // file loses its alpha, so for it only the header and the orientation are checked.
      EXPECT_EQ(std::memcmp(back.plane[0], source.plane[0], source.stride[0] * source.height), 0);
      EXPECT_EQ(CompareUpright(Path("out.tga"), source), 0);
    }
  }
  ImageBuffer top = source;
  // Reversing the rows and clearing the flag belong together: the picture stays the same and only
  // its storage order changes. Either step alone would turn it upside down.
  top.FlipVertical();
  top.flags &= static_cast<uint16_t>(~ImageBuffer::kBottomUp);
  Ref<MemoryStream> s(MemoryStream::Create());
  ASSERT_EQ(TgaWrite(s.get(), top, R8G8B8), S_OK);
  EXPECT_EQ(s->Data()[17], 0x20);
  WriteFile(Path("top.tga"), s->Data());
  // The file was written with 24 bits and has no alpha, so the reference is made opaque before the
  // comparison.
  ImageBuffer opaque = source;
  for (uint32_t y = 0; y < opaque.height; ++y)
    for (uint32_t x = 0; x < opaque.width; ++x) opaque.MemoryRow(y)[4 * x + 3] = 255;
  EXPECT_EQ(CompareUpright(Path("top.tga"), opaque), 0);
}

TEST(TgaCodecTest, HeaderRules) {
  EXPECT_TRUE(TgaHeaderValid(ParseTgaHeader(Header(0, 0, 2, 0, 0, 4, 4, 24, 0).data()), true));
  EXPECT_FALSE(TgaHeaderValid(ParseTgaHeader(Header(0, 0, 2, 0, 0, 4, 4, 24, 0x10).data()), true));  // right to left
  // The same right-to-left header passes once the second argument is false.
  EXPECT_TRUE(TgaHeaderValid(ParseTgaHeader(Header(0, 0, 2, 0, 0, 4, 4, 24, 0x10).data()), false));
  EXPECT_FALSE(TgaHeaderValid(ParseTgaHeader(Header(0, 0, 1, 0, 0, 4, 4, 8, 0).data()), true));  // mapped, no map
  EXPECT_FALSE(TgaHeaderValid(ParseTgaHeader(Header(0, 1, 1, 2, 8, 4, 4, 8, 0).data()), true));  // 8-bit entries
  EXPECT_TRUE(TgaHeaderValid(ParseTgaHeader(Header(0, 1, 1, 2, 15, 4, 4, 8, 0).data()), true));
  EXPECT_FALSE(TgaHeaderValid(ParseTgaHeader(Header(0, 0, 2, 0, 0, 0, 4, 24, 0).data()), true));
  EXPECT_FALSE(TgaHeaderValid(ParseTgaHeader(Header(0, 0, 2, 0, 0, 4, 4, 12, 0).data()), true));

  // Read of a right-to-left file still decodes; an invalid header is "not this format".
  std::vector<uint8_t> file = Header(0, 0, 3, 0, 0, 2, 1, 8, 0x10);
  file.insert(file.end(), {10, 20});
  ImageBuffer b;
  EXPECT_EQ(Decode(file, &b), S_OK);
  EXPECT_EQ(Decode(Header(0, 0, 4, 0, 0, 2, 1, 8, 0), &b), QBIMG_W_NOTFORMAT);
}

TEST(TgaCodecTest, ReadInfoDescribesTheFileWithoutMoving) {
  // The stream ends after the header, so everything reported has to come from those 18 bytes.
  Ref<MemoryStream> s(MemoryStream::Create(Header(0, 1, 1, 4, 15, 9, 3, 8, 0x20)));
  ImageBuffer b;
  ASSERT_EQ(TgaReadInfo(s.get(), &b), S_OK);
  EXPECT_EQ(s->Position(), 0u);
  // A mapped file is described by its map entries, not its indices: 15-bit entries give X1R5G5B5
  // and a stride of 9 * 2 = 18.
  EXPECT_EQ(b.format, X1R5G5B5);
  EXPECT_EQ(b.stride[0], 18);
  EXPECT_FALSE(b.IsBottomUp());
  Ref<MemoryStream> g(MemoryStream::Create(Header(0, 0, 11, 0, 0, 9, 3, 8, 0)));
  ASSERT_EQ(TgaReadInfo(g.get(), &b), S_OK);
  EXPECT_EQ(b.format, L8);
  EXPECT_TRUE(b.IsBottomUp());
}

TEST(TgaCodecTest, DescriptionAspectAndPixelKinds) {
  std::vector<uint8_t> grey = Header(9, 0, 3, 0, 0, 2, 1, 8, 0);
  for (char c : std::string_view("My frame!")) grey.push_back(static_cast<uint8_t>(c));
  grey.insert(grey.end(), {7, 200});
  ImageBuffer b;
  std::string text;
  bool has = false;
  ASSERT_EQ(Decode(grey, &b, &text, &has), S_OK);
  EXPECT_TRUE(has);
  // The text lies between header and pixels, so the two pixel checks below also show that exactly
  // nine bytes were taken for it.
  EXPECT_EQ(text, "My frame!");
  EXPECT_EQ(Pixel(b, 0, 0), 0xFF070707u);
  EXPECT_EQ(Pixel(b, 1, 0), 0xFFC8C8C8u);

  std::vector<uint8_t> targa = Header(8, 0, 3, 0, 0, 1, 1, 8, 0);
  for (char c : std::string_view("3d tArGa")) targa.push_back(static_cast<uint8_t>(c));
  targa.push_back(1);
  ASSERT_EQ(Decode(targa, &b, &text, &has), S_OK);
  // The flag was still true from the decode before, so false shows that TgaRead sets it again for
  // a text it does not count as a description.
  EXPECT_FALSE(has);

  // Grey with alpha (16 bits), 16-bit colour, mapped with an index past the map.
  std::vector<uint8_t> ga = Header(0, 0, 3, 0, 0, 1, 1, 16, 0);
  ga.insert(ga.end(), {90, 33});
  ASSERT_EQ(Decode(ga, &b), S_OK);
  // The first byte is the grey and the second the alpha: 90 is 0x5A and 33 is 0x21.
  EXPECT_EQ(Pixel(b, 0, 0), 0x215A5A5Au);
  std::vector<uint8_t> c16 = Header(0, 0, 2, 0, 0, 1, 1, 16, 0);
  c16.insert(c16.end(), {0x1F, 0x7C});  // R 31, B 31
  ASSERT_EQ(Decode(c16, &b), S_OK);
  // The word 0x7C1F has its top bit clear, yet the pixel is opaque. A 5-bit 31 becomes 31 * 8 =
  // 0xF8, not 0xFF.
  EXPECT_EQ(Pixel(b, 0, 0), 0xFFF800F8u);
  std::vector<uint8_t> mapped = Header(0, 1, 1, 2, 24, 2, 1, 8, 0);
  mapped.insert(mapped.end(), {1, 2, 3, 4, 5, 6, 1, 9});
  ASSERT_EQ(Decode(mapped, &b), S_OK);
  // The map holds two entries in B, G, R order, (1, 2, 3) and (4, 5, 6), followed by the indices 1
  // and 9.
  EXPECT_EQ(Pixel(b, 0, 0), 0xFF060504u);
  EXPECT_EQ(Pixel(b, 1, 0), 0xFF030201u);  // index 9 takes entry 0

  std::vector<uint8_t> wide = Header(0, 0, 3, 0, 0, 720, 576, 8, 0);
  wide.resize(wide.size() + 720 * 576, 5);
  ASSERT_EQ(Decode(wide, &b), S_OK);
  // 720 x 576 is taken as a 4:3 picture, although the pixel counts alone would give 1.25.
  EXPECT_FLOAT_EQ(b.aspect, 1.3333334f);
}

TEST(TgaCodecTest, RunLengthStopsAtThePicturesEnd) {
  std::vector<uint8_t> file = Header(0, 0, 10, 0, 0, 3, 1, 24, 0x20);
  // The high bit of a packet byte marks a run and the low seven bits hold its length less one:
  // 0x81 is 2 pixels, 0x85 is 6.
  file.insert(file.end(), {0x81, 1, 2, 3, 0x85, 9, 9, 9});  // 2 pixels, then a run of 6 of which 1 fits
  ImageBuffer b;
  ASSERT_EQ(Decode(file, &b), S_OK);
  EXPECT_EQ(Pixel(b, 1, 0), 0xFF030201u);
  EXPECT_EQ(Pixel(b, 2, 0), 0xFF090909u);
  // Data ending inside the picture is a read failure.
  std::vector<uint8_t> cut = Header(0, 0, 10, 0, 0, 3, 2, 24, 0x20);
  cut.insert(cut.end(), {0x81, 1, 2, 3});
  // The picture needs six pixels and the data holds a run of two.
  EXPECT_EQ(Decode(cut, &b), QBIMG_E_RANGE);
  // At four bytes a pixel this size needs 14.4 billion bytes, more than 32 bits can count. It must
  // be refused for its size before the absent pixel data is noticed.
  EXPECT_EQ(Decode(Header(0, 0, 2, 0, 0, 60000, 60000, 32, 0), &b), QBIMG_E_OUTOFMEMORY);
}

TEST(TgaCodecTest, WriteRefusals) {
  ImageBuffer b;
  // Targa stores the width in 16 bits, where 70000 would wrap to 4464. The buffer never gets any
  // pixels, so the size and format refusals have to come before the pixels are looked at.
  b.width = 70000;
  b.height = 1;
  b.format = A8R8G8B8;
  Ref<MemoryStream> s(MemoryStream::Create());
  EXPECT_EQ(TgaWrite(s.get(), b, A8R8G8B8), QBIMG_E_FORMAT);
  b.width = 0;
  EXPECT_EQ(TgaWrite(s.get(), b, A8R8G8B8), QBIMG_E_FORMAT);
  b.width = 2;
  b.format = L8;
  EXPECT_EQ(TgaWrite(s.get(), b, L16), QBIMG_E_FORMAT);     // neither listed nor the buffer's own format
  EXPECT_EQ(TgaWrite(s.get(), b, A8R8G8B8), QBIMG_E_INVALID);  // a converter, but no pixels
}

}  // namespace
