/*
 * Checks PngRead and PngWrite against ImageMagick and pngcheck, and checks their error codes on
 * hand-made input. The fixture tests pass files through memory streams: Decode turns a file into
 * an ImageBuffer, Encode turns a buffer into bytes, and the result is compared with what the
 * outside tools see. The fixture's SetUp makes src.png, from which most of its tests start. The
 * plain tests at the end need no outside tool, so they still run where the fixture tests are
 * skipped.
 */
#include "studio/imaging/PngCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

class PngFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool(kConvert) || !HaveTool("/usr/bin/compare") || !HaveTool("/usr/bin/pngcheck"))
      GTEST_SKIP() << "ImageMagick or pngcheck missing";
    // An 8-bit colour source with some structure.
    ASSERT_EQ(RunTool({kConvert, "-size", "37x23", "gradient:red-blue", "-swirl", "60", "-depth", "8", Path("src.png")}), 0);
  }
  std::string Path(const std::string& name) const { return dir.Path(name); }

  // The whole file is loaded first, so PngRead works on memory and not on an open file.
  HRESULT Decode(const std::string& file, ImageBuffer* b, std::vector<PngText>* texts = nullptr) {
    Ref<MemoryStream> s(MemoryStream::Create(ReadFile(file)));
    return PngRead(s.get(), b, texts);
  }
  // Returns a copy of the bytes, because the stream is released on return. The check is an EXPECT,
  // since an ASSERT cannot be used in a function that returns a value.
  std::vector<uint8_t> Encode(const ImageBuffer& b, PngWriteOptions options) {
    Ref<MemoryStream> s(MemoryStream::Create());
    EXPECT_EQ(PngWrite(s.get(), b, options), S_OK);
    return s->Data();
  }
  bool PngcheckAccepts(const std::string& file, std::string* report = nullptr) {
    std::string out;
    int rc = RunTool({"/usr/bin/pngcheck", "-v", "-t", file}, &out);
    if (report) *report = out;
    return rc == 0;
  }
  TempDir dir;
};

// Pictures ImageMagick makes decode to the pixels ImageMagick gives.
TEST_F(PngFiles, DecodesWhatImageMagickMakes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"interlaced.png", {"-interlace", "PNG"}},
      {"deep.png", {"-depth", "16", "-define", "png:bit-depth=16"}},
      {"palette.png", {"-colors", "16", "-define", "png:color-type=3"}},
      {"grey.png", {"-colorspace", "Gray", "-define", "png:color-type=0"}},
      {"grey4.png", {"-colorspace", "Gray", "-colors", "8", "-define", "png:bit-depth=4", "-define", "png:color-type=0"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kConvert, Path("src.png")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(Path(c.name));
    ASSERT_EQ(RunTool(argv), 0) << c.name;
    ImageBuffer b;
    ASSERT_EQ(Decode(Path(c.name), &b), S_OK) << c.name;
    // Grey, palette and 16-bit files all come out in this one 8-bit format, so callers need not
    // handle the colour type of the file.
    EXPECT_EQ(b.format, A8R8G8B8);
    EXPECT_EQ(b.width, 37u);
    EXPECT_EQ(CompareAE(Path(c.name), b, Path("ours.rgba")), 0) << c.name;
  }
}

