/*
 * Checks the PSD reader, the writer, the probe and the run-length row coder beneath them. The row
 * coder is tested alone with exact bytes, then documents built by MakePsd reach the colour modes,
 * the limits and the broken input, and last come files exchanged with ImageMagick. MakePsd leaves
 * the sections before the merged image empty, so its pixel data starts at byte 40, and the probe
 * and writer tests count on that offset.
 */
#include "studio/imaging/PsdCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/ImageTestSupport.h"
#include "tests/studio/imaging/MagickFiles.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

HRESULT Decode(const std::vector<uint8_t>& file, ImageBuffer* b) {
  Ref<MemoryStream> s(MemoryStream::Create(file));
  return PsdRead(s.get(), b);
}

// PSD numbers are stored with the high byte first.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x >> 16);
  Put16(v, x & 0xFFFF);
}

// A document with empty sections and the given merged-image data.
std::vector<uint8_t> MakePsd(uint16_t channels, uint32_t width, uint32_t height, uint16_t depth, uint16_t mode,
                             uint16_t compression, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  Put16(f, channels);
  // The file stores height before width, the reverse of this function's parameters.
  Put32(f, height);
  Put32(f, width);
  Put16(f, depth);
  Put16(f, mode);
  // Three zero lengths stand for empty colour mode data, image resources and layers. They take the
  // header from 26 to 38 bytes, and the compression word ends it at 40.
  Put32(f, 0);
  Put32(f, 0);
  Put32(f, 0);
  Put16(f, compression);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

std::vector<uint8_t> Pack(std::vector<uint8_t> row) {
  std::vector<uint8_t> out;
  PsdPackRow(row.data(), row.size(), &out);
  return out;
}

// In a coded row a control byte n up to 127 means n + 1 literal bytes follow, and one above 128
// repeats the next byte 257 - n times. So 0xFF is a run of 2, 0x81 of 128 and 0xD5 of 44.
TEST(PsdCodecTest, PackBitsRows) {
  const uint8_t a = 1, b = 2, c = 3;
  // Splitting here would cost six bytes (0, a, 0xFF, b, 0, c) against five. A pair at the end of a
  // row, as in the next case, is still written as a run.
  EXPECT_EQ(Pack({a, b, b, c}), (std::vector<uint8_t>{3, a, b, b, c}));  // the pair folds into the literals
  EXPECT_EQ(Pack({a, b, b}), (std::vector<uint8_t>{0, a, 0xFF, b}));
  EXPECT_EQ(Pack({7, 7}), (std::vector<uint8_t>{0xFF, 7}));
  std::vector<uint8_t> long_(300, 9);
  EXPECT_EQ(Pack(long_), (std::vector<uint8_t>{0x81, 9, 0x81, 9, 0xD5, 9}));  // 128 + 128 + 44
  std::vector<uint8_t> ramp(300);
  // Neighbours differ by 7 modulo 256, so the row holds no run at all.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> coded = Pack(ramp);
  EXPECT_EQ(coded[0], 127);  // literal groups of at most 128 bytes
  // The first group takes one control byte and 128 literals, so the next control byte is at 129.
  EXPECT_EQ(coded[129], 127);
  // Every shape decodes back to its row.
  for (const std::vector<uint8_t>& row : {std::vector<uint8_t>{a, b, b, c}, long_, ramp,
                                          std::vector<uint8_t>{a, a, b, c, c, a, b, b, a, c, c, c}}) {
    std::vector<uint8_t> packed = Pack(row), back(row.size());
    ASSERT_TRUE(PsdUnpackRow(packed.data(), packed.size(), back.data(), back.size()));
    EXPECT_EQ(back, row);
  }
  uint8_t out[4];
  const uint8_t tooMany[] = {0xFC, 5};  // five samples for four
  EXPECT_FALSE(PsdUnpackRow(tooMany, 2, out, 4));
  // 0xFD repeats 5 four times and fills the row. The byte left over after that is not an error.
  const uint8_t skipped[] = {0x80, 0xFD, 5, 0x80};  // -128 produces nothing
  EXPECT_TRUE(PsdUnpackRow(skipped, 4, out, 4));
  // The control byte promises four literals and two are there.
  const uint8_t early[] = {3, 1, 2};
  EXPECT_FALSE(PsdUnpackRow(early, 3, out, 4));
}

TEST(PsdCodecTest, HandMadeDocuments) {
  ImageBuffer b;
  ASSERT_EQ(Decode(MakePsd(1, 3, 2, 8, 1, 0, {1, 2, 3, 4, 5, 6}), &b), S_OK);
  EXPECT_EQ(b.format, L8);
  EXPECT_EQ(b.MemoryRow(1)[2], 6);
  // CMYK without ink is white.
  ASSERT_EQ(Decode(MakePsd(4, 1, 1, 8, 4, 0, {255, 255, 255, 255}), &b), S_OK);
  EXPECT_EQ(b.format, R8G8B8);
  EXPECT_EQ(b.plane[0][0], 255);
  EXPECT_EQ(b.plane[0][1], 255);
  EXPECT_EQ(b.plane[0][2], 255);
  // Five-channel colour: the first channel only, as grey.
  std::vector<uint8_t> five(10);
  // Samples are stored channel by channel, not pixel by pixel, so the first channel is the first
  // two bytes, 10 and 20.
  for (size_t k = 0; k < 5; ++k) {
    five[2 * k] = static_cast<uint8_t>(10 + k);
    five[2 * k + 1] = static_cast<uint8_t>(20 + k);
  }
  ASSERT_EQ(Decode(MakePsd(5, 2, 1, 8, 3, 0, five), &b), S_OK);
  EXPECT_EQ(b.format, L8);
  EXPECT_EQ(b.plane[0][0], 10);
  EXPECT_EQ(b.plane[0][1], 20);
  // A run-length row with one sample too many fails; the other rows still read.
  std::vector<uint8_t> rle = {0, 2, 0, 2, 0xFD, 9, 0xFE, 8};
  ASSERT_EQ(Decode(MakePsd(1, 3, 2, 8, 1, 1, rle), &b), E_FAIL);
  rle[5] = 9;
  rle[4] = 0xFE;
  ASSERT_EQ(Decode(MakePsd(1, 3, 2, 8, 1, 1, rle), &b), S_OK);
  EXPECT_EQ(b.MemoryRow(1)[2], 8);
  // Headers the reader does not take.
  EXPECT_EQ(Decode(MakePsd(6, 1, 1, 8, 3, 0, {}), &b), QBIMG_W_NOTFORMAT);
  EXPECT_EQ(Decode(MakePsd(1, 1, 1, 32, 1, 0, {}), &b), QBIMG_W_NOTFORMAT);
  EXPECT_EQ(Decode(MakePsd(1, 1, 1, 8, 2, 0, {}), &b), QBIMG_W_NOTFORMAT);  // indexed colour
  // The size passes the header check and fails on memory, since even one byte a pixel makes
  // 3,600,000,000. The side limit of 30000 tested below belongs to the probe.
  EXPECT_EQ(Decode(MakePsd(1, 60000, 60000, 8, 1, 0, {}), &b), QBIMG_E_OUTOFMEMORY);
  std::vector<uint8_t> probe = MakePsd(3, 30000, 1, 8, 3, 0, {});
  // The probe needs all 40 bytes up to and including the compression word; one byte fewer is
  // refused.
  EXPECT_EQ(PsdProbe(probe.data(), 40), S_OK);
  EXPECT_EQ(PsdProbe(probe.data(), 39), QBIMG_W_NOTFORMAT);
  probe = MakePsd(3, 30001, 1, 8, 3, 0, {});
  EXPECT_EQ(PsdProbe(probe.data(), 40), QBIMG_W_NOTFORMAT);
}

TEST(PsdCodecTest, WritesTheCountTable) {
  ImageBuffer grey = NewBuffer(2, 1, L8);
  grey.plane[0][0] = grey.plane[0][1] = 0x42;
  Ref<MemoryStream> s(MemoryStream::Create());
  ASSERT_EQ(PsdWrite(s.get(), grey), S_OK);
  const std::vector<uint8_t>& f = s->Data();
  // 40 bytes of header and empty sections, a 2-byte count for the single row, and its 2 coded
  // bytes.
  ASSERT_EQ(f.size(), 40u + 2 + 2);
  EXPECT_EQ(f[39], 1);  // run-length coded
  EXPECT_EQ(f[40], 0);
  EXPECT_EQ(f[41], 2);
  EXPECT_EQ(f[42], 0xFF);
  EXPECT_EQ(f[43], 0x42);
}

using PsdFiles = MagickFiles;

TEST_F(PsdFiles, DocumentsMatchImageMagick) {
  // The expression i/w makes alpha grow from left to right, so a channel in the wrong place would
  // show.
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel",
                     Path("alpha.png")}),
            0);
  // This file is made before the loop because its reference has to be derived from it. Its case
  // has no arguments, which tells the loop not to make it again.
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-colorspace", "CMYK", Path("cmyk.psd")}), 0);
  ASSERT_EQ(RunTool({kConvert, Path("cmyk.psd") + "[0]", "-colorspace", "sRGB", Path("cmyk.png")}), 0);
  // Documents with alpha are checked against their source: ImageMagick's
  // own reading mattes their merged image.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* reference;
    uint32_t format;
  } cases[] = {
      {"rgb.psd", {"src.png", "-type", "TrueColor"}, "rgb.psd[0]", R8G8B8},
      {"rgb16.psd", {"src.png", "-type", "TrueColor", "-depth", "16"}, "src.png", R8G8B8},
      {"rgba.psd", {"alpha.png"}, "alpha.png", A8R8G8B8},
      {"grey.psd", {"src.png", "-colorspace", "gray"}, "grey.psd[0]", L8},
      {"grey-alpha.psd", {"alpha.png", "-colorspace", "gray"}, "grey-alpha.psd[0]", A8L8},
      {"cmyk.psd", {}, "cmyk.png", R8G8B8},
  };
  for (const Case& c : cases) {
    if (!c.args.empty()) {
      // The first argument is the input file and needs the directory; the rest are options passed
      // on as they are.
      std::vector<std::string> argv = {kConvert, Path(c.args[0])};
      argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
      argv.push_back(Path(c.name));
      ASSERT_EQ(RunTool(argv), 0) << c.name;
    }
    ImageBuffer b;
    ASSERT_EQ(Decode(ReadFile(Path(c.name)), &b), S_OK) << c.name;
    EXPECT_EQ(b.format, c.format) << c.name;
    EXPECT_EQ(CompareAE(Path(c.reference), b, Path("ours.rgba")), 0) << c.name;
  }
  ASSERT_EQ(RunTool({kConvert, "-size", "29x11", "gradient:yellow-purple", "-colorspace", "gray", "-depth", "16",
                     Path("grey16.psd")}),
            0);
  ImageBuffer wide;
  ASSERT_EQ(Decode(ReadFile(Path("grey16.psd")), &wide), S_OK);
  EXPECT_EQ(wide.format, L16);
  EXPECT_EQ(ToRgba16(wide), MagickRgba16(Path("grey16.psd") + "[0]"));
}

