/*
 * Holds the TIFF codec to what other programs make of the same pictures. The fixture tests build
 * files with ImageMagick and tiffcp in a scratch folder, decode them from memory and compare the
 * pixels with ImageMagick's own reading; the writer's output goes the other way, through tiffinfo,
 * ImageMagick and back into the reader. Decode and Encode carry whole files as byte vectors, so
 * the codec under test sees a memory stream and not a path. The tests without the fixture make
 * their input with libtiff or from short byte lists, and so run without those tools.
 */
#include "studio/imaging/TiffCodec.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kTiffcp = "/usr/bin/tiffcp";

// Reads a whole file held in memory into b. Callers sometimes pass a buffer that still holds an
// earlier picture, so the result must replace that picture, format and flags included.
HRESULT Decode(const std::vector<uint8_t>& file, ImageBuffer* b) {
  Ref<MemoryStream> s(MemoryStream::Create(file));
  TiffFile tiff(s.get());
  return tiff.Read(b);
}

// Writes b as a TIFF with the target pixel format and returns the file's bytes. The codec's result
// goes out through the pointer, because the return value carries the bytes.
std::vector<uint8_t> Encode(const ImageBuffer& b, uint32_t target, HRESULT* result) {
  Ref<MemoryStream> s(MemoryStream::Create());
  {
    TiffFile tiff(s.get());
    *result = tiff.Write(b, target);
  }
  // The inner block has ended the TiffFile, so the bytes are taken after its destructor has run,
  // while the stream is still held here.
  return s->Data();
}

// Gives each test its own scratch folder with two source pictures, one opaque and one with alpha.
class TiffFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests may count on the three
    // tools.
    if (!HaveTool(kConvert) || !HaveTool("/usr/bin/compare") || !HaveTool(kTiffcp)) GTEST_SKIP() << "tools missing";
    // The odd size leaves partial edges: with 16 x 16 tiles, 37 = 2 x 16 + 5 and 23 = 16 + 7, and
    // a row of 1-bit pixels ends within its fifth byte.
    ASSERT_EQ(RunTool({kConvert, "-size", "37x23", "gradient:yellow-purple", "-swirl", "90", "-depth", "8",
                       Path("src.png")}),
              0);
    // Alpha becomes column / width, from 0 at the left edge to 36/37 at the right. It differs from
    // column to column, so a dropped or misplaced alpha sample shows up in the comparison.
    ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel",
                       Path("alpha.png")}),
              0);
  }
  std::string Path(const std::string& name) const { return dir.Path(name); }
  // Runs the tool with the arguments, `%` standing for the scratch folder.
  void Make(std::vector<std::string> argv) {
    // The vector is a copy, so the case tables keep their `%` names. "%rgb.tif" turns into the
    // scratch path of rgb.tif.
    for (std::string& a : argv)
      if (a[0] == '%') a = Path(a.substr(1));
    // The last argument is the output file in these commands, which makes it the useful name in a
    // failure. The assertion returns from this helper only; the calling test goes on.
    ASSERT_EQ(RunTool(argv), 0) << argv.back();
  }
  TempDir dir;
};

