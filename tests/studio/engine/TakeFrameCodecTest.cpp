// The take frame codec: scans wrapped in standard headers decode with djpeg
// (luminance checked against the source frame), our own decoding, the edge
// rules (partial MCUs, lines below the last full band), the packers' vector
// forms against the plain ones, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "studio/engine/TakeFrameCodec.h"
#include "platform/ipp/CpuFeatures.h"
#include "studio/engine/TakeFramePackers.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"
#include "tests/studio/engine/TakeTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Checks the codec that turns one frame into a bare JPEG scan and back. The picture tests share a
// path: Pattern has ffmpeg make a frame, Borrow lays an ImageBuffer over its bytes, and Encode
// gives the scan. Where the picture itself is judged, Djpeg wraps the scan in headers and has
// djpeg decode the luminance, which is compared by signal-to-noise ratio. Width and height travel
// beside the scan and must match the frame it came from. The packer tests and the one for refused
// input need no tools.
class TakeFrameCodecTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(0, codec_.Initialize());
  }
  bool HaveTools() { return enginetest::HaveTool("ffmpeg") && enginetest::HaveTool("djpeg"); }

  // One frame of ffmpeg's test pattern in `pixfmt`, rows top-down.
  std::string Pattern(int w, int h, const std::string& pixfmt) {
    const std::string out = (dir_ / ("p_" + pixfmt + ".raw")).string();
    EXPECT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1",
                                  "-pix_fmt", pixfmt, "-f", "rawvideo", out}));
    return plvtest::ReadWholeFile(out);
  }

  // djpeg's luminance of the wrapped scan.
  taketest::Gray Djpeg(const std::vector<uint8_t>& scan, int w, int h) {
    const fs::path jpg = dir_ / "frame.jpg", pgm = dir_ / "frame.pgm";
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before djpeg opens it.
    std::ofstream(jpg, std::ios::binary) << taketest::WrapScan(scan, w, h);
    taketest::Gray g;
    EXPECT_EQ(0, enginetest::Run({"djpeg", "-grayscale", "-pnm", "-outfile", pgm.string(), jpg.string()}));
    EXPECT_TRUE(taketest::ParsePgm(plvtest::ReadWholeFile(pgm), &g));
    return g;
  }

  std::vector<uint8_t> Encode(const ImageBuffer& frame) {
    // Four bytes a pixel plus 4096 is more than a raw YUY2 frame takes. length goes in as the room
    // in the buffer and comes back as the bytes used.
    std::vector<uint8_t> out(static_cast<size_t>(frame.width) * frame.height * 4 + 4096);
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(0, codec_.EncodeFrame(frame, out.data(), &length));
    out.resize(length);
    return out;
  }

  TakeFrameCodec codec_;
};

ImageBuffer Borrow(std::string& bytes, uint32_t w, uint32_t h, uint32_t format, int bpp, int32_t stride) {
  ImageBuffer b;
  b.width = w;
  b.height = h;
  b.format = format;
  b.bytesPerPixel = static_cast<uint16_t>(bpp);
  b.stride[0] = stride;
  b.plane[0] = reinterpret_cast<uint8_t*>(bytes.data());
  // The pixels stay the caller's: the string must outlive the buffer and must not be resized while
  // the buffer is in use.
  b.flags = ImageBuffer::kNotOwned;
  return b;
}

// Y of every pixel of the first `lines` lines of a YUY2 frame.
std::vector<uint8_t> LumaOfYuy2(const std::string& f, int w, int lines, int stride) {
  std::vector<uint8_t> y;
  // YUY2 stores Y0 U Y1 V, so pixel x has its Y at byte 2x of the row.
  for (int r = 0; r < lines; ++r)
    for (int x = 0; x < w; ++x) y.push_back(static_cast<uint8_t>(f[static_cast<size_t>(r) * stride + 2 * x]));
  return y;
}

TEST_F(TakeFrameCodecTest, Yuy2ScanIsABaselineJpegWithTheSourceLuminance) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or djpeg not installed";
  std::string frame = Pattern(320, 240, "yuyv422");
  ASSERT_EQ(frame.size(), 320u * 240 * 2);
  const ImageBuffer src = Borrow(frame, 320, 240, PixelFormat::YUY2, 2, 640);
  const std::vector<uint8_t> scan = Encode(src);
  const taketest::Gray g = Djpeg(scan, 320, 240);
  ASSERT_EQ(320, g.width);
  ASSERT_EQ(240, g.height);
  EXPECT_GE(taketest::Psnr(g.pixels, LumaOfYuy2(frame, 320, 240, 640)), 38.0);

  // Our decoding gives the same size back as YUY2, luminance as djpeg's.
  std::string out(320u * 240 * 2, '\0');
  ImageBuffer dst = Borrow(out, 320, 240, PixelFormat::YUY2, 2, 640);
  ASSERT_EQ(0, codec_.DecodeFrame(scan.data(), static_cast<uint32_t>(scan.size()), dst));
  // A tighter limit than against the source: both sides decode the same scan, so just the
  // differences between the two decoders count.
  EXPECT_GE(taketest::Psnr(LumaOfYuy2(out, 320, 240, 640), g.pixels), 45.0);
  std::vector<uint8_t> cbSrc, cbOut;
  // Odd bytes are U and V in turn, so despite their names both lists hold both chroma parts.
  for (size_t i = 1; i < frame.size(); i += 2) {
    cbSrc.push_back(static_cast<uint8_t>(frame[i]));
    cbOut.push_back(static_cast<uint8_t>(out[i]));
  }
  EXPECT_GE(taketest::Psnr(cbSrc, cbOut), 38.0);
}

