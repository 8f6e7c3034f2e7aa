// The main road's show (a picture, a 4 s 640 x 360 mpeg4 + PCM clip, a WAV
// and a second picture at script offsets 100, 250, 320 and 400, speed 10),
// made at start with ImageMagick, ffmpeg and plvtool as the system test
// makes it:
// - MainRoadPublish: the show published stepped into a raw AVI at 720 x 480,
//   30 fps through the controller ("ours", what `plvtool studio publish`
//   does), against the same frames rendered through the scene directly (the
//   same contents started on the same frames, the engine's clock stepped and
//   its sources waited for, render, read back) with libavformat writing the
//   raw AVI ("peer"), on the calling thread. Both save their file as the
//   system saves every file (flushed, renamed over the target); the peer
//   reports the lowest PSNR of its pictures against ours (99: the same).
// - MainRoadClip: the clip played by its content inside a show engine on the
//   stepped clock (started, waited for frame by frame to its end, reset; the
//   content made once before, as a show holds it), decoding on one thread
//   ("ours"), against libavcodec opening the clip and decoding its pictures
//   and sound to raw frames on one thread ("peer", what `ffmpeg -threads 1`
//   does).
// Each side runs once before timing; run with --benchmark_repetitions for
// figures steadier than a shared machine's single runs.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/common/LibavPeer.h"
#include "bench/studio/control/PublishEngine.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/ControlIds.h"
#include "studio/control/DirectorTrace.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/control/SteppedClock.h"
#include "studio/control/TestMediaPublisher.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/SyncResource.h"
#include "studio/show/Show.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/control/ControllerStatics.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kWidth = 720, kHeight = 480, kRate = 30;
// The frames (from 0) the actions fire on at speed 10 in a publication.
constexpr int32_t kPicture1Frame = 72, kClipFrame = 207, kWavFrame = 270;
constexpr int32_t kClipFrames = 120;

int64_t FrameTime(int64_t frame) { return static_cast<int64_t>(static_cast<double>(frame) * 10000000.0 / kRate); }

// The fixture's folder: in memory where the system has a tmpfs, so neither
// side's flush of its 357 MB waits on a shared disk (on a disk both flush the
// same file the same way).
fs::path MakeFixtureFolder() {
  std::string pattern = "/dev/shm/plv-road-bench-XXXXXX";
  if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data())) return pattern;
  return plvtest::MakeTempFolder("plv-road-bench");
}

struct Fixture {
  Fixture() {
    const std::string d = folder.string();
    const std::string tool = (benchpublish::BinFolder() / "plvtool").string();
    auto run = [&](std::vector<std::string> args) {
      ok = ok && plvtest::RunProgram(args, "/dev/null") == 0;
    };
    run({"convert", "-size", "720x480", "xc:#2060c0", "-fill", "white", "-draw", "circle 360,240 360,100",
         d + "/pic1.png"});
    run({"convert", "-size", "720x480", "gradient:red-yellow", d + "/pic2.png"});
    run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le",
         d + "/clip.avi"});
    run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "2",
         d + "/tone.wav"});
    run({tool, "studio", "make-show", show(), "--speed", "10", d + "/pic1.png@100", d + "/tone.wav@320",
         d + "/pic2.png@400"});
    run({tool, "studio", "edit", show(), "drop " + d + "/clip.avi@250", "save"});
  }
  ~Fixture() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
  std::string file(const char* name) const { return (folder / name).string(); }
  std::string show() const { return file("road.tsh"); }
  fs::path folder = MakeFixtureFolder();
  bool ok = !folder.empty();
};

const Fixture& SharedFixture() {
  static Fixture fixture;
  return fixture;
}