TEST_F(TiffFiles, EightBitFilesMatchImageMagick) {
  // Made ahead of the table because the tiffcp cases copy from it. Its own entry therefore has an
  // empty command.
  Make({kConvert, "%src.png", "-depth", "8", "-compress", "none", "%rgb.tif"});
  struct Case {
    const char* name;
    std::vector<std::string> make;
    // The buffer format the reader must choose. All the grey cases expect L8: samples of 1 and 4
    // bits have to be widened, so that a 4-bit 15 equals 255, and a min-is-white file has to be
    // inverted.
    uint32_t format;
  } cases[] = {
      {"rgb.tif", {}, BGR8},
      {"lzw.tif", {kConvert, "%src.png", "-depth", "8", "-compress", "lzw", "%lzw.tif"}, BGR8},
      {"zip.tif", {kConvert, "%src.png", "-depth", "8", "-compress", "zip", "%zip.tif"}, BGR8},
      {"tiles.tif", {kConvert, "%src.png", "-depth", "8", "-define", "tiff:tile-geometry=16x16", "%tiles.tif"}, BGR8},
      {"planes.tif", {kConvert, "%src.png", "-depth", "8", "-interlace", "plane", "%planes.tif"}, BGR8},
      {"rgba.tif", {kConvert, "%alpha.png", "-depth", "8", "%rgba.tif"}, A8B8G8R8},
      {"rgba-planes.tif", {kConvert, "%alpha.png", "-depth", "8", "-interlace", "plane", "%rgba-planes.tif"}, A8B8G8R8},
      {"grey.tif", {kConvert, "%src.png", "-colorspace", "gray", "-depth", "8", "%grey.tif"}, L8},
      {"grey4.tif", {kConvert, "%src.png", "-colorspace", "gray", "-depth", "4", "%grey4.tif"}, L8},
      {"mono.tif", {kConvert, "%src.png", "-monochrome", "%mono.tif"}, L8},
      {"white.tif", {kConvert, "%src.png", "-colorspace", "gray", "-depth", "8", "-define",
                     "tiff:photometric=min-is-white", "%white.tif"}, L8},
      {"cp-tiles.tif", {kTiffcp, "-t", "-w", "16", "-l", "32", "-c", "lzw", "%rgb.tif", "%cp-tiles.tif"}, BGR8},
      {"cp-strips.tif", {kTiffcp, "-s", "-r", "5", "-c", "zip", "%rgb.tif", "%cp-strips.tif"}, BGR8},
      {"cp-separate.tif", {kTiffcp, "-p", "separate", "-t", "-w", "16", "-l", "16", "%rgb.tif", "%cp-separate.tif"}, BGR8},
  };
  for (const Case& c : cases) {
    if (!c.make.empty()) Make(c.make);
    ImageBuffer b;
    ASSERT_EQ(Decode(ReadFile(Path(c.name)), &b), S_OK) << c.name;
    EXPECT_EQ(b.format, c.format) << c.name;
    EXPECT_EQ(b.width, 37u);
    EXPECT_EQ(b.height, 23u);
    // The tolerance is zero. These files are stored without loss, so strips, tiles, planes and
    // compression must not change a single pixel.
    EXPECT_EQ(CompareAE(Path(c.name), b, Path("ours.rgba")), 0) << c.name;
  }
}

TEST_F(TiffFiles, SixteenBitFilesMatchImageMagick) {
  // A new 16-bit gradient is used instead of src.png. An 8-bit sample widened to 16 bits has two
  // equal bytes, 0x5A giving 0x5A5A, and would hide swapped bytes.
  Make({kConvert, "-size", "37x23", "gradient:yellow-purple", "-swirl", "90", "-depth", "16", "%wide.png"});
  Make({kConvert, "%wide.png", "-depth", "16", "-compress", "none", "%rgb16.tif"});
  struct Case {
    const char* name;
    std::vector<std::string> make;
    // RGB files without alpha are expected in the four-channel format as well.
    uint32_t format;
  } cases[] = {
      {"rgb16.tif", {}, A16B16G16R16},
      {"rgba16.tif", {kConvert, "%wide.png", "-alpha", "set", "-channel", "A", "-fx", "j/h", "+channel", "-depth", "16",
                      "-compress", "zip", "%rgba16.tif"}, A16B16G16R16},
      {"tiles16.tif", {kTiffcp, "-t", "-w", "16", "-l", "16", "-c", "lzw", "%rgb16.tif", "%tiles16.tif"}, A16B16G16R16},
      {"planes16.tif", {kConvert, "%wide.png", "-depth", "16", "-interlace", "plane", "-define",
                        "tiff:rows-per-strip=7", "%planes16.tif"}, A16B16G16R16},
  };
  for (const Case& c : cases) {
    if (!c.make.empty()) Make(c.make);
    ImageBuffer b;
    ASSERT_EQ(Decode(ReadFile(Path(c.name)), &b), S_OK) << c.name;
    EXPECT_EQ(b.format, c.format) << c.name;
    // Compared at the full 16 bits, since a comparison at 8 bits would miss errors in the low
    // byte.
    std::vector<uint16_t> theirs = MagickRgba16(Path(c.name));
    EXPECT_EQ(ToRgba16(b), theirs) << c.name;
  }
  // Grey deeper than 8 bits and palette pictures are not among the layouts read.
  Make({kConvert, "%wide.png", "-colorspace", "gray", "-depth", "16", "%grey16.tif"});
  Make({kConvert, "%src.png", "-colors", "16", "-type", "Palette", "%palette.tif"});
  for (const char* name : {"grey16.tif", "palette.tif"}) {
    ImageBuffer b;
    EXPECT_EQ(Decode(ReadFile(Path(name)), &b), QBIMG_W_NOTFORMAT) << name;
    // A refused layout must not leave pixel memory in the buffer.
    EXPECT_EQ(b.plane[0], nullptr) << name;
  }
}

