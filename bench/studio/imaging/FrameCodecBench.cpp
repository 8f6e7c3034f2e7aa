// The JPEG YUV frame codec on 720 x 480 frames against libjpeg-turbo doing
// the same work: baseline coding at quality 90 with chroma halved across
// (2 x 1 sampling) from and to 4-byte B, G, R, x pixels, chroma replicated
// on decoding (no smoothing), in memory. The peer also writes and parses
// the file headers, which the frame codec has none of. Reported as frames
// per second.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "bench/common/JpegPeer.h"
#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageProps.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

// Both encoders take their quality from kQuality: ours as the float, the peer as kQuality * 100.
// That product rounds to exactly 90.0f in single precision, so the cast gives 90 and not 89.
constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 480;
constexpr float kQuality = 0.9f;

// A video-like frame: smooth gradients, edges and a little noise.
const ImageBuffer& Frame() {
  static ImageBuffer b;
  // The frame is built on the first call and returned unchanged afterwards; plane[0] tells whether
  // that has happened.
  if (!b.plane[0]) {
    b.width = kWidth;
    b.height = kHeight;
    b.format = PixelFormat::X8R8G8B8;
    b.bytesPerPixel = 4;
    b.SetStrideAlignment(4);
    b.AllocatePixels();
    std::mt19937 rng(9);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = b.MemoryRow(y) + 4 * x;
        const uint8_t noise = static_cast<uint8_t>(rng() & 7);
        // Squares of 48 pixels: x = 100, y = 50 gives 2 + 1 = 3, odd, so blue is 200 to 207. Green
        // there is 30 plus noise and red 25500 / 720 = 35. None of the three can wrap; green ends
        // at 239 + 7 = 246.
        p[0] = static_cast<uint8_t>(((x / 48 + y / 48) & 1) ? 200 + noise : 40 + noise);
        p[1] = static_cast<uint8_t>((x + y) / 5 + noise);
        p[2] = static_cast<uint8_t>(255 * x / kWidth);
        p[3] = 255;
      }
  }
  return b;
}

IQBCodec* Codec() {
  // The lambda runs once, on the first call, and its codec then serves both our encoder and our
  // decoder for the rest of the process. The registrations come before anything is created.
  static IQBCodec* codec = [] {
    RegisterAllStatics();
    RegisterImagingStatics();
    IQBCodec* c = nullptr;
    CreateFrameCodec(CLSID_QBCodec_JPEG_YUV, &c);
    IQBPropertySet* set = nullptr;
    CreatePropertySet(&set);
    const float q = kQuality;
    // The value goes in by address together with its size, 4 bytes for a float.
    set->SetProp(QBATOM_FLOAT32, 0, GetImageAtoms().quality, &q, 4);
    // The quality has to be in the set before Init, which is where the codec is handed it.
    c->Init(set);
    set->Release();
    return c;
  }();
  return codec;
}

// Asks for the largest possible size, compresses into a buffer of that length and cuts it down.
// The size variable holds the capacity going in and the bytes used coming out.
std::vector<uint8_t> OurFrame() {
  uint32_t capacity = 0;
  Codec()->GetMaxCompressedSize(&Frame(), &capacity);
  std::vector<uint8_t> data(capacity);
  uint32_t size = capacity;
  Codec()->Compress(&Frame(), data.data(), &size, nullptr);
  data.resize(size);
  return data;
}

using benchpeer::JpegError;
using benchpeer::JpegErrorExit;

// libjpeg-turbo's file of the frame, and its compression of it.
bool PeerEncode(std::vector<uint8_t>* file) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  // The library allocates this buffer itself because it starts as null; it is freed here on the
  // failure path as well as after success.
  unsigned char* out = nullptr;
  unsigned long size = 0;  // NOLINT: the library's type
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 4;
  // A libjpeg-turbo extension: it takes B, G, R from each group of four bytes and ignores the
  // fourth, so the frame's rows go in without repacking.
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, static_cast<int>(kQuality * 100), TRUE);
  // Has to follow jpeg_set_defaults, which sets 2 x 2 sampling. With 2 x 1 for luma and 1 x 1 for
  // the others, chroma is 360 samples wide and keeps all 480 rows.
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  const ImageBuffer& b = Frame();
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = b.MemoryRow(cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Size and pointer are final only after jpeg_finish_compress. The timed loop passes null, so
  // this copy is left out of the measurement.
  if (file) file->assign(out, out + size);
  std::free(out);
  return true;
}

// Decodes into a buffer the caller has already allocated for 720 x 480 pixels of 4 bytes; nothing
// here allocates or checks it.
bool PeerDecode(const std::vector<uint8_t>& file, ImageBuffer* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));  // NOLINT: the library's type
  jpeg_read_header(&cinfo, TRUE);
  // jpeg_read_header fills in the output defaults, so this and the next setting must come after it
  // and before jpeg_start_decompress.
  cinfo.out_color_space = JCS_EXT_BGRX;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->MemoryRow(cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// kIsRate divides the count by the measured time: 100 iterations in 0.5 s are shown as 200. It is
// called after the loop, when the count is final.
void Fps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncodeOurs(benchmark::State& state) {
  const ImageBuffer& frame = Frame();
  uint32_t capacity = 0;
  Codec()->GetMaxCompressedSize(&frame, &capacity);
  std::vector<uint8_t> data(capacity);
  for (auto _ : state) {
    // Compress overwrites size with the length it produced, so each pass has to offer the full
    // capacity again.
    uint32_t size = capacity;
    if (FAILED(Codec()->Compress(&frame, data.data(), &size, nullptr))) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(data.data());
  }
  Fps(state);
}

void BM_EncodePeer(benchmark::State& state) {
  // Builds the frame now, so that the first timed pass does not pay for it.
  Frame();
  for (auto _ : state)
    if (!PeerEncode(nullptr)) state.SkipWithError("encode failed");
  Fps(state);
}

// The compressed frame and the output buffer are made once and reused, as in the peer's decoder,
// so neither side's time includes allocating pixels.
void BM_DecodeOurs(benchmark::State& state) {
  const std::vector<uint8_t> data = OurFrame();
  ImageBuffer out;
  out.width = kWidth;
  out.height = kHeight;
  out.format = PixelFormat::X8R8G8B8;
  out.bytesPerPixel = 4;
  out.SetStrideAlignment(4);
  out.AllocatePixels();
  for (auto _ : state) {
    if (FAILED(Codec()->Decompress(&out, data.data(), static_cast<uint32_t>(data.size()), nullptr)))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.plane[0]);
  }
  Fps(state);
}

void BM_DecodePeer(benchmark::State& state) {
  std::vector<uint8_t> file;
  // The peer decodes a file of its own making, since it needs the headers that our codec does not
  // write.
  PeerEncode(&file);
  ImageBuffer out;
  out.width = kWidth;
  out.height = kHeight;
  out.format = PixelFormat::X8R8G8B8;
  out.bytesPerPixel = 4;
  out.SetStrideAlignment(4);
  out.AllocatePixels();
  for (auto _ : state) {
    if (!PeerDecode(file, &out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.plane[0]);
  }
  Fps(state);
}

}  // namespace

BENCHMARK(BM_EncodeOurs)->Name("FrameEncode_720x480/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePeer)->Name("FrameEncode_720x480/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOurs)->Name("FrameDecode_720x480/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePeer)->Name("FrameDecode_720x480/peer")->Unit(benchmark::kMillisecond);
