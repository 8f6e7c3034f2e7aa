// The take frame codec on 720 x 480 YUY2 frames against libjpeg-turbo's raw
// data interface on the same frame's 4:2:2 planes: baseline, quality 85,
// the standard Huffman tables (no optimisation), one thread, in memory. The
// peer also writes and parses its headers and takes planes ready made; ours
// packs and unpacks the YUY2 pixels. Reported as frames per second.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "bench/common/JpegPeer.h"
#include "studio/engine/TakeFrameCodec.h"

namespace {

// Measures encoding and decoding of one synthetic frame, ours and the peer's side by side. Frame()
// builds the pixels once; ours sees them through an ImageBuffer from Describe(), while the peer
// gets FramePlanes(), the same samples split by component and handed over eight lines at a time
// through BandRows(). The decode cases first encode the frame with their own side's encoder, so
// neither reads the other's output. An untimed call before the loops builds the shared statics and
// sets up the codec, keeping that cost out of the figures.
constexpr int kWidth = 720;
constexpr int kHeight = 480;

// A camera-like YUY2 frame: gradients, edges and a little noise.
const std::vector<uint8_t>& Frame() {
  // Built on first use and kept for the whole run; the fixed seed gives the same pixels in
  // repeated runs, so the compressed sizes can be compared.
  static const std::vector<uint8_t> f = [] {
    std::vector<uint8_t> v(static_cast<size_t>(kWidth) * kHeight * 2);
    std::mt19937 rng(5);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; x += 2) {
        // x steps by two because four bytes hold a pair of pixels: p[0] and p[2] are their luma,
        // p[1] and p[3] the Cb and Cr they share.
        uint8_t* p = v.data() + (static_cast<size_t>(y) * kWidth + x) * 2;
        const int noise = static_cast<int>(rng() & 7);
        const int base = ((x / 48 + y / 48) & 1) ? 180 : 50;
        // The largest luma is 180 + 7 + 44 = 231 (x / 16 is at most 44), so the cast to a byte
        // does not wrap. A larger kWidth would eat into that margin.
        p[0] = static_cast<uint8_t>(base + noise + x / 16);
        p[2] = static_cast<uint8_t>(base + (noise ^ 3) + x / 16);
        p[1] = static_cast<uint8_t>(128 + (x - kWidth / 2) / 8);
        p[3] = static_cast<uint8_t>(128 + (y - kHeight / 2) / 6);
      }
    return v;
  }();
  return f;
}

// Only wraps the pixels: the caller's memory must outlive the returned buffer. The const_cast lets
// one helper serve both the encoder's input and the decoder's output, so a buffer made from
// Frame() must not be written through.
ImageBuffer Describe(const uint8_t* pixels) {
  ImageBuffer b;
  b.width = kWidth;
  b.height = kHeight;
  b.format = PixelFormat::YUY2;
  b.bytesPerPixel = 2;
  b.stride[0] = kWidth * 2;
  b.plane[0] = const_cast<uint8_t*>(pixels);
  b.flags = ImageBuffer::kNotOwned;
  return b;
}

// The frame's planes for the peer.
struct Planes {
  std::vector<uint8_t> y, cb, cr;
};
const Planes& FramePlanes() {
  static const Planes p = [] {
    Planes out;
    const std::vector<uint8_t>& f = Frame();
    out.y.resize(static_cast<size_t>(kWidth) * kHeight);
    out.cb.resize(out.y.size() / 2);
    out.cr.resize(out.y.size() / 2);
    // i counts pixel pairs. Pair 100 starts at byte 400 and gives luma samples 200 and 201 and
    // chroma sample 100.
    for (size_t i = 0; i < out.cb.size(); ++i) {
      out.y[2 * i] = f[4 * i];
      out.cb[i] = f[4 * i + 1];
      out.y[2 * i + 1] = f[4 * i + 2];
      out.cr[i] = f[4 * i + 3];
    }
    return out;
  }();
  return p;
}

using benchpeer::JpegError;
using benchpeer::JpegErrorExit;

// Rows of the planes for one band of 8 lines.
void BandRows(Planes& p, int band, JSAMPROW* y, JSAMPROW* cb, JSAMPROW* cr) {
  for (int r = 0; r < 8; ++r) {
    y[r] = p.y.data() + static_cast<size_t>(band + r) * kWidth;
    cb[r] = p.cb.data() + static_cast<size_t>(band + r) * (kWidth / 2);
    cr[r] = p.cr.data() + static_cast<size_t>(band + r) * (kWidth / 2);
  }
}

