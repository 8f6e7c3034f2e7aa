/*
 * Checks the Netpbm reader, writer and probe: headers and samples written by hand first, then
 * files exchanged with ImageMagick. Decode and Probe wrap a byte vector so that one input can be
 * given to both, which matters because Probe accepts some headers that Decode refuses. The
 * hand-made cases pin exact bytes and result codes. The fixture tests compare whole pictures, at
 * 16 bits a sample where the format has them.
 */
#include "studio/imaging/PpmCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/ImageTestSupport.h"
#include "tests/studio/imaging/MagickFiles.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

HRESULT Decode(const std::vector<uint8_t>& file, ImageBuffer* b) {
  Ref<MemoryStream> s(MemoryStream::Create(file));
  return PpmRead(s.get(), b);
}

HRESULT Probe(const std::vector<uint8_t>& bytes) {
  // The module is reference counted, so it is given up with Release and not with delete.
  CQBImageIO_PPM* module = new CQBImageIO_PPM;
  HRESULT hr = module->Probe(bytes.data(), static_cast<uint32_t>(bytes.size()));
  module->Release();
  return hr;
}

TEST(PpmCodecTest, HeadersAndScaling) {
  ImageBuffer b;
  std::vector<uint8_t> file = Bytes("P6\n# made by hand\n2\n1\n255\n");
  const uint8_t pixels[] = {1, 2, 3, 4, 5, 6};
  file.insert(file.end(), pixels, pixels + 6);
  ASSERT_EQ(Decode(file, &b), S_OK);
  // BGR8 holds red in the first byte, the same order as the file, so the samples can be compared
  // byte for byte.
  EXPECT_EQ(b.format, BGR8);
  EXPECT_EQ(b.width, 2u);
  EXPECT_EQ(b.height, 1u);
  EXPECT_EQ(std::memcmp(b.plane[0], pixels, 6), 0);

  // Blanks in place of the newlines: a header for Probe, not for Read.
  std::vector<uint8_t> blanks = Bytes("P6 2 1 255 ");
  blanks.insert(blanks.end(), pixels, pixels + 6);
  EXPECT_EQ(Probe(blanks), S_OK);
  EXPECT_EQ(Decode(blanks, &b), QBIMG_W_NOTFORMAT);

  // Samples are scaled from the maximum in the header to 255. With a maximum of 15 the factor is
  // 17, so 7 becomes 119.
  std::vector<uint8_t> small = Bytes("P6\n1 1\n15\n");
  small.insert(small.end(), {15, 0, 7});
  ASSERT_EQ(Decode(small, &b), S_OK);
  EXPECT_EQ(b.plane[0][0], 255);
  EXPECT_EQ(b.plane[0][1], 0);
  EXPECT_EQ(b.plane[0][2], 119);
  std::vector<uint8_t> over = Bytes("P6\n1 1\n15\n");
  over.insert(over.end(), {200, 16, 15});  // samples above the maximum count as the maximum
  ASSERT_EQ(Decode(over, &b), S_OK);
  EXPECT_EQ(b.plane[0][0], 255);
  EXPECT_EQ(b.plane[0][1], 255);

  std::vector<uint8_t> wide = Bytes("P6\n1 1\n65535\n");
  // Samples above 255 take two bytes, high byte first: 01 02 reads as 0x0102. The file has no
  // alpha, so the fourth sample is filled with 0xFFFF.
  wide.insert(wide.end(), {0x01, 0x02, 0xFF, 0xFF, 0, 0});
  ASSERT_EQ(Decode(wide, &b), S_OK);
  EXPECT_EQ(b.format, A16B16G16R16);
  uint16_t px[4];
  std::memcpy(px, b.plane[0], 8);
  EXPECT_EQ(px[0], 0x0102);
  EXPECT_EQ(px[1], 0xFFFF);
  EXPECT_EQ(px[2], 0);
  EXPECT_EQ(px[3], 0xFFFF);

  // The refused headers have an unknown type digit, a zero width, a maximum outside 1 to 65535, or
  // a width too large for 32 bits. P4 is accepted without a maximum line, since bitmaps have none.
  struct Case {
    const char* header;
    HRESULT probe;
  } cases[] = {
      {"P0\n1 1\n255\n", QBIMG_W_NOTFORMAT},  {"P7\n1 1\n255\n", QBIMG_W_NOTFORMAT},
      {"P6\n0 1\n255\n", QBIMG_W_NOTFORMAT},  {"P6\n1 1\n65536\n", QBIMG_W_NOTFORMAT},
      {"P6\n1 1\n0\n", QBIMG_W_NOTFORMAT},    {"P4\n8 1\n", S_OK},
      {"P6\n99999999999 1\n255\n", QBIMG_W_NOTFORMAT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Probe(Bytes(c.header)), c.probe) << c.header;
    if (c.probe != S_OK) {
      EXPECT_EQ(Decode(Bytes(c.header), &b), QBIMG_W_NOTFORMAT) << c.header;
    }
  }
  // Pixel data ending early is a failed read.
  std::vector<uint8_t> cut = Bytes("P6\n2 2\n255\n");
  // Two by two pixels need 12 bytes and 6 are there. The text file on the next lines needs six
  // numbers and has five.
  cut.insert(cut.end(), pixels, pixels + 6);
  EXPECT_EQ(Decode(cut, &b), QBIMG_E_RANGE);
  EXPECT_EQ(Decode(Bytes("P3\n2 1\n255\n1 2 3 4 5"), &b), QBIMG_E_RANGE);
}

