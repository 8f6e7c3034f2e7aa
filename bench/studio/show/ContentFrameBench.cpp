// A video content's ExecuteAt to a frame of a 720 x 480 clip (seek, decode to
// the frame, scaled to the preview size and made into the source's texture)
// against libavformat seeking and libavcodec decoding to the same frame,
// scaled by libswscale; one decoder thread on both sides.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "bench/studio/show/ShowBenchStatics.h"
#include "bench/common/LibavPeer.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/show/ShowHost.h"
#include "studio/show/VideoContent.h"

// Two benchmarks move one shared clip to the same four positions in turn and end each iteration
// with a scaled picture of the frame found there. The clip is made by the first caller that needs
// it, and either benchmark is skipped when its path comes back empty. Ours asks the content to go
// to a time, then sleeps until a frame counter fed by the media server's notification has risen.
// The peer does its seeking, decoding and scaling inline, with a codec, scaler and buffers that
// last for the whole run.
extern char** environ;

namespace {

// The clip, made once by ffmpeg: 20 s of the test pattern, a key frame every second.
// The clip is removed when the run ends.
struct ClipFile {
  std::string path;
  ~ClipFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

// A non-empty path means the clip is ready. After a failed run it is empty again, so the next
// caller runs ffmpeg once more.
const std::string& Clip() {
  static ClipFile file;
  std::string& path = file.path;
  if (!path.empty()) return path;
  std::string name = "plv_bench_clip_";
  name.append(std::to_string(getpid())).append(".avi");
  path = (std::filesystem::temp_directory_path() / name).string();
  const char* argv[] = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x480:rate=30:duration=20",
                        "-c:v", "mpeg4", "-g", "30", "-q:v", "3", path.c_str(), nullptr};
  pid_t pid = 0;
  // Starting at -1 lets a failed spawn take the same way out as an ffmpeg that ends with an error:
  // the path is cleared.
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
  // The predicate is tested before sleeping, so a frame that arrived between the seek and this
  // call returns true at once. False means two seconds passed without one.
  bool WaitPast(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::seconds(2), [&] { return frames_ > count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  // Never reset, so a reading means something only when compared with an earlier one.
  int64_t frames_ = 0;
};

// In units of 100 ns: 4, 12.5, 7.1 and 16.3 s, which makes the seeks go both forwards and
// backwards. At 30 fps, 12.5 s is frame 375, 15 frames after the key frame at 360, while 4 s is
// itself a key frame.
const int64_t kTimes[] = {40000000, 125000000, 71000000, 163000000};

void BM_FrameAtOurs(benchmark::State& state) {
  ShowBenchStatics();
  if (Clip().empty()) return state.SkipWithError("no ffmpeg to make the clip");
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
    // Read before the seek: a frame delivered ahead of a later reading would already be counted,
    // and the wait would run into its timeout.
    const int64_t before = wait.Count();
    video.ExecuteAt(kTimes[k++ % 4], 2, 1);
    if (!wait.WaitPast(before)) state.SkipWithError("no frame after the seek");
  }
  // The server was given the address of a local that is destroyed before the content, so it has to
  // let go of it first.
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
    const int64_t target = av_rescale_q(kTimes[k++ % 4], AVRational{1, 10000000}, stream->time_base);
    // With the target as upper limit the seek lands on a key frame at or before it, and the loop
    // below decodes forward from there.
    avformat_seek_file(format, index, INT64_MIN, target, target, AVSEEK_FLAG_BACKWARD);
    // Drops the frames the decoder still holds from the previous position.
    avcodec_flush_buffers(codec);
    bool done = false;
    while (!done && av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0) {
        while (!done && avcodec_receive_frame(codec, frame) >= 0) {
          // Takes the first frame that ends after the target. In a time base of 1/30, 7.1 s is
          // 213: frame 212 ends at 213 and is passed over, frame 213 ends at 214 and is scaled.
          if (frame->best_effort_timestamp + frame->pkt_duration > target) {
            uint8_t* dst[1] = {picture.data()};
            const int stride[1] = {320 * 4};
            sws_scale(sws, frame->data, frame->linesize, 0, 480, dst, stride);
            done = true;
          }
          av_frame_unref(frame);
        }
      }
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

// Wall time, since the benchmark thread sleeps while it waits for the frame and its CPU time would
// leave that out.
BENCHMARK(BM_FrameAtOurs)->Name("ExecuteAt720x480/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameAtPeer)->Name("ExecuteAt720x480/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