bool PeerEncode(std::vector<uint8_t>* file) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  // libjpeg's own error_exit ends the process, so it is replaced before the first call that can
  // fail.
  err.pub.error_exit = JpegErrorExit;
  unsigned char* out = nullptr;
  unsigned long size = 0;  // NOLINT: the library's type
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With a null pointer and size 0 the library allocates the output itself and may move it as it
  // grows. out and size are final only after jpeg_finish_compress, and the buffer is ours to free.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  // The defaults depend on in_color_space, so that has to be set first.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  jpeg_set_quality(&cinfo, 85, TRUE);
  cinfo.raw_data_in = TRUE;
  // Must follow the calls above, which reset the sampling to 2 x 2 luma. Luma at 2 x 1 against
  // chroma at 1 x 1 is 4:2:2, and makes a row of MCUs 8 lines high, which is why the bands are 8
  // lines.
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 1;
  for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  // BandRows takes writable planes because decoding shares it; here the library only reads through
  // the row pointers.
  Planes& planes = const_cast<Planes&>(FramePlanes());
  JSAMPROW y[8], cb[8], cr[8];
  JSAMPARRAY data[3] = {y, cb, cr};
  for (int band = 0; band < kHeight; band += 8) {
    BandRows(planes, band, y, cb, cr);
    jpeg_write_raw_data(&cinfo, data, 8);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (file) file->assign(out, out + size);
  std::free(out);
  return true;
}

// The planes must already have the full frame size, since the rows point straight into them. The
// band layout also relies on a 4:2:2 file of kWidth x kHeight, as PeerEncode writes.
bool PeerDecode(const std::vector<uint8_t>& file, Planes* planes) {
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
  cinfo.raw_data_out = TRUE;
  jpeg_start_decompress(&cinfo);
  JSAMPROW y[8], cb[8], cr[8];
  JSAMPARRAY data[3] = {y, cb, cr};
  for (int band = 0; band < kHeight; band += 8) {
    BandRows(*planes, band, y, cb, cr);
    jpeg_read_raw_data(&cinfo, data, 8);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// One codec serves both of our cases; it is initialised on first use and deliberately not deleted.
TakeFrameCodec& Codec() {
  static TakeFrameCodec* codec = [] {
    auto* c = new TakeFrameCodec;
    c->Initialize();
    return c;
  }();
  return *codec;
}

void Fps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TakeEncodeOurs(benchmark::State& state) {
  const ImageBuffer frame = Describe(Frame().data());
  std::vector<uint8_t> out(Frame().size());
  uint32_t length = static_cast<uint32_t>(out.size());
  Codec().EncodeFrame(frame, out.data(), &length);  // warm-up
  for (auto _ : state) {
    // length goes in as the room in out and comes back as the encoded size, so it has to be reset
    // before the next call.
    length = static_cast<uint32_t>(out.size());
    if (FAILED(Codec().EncodeFrame(frame, out.data(), &length))) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = length;
  Fps(state);
}

void BM_TakeEncodePeer(benchmark::State& state) {
  std::vector<uint8_t> file;
  // This call fetches the file size for the counter. The timed calls pass nullptr and so skip the
  // copy into a vector.
  PeerEncode(&file);
  for (auto _ : state)
    if (!PeerEncode(nullptr)) state.SkipWithError("encode failed");
  state.counters["bytes"] = static_cast<double>(file.size());
  Fps(state);
}

void BM_TakeDecodeOurs(benchmark::State& state) {
  std::vector<uint8_t> scan(Frame().size());
  uint32_t length = static_cast<uint32_t>(scan.size());
  Codec().EncodeFrame(Describe(Frame().data()), scan.data(), &length);
  std::vector<uint8_t> pixels(Frame().size());
  const ImageBuffer out = Describe(pixels.data());
  Codec().DecodeFrame(scan.data(), length, out);
  for (auto _ : state) {
    if (FAILED(Codec().DecodeFrame(scan.data(), length, out))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  Fps(state);
}

void BM_TakeDecodePeer(benchmark::State& state) {
  std::vector<uint8_t> file;
  PeerEncode(&file);
  // A copy gives the decoder planes of the right size and leaves the shared ones, which PeerEncode
  // reads, untouched.
  Planes planes = FramePlanes();
  PeerDecode(file, &planes);
  for (auto _ : state) {
    if (!PeerDecode(file, &planes)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(planes.y.data());
  }
  Fps(state);
}

}  // namespace

BENCHMARK(BM_TakeEncodeOurs)->Name("take_encode_720x480/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeEncodePeer)->Name("take_encode_720x480/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeDecodeOurs)->Name("take_decode_720x480/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeDecodePeer)->Name("take_decode_720x480/peer")->Unit(benchmark::kMillisecond);
