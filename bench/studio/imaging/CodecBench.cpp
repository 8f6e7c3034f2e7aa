// The image modules' wrappers over libjpeg-turbo and libpng on a 1920 x 1080
// picture (over an in-memory stream) against the same libraries called
// directly (what djpeg and cjpeg do, a pngtest-style read). Both sides run
// the same codec, so the ratio is what the wrapper costs or saves, not a race
// between codecs.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "bench/common/JpegPeer.h"
#include "studio/imaging/JpegCodec.h"
#include "studio/imaging/PngCodec.h"
#include "tests/studio/imaging/MemoryStream.h"

namespace {

// The peers size their rows from these numbers: 1920 x 3 = 5760 bytes for RGB and 1920 x 4 = 7680
// for four channels, without padding.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A picture with smooth areas, edges and some noise, as R, G, B ("BGR8").
const ImageBuffer& Picture(uint32_t format) {
  // Both buffers are filled on the first call and then shared by the benchmarks, with plane[0] as
  // the sign that this has been done. Callers fetch the picture before their timed loop, so making
  // it is not measured.
  static ImageBuffer rgb, rgba;
  if (!rgb.plane[0]) {
    // A fixed seed gives the same noise on every run, so the size of the encoded files does not
    // drift between runs.
    std::mt19937 rng(5);
    for (ImageBuffer* b : {&rgb, &rgba}) {
      b->width = kWidth;
      b->height = kHeight;
      b->format = b == &rgb ? PixelFormat::BGR8 : PixelFormat::A8R8G8B8;
      b->bytesPerPixel = b == &rgb ? 3 : 4;
      // Size, format and alignment are set before AllocatePixels. Rows of 5760 and 7680 bytes are
      // both multiples of 4 already.
      b->SetStrideAlignment(4);
      b->AllocatePixels();
    }
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        // At x = 800, y = 100 red is 100 + 20 = 120 and green is 80000 >> 12 = 19. Green wraps
        // towards the lower right corner, where the shifted product passes 255, which puts hard
        // edges into the picture.
        uint8_t r = static_cast<uint8_t>((x / 8 + y / 5) & 255), g = static_cast<uint8_t>((x * y) >> 12);
        // A checkerboard of 64-pixel squares: at x = 800, y = 100 the square is 12 + 1 = 13, odd,
        // so blue is 220.
        uint8_t bl = static_cast<uint8_t>(((x / 64 + y / 64) & 1) ? 220 : 30);
        uint8_t noise = static_cast<uint8_t>(rng() & 7);
        uint8_t* p = rgb.MemoryRow(y) + 3 * x;
        // Red plus noise may pass 255 and wraps, 252 + 5 giving 1. The order in memory is R, G, B,
        // which is what the peer's JCS_RGB expects.
        p[0] = static_cast<uint8_t>(r + noise), p[1] = g, p[2] = bl;
        uint8_t* q = rgba.MemoryRow(y) + 4 * x;
        // The same colours in B, G, R, A order. Alpha takes the low byte of x, a ramp that repeats
        // every 256 pixels, so the fourth channel is not constant.
        q[0] = bl, q[1] = g, q[2] = static_cast<uint8_t>(r + noise), q[3] = static_cast<uint8_t>(x);
      }
  }
  return format == PixelFormat::BGR8 ? rgb : rgba;
}

// Makes the input of the decode benchmarks with the wrapper's own writer, so both sides of a pair
// decode the same bytes. The data is copied out before Release, as the stream may not outlive it.
std::vector<uint8_t> Encoded(bool png) {
  imgtest::MemoryStream* s = imgtest::MemoryStream::Create();
  if (png) {
    PngWrite(s, Picture(PixelFormat::A8R8G8B8), {PixelFormat::A8R8G8B8, false, {}});
  } else {
    JpegWrite(s, Picture(PixelFormat::BGR8), 0.9f, PixelFormat::BGR8);
  }
  std::vector<uint8_t> data = s->Data();
  s->Release();
  return data;
}

using benchpeer::JpegError;
using benchpeer::JpegErrorExit;

// The stream and the ImageBuffer are new in each pass, so the wrapper starts with an empty buffer
// every time and its allocation is timed, like the peer's new block.
void BM_JpegDecodeOurs(benchmark::State& state) {
  const std::vector<uint8_t> file = Encoded(false);
  for (auto _ : state) {
    imgtest::MemoryStream* s = imgtest::MemoryStream::Create(file);
    ImageBuffer b;
    if (FAILED(JpegRead(s, &b))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.plane[0]);
    s->Release();
  }
}