// Orientation 4 keeps the stored rows with the bottom-up flag; 2 mirrors them.
// ImageMagick reads the rows as stored.
TEST_F(TiffFiles, Orientation) {
  Make({kConvert, "%src.png", "-depth", "8", "%plain.tif"});
  std::vector<uint8_t> stored;
  uint32_t w = 0, h = 0;
  // The reference is the plain file, whose rows have the same stored order as those of the two
  // oriented files made next.
  ASSERT_TRUE(MagickRgba(Path("plain.tif"), &stored, &w, &h));
  Make({kConvert, "%src.png", "-depth", "8", "-orient", "BottomLeft", "%bottom.tif"});
  Make({kConvert, "%src.png", "-depth", "8", "-orient", "TopRight", "%mirror.tif"});
  ImageBuffer b;
  ASSERT_EQ(Decode(ReadFile(Path("bottom.tif")), &b), S_OK);
  EXPECT_TRUE(b.IsBottomUp());
  std::vector<uint8_t> ours = ToRgba(b);
  // Our rows come in picture order, so row 0 must equal the last stored row, 22, and row 22 the
  // first.
  for (uint32_t y = 0; y < h; ++y)
    ASSERT_EQ(std::memcmp(ours.data() + y * w * 4, stored.data() + (h - 1 - y) * w * 4, w * 4), 0) << y;
  // The buffer still holds the bottom-up picture, so this read must also clear that flag.
  ASSERT_EQ(Decode(ReadFile(Path("mirror.tif")), &b), S_OK);
  EXPECT_FALSE(b.IsBottomUp());
  ours = ToRgba(b);
  // Rows stay in place and columns swap ends: x = 0 pairs with stored column 36.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      ASSERT_EQ(std::memcmp(&ours[(y * w + x) * 4], &stored[(y * w + w - 1 - x) * 4], 4), 0) << x << "," << y;
}

