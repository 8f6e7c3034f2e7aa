// Thumbnails of a folder: 200 JPEG pictures (2048 x 1536) and 20 clips (10 s,
// 720 x 480) queued on one front and worker pair until drained, with the
// store on (an empty one each run), against ImageMagick's mogrify with the
// same reduced-scale JPEG decode on the pictures and ffmpegthumbnailer (or
// ffmpeg) per clip. Also a store hit: one 64 x 48 record decoded, on one core.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconCache.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"
#include "studio/shell/standins/ThumbnailCache.h"
#include "tests/common/RunProgram.h"

// Compares the icon cache with command-line tools on the same generated pictures and clips, and
// times a single look-up in the store. The files are made once per process and shared. For the
// cache, a front takes the requests, a worker attached to it processes them on its own thread, and
// a sink counts the deliveries and wakes the benchmark when the queue is drained. Started must be
// alive while caches are in use, since it registers their class and starts and stops the service.
extern char** environ;

namespace {

namespace fs = std::filesystem;

int Spawn(const std::vector<std::string>& args) { return plvtest::RunProgram(args, "/dev/null"); }

// `command` is built into the shell, so the check goes through sh; exit code 0 means the program
// was found.
bool Have(const char* program) { return Spawn({"sh", "-c", std::string("command -v ") + program}) == 0; }

// The folder of fixtures, made once and removed at exit.
struct Fixtures {
  fs::path root;
  std::vector<fs::path> pictures, clips;
  Fixtures() {
    // The process id keeps two runs at the same time out of each other's folder.
    root = fs::temp_directory_path() / ("plv_bench_thumbs_" + std::to_string(getpid()));
    fs::create_directories(root / "media");
    const fs::path picture = root / "master.jpg", clip = root / "master.avi";
    Spawn({"convert", "-size", "2048x1536", "plasma:fractal", "-seed", "7", "-quality", "90", picture.string()});
    // 10 s at 30 frames a second are 300 frames, with a key frame at least every 30, so a seek has
    // at most about a second to decode.
    Spawn({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x480:rate=30:duration=10", "-c:v",
           "mpeg4", "-g", "30", "-q:v", "3", clip.string()});
    for (int i = 0; i < 200; ++i) {
      pictures.push_back(root / "media" / ("p" + std::to_string(i) + ".jpg"));
      // One encoded master is copied, so the pictures have equal content but paths of their own.
      // copy_file throws if the master was not made.
      fs::copy_file(picture, pictures.back());
    }
    for (int i = 0; i < 20; ++i) {
      clips.push_back(root / "media" / ("c" + std::to_string(i) + ".avi"));
      fs::copy_file(clip, clips.back());
    }
  }
  ~Fixtures() {
    std::error_code error;
    // The error_code form does not throw for a file it cannot remove, which matters in a
    // destructor.
    fs::remove_all(root, error);
  }
};

Fixtures& Files() {
  static Fixtures fixtures;
  return fixtures;
}

void Statics() {
  static std::once_flag once;
  // Each Started calls this, but the registration may run only once in the process.
  std::call_once(once, [] {
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    RegisterIconCacheFactory();
  });
}

// The cache started with its database in `data`.
struct Started {
  IQBImageIOManager* imageIO = nullptr;
  explicit Started(const fs::path& data) {
    Statics();
    CQBImageIOManager::GetShared(&imageIO);
    const std::u16string program = Utf8ToUtf16((Files().root / "prog").string());
    const std::u16string bin = program + u"/Bin", folder = Utf8ToUtf16(data.string());
    shell::IconCacheStartup(program.c_str(), bin.c_str(), folder.c_str(), imageIO, 0xFFFFFF, nullptr, 0, nullptr, 0);
  }
  ~Started() {
    // The service was given imageIO at startup, so it is shut down before that reference is
    // released.
    shell::IconCacheShutdown();
    if (imageIO) imageIO->Release();
  }
};

// Works only after Statics has registered the class. The cast opens up the calls the interface
// pointer is not used for, such as AttachFront and StartThread; the caller releases the result.
CQBIconCache* Make() {
  IQBIconCache* cache = nullptr;
  QBCreateInstance(CLSID_CQBIconCache, IID_IQBIconCache, reinterpret_cast<void**>(&cache));
  return static_cast<CQBIconCache*>(cache);
}

class DrainSink final : public IQBIconCacheSink {
 public:
  void OnThumbnailReady(IconRequest* request) override {
    // The sink owns each delivered request and frees it before taking the lock.
    delete request;
    std::lock_guard<std::mutex> hold(mutex_);
    ++ready_;
  }
  void OnQueueDrained() override {
    std::lock_guard<std::mutex> hold(mutex_);
    drained_ = true;
    wake_.notify_all();
  }
  void OnWorkerActive(bool) override {}
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    // The flag stays set, so a drain that came before the wait is not missed, and the predicate
    // filters out spurious wake-ups. After five minutes the wait ends anyway, and the delivered
    // count shows how far it got.
    wake_.wait_for(hold, std::chrono::minutes(5), [&] { return drained_; });
  }
  int ready_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool drained_ = false;
};