// djpeg's work: decode to RGB rows in memory (a new block each time, as a
// read into a buffer allocates one).
void BM_JpegDecodePeer(benchmark::State& state) {
  const std::vector<uint8_t> file = Encoded(false);
  for (auto _ : state) {
    // Starting with size_t keeps the whole product in that type. The array form without
    // parentheses leaves the bytes unset, so no clearing is timed.
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t{kWidth} * kHeight * 3]);
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    // libjpeg's default error_exit ends the process. With this one a failure comes back to the
    // setjmp below and only this benchmark is skipped.
    err.pub.error_exit = JpegErrorExit;
    if (setjmp(err.jump)) {
      jpeg_destroy_decompress(&cinfo);
      state.SkipWithError("decode failed");
      break;
    }
    jpeg_create_decompress(&cinfo);
    // The library reads straight from the vector, which therefore has to stay alive and unchanged
    // until decoding is finished.
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));  // NOLINT: the library's type
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Row 2 starts at byte 2 x 5760 = 11520. The library advances output_scanline itself, and
      // that is what ends the loop.
      JSAMPROW row = pixels.get() + size_t{cinfo.output_scanline} * kWidth * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // This may be called only once all rows have been read; earlier the library reports an error.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.get());
  }
}

void BM_JpegEncodeOurs(benchmark::State& state) {
  const ImageBuffer& b = Picture(PixelFormat::BGR8);
  for (auto _ : state) {
    imgtest::MemoryStream* s = imgtest::MemoryStream::Create();
    // Room for 1,048,576 bytes up front, so a file below that size does not make the vector grow
    // inside the measurement.
    s->Data().reserve(1 << 20);
    if (FAILED(JpegWrite(s, b, 0.9f, PixelFormat::BGR8))) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(s->Data().data());
    s->Release();
  }
}

// cjpeg's work: baseline at quality 90 into memory.
void BM_JpegEncodePeer(benchmark::State& state) {
  const ImageBuffer& b = Picture(PixelFormat::BGR8);
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    // A null pointer and a size of 0 make jpeg_mem_dest allocate the output with malloc and
    // enlarge it as needed. Both variables are final after jpeg_finish_compress, and the caller
    // frees the block.
    unsigned char* out = nullptr;
    unsigned long size = 0;  // NOLINT: the library's type
    if (setjmp(err.jump)) {
      jpeg_destroy_compress(&cinfo);
      state.SkipWithError("encode failed");
      break;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that has to be set first, and the quality has to
    // follow because the defaults include one.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = b.MemoryRow(cinfo.next_scanline);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
}

void BM_PngDecodeOurs(benchmark::State& state) {
  const std::vector<uint8_t> file = Encoded(true);
  for (auto _ : state) {
    imgtest::MemoryStream* s = imgtest::MemoryStream::Create(file);
    ImageBuffer b;
    if (FAILED(PngRead(s, &b, nullptr))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.plane[0]);
    s->Release();
  }
}

// A read position over bytes it does not own. The position stays at or below size, since a read
// that would pass the end is refused.
struct PngSource {
  const uint8_t* data;
  size_t size, position;
};
void PngReadMemory(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below is not reached. With size 100 and position 96, a
  // request for 8 bytes gives 104 and fails.
  if (src->position + n > src->size) png_error(png, "short");
  std::memcpy(out, src->data + src->position, n);
  src->position += n;
}

// pngtest's read: the rows as stored, without transformations, into a new block.
void BM_PngDecodePeer(benchmark::State& state) {
  const std::vector<uint8_t> file = Encoded(true);
  std::vector<png_bytep> rows(kHeight);
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t{kWidth} * kHeight * 4]);
    // The pixel block is new in each pass, so the row pointers are set again. Four bytes per pixel
    // match a file that Encoded asks for as A8R8G8B8, since no transformation changes the stored
    // layout.
    for (uint32_t y = 0; y < kHeight; ++y) rows[y] = pixels.get() + size_t{y} * kWidth * 4;
    PngSource src{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The null handlers above leave libpng's own error handling, which jumps here, so this has to
    // come before the first read.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      state.SkipWithError("decode failed");
      break;
    }
    png_set_read_fn(png, &src, PngReadMemory);
    png_read_info(png, info);
    png_read_image(png, rows.data());
    // Reads the chunks after the picture up to the end of the file; the null info pointer drops
    // what they hold.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.get());
  }
}

}  // namespace

BENCHMARK(BM_JpegDecodeOurs)->Name("JpegWrapperDecode_1080p/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodePeer)->Name("JpegWrapperDecode_1080p/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncodeOurs)->Name("JpegWrapperEncode_1080p/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncodePeer)->Name("JpegWrapperEncode_1080p/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeOurs)->Name("PngWrapperDecode_1080p/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodePeer)->Name("PngWrapperDecode_1080p/peer")->Unit(benchmark::kMillisecond);
