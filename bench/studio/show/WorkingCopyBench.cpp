// A picture content's working copy of a 1920 x 1080 JPEG (decode, fit into
// 320 x 240, encode) against libjpeg-turbo decoding, libswscale scaling
// bilinearly and libjpeg-turbo encoding the same bytes in memory; both one
// thread, the input in memory on both sides.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <libswscale/swscale.h>
}

#include "bench/common/JpegPeer.h"
#include "bench/studio/show/ShowBenchStatics.h"
#include "platform/com/HGlobalStream.h"
#include "studio/engine/FileStreams.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/JpegCodec.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/PictureFraming.h"
#include "tests/studio/imaging/MemoryStream.h"

namespace {

// A synthetic picture is encoded to JPEG once, and both benchmarks turn those same bytes into a
// small JPEG again and again. Ours makes a single call that reads one memory stream and writes
// another. The peer goes through three stages, decoding into a full-size RGB buffer, scaling into
// a small one and encoding that, with the scaler and both buffers kept across iterations.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A photograph-like picture: gradients, edges and some noise.
const std::vector<uint8_t>& Jpeg() {
  // Filled on the first call, which both benchmarks make before their timed loops; later calls
  // return the same bytes.
  static std::vector<uint8_t> bytes;
  if (!bytes.empty()) return bytes;
  ImageBuffer rgb;
  rgb.width = kWidth;
  rgb.height = kHeight;
  rgb.format = PixelFormat::BGR8;
  rgb.bytesPerPixel = 3;
  rgb.SetStrideAlignment(4);
  rgb.AllocatePixels();
  // A fixed seed gives the same noise, and so the same picture, in every run.
  uint32_t seed = 7;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint8_t* p = rgb.MemoryRow(y) + 3 * x;
      // The top three bits of the seed add noise of 0 to 7 to the gradient. The sum is cut to
      // eight bits, so the gradient wraps round.
      p[0] = static_cast<uint8_t>((x / 8 + y / 5 + (seed >> 29)) & 255);
      p[1] = static_cast<uint8_t>((x * y) >> 12);
      // Squares of 64 pixels alternate between 220 and 30, which gives the hard edges.
      p[2] = static_cast<uint8_t>(((x / 64 + y / 64) & 1) ? 220 : 30);
    }
  imgtest::MemoryStream* s = imgtest::MemoryStream::Create();
  JpegWrite(s, rgb, 0.9f, PixelFormat::BGR8);
  bytes = s->Data();
  s->Release();
  return bytes;
}

void BM_WorkingCopyOurs(benchmark::State& state) {
  ShowBenchStatics();
  const std::vector<uint8_t>& file = Jpeg();
  for (auto _ : state) {
    // Both streams are made anew in each pass, so their creation and release are part of the
    // measured time.
    imgtest::MemoryStream* in = imgtest::MemoryStream::Create(file);
    imgtest::MemoryStream* out = imgtest::MemoryStream::Create();
    if (picture::WriteFittedCopy(in, out, 320, 240) < 0) state.SkipWithError("copy failed");
    benchmark::DoNotOptimize(out->Data().data());
    in->Release();
    out->Release();
  }
}

using benchpeer::JpegError;
using benchpeer::JpegErrorExit;

// djpeg to RGB, a bilinear swscale to 320 x 180, cjpeg at quality 90.
void BM_WorkingCopyPeer(benchmark::State& state) {
  const std::vector<uint8_t>& file = Jpeg();
  // The size that fitting into 320 x 240 gives: the width is the tighter limit at 320 / 1920 =
  // 1/6, and 1080 / 6 = 180.
  const int outWidth = 320, outHeight = 180;
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB24, outWidth, outHeight, AV_PIX_FMT_RGB24,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<uint8_t> full(size_t{kWidth} * kHeight * 3), small(size_t{outWidth} * outHeight * 3);
  for (auto _ : state) {
    JpegError err;
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&err.pub);
    // Set after jpeg_std_error, which fills in the default handlers; the default for errors would
    // end the process.
    err.pub.error_exit = JpegErrorExit;
    // The first pass through returns 0 and goes on. A jump back from the error handler returns
    // non-zero, and the benchmark stops.
    if (setjmp(err.jump)) {
      jpeg_destroy_decompress(&d);
      state.SkipWithError("decode failed");
      break;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));  // NOLINT: the library's type
    jpeg_read_header(&d, TRUE);
    // Has to stand between reading the header, which chooses a default output format, and starting
    // the decompression, which uses it.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      // The library advances output_scanline as it reads, so each row lands straight in its place
      // in the full picture.
      JSAMPROW row = full.data() + size_t{d.output_scanline} * kWidth * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);

    const uint8_t* src[1] = {full.data()};
    const int srcStride[1] = {static_cast<int>(kWidth * 3)};
    uint8_t* dst[1] = {small.data()};
    const int dstStride[1] = {outWidth * 3};
    sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);

    jpeg_compress_struct c;
    c.err = jpeg_std_error(&err.pub);
    // A null buffer and a size of 0 make the library allocate the output itself and enlarge it as
    // needed. The caller then owns it, hence the free at the end of the pass.
    unsigned char* out = nullptr;
    unsigned long size = 0;  // NOLINT: the library's type
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = outWidth;
    c.image_height = outHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs the input colour space to be set already, and would overwrite a quality set before it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = small.data() + size_t{c.next_scanline} * outWidth * 3;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  sws_freeContext(sws);
}

}  // namespace

BENCHMARK(BM_WorkingCopyOurs)->Name("WorkingCopy1080p/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkingCopyPeer)->Name("WorkingCopy1080p/peer")->Unit(benchmark::kMillisecond);
