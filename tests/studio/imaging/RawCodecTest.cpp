/*
 * Checks raw decoding by writing small DNG files with libtiff, decoding them from memory and
 * comparing the picture size with the one the raw-identify tool prints for the same file. WriteDng
 * puts the file on disk, RawIdentifySize gets the expected size and Decode fills the buffer under
 * test. The second test needs neither tool nor disk: it feeds short byte rows to RawHeaderAccepted
 * and bad data to the decoder.
 */
#include "studio/imaging/RawCodec.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>

#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/TiffCodec.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

// A small uncompressed DNG: a 16-bit RGGB sensor picture, brighter to the
// right, and the orientation given.
void WriteDng(const std::string& path, uint32_t width, uint32_t height, uint16_t orientation) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // A fatal assertion needs a void function and leaves only this helper; the calling test goes on
  // to its own check of the file.
  ASSERT_NE(t, nullptr);
  const uint8_t version[4] = {1, 4, 0, 0};
  const uint16_t repeat[2] = {2, 2};
  const uint8_t pattern[4] = {0, 1, 1, 2};
  const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float neutral[3] = {1, 1, 1};
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(t, TIFFTAG_MAKE, "Plovora");
  TIFFSetField(t, TIFFTAG_MODEL, "Test");
  // TIFFSetField is variadic, so the compiler cannot check these calls: the repeat size and the
  // version go in as a bare pointer, while the pattern, matrix and neutral need their element
  // count first.
  TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
  TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
  TIFFSetField(t, TIFFTAG_DNGVERSION, version);
  TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Plovora Test");
  TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
  TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<uint16_t> row(width);
  for (uint32_t y = 0; y < height; ++y) {
    // The ramp stays within 16 bits: at width 64 the last column is 1000 + 63 * 60000 / 64 =
    // 60062.
    for (uint32_t x = 0; x < width; ++x) row[x] = static_cast<uint16_t>(1000 + x * 60000 / width);
    ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
  }
  TIFFClose(t);
}

bool RawIdentifySize(const std::string& path, uint32_t* width, uint32_t* height) {
  std::string out;
  if (RunTool({"/usr/bin/raw-identify", "-v", path}, &out) != 0) return false;
  const size_t at = out.find("Output size:");
  // Scanning starts at the label, and only two parsed numbers count as success.
  return at != std::string::npos && std::sscanf(out.c_str() + at, "Output size: %u x %u", width, height) == 2;
}

// The buffer may be null, which asks for identification only.
HRESULT Decode(const std::vector<uint8_t>& file, ImageBuffer* b) {
  Ref<MemoryStream> s(MemoryStream::Create(file));
  RawDecoder decoder;
  return decoder.Read(s.get(), b);
}

TEST(RawCodecTest, DngDecodesAtTheSizeRawIdentifyReports) {
  if (!HaveTool("/usr/bin/raw-identify")) GTEST_SKIP() << "raw-identify missing";
  TempDir dir;
  struct Case {
    const char* name;
    uint16_t orientation;
  } cases[] = {{"plain.dng", ORIENTATION_TOPLEFT}, {"portrait.dng", ORIENTATION_RIGHTTOP}};
  for (const Case& c : cases) {
    WriteDng(dir.Path(c.name), 64, 40, c.orientation);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(RawIdentifySize(dir.Path(c.name), &w, &h)) << c.name;
    ImageBuffer b;
    ASSERT_EQ(Decode(ReadFile(dir.Path(c.name)), &b), S_OK) << c.name;
    EXPECT_EQ(b.width, w) << c.name;
    EXPECT_EQ(b.height, h) << c.name;
    EXPECT_EQ(b.format, BGR8);
    // Rows are rounded up to four bytes and get 32 spare ones: 64 pixels give 192 + 32 = 224, 40
    // pixels give 120 + 32 = 152.
    EXPECT_EQ(b.stride[0], static_cast<int32_t>(((b.width * 3 + 3) & ~3u) + 32));
    EXPECT_FLOAT_EQ(b.aspect, 1.5f);
    if (c.orientation == ORIENTATION_RIGHTTOP) {
      EXPECT_EQ(b.width, 40u);  // turned: width and height exchanged
    } else {
      // Brighter to the right.
      const uint8_t* row = b.PictureRow(20);
      // The middle byte of three is green whether red or blue comes first, so this check does not
      // depend on the channel order.
      EXPECT_LT(row[3 * 2 + 1], row[3 * 60 + 1]);
    }
  }
  // Identification only, without a buffer.
  EXPECT_EQ(Decode(ReadFile(dir.Path("plain.dng")), nullptr), S_OK);
}

TEST(RawCodecTest, HeaderTestAndBadData) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool accepted;
  } cases[] = {
      {{'I', 'I', 42, 0}, true},
      {{'M', 'M', 0, 42}, true},
      {{'B', 'M', 0, 0}, false},
      {{'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M'}, true},
      {{0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f'}, true},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 'J', 'F', 'I', 'F'}, false},
      {{0, 'M', 'R', 'M'}, true},
      {{'x'}, false},
  };
  // The table holds both TIFF byte orders and two JPEG starts, of which only the Exif one passes.
  // The one-byte entry makes sure that the length is respected.
  for (const Case& c : cases)
    EXPECT_EQ(RawHeaderAccepted(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.accepted);
  ImageBuffer b;
  // Only the sign is checked here, as any negative HRESULT is a failure; the empty file below must
  // give one exact code.
  EXPECT_LT(Decode({'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8}, &b), 0);
  EXPECT_EQ(Decode({}, &b), QBIMG_E_OUTOFMEMORY);
  // Both modules take a plain TIFF file's header; the manager probes TIFF first.
  const uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  EXPECT_EQ(TiffProbe(tiff, 8), S_OK);
  EXPECT_TRUE(RawHeaderAccepted(tiff, 8));
}

}  // namespace