TEST_F(TakeFrameCodecTest, PackedYuvOrdersGiveTheSameScan) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or djpeg not installed";
  std::string yuy2 = Pattern(64, 16, "yuyv422");
  std::string uyvy = yuy2, yvyu = yuy2;
  for (size_t i = 0; i + 3 < yuy2.size(); i += 4) {
    const char y0 = yuy2[i], u = yuy2[i + 1], y1 = yuy2[i + 2], v = yuy2[i + 3];
    uyvy[i] = u, uyvy[i + 1] = y0, uyvy[i + 2] = v, uyvy[i + 3] = y1;
    yvyu[i + 1] = v, yvyu[i + 3] = u;
  }
  const std::vector<uint8_t> a = Encode(Borrow(yuy2, 64, 16, PixelFormat::YUY2, 2, 128));
  // Compared byte for byte: packing must undo the byte order completely before anything is coded.
  EXPECT_EQ(a, Encode(Borrow(uyvy, 64, 16, PixelFormat::UYVY, 2, 128)));
  EXPECT_EQ(a, Encode(Borrow(yvyu, 64, 16, PixelFormat::YVYU, 2, 128)));
}

TEST_F(TakeFrameCodecTest, BottomUpRgbIsStoredTopDownWithFullRangeLuminance) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or djpeg not installed";
  std::string rgb = Pattern(160, 120, "bgr24");  // bytes B, G, R: format 20
  // The same picture bottom-up in 32-bit pixels.
  const int stride32 = 160 * 4;
  std::string rgb32(static_cast<size_t>(stride32) * 120, '\0');
  std::vector<uint8_t> luma;
  for (int r = 0; r < 120; ++r)
    for (int x = 0; x < 160; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (r * 160 + x) * 3;
      std::memcpy(&rgb32[static_cast<size_t>(119 - r) * stride32 + 4 * x], p, 3);
      // The weights add up to 65535, not 65536, so white gives 255 * 65535 / 65536 = 254 once the
      // fraction is cut.
      luma.push_back(static_cast<uint8_t>((19595 * p[2] + 38469 * p[1] + 7471 * p[0]) / 65536));
    }
  ImageBuffer bottomUp = Borrow(rgb32, 160, 120, PixelFormat::X8R8G8B8, 4, stride32);
  bottomUp.flags |= ImageBuffer::kBottomUp;
  const std::vector<uint8_t> scan = Encode(bottomUp);
  EXPECT_GE(taketest::Psnr(Djpeg(scan, 160, 120).pixels, luma), 38.0);
  // The 24-bit frame is top-down. An identical scan shows that neither the row order nor the pixel
  // size leaves a trace in it.
  EXPECT_EQ(scan, Encode(Borrow(rgb, 160, 120, PixelFormat::R8G8B8, 3, 480)));
}

TEST_F(TakeFrameCodecTest, NarrowLastMcuAndLinesBelowTheLastBand) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg or djpeg not installed";
  std::string frame = Pattern(100, 250, "yuyv422");
  // 100 pixels are six MCUs of 16 and one with 4 used; 250 lines are 31 bands of 8 and 2 lines
  // over, which are not coded. Hence the 248 below.
  const std::vector<uint8_t> scan = Encode(Borrow(frame, 100, 250, PixelFormat::YUY2, 2, 200));
  const taketest::Gray g = Djpeg(scan, 100, 248);  // 31 bands of 7 MCUs, the last 4 pixels wide
  ASSERT_EQ(248, g.height);
  EXPECT_GE(taketest::Psnr(g.pixels, LumaOfYuy2(frame, 100, 248, 200)), 38.0);

  // Decoding writes 200 bytes of each of 248 rows, nothing after them.
  const int stride = 256;
  // Rows are 56 bytes longer than their 200 bytes of pixels, and the fill value shows a write into
  // that margin.
  std::string out(static_cast<size_t>(stride) * 250, '\x5A');
  ASSERT_EQ(0, codec_.DecodeFrame(scan.data(), static_cast<uint32_t>(scan.size()),
                                  Borrow(out, 100, 250, PixelFormat::YUY2, 2, stride)));
  // Rows 0 to 247 are checked from byte 200 on, the two uncoded rows from byte 0.
  for (int r = 0; r < 250; ++r)
    for (int b = (r < 248 ? 200 : 0); b < stride; ++b)
      ASSERT_EQ('\x5A', out[static_cast<size_t>(r) * stride + b]) << "row " << r << " byte " << b;
}

