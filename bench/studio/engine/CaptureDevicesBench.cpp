// Capture devices against their real-time budgets (no peer):
// - three virtual 640x480 YUY2 cameras at 30 frames a second, each through
//   its own media server, for 10 s of the real clock: "frames_min" (the
//   fewest frames one server delivered; 300 is every frame) and "gaps"
//   (frames missing between delivered ones, which the camera counts as
//   dropped), must be 0;
// - a 48 kHz stereo virtual microphone through the audio capture filter for
//   10 s of the real clock: "core_share", the capture thread's processor
//   time per second (from /proc, in clock ticks), against the 1 % budget;
//   "process_share" adds the simulated device making the tone.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/CaptureDevices.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/Renderer.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/QBAudioInFilter.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Runs simulated capture devices for a fixed stretch of real time and reports whether they keep
// up, as counters beside the elapsed time. A generated device list is published through an
// environment variable, which has to be set before the devices are enumerated. The cameras deliver
// into counters on the notification side, while the microphone feeds a small filter graph ending
// in a counting renderer. Processor time is then read from the system and divided by the seconds
// of sound.
constexpr int kCameras = 3;
constexpr int kSeconds = 10;

// The device list: three cameras over one ffmpeg-made clip and a microphone.
const fs::path& Devices() {
  // Made once and shared by both benchmarks. The stream is closed as the initialiser returns, so
  // the list is completely written before a caller sees its path.
  static const fs::path path = [] {
    const fs::path dir = plvtest::MakeTempFolderRemovedAtExit("plv-bench-capture");
    const std::string clip = (dir / "cam.mp4").string();
    plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=30:d=2",
                         "-pix_fmt", "yuv420p", clip});
    std::ofstream list(dir / "devices.txt");
    for (int i = 0; i < kCameras; ++i)
      list << "camera \"Cam " << i << "\" clip=" << clip << " formats=YUY2:640x480 rate=30\n";
    list << "mic \"Mic\" tone=1000\n";
    return dir / "devices.txt";
  }();
  return path;
}

// Counts frames and the holes between them from the time stamps. The lock is needed because the
// server's callbacks and the benchmark's final reading may come from different threads.
class FrameCounter final : public QBVideoNotification {
 public:
  HRESULT OnFormatChange(uint32_t, const ImageBuffer*) override { return 0; }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer*, int64_t start, int64_t stop) override {
    std::lock_guard<std::mutex> hold(lock);
    // The distance from the last stop, in whole frame lengths, is the number of missing frames:
    // with frames of 333,333 units, a start 666,666 after the last stop adds 2. The first frame
    // has no predecessor and is left out. Stop must lie after start, since the frame length is the
    // divisor.
    if (frames > 0 && start > last + (stop - start) / 2) gaps += static_cast<int>((start - last) / (stop - start));
    last = stop;
    ++frames;
    return 0;
  }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override { return 0; }
  std::mutex lock;
  int frames = 0;
  int gaps = 0;
  int64_t last = 0;
};

void BM_ThreeCameras(benchmark::State& state) {
  RegisterAllStatics();
  setenv("PLV_VIRTUAL_DEVICES", Devices().c_str(), 1);
  std::vector<capture::CaptureDeviceInfo> cameras =
      capture::EnumerateCaptureDevices(capture::CLSID_VideoInputDeviceCategory, {});
  // The set-up below indexes one listed device per server, so a different count ends the benchmark
  // here.
  if (cameras.size() != kCameras) {
    state.SkipWithError("the cameras are not listed");
    return;
  }
  int fewest = 0, gaps = 0;
  for (auto _ : state) {
    // The servers are given pointers to these counters, so each must be unregistered before the
    // iteration's scope ends.
    FrameCounter counters[kCameras];
    IQBAVS1_MediaServer* servers[kCameras] = {};
    bool ok = true;
    for (int i = 0; i < kCameras; ++i) {
      servers[i] = NewMediaServer();
      IQBPropertySet* set = nullptr;
      ok = ok && servers[i]->Initialize() >= 0;
      servers[i]->GetPropertySet(&set);
      // Starts from the defaults so that only the picture size differs; the structure is then
      // handed over as raw bytes with its size.
      QBMediaServerSetting s = DefaultMediaServerSetting();
      s.width = 640;
      s.height = 480;
      if (set) {
        set->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), &s, sizeof(s));
        set->Release();
      }
      servers[i]->AddVideoNotification(&counters[i], 0);
      ok = ok && servers[i]->AssignAVStream(cameras[i].displayName.c_str(), TRUE) >= 0;
    }
    // Started only after every server is set up, so that set-up work does not compete with a
    // running camera; the first failure stops the loop.
    for (int i = 0; ok && i < kCameras; ++i) ok = servers[i]->Run() >= 0;
    if (ok) std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    // Starts at the largest value so that the first server's count always replaces it.
    fewest = INT32_MAX;
    gaps = 0;
    for (int i = 0; i < kCameras; ++i) {
      // Stopping and unregistering come before the release and before the counter is read, and
      // they also run after a failed start.
      servers[i]->Stop();
      servers[i]->RemoveVideoNotification(&counters[i]);
      servers[i]->Release();
      std::lock_guard<std::mutex> hold(counters[i].lock);
      fewest = std::min(fewest, counters[i].frames);
      gaps += counters[i].gaps;
    }
    if (!ok) state.SkipWithError("a camera does not play");
  }
  state.counters["frames_min"] = fewest;
  state.counters["gaps"] = gaps;
}

