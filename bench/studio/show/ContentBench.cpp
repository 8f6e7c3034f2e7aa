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

#include "platform/com/HGlobalStream.h"
#include "studio/engine/FileStreams.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/JpegCodec.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/PictureFraming.h"
#include "tests/studio/imaging/MemoryStream.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A photograph-like picture: gradients, edges and some noise.
const std::vector<uint8_t>& Jpeg() {
  // Built on the first call and kept, so both sides decode identical bytes and the encoding stays
  // outside their timed loops.
  static std::vector<uint8_t> bytes;
  if (!bytes.empty()) return bytes;
  ImageBuffer rgb;
  rgb.width = kWidth;
  rgb.height = kHeight;
  rgb.format = PixelFormat::BGR8;
  rgb.bytesPerPixel = 3;
  // Set before AllocatePixels so that the rows are laid out with it. A row of 1920 * 3 = 5760
  // bytes is a multiple of 4 already and needs no padding.
  rgb.SetStrideAlignment(4);
  rgb.AllocatePixels();
  uint32_t seed = 7;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      // A linear congruential generator with a fixed seed gives the same picture in every run. Its
      // top three bits add noise of 0 to 7 to the first channel.
      seed = seed * 1103515245u + 12345u;
      uint8_t* p = rgb.MemoryRow(y) + 3 * x;
      p[0] = static_cast<uint8_t>((x / 8 + y / 5 + (seed >> 29)) & 255);
      // The product reaches 1919 * 1079 >> 12 = 505, so the cast wraps it past 255 and leaves an
      // edge in the gradient.
      p[1] = static_cast<uint8_t>((x * y) >> 12);
      // A checkerboard of 64-pixel squares supplies the hard edges.
      p[2] = static_cast<uint8_t>(((x / 64 + y / 64) & 1) ? 220 : 30);
    }
  imgtest::MemoryStream* s = imgtest::MemoryStream::Create();
  JpegWrite(s, rgb, 0.9f, PixelFormat::BGR8);
  bytes = s->Data();
  s->Release();
  return bytes;
}

// The program's pack (the image modules' defaults) lies in bin/ beside bench/.
void Statics() {
  // Runs once per process. The pack path is set before the registrations, and the last argument 0
  // keeps a value the caller has already given.
  static const bool done = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) setenv("PLOVORA_PACK_PATH", (exe.parent_path().parent_path() / "bin").c_str(), 0);
    RegisterAllStatics();
    RegisterImagingStatics();
    return true;
  }();
  (void)done;
}

void BM_WorkingCopyOurs(benchmark::State& state) {
  Statics();
  const std::vector<uint8_t>& file = Jpeg();
  for (auto _ : state) {
    // Fresh streams for each copy, so every iteration reads from the start and writes into an
    // empty output.
    imgtest::MemoryStream* in = imgtest::MemoryStream::Create(file);
    imgtest::MemoryStream* out = imgtest::MemoryStream::Create();
    if (picture::WriteFittedCopy(in, out, 320, 240) < 0) state.SkipWithError("copy failed");
    benchmark::DoNotOptimize(out->Data().data());
    // The streams are reference counted and released only after the output bytes have been looked
    // at.
    in->Release();
    out->Release();
  }
}