// Covers three sources of alpha: a full alpha channel, transparency attached to a palette, and
// none at all, which has to read as opaque.
TEST_F(PngFiles, AlphaFromGreyAlphaAndPaletteTransparency) {
  // 16-bit grey with alpha, from 8-bit values so that the high byte is exact.
  ASSERT_EQ(RunTool({kConvert, "-size", "23x37", "gradient:white-black", "-rotate", "90", "-depth", "8", Path("mask.png")}), 0);
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-colorspace", "Gray", "-depth", "8", Path("grey8.png")}), 0);
  // CopyOpacity takes the grey of the mask as alpha. Widening an 8-bit value repeats its byte, for
  // example 0x80 becomes 0x8080, so cutting back to 8 bits gives the old value without rounding.
  ASSERT_EQ(RunTool({kConvert, Path("grey8.png"), Path("mask.png"), "-alpha", "off", "-compose",
                     "CopyOpacity", "-composite", "-depth", "16", "-define", "png:color-type=4", Path("ga16.png")}),
            0);
  ImageBuffer b;
  ASSERT_EQ(Decode(Path("ga16.png"), &b), S_OK);
  EXPECT_EQ(CompareAE(Path("ga16.png"), b, Path("ours.rgba")), 0);

  // The PNG8: prefix makes ImageMagick write a palette file. The circle has its centre at 18,11
  // and a radius of 11 - 2 = 9, so it leaves the corners transparent.
  ASSERT_EQ(RunTool({kConvert, "-size", "37x23", "xc:none", "-fill", "red", "-draw", "circle 18,11 18,2",
                     "PNG8:" + Path("trns.png")}),
            0);
  ImageBuffer t;
  ASSERT_EQ(Decode(Path("trns.png"), &t), S_OK);
  // Alpha is the last of a pixel's four bytes, so pixel x has it at 4 * x + 3, which is 75 for
  // column 18.
  EXPECT_EQ(t.MemoryRow(0)[3], 0);              // transparent corner
  EXPECT_EQ(t.MemoryRow(11)[4 * 18 + 3], 255);  // opaque centre
  EXPECT_EQ(CompareAE(Path("trns.png"), t, Path("ours.rgba")), 0);

  ImageBuffer opaque;
  ASSERT_EQ(Decode(Path("src.png"), &opaque), S_OK);
  for (uint32_t y = 0; y < opaque.height; ++y)
    for (uint32_t x = 0; x < opaque.width; ++x) ASSERT_EQ(opaque.MemoryRow(y)[4 * x + 3], 255);
}

TEST_F(PngFiles, GammaOneIsBrightened) {
  // The colour chunks are left out so that the gamma chunk inserted below is the one thing that
  // differs between the two reads.
  ASSERT_EQ(RunTool({kConvert, "-size", "4x1", "xc:gray(25%)", "-depth", "8", "-define", "png:exclude-chunks=gAMA,sRGB,cHRM",
                     Path("flat.png")}),
            0);
  std::vector<uint8_t> bytes = ReadFile(Path("flat.png"));
  ImageBuffer plain;
  {
    Ref<MemoryStream> s(MemoryStream::Create(bytes));
    ASSERT_EQ(PngRead(s.get(), &plain, nullptr), S_OK);
  }
  // Insert a gAMA chunk of 1.0 after IHDR (8 + 25 bytes).
  const uint8_t gama[16] = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0x00, 0x01, 0x86, 0xA0, 0x31, 0xE8, 0x96, 0x5F};
  // gAMA has to come before the image data, and right after IHDR is a valid place in any PNG.
  std::vector<uint8_t> withGamma(bytes.begin(), bytes.begin() + 33);
  withGamma.insert(withGamma.end(), gama, gama + 16);
  withGamma.insert(withGamma.end(), bytes.begin() + 33, bytes.end());
  ImageBuffer brightened;
  Ref<MemoryStream> s(MemoryStream::Create(withGamma));
  ASSERT_EQ(PngRead(s.get(), &brightened, nullptr), S_OK);
  // A quarter grey is about 64. Taken as linear light and shown at a gamma of 2.2, it becomes
  // about 136, so a margin of 50 proves more than rounding.
  EXPECT_GT(brightened.MemoryRow(0)[0], plain.MemoryRow(0)[0] + 50);
}