TEST(PpmCodecTest, WritesTheHeaderAndSamples) {
  ImageBuffer rgb = NewBuffer(3, 2, R8G8B8);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t i = 0; i < 9; ++i) rgb.MemoryRow(y)[i] = static_cast<uint8_t>(y * 9 + i);
  Ref<MemoryStream> s(MemoryStream::Create());
  ASSERT_EQ(PpmWrite(s.get(), rgb), S_OK);
  const std::string header = "P6\n#Quelbrook ppm Module 1.0\n3 2\n255\n";
  // 3 * 2 pixels of three bytes make 18, so rows follow each other without padding, whatever the
  // stride of the buffer.
  ASSERT_EQ(s->Data().size(), header.size() + 18);
  EXPECT_EQ(std::string(s->Data().begin(), s->Data().begin() + static_cast<ptrdiff_t>(header.size())), header);
  const uint8_t* p = s->Data().data() + header.size();
  EXPECT_EQ(p[0], 2);  // R of the first pixel (stored B, G, R)
  EXPECT_EQ(p[2], 0);
  // Byte 9 starts the second row. Its red is the third stored byte of that row: 9 + 2 = 11.
  EXPECT_EQ(p[9], 11);

  ImageBuffer grey = NewBuffer(2, 1, L16);
  const uint16_t samples[] = {0x1234, 0xABCD};
  std::memcpy(grey.plane[0], samples, 4);
  Ref<MemoryStream> g(MemoryStream::Create());
  ASSERT_EQ(PpmWrite(g.get(), grey), S_OK);
  const std::string greyHeader = "P5\n#Quelbrook ppm Module 1.0\n2 1\n65535\n";
  ASSERT_EQ(g->Data().size(), greyHeader.size() + 4);
  const uint8_t* q = g->Data().data() + greyHeader.size();
  // The high byte is written first, so 0x1234 becomes 12 34 in the file.
  EXPECT_EQ(q[0], 0x12);
  EXPECT_EQ(q[1], 0x34);
  EXPECT_EQ(q[3], 0xCD);
}

using PpmFiles = MagickFiles;

// Covers the binary and the text form of bitmap, grey and colour. Bitmaps and low maxima are
// widened to 8 bits, and files with 16-bit samples keep them.
TEST_F(PpmFiles, AllSixTypesMatchImageMagick) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t format;
  } cases[] = {
      {"p6.ppm", {}, BGR8},
      {"p6-16.ppm", {"-depth", "16"}, A16B16G16R16},
      {"p6-4.ppm", {"-depth", "4"}, BGR8},
      {"p5.pgm", {"-colorspace", "gray"}, L8},
      {"p5-16.pgm", {"-colorspace", "gray", "-depth", "16"}, L16},
      {"p4.pbm", {"-monochrome"}, L8},
      {"p3.ppm", {"-compress", "none"}, BGR8},
      {"p2.pgm", {"-colorspace", "gray", "-depth", "4", "-compress", "none"}, L8},
      {"p1.pbm", {"-monochrome", "-compress", "none"}, L8},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kConvert, Path("src.png")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(Path(c.name));
    ASSERT_EQ(RunTool(argv), 0) << c.name;
    ImageBuffer b;
    ASSERT_EQ(Decode(ReadFile(Path(c.name)), &b), S_OK) << c.name;
    EXPECT_EQ(b.format, c.format) << c.name;
    if (c.format == L16 || c.format == A16B16G16R16) {
      // Compared at 16 bits, so an error in the low byte of a sample shows too.
      EXPECT_EQ(ToRgba16(b), MagickRgba16(Path(c.name))) << c.name;
    } else {
      EXPECT_EQ(CompareAE(Path(c.name), b, Path("ours.rgba")), 0) << c.name;
    }
  }
}

TEST_F(PpmFiles, WrittenFilesReadBackInImageMagick) {
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), Path("in.ppm")}), 0);
  ImageBuffer colour;
  ASSERT_EQ(Decode(ReadFile(Path("in.ppm")), &colour), S_OK);
  // A bottom-up buffer with blue first: the writer has to reverse both the rows and the channel
  // order and drop the fourth byte.
  ImageBuffer argb = NewBuffer(colour.width, colour.height, A8R8G8B8, 4, ImageBuffer::kBottomUp);
  ASSERT_EQ(argb.AssignConverted(colour), S_OK);
  ImageBuffer grey = NewBuffer(7, 3, L8);
  // The largest value is 6 * 30 + 2 * 7 = 194, and each row differs, so swapped rows would show.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 7; ++x) grey.MemoryRow(y)[x] = static_cast<uint8_t>(x * 30 + y * 7);
  struct Case {
    const char* name;
    const ImageBuffer* buffer;
  } cases[] = {{"argb.ppm", &argb}, {"colour.ppm", &colour}, {"grey.pgm", &grey}};
  for (const Case& c : cases) {
    Ref<MemoryStream> s(MemoryStream::Create());
    ASSERT_EQ(PpmWrite(s.get(), *c.buffer), S_OK) << c.name;
    WriteFile(Path(c.name), s->Data());
    EXPECT_EQ(CompareAE(Path(c.name), *c.buffer, Path("ours.rgba")), 0) << c.name;
  }
}

}  // namespace
