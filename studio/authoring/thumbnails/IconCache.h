// The thumbnail cache: turns a file path into a small picture from the
// persistent store, from the extractor chain (then stored), or, until then
// and for files nothing extracts, the default icon of the file's kind. A pair
// of instances (front and worker) shares the front's lock; the front's
// queued requests go to the worker, whose threads extract them and hand them
// to the request's sink.
//
// Lifecycle: made through the class registry (RegisterIconCacheFactory) after
// IconCacheStartup; reference counted. Destruction stops and joins the
// worker threads and detaches the worker. StopThread joins too, and no sink
// callback runs after it returns. The worker threads ("thumbnail worker")
// run one per core, at most 8; each request is one unit.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "studio/authoring/thumbnails/IconCacheInterface.h"
#include "studio/authoring/thumbnails/IconDatabase.h"
#include "studio/authoring/thumbnails/IconExtract.h"

class CQBIconCache final : public IQBIconCache {
 public:
  // Where a RequestIcon answer came from.
  enum class Source { kNone, kStore, kPrebuilt, kExtract, kDefault };
  struct Outcome {
    Source source = Source::kNone;
    int32_t kind = -1;  // the default icon's kind
  };

  CQBIconCache();
  ~CQBIconCache();
  CQBIconCache(const CQBIconCache&) = delete;
  CQBIconCache& operator=(const CQBIconCache&) = delete;
  // 0 when the instance can answer (shared database and encoders present).
  HRESULT ConstructResult() const { return constructed_; }

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetThumbnail(const WCHAR* path, ImageBuffer** out, IQBIconCacheSink* sink, uint32_t cookie, int32_t width,
                       int32_t height, uint8_t noExtract, uint8_t extractIfMissing, uint8_t forceExtract,
                       double inPoint) override;
  HRESULT RequestIcon(const WCHAR* path, HBITMAP* out, IQBIconCacheSink* sink, uint32_t cookie, int32_t width,
                      int32_t height, uint8_t noExtract, uint8_t extractIfMissing, uint8_t forceExtract,
                      double inPoint) override;
  HRESULT GetDefaultIcon(int32_t kind, HBITMAP* out) override;
  HRESULT GetDefaultIconForPath(const WCHAR* path, HBITMAP* out) override;
  HRESULT StoreIconData(const WCHAR* path, IQBPropertySet* set, int32_t width, int32_t height) override;
  HRESULT BitmapToImageBuffer(HBITMAP bitmap, ImageBuffer** out) override;
  HRESULT AttachFront(IQBIconCache* front) override;
  bool StartThread(IQBIconCacheSink* sink, bool clearQueue) override;
  void StopThread(bool clearQueue) override;
  IQBIconCacheSink* GetSink() override;
  HRESULT BuildPreCache() override;
  HRESULT PrecacheFolder(std::FILE* log, const WCHAR* folder) override;

  // RequestIcon with the answer as a bitmap (owned by the caller) and where it came from.
  HRESULT Request(const WCHAR* path, Gdiplus::Bitmap** out, IQBIconCacheSink* sink, uint32_t cookie, int32_t width,
                  int32_t height, bool noExtract, bool extractIfMissing, bool forceExtract, double inPoint,
                  Outcome* outcome);
  // The default icon of a kind as a bitmap (a copy).
  HRESULT DefaultIconBitmap(int32_t kind, Gdiplus::Bitmap** out);
  // Requests waiting in this instance's queue.
  size_t QueuedCount();
  // Worker threads this instance starts (0: one per core, at most 8).
  void SetThreadCount(int32_t count) { threadCount_ = count; }

 private:
  struct Resolved;
  HRESULT Resolve(const WCHAR* path, Resolved* r);
  HRESULT Extract(const std::u16string& path, const std::u16string& filter, ThumbSize size, double seconds,
                  Gdiplus::Bitmap** out);
  void LoadDefaultIcons();
  void WorkerLoop();
  void JoinThreads();

  std::atomic<LONG> refs_{1};
  HRESULT constructed_ = E_FAIL;
  std::unique_ptr<IconDatabasePropertySet> store_;
  IconDatabaseRAM memory_;
  std::vector<std::unique_ptr<IIconExtract>> extractors_;
  std::u16string programFolder_, executableFolder_;
  const CLSID* jpegEncoder_ = nullptr;

  CQBIconCache* worker_ = nullptr;  // the instance that takes this one's queued requests
  CQBIconCache* front_ = nullptr;   // the front whose lock this instance uses
  IQBIconCacheSink* sink_ = nullptr;
  std::recursive_mutex ownLock_;
  std::recursive_mutex* lock_ = &ownLock_;
  std::atomic<bool> stop_{true};
  std::deque<std::unique_ptr<IconRequest>> queue_;
  int32_t inFlight_ = 0;
  int32_t threadCount_ = 0;
  std::vector<std::thread> threads_;
  std::mutex threadsMutex_;  // guards threads_ between StartThread, StopThread and destruction
};

// Registers the cache's class factory (class id {903D92AD-...}) in the
// class registry, in place of any placeholder registered before, and the
// controller's show-host answers through the cache.
HRESULT RegisterIconCacheFactory();