// The headless studio of `plvtool studio publish` with the show opened.
struct StudioRig {
  explicit StudioRig(const Fixture& fixture) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Standard output carries the benchmark's figures only.
    SetDirectorTraceStream(stderr);
    const fs::path bin = benchpublish::BinFolder();
    setenv("PLOVORA_PACK_PATH", bin.c_str(), 1);
    RegisterAllStatics();
    RegisterImagingStatics();
    RegisterControllerTestStatics();
    c = StartTestController(&view);
    if (!c) return;
    if (c->OpenShow(Utf8ToUtf16(fixture.show())) != 0) return;
    c->Show()->RecalculateTimes(0, -1);
    c->EngineManager()->SetFrameRate(kRate);
    opened = true;
  }
  ~StudioRig() {
    if (c) c->Release();
  }
  HRESULT Publish(const std::string& out) {
    QBTestPublisherOptions options;
    options.output = Utf8ToUtf16(out);
    options.frameRate = kRate;
    options.width = kWidth;
    options.height = kHeight;
    options.audioTap = c->EngineManager()->PublishAudioNotification();
    const HRESULT hr = RegisterTestMediaPublisher(options);
    return hr < 0 ? hr : c->StartPublishing();
  }
  // Every message box is answered (and kept) instead of waiting for a user.
  plvui::ScriptedDialogService dialogs;
  RecordingTavUIMgr view;
  CQBTavCtrl* c = nullptr;
  bool opened = false;
};