TEST_F(TiffFiles, WrittenFilesPassTiffinfoAndReadBack) {
  if (!HaveTool("/usr/bin/tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  ImageBuffer argb;
  {
    Make({kConvert, "%alpha.png", "-depth", "8", "%in.tif"});
    ImageBuffer abgr;
    ASSERT_EQ(Decode(ReadFile(Path("in.tif")), &abgr), S_OK);
    // The source differs from the file layout in both channel order and row order, so the writer
    // has to rearrange both.
    argb = NewBuffer(abgr.width, abgr.height, A8R8G8B8, 4, ImageBuffer::kBottomUp);
    ASSERT_EQ(argb.AssignConverted(abgr), S_OK);
    // The conversion must fill argb in its own format and not take over A8B8G8R8 from the source;
    // otherwise the cases below would test another layout.
    ASSERT_EQ(argb.format, A8R8G8B8);
  }
  ImageBuffer grey = NewBuffer(5, 3, L8);
  // Pixel i goes to row i / 5 and column i % 5 with the value 17 * i: i = 7 lands in row 1, column
  // 2 as 119. Rows are found by the stride, which may be larger than the 5 pixels.
  for (uint32_t i = 0; i < 15; ++i) grey.plane[0][(i / 5) * grey.stride[0] + i % 5] = static_cast<uint8_t>(i * 17);
  struct Case {
    const char* name;
    const ImageBuffer* buffer;
    uint32_t target;
    const char* samples;
  } cases[] = {
      {"argb.tif", &argb, A8R8G8B8, "Samples/Pixel: 4"},
      {"rgb.tif", &argb, BGR8, "Samples/Pixel: 3"},
      {"grey.tif", &grey, L8, "Samples/Pixel: 3"},  // grey is written as RGB
  };
  for (const Case& c : cases) {
    HRESULT hr = E_FAIL;
    std::vector<uint8_t> file = Encode(*c.buffer, c.target, &hr);
    ASSERT_EQ(hr, S_OK) << c.name;
    WriteFile(Path(c.name), file);
    std::string info;
    EXPECT_EQ(RunTool({"/usr/bin/tiffinfo", Path(c.name)}, &info), 0) << c.name;
    EXPECT_NE(info.find(c.samples), std::string::npos) << info;
    // Checked apart from the exit status, since tiffinfo can warn about a tag and still succeed.
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    ImageBuffer expected = *c.buffer;
    // The three-sample file has no alpha and reads as opaque, so the expected alpha is set to 255.
    // The colours stay as they were: alpha is dropped, not multiplied into them.
    if (c.target == BGR8) {
      std::vector<uint8_t> rgba = ToRgba(expected);
      for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
      std::vector<uint8_t> theirs;
      uint32_t w = 0, h = 0;
      ASSERT_TRUE(MagickRgba(Path(c.name), &theirs, &w, &h));
      EXPECT_EQ(theirs, rgba) << c.name;
    } else {
      EXPECT_EQ(CompareAE(Path(c.name), expected, Path("ours.rgba")), 0) << c.name;
    }
    ImageBuffer back;
    ASSERT_EQ(Decode(file, &back), S_OK) << c.name;
    // Reading gives the reader's own format for the sample count, not the target that was written:
    // four samples give A8B8G8R8, three give BGR8, grey included.
    EXPECT_EQ(back.format, c.target == A8R8G8B8 ? A8B8G8R8 : BGR8) << c.name;
  }
}

TEST_F(TiffFiles, YCbCrFiles) {
  Make({kConvert, "%src.png", "-depth", "8", "-compress", "none", "%rgb.tif"});
  // When tiffcp compresses RGB with JPEG it stores YCbCr. The reader then returns R8G8B8, where a
  // plain RGB file gives BGR8.
  Make({kTiffcp, "-c", "jpeg", "%rgb.tif", "%jpeg.tif"});
  Make({kTiffcp, "-c", "jpeg", "-t", "-w", "16", "-l", "16", "%rgb.tif", "%jpeg-tiles.tif"});
  for (const char* name : {"jpeg.tif", "jpeg-tiles.tif"}) {
    ImageBuffer b;
    ASSERT_EQ(Decode(ReadFile(Path(name)), &b), S_OK) << name;
    EXPECT_EQ(b.format, R8G8B8) << name;
    // JPEG loses detail against src.png, but both sides decode the same compressed file, so an
    // exact match can still be asked for.
    EXPECT_EQ(CompareAE(Path(name), b, Path("ours.rgba")), 0) << name;
  }
}

// Uncompressed YCbCr in 2 x 2 blocks (Y00 Y01 Y10 Y11 Cb Cr), 4 x 4 pixels.
std::vector<uint8_t> YCbCrFile(const std::string& path, bool reference, uint16_t h = 2, uint16_t v = 2) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // An ASSERT would not compile here, because it returns without a value.
  EXPECT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, h, v);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
  if (reference) {
    const float black[6] = {0, 255, 128, 255, 128, 255};
    TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, black);
  }
  std::vector<uint8_t> data;
  // The block count follows from the 16 pixels: 2 x 2 blocks give 4 of 6 bytes, 4 x 2 blocks give
  // 2 of 10 bytes.
  for (int block = 0; block < 16 / (h * v); ++block) {
    // Each luma sample is distinct within its block and stays below 256: block 1, i = 2 is 20 + 40
    // + 18 = 78, and the largest is 167, in block 3.
    for (int i = 0; i < h * v; ++i) data.push_back(static_cast<uint8_t>(20 + block * 40 + i * 9));
    data.push_back(static_cast<uint8_t>(90 + block * 20));
    data.push_back(static_cast<uint8_t>(170 - block * 25));
  }
  // The raw call stores the bytes as given, so the returned data can be used to look up the
  // expected samples.
  TIFFWriteRawStrip(t, 0, data.data(), static_cast<tmsize_t>(data.size()));
  TIFFClose(t);
  return data;
}

