// The front and worker pair: queued requests come back through the sink in
// completion order, a stop joins the threads and silences the sink, a queue
// cleared before a start delivers nothing, two pairs and a synchronous caller
// share the store, and a front can go while its worker runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "studio/prompter/TitleEngineLock.h"
#include "tests/studio/authoring/ThumbTestSupport.h"

namespace {

using namespace thumbtest;

class RecordingSink final : public IQBIconCacheSink {
 public:
  void OnThumbnailReady(IconRequest* request) override {
    std::unique_ptr<IconRequest> own(request);
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) late_ = true;
    EXPECT_TRUE(own->bitmap);
    cookies_.push_back(own->cookie);
    changed_.notify_all();
  }
  void OnQueueDrained() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) late_ = true;
    ++drained_;
    changed_.notify_all();
  }
  void OnWorkerActive(bool active) override {
    std::lock_guard<std::mutex> hold(mutex_);
    active_.push_back(active);
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return cookies_.size() >= count || drained_; });
  }
  // The worker says its queue ran dry after the last request came back.
  bool WaitDrained() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return drained_ > 0; });
  }
  // From now on any callback is a fault.
  void Close() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
  }
  std::vector<uint32_t> Cookies() {
    std::lock_guard<std::mutex> hold(mutex_);
    return cookies_;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> cookies_;
  std::vector<bool> active_;
  int drained_ = 0;
  bool closed_ = false, late_ = false;
};

class ThumbnailWorker : public plvtest::TempFolderTest {
 protected:
  // `count` files: pictures, with a movie every fourth.
  std::vector<fs::path> MakeFiles(int count) {
    std::vector<fs::path> files;
    const fs::path picture = dir_ / "master.jpg";
    Tool({"convert", "-size", "800x600", "plasma:fractal", "-seed", "3", picture.string()});
    const fs::path movie = dir_ / "master.avi";
    Tool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:d=6", "-c:v", "mpeg4", "-y",
          movie.string()});
    for (int i = 0; i < count; ++i) {
      const fs::path file = dir_ / ("f" + std::to_string(i) + (i % 4 == 3 ? ".avi" : ".jpg"));
      fs::copy_file(i % 4 == 3 ? movie : picture, file);
      files.push_back(file);
    }
    return files;
  }
  static int32_t Queue(CQBIconCache* front, const fs::path& file, IQBIconCacheSink* sink, uint32_t cookie) {
    Gdiplus::Bitmap* bitmap = nullptr;
    CQBIconCache::Outcome outcome;
    EXPECT_EQ(front->Request(thumbtest::W(file).c_str(), &bitmap, sink, cookie, 64, 48, false, true, false, -1.0, &outcome),
              S_OK);
    delete bitmap;
    return outcome.kind;
  }
};

TEST_F(ThumbnailWorker, QueuedRequestsComeBackOnceEachThroughTheSink) {
  Session session(dir_);
  const std::vector<fs::path> files = MakeFiles(24);
  CQBIconCache* front = Session::Make();
  CQBIconCache* worker = Session::Make();
  ASSERT_TRUE(front && worker);
  ASSERT_EQ(worker->AttachFront(front), S_OK);
  RecordingSink sink;
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(Queue(front, files[i], &sink, static_cast<uint32_t>(i)), i % 4 == 3 ? 3 : 4) << "default icon at once";
  EXPECT_EQ(worker->QueuedCount(), files.size());
  ASSERT_TRUE(worker->StartThread(&sink, false));
  ASSERT_TRUE(sink.WaitFor(files.size()));
  EXPECT_TRUE(sink.WaitDrained());
  worker->StopThread(true);
  std::vector<uint32_t> cookies = sink.Cookies();
  EXPECT_EQ(std::set<uint32_t>(cookies.begin(), cookies.end()).size(), files.size());
  EXPECT_EQ(cookies.size(), files.size());
  EXPECT_EQ(sink.drained_, 1);
  ASSERT_FALSE(sink.active_.empty());
  EXPECT_TRUE(sink.active_.front());
  // Now stored: a synchronous request is a hit.
  CQBIconCache::Outcome outcome;
  Gdiplus::Bitmap* bitmap = nullptr;
  ASSERT_EQ(front->Request(thumbtest::W(files[3]).c_str(), &bitmap, nullptr, 0, 64, 48, true, false, false, -1.0, &outcome), S_OK);
  delete bitmap;
  EXPECT_EQ(outcome.source, CQBIconCache::Source::kStore);
  worker->Release();
  front->Release();
}