// Writes what the sample writer delivers into a raw AVI with libavformat:
// bottom-up BGR24 pictures and 16-bit stereo sound, each packet's buffer
// handed to the writer to fill.
class LibavAviSink final : public IQBPushSample {
 public:
  LibavAviSink() : video_(av_packet_alloc()), audio_(av_packet_alloc()) {}
  ~LibavAviSink() {
    Close();
    av_packet_free(&video_);
    av_packet_free(&audio_);
  }
  bool Open(const std::string& path, const QBVideoDescriptor& d) {
    target_ = path;
    temporary_ = path + ".tmp";
    if (avformat_alloc_output_context2(&out_, nullptr, "avi", temporary_.c_str()) < 0) return false;
    AVStream* v = avformat_new_stream(out_, nullptr);
    AVStream* a = avformat_new_stream(out_, nullptr);
    if (!v || !a) return false;
    v->time_base = {1, kRate};
    v->avg_frame_rate = v->r_frame_rate = {kRate, 1};
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    v->codecpar->format = AV_PIX_FMT_BGR24;
    v->codecpar->width = static_cast<int>(d.width);
    v->codecpar->height = static_cast<int>(d.height);
    v->codecpar->bits_per_coded_sample = 24;
    a->time_base = {1, 48000};
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    a->codecpar->sample_rate = 48000;
    av_channel_layout_default(&a->codecpar->ch_layout, 2);
    a->codecpar->bits_per_coded_sample = 16;
    a->codecpar->block_align = 4;
    if (avio_open(&out_->pb, temporary_.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(out_, nullptr) < 0) return false;
    open_ = true;
    return true;
  }
  // Finishes the file as every file the system writes is saved: flushed to
  // the disk, then renamed over the target (and the folder flushed).
  bool Close() {
    const bool written = open_ && av_write_trailer(out_) >= 0;
    open_ = false;
    if (out_ && out_->pb) avio_closep(&out_->pb);
    avformat_free_context(out_);
    out_ = nullptr;
    if (!written) return false;
    const int fd = ::open(temporary_.c_str(), O_WRONLY);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!flushed || ::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    const int folder = ::open(fs::path(target_).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
    return true;
  }
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetAudioBuffer(QBSampleRecord* r) override { return Buffer(audio_, r); }
  HRESULT DeliverAudio(QBSampleRecord* r) override {
    audio_->stream_index = 1;
    audio_->pts = audio_->dts = samples_;
    samples_ += r->length / 4;
    return Write(audio_, r);
  }
  HRESULT GetVideoBuffer(QBSampleRecord* r) override { return Buffer(video_, r); }
  HRESULT DeliverVideo(QBSampleRecord* r) override {
    video_->stream_index = 0;
    video_->pts = video_->dts = frames++;
    video_->flags |= AV_PKT_FLAG_KEY;
    return Write(video_, r);
  }
  HRESULT Marker(QBSampleRecord*) override { return 0; }
  HRESULT EndOfStream() override { return 0; }
  int64_t frames = 0;

 private:
  HRESULT Buffer(AVPacket* p, QBSampleRecord* r) {
    av_packet_unref(p);
    if (av_new_packet(p, static_cast<int>(r->length)) < 0) return E_OUTOFMEMORY;
    r->data = p->data;
    return 0;
  }
  HRESULT Write(AVPacket* p, QBSampleRecord* r) {
    if (!open_ || !p->data) return E_FAIL;
    p->size = static_cast<int>(r->length);
    return av_interleaved_write_frame(out_, p) < 0 ? E_FAIL : 0;
  }
  std::string target_, temporary_;
  AVFormatContext* out_ = nullptr;
  AVPacket* video_;
  AVPacket* audio_;
  int64_t samples_ = 0;
  bool open_ = false;
};

// The show's contents on a bare engine, started on their frames.
struct SceneRig {
  explicit SceneRig(const Fixture& fixture) {
    picture = engine.AddContent(fixture.file("pic1.png"), 5);
    clip = engine.AddContent(fixture.file("clip.avi"), 1);
    wav = engine.AddContent(fixture.file("tone.wav"), 8);
    IReferenceClock* reference = engine.manager->GetReferenceClock();
    if (reference) reference->QueryInterface(IID_IQBClock, reinterpret_cast<void**>(&clock));
    engine.writer->GetVideoFormat(0, &format);
    engine.writer->SetVideoFormat(&format);
    QBAudioFormat audio{};
    engine.writer->GetAudioFormat(0, &audio);
    engine.writer->SetAudioFormat(&audio);
    engine.ring->SetLead(static_cast<uint32_t>(10000000 / kRate));
  }
  ~SceneRig() {
    if (clock) clock->Release();
  }
  // Renders `frames` frames of the show into `out`; the frames written.
  int64_t Render(const std::string& out, int64_t frames) {
    LibavAviSink sink;
    if (!clock || !sink.Open(out, format)) return -1;
    CQBAvsMgr* m = engine.manager.get();
    IQBSyncResource* sync = m->SourceSynchroniser();
    engine.writer->SetSink(&sink);
    engine.writer->Start(0);
    clock->SetTime(0);
    for (int64_t f = 0; f < frames; ++f) {
      const int64_t t = FrameTime(f);
      CQBContent* due = f == kPicture1Frame ? picture : f == kClipFrame ? clip : f == kWavFrame ? wav : nullptr;
      // The sound file takes no place on the picture.
      if (due == wav) {
        wav->Start(1, 2, 1);
      } else if (due) {
        engine.StartContent(due, 1, 1);
      }
      if (sync) sync->WaitForTime(t + QBClock::kMinimumStep);
      if (due || f == 0) {
        // A frame with a new content moves the grid onto the layers.
        m->RenderFrameNow(t);
      } else {
        m->LockFrame();
        m->Scene()->Render();
        m->UnlockFrame();
        engine.writer->Process(t);
        m->Device()->Present();
      }
      clock->SetTime(FrameTime(f + 1));
    }
    engine.writer->SetSink(nullptr);
    for (CQBContent* c : {picture, clip, wav}) {
      c->Reset();
      m->ContentGrid()->Forget(c);
    }
    return sink.Close() ? sink.frames : -1;
  }
  benchpublish::PublishEngine engine{kWidth, kHeight, kRate};
  CQBContent* picture = nullptr;
  CQBContent* clip = nullptr;
  CQBContent* wav = nullptr;
  IQBClock* clock = nullptr;
  QBVideoDescriptor format{};
};

int64_t g_published = 0;  // the frames of ours, for the peer

// The decoded pictures of a file, row by row from the top, in order.
std::vector<std::string> Pictures(const std::string& path) {
  std::vector<std::string> pictures;
  benchpeer::DecodeFile(path.c_str(), 1, [&](const AVFrame* f) {
    std::string& rows = pictures.emplace_back();
    const int row = f->width * 3;
    for (int y = 0; y < f->height; ++y)
      rows.append(reinterpret_cast<const char*>(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0]),
                  static_cast<size_t>(row));
  });
  return pictures;
}

// The lowest PSNR (dB) of a raw AVI's pictures against another's, picture by
// picture; 0 when their counts or sizes differ, 99 for equal pictures.
double LowestPsnr(const std::string& a, const std::string& b) {
  const std::vector<std::string> x = Pictures(a), y = Pictures(b);
  if (x.size() != y.size() || x.empty()) return 0;
  double lowest = 99;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].size() != y[i].size()) return 0;
    double squared = 0;
    for (size_t k = 0; k < x[i].size(); ++k) {
      const double d = static_cast<uint8_t>(x[i][k]) - static_cast<uint8_t>(y[i][k]);
      squared += d * d;
    }
    if (squared > 0)
      lowest = std::min(lowest, 10 * std::log10(255.0 * 255.0 * static_cast<double>(x[i].size()) / squared));
  }
  return lowest;
}