// pub has to stay the first member: the library hands back a pointer to it, and JpegErrorExit
// casts that pointer to the whole struct.
struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// goes back to the setjmp in the benchmark instead.
void JpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// djpeg to RGB, a bilinear swscale to 320 x 180, cjpeg at quality 90.
void BM_WorkingCopyPeer(benchmark::State& state) {
  const std::vector<uint8_t>& file = Jpeg();
  // The 16:9 picture fitted into 320 x 240 is limited by its width: 320 * 1080 / 1920 = 180 rows.
  const int outWidth = 320, outHeight = 180;
  // Made once outside the loop, so building the scaler's tables is not part of the timed work.
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB24, outWidth, outHeight, AV_PIX_FMT_RGB24,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<uint8_t> full(size_t{kWidth} * kHeight * 3), small(size_t{outWidth} * outHeight * 3);
  for (auto _ : state) {
    JpegError err;
    jpeg_decompress_struct d;
    // jpeg_std_error fills in every handler, so the own error_exit can only be set after it.
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    // setjmp returns 0 when first called and 1 when JpegErrorExit jumps here, so a decoding error
    // frees the decompressor and ends the run.
    if (setjmp(err.jump)) {
      jpeg_destroy_decompress(&d);
      state.SkipWithError("decode failed");
      break;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));  // NOLINT: the library's type
    jpeg_read_header(&d, TRUE);
    // jpeg_read_header picks a default output colour space, so the choice has to come after it and
    // before the decompression starts.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      // The library advances output_scanline itself, so the row address is worked out from it each
      // time: row 2 starts at 2 * 5760 = 11520.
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
    unsigned char* out = nullptr;
    unsigned long size = 0;  // NOLINT: the library's type
    jpeg_create_compress(&c);
    // With a null buffer and size 0 the library allocates the output with malloc and grows it as
    // needed. The final pointer is stored when compression finishes, and the caller has to free
    // it.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = outWidth;
    c.image_height = outHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before; the quality comes after, or
    // the defaults would overwrite it.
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

// ---------------------------------------------------------------------------
// A video content's ExecuteAt to a frame of a 720 x 480 clip (seek, decode to
// the frame, scaled to the preview size and made into the source's texture)
// against libavformat seeking and libavcodec decoding to the same frame,
// scaled by libswscale; one decoder thread on both sides.

#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/common/LibavPeer.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/show/ShowHost.h"
#include "studio/show/VideoContent.h"

// POSIX leaves the declaration of environ to the program; it passes this process's environment on
// to ffmpeg.
extern char** environ;

namespace {

// The clip, made once by ffmpeg: 20 s of the test pattern, a key frame every second.
const std::string& Clip() {
  // The path stays empty when the clip could not be made. Callers test for that and skip, and the
  // next call tries again.
  static std::string path;
  if (!path.empty()) return path;
  std::string name = "plv_bench_clip_";
  // The process id keeps two runs at the same time from writing the same clip.
  name.append(std::to_string(getpid())).append(".avi");
  path = (std::filesystem::temp_directory_path() / name).string();
  const char* argv[] = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x480:rate=30:duration=20",
                        "-c:v", "mpeg4", "-g", "30", "-q:v", "3", path.c_str(), nullptr};
  pid_t pid = 0;
  // Starts as a failure, so a spawn that does not succeed, and therefore is never waited for,
  // clears the path as an ffmpeg error does.
  int status = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
    waitpid(pid, &status, 0);
  if (status != 0) path.clear();
  return path;
}

// Wakes the caller when a frame has been delivered.
class FrameWait final : public QBVideoNotification {
 public:
  HRESULT OnFormatChange(uint32_t, const ImageBuffer*) override { return 0; }
  // The count changes under the mutex that WaitPast holds while testing it, so a frame cannot slip
  // in between the test and the sleep unnoticed.
  HRESULT OnNewFrame(uint32_t, const ImageBuffer*, int64_t, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    wake_.notify_all();
    return 0;
  }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override { return 0; }
  int64_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  // True once more than count frames have arrived, false after 2 s. With count 5 it returns at the
  // sixth frame, or at once if that came before the call.
  bool WaitPast(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::seconds(2), [&] { return frames_ > count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int64_t frames_ = 0;
};

// In 100 ns units: 4 s, 12.5 s, 7.1 s and 16.3 s, all inside the 20 s clip. The order makes the
// seeks go both forwards and backwards.
const int64_t kTimes[] = {40000000, 125000000, 71000000, 163000000};

void BM_FrameAtOurs(benchmark::State& state) {
  Statics();
  if (Clip().empty()) return state.SkipWithError("no ffmpeg to make the clip");
  // Set before the clip is opened, so that its decoder is created with one thread as the peer's
  // is.
  SetDecoderThreads(1);
  HeadlessShowHost host;
  CQBContentVid video(&host, 2);
  const std::u16string path = Utf8ToUtf16(Clip());
  video.SetPath(&path, false);
  if (video.Start(2, 1, 0) < 0 || !video.GetMediaServer()) return state.SkipWithError("the clip did not open");
  FrameWait wait;
  video.GetMediaServer()->AddVideoNotification(&wait, 0);
  size_t k = 0;
  for (auto _ : state) {
    // Taken before ExecuteAt, because the new frame may be delivered before that call returns.
    const int64_t before = wait.Count();
    video.ExecuteAt(kTimes[k++ % 4], 2, 1);
    if (!wait.WaitPast(before)) state.SkipWithError("no frame after the seek");
  }
  // The server holds a pointer to wait, which is destroyed before video, so it is removed first.
  video.GetMediaServer()->RemoveVideoNotification(&wait);
  video.Reset();
  SetDecoderThreads(0);
}

void BM_FrameAtPeer(benchmark::State& state) {
  if (Clip().empty()) return state.SkipWithError("no ffmpeg to make the clip");
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, Clip().c_str(), nullptr, nullptr) < 0) return state.SkipWithError("open failed");
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* stream = format->streams[index];
  AVCodecContext* codec = benchpeer::OpenDecoder(stream, 1);
  SwsContext* sws = sws_getContext(720, 480, codec->pix_fmt, 320, 240, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
  std::vector<uint8_t> picture(320 * 240 * 4);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  size_t k = 0;
  for (auto _ : state) {
    // From 100 ns units to the stream's own: with a time base of 1/30 s, 12.5 s becomes 375.
    const int64_t target = av_rescale_q(kTimes[k++ % 4], AVRational{1, 10000000}, stream->time_base);
    // The target is also the upper limit, so the seek ends on a key frame at or before it. For
    // 12.5 s that is the one at 12 s, and the frames from there on must be decoded to reach the
    // target.
    avformat_seek_file(format, index, INT64_MIN, target, target, AVSEEK_FLAG_BACKWARD);
    // Drops the frames and references left from the previous position, which do not belong to the
    // new one.
    avcodec_flush_buffers(codec);
    bool done = false;
    while (!done && av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0) {
        while (!done && avcodec_receive_frame(codec, frame) >= 0) {
          // The first frame still showing at the target is the one wanted. With frames one unit
          // long and a target of 375, frame 374 ends at 375 and is passed over; frame 375 ends at
          // 376 and is taken.
          if (frame->best_effort_timestamp + frame->pkt_duration > target) {
            uint8_t* dst[1] = {picture.data()};
            const int stride[1] = {320 * 4};
            sws_scale(sws, frame->data, frame->linesize, 0, 480, dst, stride);
            done = true;
          }
          av_frame_unref(frame);
        }
      }
      // av_read_frame hands over a new reference each time, so the packet is released whether or
      // not it belonged to the video stream.
      av_packet_unref(packet);
    }
    benchmark::DoNotOptimize(picture.data());
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  sws_freeContext(sws);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
}

}  // namespace

// The calling thread sleeps until the frame is delivered, so its CPU time would miss most of the
// wait; real time counts it, and the peer is timed alike.
BENCHMARK(BM_FrameAtOurs)->Name("ExecuteAt720x480/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameAtPeer)->Name("ExecuteAt720x480/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// The takes list of 10,000 takes (shuffled, half of them overlapping).

#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/show/ShowNames.h"
#include "studio/show/TakeList.h"

namespace {

void BM_BuildTakeList(benchmark::State& state) {
  Statics();
  RegisterShowPropertyNames();
  IQBPropertySet* collector = nullptr;
  IQBPropertySet* target = nullptr;
  CreatePropertySet(&collector);
  CreatePropertySet(&target);
  const QBAtom take = AtomFromName("Take");
  uint32_t seed = 11;
  for (uint32_t i = 0; i < 10000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // A whole second from 0 to 9999 in 100 ns units. Several takes may draw the same second.
    const int64_t start = static_cast<int64_t>(seed % 10000) * 10000000;
    // Bit 16 of the seed picks a length of 1.5 s or 0.5 s; the long ones run half a second into
    // the next start slot.
    QBTakeListRecord r{static_cast<int32_t>(i), 0, start, start + ((seed >> 16) & 1 ? 15000000 : 5000000), 0, 0};
    // The record is stored as raw bytes under index i, so i is both its place in the collector and
    // its first field.
    collector->SetProp(QBATOM_DATA, i, take, &r, sizeof(r));
  }
  for (auto _ : state) {
    int32_t gaps = 0;
    // The length passed is 10000 s, the end of the last start slot. The same target set is used
    // again in every iteration.
    BuildTakeList(collector, target, 100000000000, &gaps);
    benchmark::DoNotOptimize(gaps);
  }
  collector->Release();
  target->Release();
}

}  // namespace

BENCHMARK(BM_BuildTakeList)->Name("BuildTakeList10000")->Unit(benchmark::kMillisecond);