TEST_F(TakeFrameCodecTest, RgbChromaTruncatesTowardZero) {
  // R = G = 255, B = 0: Cb = -8355330 / 65536 = -127 (a shift would give -128).
  uint8_t pixels[8 * 64];
  // One MCU: 8 rows of 16 pixels, 64 bytes a row, stored as B, G, R and a fourth byte.
  for (int i = 0; i < 8 * 16; ++i) {
    pixels[4 * i] = 0;
    pixels[4 * i + 1] = 255;
    pixels[4 * i + 2] = 255;
    pixels[4 * i + 3] = 255;
  }
  // Four blocks of 64 values: two of Y, then Cb at 128 and Cr at 192.
  int16_t blocks[256];
  takecodec::PackRgb32(pixels, 64, blocks);
  EXPECT_EQ(-127, blocks[128]);
  // 14806320 / 65536 = 225, less 128 gives 97. Cr below is 1359150 / 65536 = 20.
  EXPECT_EQ((19595 * 255 + 38469 * 255) / 65536 - 128, blocks[0]);
  EXPECT_EQ((16384 * 510 - 13719 * 510) / 65536, blocks[192]);
}

TEST_F(TakeFrameCodecTest, VectorFormsEqualThePlainOnes) {
  std::mt19937 rng(7);
  // A packer takes 8 rows of 16 pixels, 32 bytes each. The stride of 40 shows whether it steps by
  // the stride or by the width.
  uint8_t src[8 * 40];
  for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
  const bool avx2 = GetCpuFeatures().avx2;
  // Without AVX2 the last two pairs repeat the SSE2 forms, since the AVX2 ones would stop with an
  // illegal instruction.
  const std::pair<takecodec::RowPacker, takecodec::RowPacker> pairs[] = {
      {takecodec::PackYuy2, takecodec::PackYuy2Sse2},
      {takecodec::PackUyvy, takecodec::PackUyvySse2},
      {takecodec::PackYuy2, avx2 ? takecodec::PackYuy2Avx2 : takecodec::PackYuy2Sse2},
      {takecodec::PackUyvy, avx2 ? takecodec::PackUyvyAvx2 : takecodec::PackUyvySse2}};
  for (const auto& [plain, vector] : pairs) {
    int16_t a[256], b[256];
    plain(src, 40, a);
    vector(src, 40, b);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));
  }
  // YVYU gets the plain packer even with the second argument true.
  EXPECT_EQ(takecodec::PackYvyu, takecodec::ChooseRowPacker(PixelFormat::YVYU, true));
  EXPECT_EQ(avx2 ? takecodec::PackYuy2Avx2 : takecodec::PackYuy2Sse2,
            takecodec::ChooseRowPacker(PixelFormat::YUY2, true));
  // Both targets start as zeros and are compared whole, so a write by just one form into the 8
  // bytes after a row's 32 shows up too.
  uint8_t samples[256], a[8 * 40] = {}, b[8 * 40] = {};
  for (uint8_t& s : samples) s = static_cast<uint8_t>(rng());
  takecodec::WriteYuy2(samples, a, 40, 16);
  takecodec::WriteYuy2Sse2(samples, b, 40, 16);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));
}

TEST_F(TakeFrameCodecTest, RefusesWhatItCannotCodeAndDamagedScans) {
  std::string frame(64u * 16 * 2, '\x80');
  ImageBuffer src = Borrow(frame, 64, 16, PixelFormat::YUY2, 2, 128);
  std::vector<uint8_t> out(4096);
  // Goes in as the room offered: the call has to fail instead of writing past 4 bytes.
  uint32_t length = 4;  // a scan that does not fit
  EXPECT_EQ(E_FAIL, codec_.EncodeFrame(src, out.data(), &length));
  src.format = MakeFourCC('I', '4', '2', '0');
  length = 4096;
  EXPECT_EQ(E_FAIL, codec_.EncodeFrame(src, out.data(), &length));
  src.format = PixelFormat::YUY2;
  ASSERT_EQ(0, codec_.EncodeFrame(src, out.data(), &length));
  std::string dst(frame.size(), '\0');
  const ImageBuffer d = Borrow(dst, 64, 16, PixelFormat::YUY2, 2, 128);
  // Half of a good scan runs out before the picture is complete, which must be reported as an
  // error.
  EXPECT_EQ(E_FAIL, codec_.DecodeFrame(out.data(), length / 2, d));
  EXPECT_EQ(E_FAIL, codec_.DecodeFrame(nullptr, 0, d));
  std::vector<uint8_t> noise(64);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(0xFF - i * 7);
  EXPECT_EQ(E_FAIL, codec_.DecodeFrame(noise.data(), static_cast<uint32_t>(noise.size()), d));
}

}  // namespace