TEST(TiffCodecTest, UncompressedYCbCrBlocks) {
  TempDir dir;
  // With a reference black and white: RGB, as libtiff's own RGBA reader makes it.
  YCbCrFile(dir.Path("ref.tif"), true);
  ImageBuffer b;
  ASSERT_EQ(Decode(ReadFile(dir.Path("ref.tif")), &b), S_OK);
  ASSERT_EQ(b.format, R8G8B8);
  TIFF* t = TIFFOpen(dir.Path("ref.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::vector<uint32_t> rgba(16);
  // The top-left orientation puts the first pixel of the picture at index 0; libtiff's plain call
  // would start with the bottom row.
  ASSERT_EQ(TIFFReadRGBAImageOriented(t, 4, 4, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
  TIFFClose(t);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      // Three bytes a pixel, blue first in memory, hence red at p[2].
      const uint8_t* p = b.PictureRow(y) + 3 * x;
      const uint32_t v = rgba[y * 4 + x];
      EXPECT_EQ(p[2], TIFFGetR(v)) << x << "," << y;
      EXPECT_EQ(p[1], TIFFGetG(v)) << x << "," << y;
      EXPECT_EQ(p[0], TIFFGetB(v)) << x << "," << y;
    }
  // Without one: "YUY2" pairs Y0, Cb, Y1, Cr; the two rows of a block share Cb and Cr.
  std::vector<uint8_t> data = YCbCrFile(dir.Path("raw.tif"), false);
  ASSERT_EQ(Decode(ReadFile(dir.Path("raw.tif")), &b), S_OK);
  ASSERT_EQ(b.format, YUY2);
  // The lower row of block 0 has to repeat the chroma of the upper one: its first four bytes are
  // 38, 90, 47, 170.
  const uint8_t* row1 = b.MemoryRow(1);
  EXPECT_EQ(row1[0], data[2]);  // Y10 of block 0
  EXPECT_EQ(row1[1], data[4]);  // Cb
  EXPECT_EQ(row1[2], data[3]);  // Y11
  EXPECT_EQ(row1[3], data[5]);  // Cr
  // Blocks are 6 bytes apart, so this is the third luma sample of block 1, 78.
  EXPECT_EQ(row1[4], data[6 + 2]);  // block 1
  // Four-pixel blocks without a reference have no buffer format.
  YCbCrFile(dir.Path("wide.tif"), false, 4, 2);
  EXPECT_EQ(Decode(ReadFile(dir.Path("wide.tif")), &b), QBIMG_W_NOTFORMAT);
  // The buffer held the YUY2 picture before this call, so a refusal must also release what was
  // there.
  EXPECT_EQ(b.plane[0], nullptr);
}

TEST(TiffCodecTest, ProbeAndBadData) {
  // The two accepted headers end after eight bytes, so the probe has to decide without seeing a
  // directory. The refused ones are a camera raw mark at offset 8, a byte order that does not fit
  // the 42, and a header of three bytes.
  struct Case {
    std::vector<uint8_t> bytes;
    HRESULT result;
  } cases[] = {
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, S_OK},
      {{'M', 'M', 0, 42, 0, 0, 0, 8}, S_OK},
      {{'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', 2, 0}, QBIMG_W_NOTFORMAT},  // camera raw
      {{'I', 'I', 0, 42}, QBIMG_W_NOTFORMAT},
      {{'I', 'I', 42}, QBIMG_W_NOTFORMAT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TiffProbe(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.result);
  ImageBuffer b;
  // The codec's libtiff messages go to standard output, so capturing has to begin before the call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Decode({'B', 'M', 1, 2, 3, 4, 5, 6}, &b), QBIMG_E_OUTOFMEMORY);  // the handle cannot open
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("TIFF Error from"), std::string::npos) << printed;
  EXPECT_EQ(b.plane[0], nullptr);

  // A written file cut short: the strip cannot be read.
  ImageBuffer grey = NewBuffer(64, 64, L8);
  std::memset(grey.plane[0], 0x5A, static_cast<size_t>(grey.stride[0]) * 64);
  HRESULT hr = E_FAIL;
  std::vector<uint8_t> file = Encode(grey, L8, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(Decode(file, &b), S_OK);
  EXPECT_EQ(b.format, BGR8);
  // Grey is written as three equal samples, so the first byte, blue, is the grey value itself.
  EXPECT_EQ(b.plane[0][0], 0x5A);
  // Keep the header and directory (written after the pixels), drop pixel bytes.
  std::vector<uint8_t> cut(file.begin(), file.begin() + 8);
  testing::internal::CaptureStdout();
  EXPECT_NE(Decode(cut, &b), S_OK);
  // The text is discarded; only the result counts here.
  testing::internal::GetCapturedStdout();
}

// Compared by value because S_FALSE is a success code too: a SUCCEEDED test would let D24S8 pass.
TEST(TiffCodecTest, CanWrite) {
  EXPECT_EQ(TiffCanWrite(A8R8G8B8), S_OK);
  EXPECT_EQ(TiffCanWrite(L8), S_OK);
  EXPECT_EQ(TiffCanWrite(YUY2), S_OK);
  EXPECT_EQ(TiffCanWrite(D24S8), S_FALSE);
}

}  // namespace