TEST_F(PsdFiles, WrittenDocumentsReadBackInImageMagick) {
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-type", "TrueColor", Path("in.psd")}), 0);
  ImageBuffer colour;
  ASSERT_EQ(Decode(ReadFile(Path("in.psd")), &colour), S_OK);
  ImageBuffer grey = NewBuffer(300, 3, L8);
  // 300 samples exceed the 128 of one coded group. The left half is one long run and the right
  // half differs by row: all zero in the first, then steps of 1 and 2.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 300; ++x) grey.MemoryRow(y)[x] = static_cast<uint8_t>(x < 150 ? 40 : x * y);
  ImageBuffer wide = NewBuffer(5, 2, L16);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 5; ++x) reinterpret_cast<uint16_t*>(wide.MemoryRow(y))[x] = static_cast<uint16_t>(x * 9000 + y * 257);
  struct Case {
    const char* name;
    const ImageBuffer* buffer;
  } cases[] = {{"colour.psd", &colour}, {"grey.psd", &grey}, {"wide.psd", &wide}};
  for (const Case& c : cases) {
    Ref<MemoryStream> s(MemoryStream::Create());
    ASSERT_EQ(PsdWrite(s.get(), *c.buffer), S_OK) << c.name;
    WriteFile(Path(c.name), s->Data());
    if (c.buffer->format == L16) {
      EXPECT_EQ(MagickRgba16(Path(c.name)), ToRgba16(*c.buffer)) << c.name;
    } else {
      EXPECT_EQ(CompareAE(Path(c.name), *c.buffer, Path("ours.rgba")), 0) << c.name;
    }
    ImageBuffer back;
    ASSERT_EQ(Decode(s->Data(), &back), S_OK) << c.name;
    // Both sides are turned into RGBA first, so the comparison does not depend on the format or
    // stride the reader picks.
    EXPECT_EQ(ToRgba(back), ToRgba(*c.buffer)) << c.name;
  }
}

}  // namespace