void BM_Thumbnails_Ours(benchmark::State& state) {
  Fixtures& files = Files();
  int run = 0;
  int delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh folder for each iteration (data0, data1, data2) keeps the store empty, so no
    // thumbnail comes from an earlier one.
    const fs::path data = files.root / ("data" + std::to_string(run++));
    fs::create_directories(data);
    Started started(data);
    CQBIconCache* front = Make();
    CQBIconCache* worker = Make();
    worker->AttachFront(front);
    DrainSink sink;
    state.ResumeTiming();
    uint32_t cookie = 0;
    for (const auto* list : {&files.pictures, &files.clips}) {
      for (const fs::path& file : *list) {
        const std::u16string path = Utf8ToUtf16(file.string());
        Gdiplus::Bitmap* icon = nullptr;
        // Cookies run from 0 to 199 for the pictures and from 200 to 219 for the clips. An icon
        // handed back at once belongs to the caller; deleting null does nothing.
        front->Request(path.c_str(), &icon, &sink, cookie++, 64, 48, false, true, false, -1.0, nullptr);
        delete icon;
      }
    }
    // The thread starts only after all 220 requests are queued. Started earlier, it could empty
    // the queue between two requests and end the wait too soon.
    worker->StartThread(&sink, false);
    sink.Wait();
    state.PauseTiming();
    delivered = sink.ready_;
    // The worker is stopped while the sink it reports to still exists, and released before the
    // front it is attached to.
    worker->StopThread(true);
    worker->Release();
    front->Release();
    state.ResumeTiming();
  }
  state.counters["thumbnails"] = delivered;
}
// Real time is used because the work runs on the worker's thread, which this thread's CPU time
// would leave out.
BENCHMARK(BM_Thumbnails_Ours)->Name("Thumbnails/ours")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnails_Peer(benchmark::State& state) {
  Fixtures& files = Files();
  const bool thumbnailer = Have("ffmpegthumbnailer");
  const fs::path out = files.root / "peer";
  fs::create_directories(out);
  for (auto _ : state) {
    // One mogrify process takes all 200 pictures, so its start-up counts once. The decode hint of
    // 128x96 is twice the final size in each direction.
    std::vector<std::string> mogrify = {"mogrify", "-path", out.string(), "-define", "jpeg:size=128x96",
                                        "-thumbnail", "64x48", "-quality", "95"};
    for (const fs::path& p : files.pictures) mogrify.push_back(p.string());
    Spawn(mogrify);
    int n = 0;
    for (const fs::path& c : files.clips) {
      const std::string target = (out / ("c" + std::to_string(n++) + ".png")).string();
      // Either tool takes the frame at 4 s; the counter below records which one ran.
      if (thumbnailer)
        Spawn({"ffmpegthumbnailer", "-s", "64", "-t", "00:00:04", "-i", c.string(), "-o", target});
      else
        Spawn({"ffmpeg", "-v", "error", "-y", "-ss", "4", "-i", c.string(), "-frames:v", "1", "-s", "64x48", target});
    }
  }
  state.counters["ffmpegthumbnailer"] = thumbnailer ? 1 : 0;
}
BENCHMARK(BM_Thumbnails_Peer)->Name("Thumbnails/peer")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A stored thumbnail found and decoded, one request at a time on this thread.
void BM_Thumbnails_StoreHit(benchmark::State& state) {
  Fixtures& files = Files();
  const fs::path data = files.root / "hit";
  fs::create_directories(data);
  Started started(data);
  CQBIconCache* cache = Make();
  const std::u16string path = Utf8ToUtf16(files.pictures[0].string());
  Gdiplus::Bitmap* icon = nullptr;
  // This untimed request fills the store, so the loop can find the picture there.
  cache->Request(path.c_str(), &icon, nullptr, 0, 64, 48, false, true, false, -1.0, nullptr);
  delete icon;
  for (auto _ : state) {
    icon = nullptr;
    CQBIconCache::Outcome outcome;
    cache->Request(path.c_str(), &icon, nullptr, 0, 64, 48, true, false, false, -1.0, &outcome);
    // Guards the measurement: an icon from another source would time different work.
    if (outcome.source != CQBIconCache::Source::kStore) state.SkipWithError("not a store hit");
    delete icon;
  }
  cache->Release();
}
BENCHMARK(BM_Thumbnails_StoreHit)->Name("Thumbnails/store_hit")->Unit(benchmark::kMicrosecond);

}  // namespace
