/*
 * Checks JPEG reading and writing against independent tools: files made by ImageMagick are decoded
 * here and by djpeg, and files written here are decoded by djpeg or examined with ImageMagick.
 * JPEG is lossy and decoders round differently, so pixels are compared by PSNR against a floor,
 * not for equality. The fixture gives each test a fresh folder with a source picture and skips the
 * test when a tool is missing. Damaged input and failing streams are tested without the fixture
 * and need no tools.
 */
#include "studio/imaging/JpegCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "studio/imaging/ImageResults.h"
#include "studio/imaging/RowConverters.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

class JpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool(kConvert) || !HaveTool("/usr/bin/djpeg") || !HaveTool("/usr/bin/identify"))
      GTEST_SKIP() << "ImageMagick or djpeg missing";
    // Neither 67 nor 45 is a multiple of 8, so the right and bottom edges fall inside partly used
    // JPEG blocks.
    ASSERT_EQ(RunTool({kConvert, "-size", "67x45", "gradient:orange-navy", "-swirl", "120", Path("src.png")}), 0);
  }
  std::string Path(const std::string& name) const { return dir.Path(name); }
  HRESULT Decode(const std::string& file, ImageBuffer* b) {
    // Ref gives up the stream's reference on return, so the decoded buffer must not depend on the
    // stream.
    Ref<MemoryStream> s(MemoryStream::Create(ReadFile(file)));
    return JpegRead(s.get(), b);
  }
  // djpeg's decoding of the file (PPM or PGM pixels).
  std::vector<uint8_t> Djpeg(const std::string& file, uint32_t* w, uint32_t* h) {
    std::string out = file + ".pnm";
    // EXPECT is used because ASSERT cannot return from a function with a result. If djpeg fails,
    // the missing file gives an empty vector and the caller's size check fails.
    EXPECT_EQ(RunTool({"/usr/bin/djpeg", "-outfile", out, file}), 0);
    return PnmPixels(ReadFile(out), w, h);
  }
  TempDir dir;
};

TEST_F(JpegFiles, DecodesLikeDjpeg) {
  // The cases cover sequential and progressive coding, a single grey component, and colour without
  // chroma subsampling. Colour is expected as BGR8, whose bytes run R, G, B like a PPM, so no
  // reordering is needed.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t format;
  } cases[] = {
      {"baseline.jpg", {"-quality", "90"}, BGR8},
      {"progressive.jpg", {"-interlace", "JPEG", "-quality", "80"}, BGR8},
      {"grey.jpg", {"-colorspace", "Gray"}, L8},
      {"h1v1.jpg", {"-sampling-factor", "1x1", "-quality", "95"}, BGR8},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kConvert, Path("src.png")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(Path(c.name));
    ASSERT_EQ(RunTool(argv), 0);
    ImageBuffer b;
    ASSERT_EQ(Decode(Path(c.name), &b), S_OK) << c.name;
    EXPECT_EQ(b.format, c.format) << c.name;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> reference = Djpeg(Path(c.name), &w, &h);
    ASSERT_EQ(w, b.width);
    ASSERT_EQ(h, b.height);
    std::vector<uint8_t> ours;
    // Copies the rows without their stride padding, because PNM rows are packed.
    for (uint32_t y = 0; y < h; ++y) ours.insert(ours.end(), b.MemoryRow(y), b.MemoryRow(y) + w * b.bytesPerPixel);
    ASSERT_EQ(ours.size(), reference.size());
    // 60 dB is a mean squared error of about 0.065, or roughly one byte in fifteen off by one,
    // which leaves room for rounding differences but not for a different conversion.
    EXPECT_GE(Psnr(ours.data(), reference.data(), ours.size()), 60.0) << c.name;
    EXPECT_FLOAT_EQ(b.aspect, 67.0f / 45.0f);
  }
}