// End of the microphone graph: accepts audio of whatever format and counts the buffers without
// looking at their contents.
class Sink final : public CBaseRenderer {
 public:
  Sink() : CBaseRenderer(u"sink", GUID_NULL) {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample*) override {
    ++buffers;
    return S_OK;
  }
  // Atomic because the benchmark thread polls it while the graph delivers samples.
  std::atomic<int> buffers{0};
};

// Processor seconds of the process's thread named `name` (0 when none).
double ThreadSeconds(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    // The kernel keeps at most 15 characters of a thread's name here, so a longer `name` would
    // never match.
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name stands in parentheses and may itself contain spaces or a parenthesis, so the fields
    // are counted from the last closing one.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skipping the parenthesis and the space lands on field 3, the state letter, which is why the
    // count below starts at 3; fields 14 and 15 are user and system time in clock ticks.
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stod(f);
      if (i == 15) stime = std::stod(f);
    }
    // With 100 ticks a second, 7 user and 3 system ticks give 0.1 s.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return 0;
}

// Processor time of all the process's threads together, so callers take the difference of two
// readings.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void BM_MicrophoneCapture(benchmark::State& state) {
  setenv("PLV_VIRTUAL_DEVICES", Devices().c_str(), 1);
  std::vector<capture::CaptureDeviceInfo> mics = capture::EnumerateCaptureDevices(capture::KSCATEGORY_CAPTURE, {});
  if (mics.empty()) {
    state.SkipWithError("the microphone is not listed");
    return;
  }
  double used = 0, thread = 0;
  for (auto _ : state) {
    dshow::ComPtr<IBaseFilter> filter;
    dshow::ComPtr<IGraphBuilder> graph;
    dshow::ComPtr<Sink> sink(new Sink);
    if (FAILED(CreateQBAudioInFilter(mics[0].displayName.c_str(), filter.Out())) ||
        FAILED(CreateFilterGraph(graph.Out()))) {
      state.SkipWithError("the microphone does not open");
      break;
    }
    graph->AddFilter(filter.Get(), u"mic");
    graph->AddFilter(sink.Get(), u"sink");
    dshow::ComPtr<IMediaFilter> clockless;
    QueryAs(graph.Get(), clockless.Out());
    // Without a reference clock the renderer takes each sample as it arrives instead of waiting
    // for its time stamp.
    clockless->SetSyncSource(nullptr);
    graph->Connect(FindFilterPin(filter.Get(), PINDIR_OUTPUT, 0).Get(), FindFilterPin(sink.Get(), PINDIR_INPUT, 0).Get());
    dshow::ComPtr<IMediaControl> control;
    QueryAs(graph.Get(), control.Out());
    // Taken after the graph is connected, so building it is not charged to the capture.
    const double before = ProcessSeconds();
    control->Run();
    // 10 s of 48 kHz stereo 16-bit: 200 buffers of 9,600 bytes, in real time.
    while (sink->buffers < 20 * kSeconds) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    used = ProcessSeconds() - before;
    // Read before the graph is stopped, because a thread that has ended no longer has an entry
    // under /proc. The value covers the thread's whole life, so it needs no earlier reading to
    // subtract.
    thread = ThreadSeconds("audio capture");
    control->Stop();
    graph->RemoveFilter(filter.Get());
    graph->RemoveFilter(sink.Get());
  }
  // Processor seconds per second of sound: 0.05 s used over the 10 s gives 0.005, half a percent
  // of a core.
  state.counters["core_share"] = thread / kSeconds;
  state.counters["process_share"] = used / kSeconds;
}

}  // namespace

// One iteration, since a pass lasts a fixed ten seconds, and real time, since the benchmark thread
// mostly sleeps and its processor time would say little.
BENCHMARK(BM_ThreeCameras)->Name("ThreeCameras640x480/ours")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MicrophoneCapture)
    ->Name("MicrophoneCapture48k10s/ours")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