void BM_MainRoadPublish_ours(benchmark::State& state) {
  const Fixture& fixture = SharedFixture();
  if (!fixture.ok) return state.SkipWithError("the show could not be made");
  StudioRig rig(fixture);
  if (!rig.opened) return state.SkipWithError("the show did not open");
  const std::string out = fixture.file("ours.avi");
  if (rig.Publish(out) != 0) return state.SkipWithError("the publication failed");
  for (auto _ : state) {
    if (rig.Publish(out) != 0) return state.SkipWithError("the publication failed");
  }
  g_published = rig.c->EngineManager()->SteppedFrames();
  state.counters["frames"] = static_cast<double>(g_published);
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}

void BM_MainRoadPublish_peer(benchmark::State& state) {
  const Fixture& fixture = SharedFixture();
  if (!fixture.ok) return state.SkipWithError("the show could not be made");
  const int64_t frames = g_published > 0 ? g_published : 342;
  SceneRig rig(fixture);
  const std::string out = fixture.file("peer.avi");
  if (rig.Render(out, frames) != frames) return state.SkipWithError("the frames were not written");
  for (auto _ : state) {
    if (rig.Render(out, frames) != frames) return state.SkipWithError("the frames were not written");
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
  // The peer makes the frames ours made.
  if (fs::exists(fixture.file("ours.avi"))) state.counters["lowest_psnr"] = LowestPsnr(out, fixture.file("ours.avi"));
}

// The clip's content started on a show engine, stepped to its end and reset,
// as a clip's action plays it.
bool PlayClip(benchpublish::PublishEngine& engine, IQBClock* clock, CQBContent* clip) {
  clock->SetTime(0);
  const bool started = clip->Start(1, 1, 1) >= 0;
  if (IQBSyncResource* sync = engine.manager->SourceSynchroniser(); started && sync)
    for (int64_t f = 0; f <= kClipFrames; ++f) {
      sync->WaitForTime(FrameTime(f) + QBClock::kMinimumStep);
      clock->SetTime(FrameTime(f + 1));
    }
  clip->Reset();
  return started;
}

void BM_MainRoadClip_ours(benchmark::State& state) {
  const Fixture& fixture = SharedFixture();
  if (!fixture.ok) return state.SkipWithError("the show could not be made");
  // One decoder thread, as the peer's.
  SetDecoderThreads(1);
  benchpublish::PublishEngine engine(kWidth, kHeight, kRate);
  IQBClock* clock = nullptr;
  if (IReferenceClock* reference = engine.manager->GetReferenceClock())
    reference->QueryInterface(IID_IQBClock, reinterpret_cast<void**>(&clock));
  if (!clock) return state.SkipWithError("no stepped clock");
  // The content is the show's from its loading on (made with its
  // thumbnail and length); the action plays it.
  CQBContent* clip = engine.AddContent(fixture.file("clip.avi"), 1);
  bool ok = clip && PlayClip(engine, clock, clip);
  for (auto _ : state) ok = ok && PlayClip(engine, clock, clip);
  clock->Release();
  SetDecoderThreads(0);
  if (!ok) state.SkipWithError("the clip did not play");
}

void BM_MainRoadClip_peer(benchmark::State& state) {
  const Fixture& fixture = SharedFixture();
  if (!fixture.ok) return state.SkipWithError("the show could not be made");
  const std::string path = fixture.file("clip.avi");
  auto decode = [&] { return benchpeer::DecodeFile(path.c_str(), 1, [](const AVFrame*) {}); };
  if (decode() != kClipFrames) return state.SkipWithError("wrong frame count");
  for (auto _ : state) {
    if (decode() != kClipFrames) return state.SkipWithError("wrong frame count");
  }
}

}  // namespace

BENCHMARK(BM_MainRoadPublish_ours)->Name("MainRoadPublish/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MainRoadPublish_peer)->Name("MainRoadPublish/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MainRoadClip_ours)->Name("MainRoadClip/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MainRoadClip_peer)->Name("MainRoadClip/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