TEST_F(JpegFiles, CmykFilesKeepTheirInks) {
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-colorspace", "CMYK", "-quality", "95", Path("cmyk.jpg")}), 0);
  ImageBuffer b;
  ASSERT_EQ(Decode(Path("cmyk.jpg"), &b), S_OK);
  EXPECT_EQ(b.format, CMYB);  // ImageMagick writes the Adobe marker: inks stored inverted
  std::string raw = Path("cmyk.raw");
  ASSERT_EQ(RunTool({kConvert, Path("cmyk.jpg"), "-depth", "8", "cmyk:" + raw}), 0);
  std::vector<uint8_t> inks = ReadFile(raw);
  std::vector<uint8_t> ours;
  for (uint32_t y = 0; y < b.height; ++y)
    for (uint32_t i = 0; i < b.width * 4; ++i) ours.push_back(static_cast<uint8_t>(255 - b.MemoryRow(y)[i]));
  ASSERT_EQ(ours.size(), inks.size());
  EXPECT_GE(Psnr(ours.data(), inks.data(), ours.size()), 45.0);

  // A CMYK buffer written out is a four-component CMYK file with the same inks.
  ImageBuffer plain = b;
  // Undoes the inversion so that the bytes agree with the CMYK format set below. Changing just the
  // format would write the negative of the picture.
  for (uint32_t y = 0; y < plain.height; ++y)
    for (uint32_t i = 0; i < plain.width * 4; ++i) plain.MemoryRow(y)[i] = static_cast<uint8_t>(255 - b.MemoryRow(y)[i]);
  plain.format = CMYK;
  Ref<MemoryStream> out(MemoryStream::Create());
  ASSERT_EQ(JpegWrite(out.get(), plain, 1.0f, CMYK), S_OK);
  WriteFile(Path("ours.jpg"), out->Data());
  std::string info;
  ASSERT_EQ(RunTool({"/usr/bin/identify", "-format", "%[colorspace]", Path("ours.jpg")}, &info), 0);
  EXPECT_EQ(info, "CMYK");
  ImageBuffer back;
  // The file written here is read back and compared with the first decoding as stored, so a wrong
  // ink polarity would show as a very low PSNR. The floor drops to 35 dB because the picture has
  // now been compressed twice.
  ASSERT_EQ(Decode(Path("ours.jpg"), &back), S_OK);
  std::vector<uint8_t> a, c;
  for (uint32_t y = 0; y < b.height; ++y) {
    a.insert(a.end(), b.MemoryRow(y), b.MemoryRow(y) + b.width * 4);
    c.insert(c.end(), back.MemoryRow(y), back.MemoryRow(y) + b.width * 4);
  }
  EXPECT_GE(Psnr(a.data(), c.data(), a.size()), 35.0);
}

TEST_F(JpegFiles, ReadInfoReportsWithoutMovingTheStream) {
  ASSERT_EQ(RunTool({kConvert, Path("src.png"), "-interlace", "JPEG", Path("p.jpg")}), 0);
  Ref<MemoryStream> s(MemoryStream::Create(ReadFile(Path("p.jpg"))));
  ImageBuffer b;
  ASSERT_EQ(JpegReadInfo(s.get(), &b), S_OK);
  // The caller can pass the same stream on to a full read without seeking back.
  EXPECT_EQ(s->Position(), 0u);
  EXPECT_EQ(b.format, R8G8B8);  // while a read delivers "BGR8"
  EXPECT_EQ(b.width, 67u);
  EXPECT_EQ(b.stride[0], 67 * 3);
  // Just the description is filled in: the stride is the packed 67 * 3 = 201 and no pixel block is
  // allocated.
  EXPECT_EQ(b.plane[0], nullptr);
}