TEST_F(PngFiles, WrittenFilesPassPngcheckAndReadBackInImageMagick) {
  ImageBuffer source;
  ASSERT_EQ(Decode(Path("src.png"), &source), S_OK);
  // Give it an alpha ramp.
  for (uint32_t y = 0; y < source.height; ++y)
    for (uint32_t x = 0; x < source.width; ++x) source.MemoryRow(y)[4 * x + 3] = static_cast<uint8_t>(x * 7);
  struct Case {
    const char* name;
    uint32_t target;
    bool interlace;
  } cases[] = {{"argb.png", A8R8G8B8, false}, {"adam7.png", A8R8G8B8, true}, {"rgb.png", X8R8G8B8, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Encode(source, {c.target, c.interlace, {}});
    WriteFile(Path(c.name), file);
    std::string report;
    EXPECT_TRUE(PngcheckAccepts(Path(c.name), &report)) << report;
    if (c.interlace) {
      EXPECT_NE(report.find("interlaced"), std::string::npos);
    }
    ImageBuffer back;
    ASSERT_EQ(Decode(Path(c.name), &back), S_OK);
    if (c.target == A8R8G8B8) {
      EXPECT_EQ(CompareAE(Path(c.name), source, Path("ours.rgba")), 0) << c.name;
      // The byte comparison also covers the colour stored under alpha 0. It relies on both buffers
      // having the same stride, which holds as both come from Decode at the same size and format.
      EXPECT_EQ(std::memcmp(back.plane[0], source.plane[0], source.stride[0] * source.height), 0) << c.name;
    } else {
      // Pixel 5 had alpha 35 in the source. The target without alpha drops it, and the reader
      // fills in 255.
      EXPECT_EQ(back.MemoryRow(3)[4 * 5 + 3], 255);
    }
  }
  // Grey and grey with alpha.
  ImageBuffer grey = NewBuffer(5, 3, A8L8);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) {
      // Each pixel is a grey byte followed by its alpha. Grey reaches at most 40 * 4 + 2 = 162, so
      // nothing wraps.
      grey.MemoryRow(y)[2 * x] = static_cast<uint8_t>(40 * x + y);
      grey.MemoryRow(y)[2 * x + 1] = static_cast<uint8_t>(200 - 30 * y);
    }
  WriteFile(Path("ga.png"), Encode(grey, {A8L8, false, {}}));
  std::string report;
  EXPECT_TRUE(PngcheckAccepts(Path("ga.png"), &report)) << report;
  EXPECT_NE(report.find("grayscale+alpha"), std::string::npos);
  EXPECT_EQ(CompareAE(Path("ga.png"), grey, Path("ours.rgba")), 0);
}

TEST_F(PngFiles, BottomUpBuffersAreWrittenUpright) {
  ImageBuffer top;
  ASSERT_EQ(Decode(Path("src.png"), &top), S_OK);
  ImageBuffer bottom = top;
  // Turning the rows over and setting the flag cancel out, so the written picture must equal the
  // untouched one. A writer that ignored the flag would produce it upside down.
  bottom.FlipVertical();
  bottom.flags |= ImageBuffer::kBottomUp;
  WriteFile(Path("upright.png"), Encode(bottom, {A8R8G8B8, false, {}}));
  EXPECT_EQ(CompareAE(Path("upright.png"), top, Path("ours.rgba")), 0);
}

TEST_F(PngFiles, TextChunksAndPhysicalSize) {
  ImageBuffer b;
  ASSERT_EQ(Decode(Path("src.png"), &b), S_OK);
  // The aspect divides the width in the physical size, and the fraction is dropped: 37 / 2.0 =
  // 18.5 becomes 18.
  b.aspect = 2.0f;
  PngWriteOptions options{A8R8G8B8, false, {}};
  // The lengths 999 and 1000 are there to get both a plain tEXt chunk and a compressed zTXt chunk,
  // and both must show up in the report.
  options.texts.push_back({"Comment", std::string(999, 'c')});
  options.texts.push_back({"Description", std::string(1000, 'd')});
  options.texts.push_back({"Creation Time", "2024-01-02"});
  WriteFile(Path("texts.png"), Encode(b, options));
  std::string report;
  ASSERT_TRUE(PngcheckAccepts(Path("texts.png"), &report)) << report;
  EXPECT_NE(report.find("tEXt at"), std::string::npos);
  EXPECT_NE(report.find("zTXt at"), std::string::npos);
  EXPECT_NE(report.find("18x23 pixels/unit"), std::string::npos) << report;  // 37 / 2.0 by 23, unit unknown

  std::vector<PngText> texts;
  ImageBuffer back;
  ASSERT_EQ(Decode(Path("texts.png"), &back, &texts), S_OK);
  // Texts come back in the order written, and the length of 1000 shows that the compressed one was
  // expanded.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1].keyword, "Description");
  EXPECT_EQ(texts[1].text.size(), 1000u);
  EXPECT_EQ(texts[2].keyword, "Creation Time");
  EXPECT_EQ(texts[2].text, "2024-01-02");
}