// A stop while extractions run: it returns only after the threads end, the
// queue is gone, and the sink hears nothing more.
TEST_F(ThumbnailWorker, StopDuringExtractionJoinsAndSilencesTheSink) {
  Session session(dir_);
  const std::vector<fs::path> files = MakeFiles(40);
  CQBIconCache* front = Session::Make();
  CQBIconCache* worker = Session::Make();
  ASSERT_TRUE(front && worker);
  worker->AttachFront(front);
  RecordingSink sink;
  for (size_t i = 0; i < files.size(); ++i) Queue(front, files[i], &sink, static_cast<uint32_t>(i));
  ASSERT_TRUE(worker->StartThread(&sink, false));
  sink.WaitFor(2);
  worker->StopThread(true);
  sink.Close();
  EXPECT_EQ(worker->QueuedCount(), 0u);
  EXPECT_LT(sink.Cookies().size(), files.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(sink.late_);
  worker->Release();
  front->Release();
}

// Requests cleared before a start never reach the sink.
TEST_F(ThumbnailWorker, AClearedQueueDeliversNothing) {
  Session session(dir_);
  const std::vector<fs::path> files = MakeFiles(4);
  CQBIconCache* front = Session::Make();
  CQBIconCache* worker = Session::Make();
  ASSERT_TRUE(front && worker);
  worker->AttachFront(front);
  RecordingSink sink;
  for (size_t i = 0; i < files.size(); ++i) Queue(front, files[i], &sink, static_cast<uint32_t>(i));
  worker->StopThread(true);
  EXPECT_EQ(worker->QueuedCount(), 0u);
  EXPECT_FALSE(worker->StartThread(&sink, false));
  EXPECT_TRUE(sink.Cookies().empty());
  // Without a worker nothing is queued: only the default icon results.
  CQBIconCache* alone = Session::Make();
  EXPECT_EQ(Queue(alone, files[0], &sink, 9), 4);
  EXPECT_EQ(alone->QueuedCount(), 0u);
  alone->Release();
  worker->Release();
  front->Release();
}

// Two pairs and a synchronous caller at once over one store, then a front
// released while its worker still runs.
TEST_F(ThumbnailWorker, PairsAndSynchronousCallersShareTheStore) {
  Session session(dir_);
  const std::vector<fs::path> files = MakeFiles(32);
  CQBIconCache* fronts[2] = {Session::Make(), Session::Make()};
  CQBIconCache* workers[2] = {Session::Make(), Session::Make()};
  RecordingSink sinks[2];
  for (int p = 0; p < 2; ++p) {
    ASSERT_TRUE(fronts[p] && workers[p]);
    workers[p]->AttachFront(fronts[p]);
    for (size_t i = 0; i < files.size(); ++i) Queue(fronts[p], files[i], &sinks[p], static_cast<uint32_t>(i));
  }
  for (int p = 0; p < 2; ++p) ASSERT_TRUE(workers[p]->StartThread(&sinks[p], false));
  CQBIconCache* alone = Session::Make();
  std::thread caller([&] {
    for (const fs::path& file : files) {
      Gdiplus::Bitmap* bitmap = nullptr;
      EXPECT_EQ(alone->Request(thumbtest::W(file).c_str(), &bitmap, nullptr, 0, 64, 48, false, true, false, -1.0, nullptr), S_OK);
      delete bitmap;
    }
  });
  ASSERT_TRUE(sinks[0].WaitFor(files.size()));
  caller.join();
  // The second front goes while its worker may still run; the worker it held goes with it.
  workers[1]->Release();
  fronts[1]->Release();
  workers[0]->StopThread(true);
  EXPECT_EQ(sinks[0].Cookies().size(), files.size());
  alone->Release();
  workers[0]->Release();
  fronts[0]->Release();
}

// The title editor holds the title-engine lock on this thread while a worker
// extracts a title page: the worker only polls the lock, so a stop from this
// thread returns instead of waiting for it forever.
TEST_F(ThumbnailWorker, AStopNeverWaitsForTheTitleEngineLock) {
  Session session(dir_);
  std::ofstream(dir_ / "page.pg") << "title page";
  struct Adapter final : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } adapter;
  RegisterTitleEngineAdapter(&adapter);
  ASSERT_EQ(LockTitleEngine(), &adapter);
  CQBIconCache* front = Session::Make();
  CQBIconCache* worker = Session::Make();
  ASSERT_TRUE(front && worker);
  worker->AttachFront(front);
  worker->SetThreadCount(1);
  RecordingSink sink;
  EXPECT_EQ(Queue(front, dir_ / "page.pg", &sink, 0), 0);
  ASSERT_TRUE(worker->StartThread(&sink, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto before = std::chrono::steady_clock::now();
  worker->StopThread(true);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  UnlockTitleEngine();
  RegisterTitleEngineAdapter(nullptr);
  EXPECT_TRUE(sink.Cookies().empty());
  // Without an adapter a title page has its kind's default icon.
  Gdiplus::Bitmap* bitmap = nullptr;
  CQBIconCache::Outcome outcome;
  EXPECT_EQ(front->Request(thumbtest::W(dir_ / "page.pg").c_str(), &bitmap, nullptr, 0, 64, 48, false, true, false,
                           -1.0, &outcome),
            S_OK);
  delete bitmap;
  EXPECT_EQ(outcome.source, CQBIconCache::Source::kDefault);
  worker->Release();
  front->Release();
}

}  // namespace