TEST_F(JpegFiles, WrittenFilesAreUprightAndHonourQuality) {
  ImageBuffer source = NewBuffer(67, 45, A8R8G8B8);
  for (uint32_t y = 0; y < 45; ++y)
    for (uint32_t x = 0; x < 67; ++x) {
      uint8_t* p = source.MemoryRow(y) + 4 * x;
      // None of the three gradients wraps: the largest values are 198, 220 and 200, and the third
      // channel goes no lower than 90. Smooth content keeps the compression loss small.
      p[0] = static_cast<uint8_t>(x * 3);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>(200 - x - y);
      // Alpha 0 must not darken the result, since the expected pixels below ignore it.
      p[3] = 0;
    }
  ImageBuffer bottom = source;
  // Reversing the rows and setting the bottom-up flag cancel out, so this is the same picture
  // stored the other way up. A writer that ignored the flag would produce it upside down.
  bottom.FlipVertical();
  bottom.flags |= ImageBuffer::kBottomUp;
  Ref<MemoryStream> high(MemoryStream::Create()), low(MemoryStream::Create());
  ASSERT_EQ(JpegWrite(high.get(), bottom, 1.5f, bottom.format), S_OK);  // 1.5 is used as 1.0
  ASSERT_EQ(JpegWrite(low.get(), bottom, 0.1f, bottom.format), S_OK);
  EXPECT_LT(low->Data().size(), high->Data().size());
  WriteFile(Path("up.jpg"), high->Data());
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> decoded = Djpeg(Path("up.jpg"), &w, &h);
  std::vector<uint8_t> expected;
  for (uint32_t y = 0; y < 45; ++y)
    for (uint32_t x = 0; x < 67; ++x) {
      const uint8_t* p = source.MemoryRow(y) + 4 * x;
      // The source bytes run B, G, R, A, while djpeg delivers R, G, B.
      expected.insert(expected.end(), {p[2], p[1], p[0]});
    }
  ASSERT_EQ(decoded.size(), expected.size());
  EXPECT_GE(Psnr(decoded.data(), expected.data(), expected.size()), 38.0);

  // L8 goes out as RGB through its converter; a "FORMAT" naming another format refuses it.
  ImageBuffer grey = NewBuffer(8, 8, L8);
  // The rows are 8 bytes wide with an alignment of 4, so there is no padding and 64 bytes cover
  // the picture.
  std::memset(grey.plane[0], 128, 64);
  Ref<MemoryStream> g(MemoryStream::Create());
  EXPECT_EQ(JpegWrite(g.get(), grey, 0.9f, L8), S_OK);
  EXPECT_EQ(JpegWrite(g.get(), grey, 0.9f, A8R8G8B8), QBIMG_E_FORMAT);
}

TEST(JpegCodecTest, BadInputNeverHangs) {
  ImageBuffer source = NewBuffer(40, 30, R8G8B8);
  for (int32_t i = 0; i < source.stride[0] * 30; ++i) source.plane[0][i] = static_cast<uint8_t>(i * 13);
  Ref<MemoryStream> out(MemoryStream::Create());
  ASSERT_EQ(JpegWrite(out.get(), source, 0.9f, R8G8B8), S_OK);
  const std::vector<uint8_t>& file = out->Data();
  // Cut files decode to their end (completed by the library) or fail; never hang.
  for (size_t cut : {size_t{3}, size_t{40}, file.size() / 2, file.size() - 2}) {
    Ref<MemoryStream> s(MemoryStream::Create(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut))));
    ImageBuffer b;
    HRESULT hr = JpegRead(s.get(), &b);
    EXPECT_TRUE(hr == S_OK || hr == QBIMG_E_LIBRARY) << cut << " " << std::hex << hr;
  }
  // A stream whose reads fail part way.
  Ref<MemoryStream> failing(MemoryStream::Create(file));
  // Unlike a file that merely ends early, a read error must be reported and not covered up by
  // completing the picture.
  failing->FailReadsAfter(file.size() / 2);
  ImageBuffer b;
  EXPECT_EQ(JpegRead(failing.get(), &b), QBIMG_E_LIBRARY);
  // A stream that refuses writes.
  Ref<MemoryStream> full(MemoryStream::Create());
  full->RefuseWritesAfter(1000);
  EXPECT_EQ(JpegWrite(full.get(), source, 0.9f, R8G8B8), STG_E_MEDIUMFULL);  // the stream's own code
  Ref<MemoryStream> noPixels(MemoryStream::Create());
  // Has a format but no size and no pixels, so the writer must refuse it before touching any row.
  ImageBuffer empty;
  empty.format = R8G8B8;
  EXPECT_EQ(JpegWrite(noPixels.get(), empty, 0.9f, R8G8B8), QBIMG_E_INVALID);
  EXPECT_EQ(JpegCanWrite(YUY2), S_OK);
  // S_FALSE is a success code in COM, so callers have to compare with S_OK; a SUCCEEDED test would
  // accept both answers.
  EXPECT_EQ(JpegCanWrite(PBPR), S_FALSE);
  EXPECT_EQ(JpegCanWrite(UYVY), S_FALSE);  // no converter to any of the four row formats
}

}  // namespace