TEST(PngCodecTest, Failures) {
  ImageBuffer b;
  // Three bytes are fewer than the 8-byte signature, which is a range error. The 64 bytes below
  // are enough to read but don't match it, which gives a different code.
  Ref<MemoryStream> shortStream(MemoryStream::Create({0x89, 'P', 'N'}));
  EXPECT_EQ(PngRead(shortStream.get(), &b, nullptr), QBIMG_E_RANGE);
  Ref<MemoryStream> other(MemoryStream::Create(std::vector<uint8_t>(64, 'x')));
  EXPECT_EQ(PngRead(other.get(), &b, nullptr), QBIMG_E_UNKNOWN);
  // A valid file cut in its image data.
  ImageBuffer src = NewBuffer(64, 64, A8R8G8B8);
  for (int32_t i = 0; i < src.stride[0] * 64; ++i) src.plane[0][i] = static_cast<uint8_t>(i * 31 + i / 7);
  Ref<MemoryStream> out(MemoryStream::Create());
  ASSERT_EQ(PngWrite(out.get(), src, {A8R8G8B8, false, {}}), S_OK);
  // Half of the file keeps the header intact, so the read gets as far as the image data before it
  // fails.
  std::vector<uint8_t> cut(out->Data().begin(), out->Data().begin() + static_cast<ptrdiff_t>(out->Data().size() / 2));
  Ref<MemoryStream> truncated(MemoryStream::Create(cut));
  EXPECT_EQ(PngRead(truncated.get(), &b, nullptr), QBIMG_E_LIBRARY);
  // A stream that refuses writes.
  Ref<MemoryStream> full(MemoryStream::Create());
  full->RefuseWritesAfter(100);
  // The caller gets the storage error for a full medium and not the general library code.
  EXPECT_EQ(PngWrite(full.get(), src, {A8R8G8B8, false, {}}), STG_E_MEDIUMFULL);
  // Formats: any other target only when it is the buffer's own.
  EXPECT_EQ(PngWrite(out.get(), src, {L16, false, {}}), QBIMG_E_FORMAT);
  // The same memory is relabelled as 16-bit grey. The stride stays as it was, so each row now uses
  // the first 128 bytes of its old space.
  src.format = L16;
  src.bytesPerPixel = 2;
  Ref<MemoryStream> l16(MemoryStream::Create());
  EXPECT_EQ(PngWrite(l16.get(), src, {L16, false, {}}), S_OK);
  EXPECT_EQ(ImageCanWriteRgb(L16), S_OK);
  // S_FALSE counts as success in an HRESULT, so callers must compare with S_OK and not use
  // SUCCEEDED.
  EXPECT_EQ(ImageCanWriteRgb(PBPR), S_FALSE);
}

// 60000 is 0xEA60. At four bytes a pixel the picture would need 14,400,000,000 bytes, which no
// longer fits in 32 bits.
TEST(PngCodecTest, HugeDimensionsAreRefusedBeforeAllocation) {
  // IHDR of 60000 x 60000 RGBA with a valid CRC, nothing after it.
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&file](std::vector<uint8_t> body) {  // type and data
    // The length field leaves out the four type bytes, while the CRC covers them. A body shorter
    // than four bytes would make this wrap.
    uint32_t length = static_cast<uint32_t>(body.size() - 4);
    for (int i = 3; i >= 0; --i) file.push_back(static_cast<uint8_t>(length >> (8 * i)));
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : body) {
      crc ^= byte;
      // The bracket is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    file.insert(file.end(), body.begin(), body.end());
    for (int i = 3; i >= 0; --i) file.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  };
  chunk({'I', 'H', 'D', 'R', 0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 6, 0, 0, 0});
  chunk({'I', 'D', 'A', 'T'});
  ImageBuffer b;
  Ref<MemoryStream> s(MemoryStream::Create(file));
  EXPECT_EQ(PngRead(s.get(), &b, nullptr), QBIMG_E_OUTOFMEMORY);
  // The failed read must leave the buffer without memory.
  EXPECT_EQ(b.plane[0], nullptr);
}

}  // namespace
