// plvtool thumbs ...: the thumbnail cache from the shell.
//   thumbs get PATH... [--size WxH] [--in S] [--no-extract] [--no-missing] [--force]
//                      [--program DIR] [--data DIR] [--out DIR]
//       one line per path: "thumb N W H source store|prebuilt|extract|default kind K"
//       or "thumb N failed 0xHHHHHHHH"; the bitmap goes to OUT/N.png
//   thumbs queue PATH... [--threads N] [--stop-after K] [--out DIR] [--program DIR] [--data DIR]
//       a front and worker pair with a recording sink: "queued N kind K", then the
//       sink's "ready N", "drained" and "active 0|1" lines, "stopped", "delivered D"
//   thumbs default KIND OUT.png       the kind's default icon (exit 1 without one)
//   thumbs data PATH OUT.qbp          the raw thumbnail data in a new set
//   thumbs score IN.png               the picture test: "score S threshold T pass|reject"
//   thumbs precache DIR               the prebuilt thumbnails of DIR's Content and Projects
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UserConstants.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/thumbnails/IconCache.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/shell/standins/ThumbnailCache.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

namespace fs = std::filesystem;

// Runs the icon cache from a shell command: the arguments are parsed into Options, a CacheSession
// starts the cache's process-wide state, cache objects come from the class factory, and results go
// to stdout. The picture test skips the session, as it scores a decoded bitmap alone. Queueing
// uses two caches, a front that takes the requests and a worker that delivers to RecordingSink,
// whose mutex guards what the worker and the waiting command share. Caches must be released before
// the session ends, because its destructor shuts down the state they were created under.
struct Options {
  std::vector<std::string> paths;
  int32_t width = 64, height = 48;
  double inPoint = -1.0;
  bool noExtract = false, extractIfMissing = true, force = false;
  std::string program, data, out;
  int32_t threads = 0;
  int64_t stopAfter = -1;
};

// Arguments that don't start with "--" are paths, so options and paths may be mixed. On false,
// error holds the message and o may be partly filled. A repeated option overwrites the earlier
// value.
bool ParseOptions(const Args& args, size_t first, Options* o, std::string* error) {
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances i past the value, so the loop doesn't see it again as a path, while a still refers
    // to the option's own text for the message. The next argument is taken as it is, even when it
    // starts with "--".
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--size") {
      // The comma expression sets the message and then returns false, replacing the "needs a
      // value" text that value may have left. Both numbers must convert: "64x48" gives 2 and
      // passes, "64" gives 1 and fails.
      if (!value(&v) || std::sscanf(v.c_str(), "%dx%d", &o->width, &o->height) != 2) return *error = "--size WxH", false;
    } else if (a == "--in") {
      if (!value(&v)) return false;
      o->inPoint = std::atof(v.c_str());
    } else if (a == "--no-extract") {
      o->noExtract = true;
    } else if (a == "--no-missing") {
      o->extractIfMissing = false;
    } else if (a == "--force") {
      o->force = true;
    } else if (a == "--program") {
      if (!value(&o->program)) return false;
    } else if (a == "--data") {
      if (!value(&o->data)) return false;
    } else if (a == "--out") {
      if (!value(&o->out)) return false;
    } else if (a == "--threads") {
      if (!value(&v)) return false;
      o->threads = std::atoi(v.c_str());
    } else if (a == "--stop-after") {
      if (!value(&v)) return false;
      // A negative number means no early stop, the same as leaving the option out.
      o->stopAfter = std::atoll(v.c_str());
    } else if (a.rfind("--", 0) == 0) {
      *error = "unknown option " + a;
      return false;
    } else {
      o->paths.push_back(a);
    }
  }
  return true;
}

// The cache's process-wide start for these commands, and its end.
class CacheSession {
 public:
  // The order matters: the resource module and the image manager are in place before
  // IconCacheStartup, and the factory is registered before Create asks for an instance.
  explicit CacheSession(const Options& o) {
    // A path in the environment wins over the default name. If neither loads, the session goes on
    // without setting a resource module.
    if (const char* path = std::getenv("PLOVORA_PACK_FILE")) pack_ = LoadResourcePackFile(path);
    else pack_ = LoadLibraryW(u"Plovora30en_US.pack");
    if (pack_) SetResourceModule(pack_);
    AppFolders folders(u"/Tamrin Plovora 3", u"/Tamrin/Tamrin Plovora 3");
    std::u16string program = o.program.empty() ? std::u16string(folders[AppFolders::kProgram].GetString())
                                               : Utf8ToUtf16(o.program);
    while (program.size() > 1 && program.back() == u'/') program.pop_back();
    // Trailing slashes are gone by now, so "/opt/app//" gives "/opt/app/Bin". Without --program
    // the bin folder comes from AppFolders on its own and isn't derived from program.
    const std::u16string bin = o.program.empty() ? std::u16string(folders[AppFolders::kBin].GetString())
                                                 : program + u"/Bin";
    const std::u16string data = o.data.empty() ? std::u16string(folders[AppFolders::kUserData].GetString())
                                               : Utf8ToUtf16(o.data);
    // The error code overload keeps a failed create from throwing. The code isn't looked at, and
    // startup gets the same path either way.
    std::error_code error;
    if (!data.empty()) fs::create_directories(Utf16ToUtf8(data), error);
    CQBImageIOManager::GetShared(&imageIO_);
    shell::IconCacheStartup(program.c_str(), bin.c_str(), data.c_str(), imageIO_, GetSysColor(COLOR_WINDOW),
                            shell::kThumbnailKindImages, 8, shell::kThumbnailKindBitmaps, 10);
    RegisterIconCacheFactory();
  }
  // Undoes the constructor in reverse: the cache shuts down while the image manager it was given
  // is still referenced, and the resource pack is unloaded last.
  ~CacheSession() {
    shell::IconCacheShutdown();
    if (imageIO_) imageIO_->Release();
    if (pack_) FreeLibrary(pack_);
  }
  // A copy would run the shutdown twice and release imageIO_ and pack_ a second time.
  CacheSession(const CacheSession&) = delete;
  CacheSession& operator=(const CacheSession&) = delete;

  // Needs a live session, whose constructor registers the factory. The caller owns the reference
  // in out and must Release it.
  static HRESULT Create(CQBIconCache** out) {
    IQBIconCache* cache = nullptr;
    const HRESULT hr = QBCreateInstance(CLSID_CQBIconCache, IID_IQBIconCache, reinterpret_cast<void**>(&cache));
    *out = static_cast<CQBIconCache*>(cache);
    // Success with a null pointer becomes E_FAIL and other success codes become S_OK, so a caller
    // that sees no failure has an object to work with.
    return FAILED(hr) ? hr : cache ? S_OK : E_FAIL;
  }

 private:
  HMODULE pack_ = nullptr;
  IQBImageIOManager* imageIO_ = nullptr;
};

// Encodes into a memory stream first and opens the file only afterwards, so a failed encode leaves
// an existing file at path untouched.
bool WritePng(const Gdiplus::Bitmap& bitmap, const std::string& path) {
  unsigned count = 0;
  const Gdiplus::ImageCodecInfo* encoders = nullptr;
  Gdiplus::GetImageEncoders(&count, &encoders);
  const CLSID* png = nullptr;
  for (unsigned i = 0; i < count; ++i)
    if (std::u16string_view(encoders[i].MimeType) == u"image/png") png = &encoders[i].Clsid;
  IStream* stream = nullptr;
  // TRUE ties the memory block to the stream: the last Release frees it, so the bytes must be
  // written out before stream->Release().
  if (!png || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return false;
  bool ok = bitmap.Save(stream, png) == Gdiplus::Ok;
  HGLOBAL block = nullptr;
  if (ok && SUCCEEDED(GetHGlobalFromStream(stream, &block)) && block) {
    STATSTG stat{};
    // The length comes from the stream, since the global block can be larger than the data written
    // to it.
    stream->Stat(&stat, 1);
    const void* bytes = GlobalLock(block);
    std::ofstream file(path, std::ios::binary);
    file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(stat.cbSize.QuadPart));
    GlobalUnlock(block);
    ok = static_cast<bool>(file);
  } else {
    ok = false;
  }
  stream->Release();
  return ok;
}

// Leaves the handle to the caller, who still has to call DeleteObject on it.
bool WriteHandlePng(HBITMAP handle, const std::string& path) {
  std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromHBITMAP(handle));
  return bitmap && WritePng(*bitmap, path);
}

const char* SourceName(CQBIconCache::Source source) {
  switch (source) {
    case CQBIconCache::Source::kStore: return "store";
    case CQBIconCache::Source::kPrebuilt: return "prebuilt";
    case CQBIconCache::Source::kExtract: return "extract";
    case CQBIconCache::Source::kDefault: return "default";
    default: return "none";
  }
}

std::string OutFile(const std::string& folder, size_t n) { return folder + "/" + std::to_string(n) + ".png"; }

// Requests are made one after another without a sink, and the outcome is printed right after the
// call. A failed path doesn't stop the others; it leads to exit code 1, as does a PNG that can't
// be written.
int ThumbsGet(const Args& args) {
  Options o;
  std::string error;
  if (!ParseOptions(args, 0, &o, &error)) return Fail("thumbs get: " + error);
  if (o.paths.empty()) return Fail("usage: plvtool thumbs get PATH... [options]");
  CacheSession session(o);
  CQBIconCache* cache = nullptr;
  HRESULT hr = CacheSession::Create(&cache);
  if (FAILED(hr)) return Fail("thumbs get: no cache " + Hex(hr));
  int failures = 0;
  for (size_t n = 0; n < o.paths.size(); ++n) {
    const std::u16string path = Utf8ToUtf16(o.paths[n]);
    Gdiplus::Bitmap* bitmap = nullptr;
    CQBIconCache::Outcome outcome;
    hr = cache->Request(path.c_str(), &bitmap, nullptr, static_cast<uint32_t>(n), o.width, o.height, o.noExtract,
                        o.extractIfMissing, o.force, o.inPoint, &outcome);
    HBITMAP handle = nullptr;
    // Takes the bitmap before the result is checked, so it is freed on the continue path as well.
    std::unique_ptr<Gdiplus::Bitmap> own(bitmap);
    // Transparent parts are flattened onto opaque black here. The PNG is made from this handle, so
    // the file shows the flattened picture.
    if (SUCCEEDED(hr) && own->GetHBITMAP(Gdiplus::Color(255, 0, 0, 0), &handle) != Gdiplus::Ok) hr = E_FAIL;
    if (FAILED(hr)) {
      std::printf("thumb %zu failed %s\n", n, Hex(hr).c_str());
      ++failures;
      continue;
    }
    std::printf("thumb %zu %d %d source %s kind %d\n", n, own->GetWidth(), own->GetHeight(), SourceName(outcome.source),
                outcome.kind);
    if (!o.out.empty() && !WriteHandlePng(handle, OutFile(o.out, n))) ++failures;
    DeleteObject(handle);
  }
  cache->Release();
  std::fflush(stdout);
  return failures ? 1 : 0;
}

// Prints what the worker hands over, as it arrives.
class RecordingSink final : public IQBIconCacheSink {
 public:
  explicit RecordingSink(std::string out) : out_(std::move(out)) {}
  // Takes ownership of the request. The count goes up after the PNG step, so when Wait sees the
  // wanted number, those files have already been dealt with.
  void OnThumbnailReady(IconRequest* request) override {
    std::unique_ptr<IconRequest> own(request);
    std::lock_guard<std::mutex> hold(mutex_);
    std::printf("ready %u\n", own->cookie);
    std::fflush(stdout);
    if (!out_.empty() && own->bitmap) WritePng(*own->bitmap, OutFile(out_, own->cookie));
    ++delivered_;
    changed_.notify_all();
  }
  void OnQueueDrained() override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::printf("drained\n");
    std::fflush(stdout);
    // Stays set once true, so a drain that comes before Wait starts isn't missed.
    drained_ = true;
    changed_.notify_all();
  }
  void OnWorkerActive(bool active) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::printf("active %d\n", active ? 1 : 0);
    std::fflush(stdout);
    // Wakes Wait, but changes nothing that its condition looks at.
    changed_.notify_all();
  }
  // Waits until drained or `count` thumbnails arrived (-1: drained only).
  void Wait(int64_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    // Five minutes bound the wait if the worker goes silent, and the caller isn't told whether
    // time ran out. With count 2 the wait ends at the second thumbnail or at the drain, whichever
    // comes first; with count 0 it ends at once.
    changed_.wait_for(hold, std::chrono::minutes(5),
                      [&] { return drained_ || (count >= 0 && delivered_ >= count); });
  }
  int64_t Delivered() {
    std::lock_guard<std::mutex> hold(mutex_);
    return delivered_;
  }

 private:
  std::string out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t delivered_ = 0;
  bool drained_ = false;
};

// Returns 0 even when single requests fail, since their "queued" lines carry the result.
int ThumbsQueue(const Args& args) {
  Options o;
  std::string error;
  if (!ParseOptions(args, 0, &o, &error)) return Fail("thumbs queue: " + error);
  if (o.paths.empty()) return Fail("usage: plvtool thumbs queue PATH... [--threads N] [--stop-after K] [--out DIR]");
  CacheSession session(o);
  CQBIconCache* front = nullptr;
  CQBIconCache* worker = nullptr;
  HRESULT hr = CacheSession::Create(&front);
  if (SUCCEEDED(hr)) hr = CacheSession::Create(&worker);
  if (FAILED(hr)) {
    // The second Create may be the one that failed, so the front made by the first has to be
    // released here.
    if (front) front->Release();
    return Fail("thumbs queue: no cache " + Hex(hr));
  }
  // Thread count and front are set before StartThread, so both are in place when the worker
  // begins.
  worker->SetThreadCount(o.threads);
  worker->AttachFront(front);
  RecordingSink sink(o.out);
  for (size_t n = 0; n < o.paths.size(); ++n) {
    const std::u16string path = Utf8ToUtf16(o.paths[n]);
    Gdiplus::Bitmap* bitmap = nullptr;
    CQBIconCache::Outcome outcome;
    // The path's index is the cookie, which comes back in OnThumbnailReady and names the PNG
    // there. The flags and the in point are fixed in this command; Options supplies the size.
    hr = front->Request(path.c_str(), &bitmap, &sink, static_cast<uint32_t>(n), o.width, o.height, false, true,
                        false, -1.0, &outcome);
    // The picture handed back at once isn't used here; the PNG files come from what the sink
    // receives.
    delete bitmap;
    if (FAILED(hr)) std::printf("queued %zu failed %s\n", n, Hex(hr).c_str());
    else std::printf("queued %zu kind %d\n", n, outcome.kind);
  }
  std::fflush(stdout);
  // The requests have all been made by the time the thread starts, so --stop-after counts
  // deliveries and not arrivals.
  if (worker->StartThread(&sink, false)) {
    sink.Wait(o.stopAfter);
    if (o.stopAfter >= 0) {
      // With --stop-after 1, Wait returns after the first thumbnail and the worker is stopped
      // while others may still be queued.
      worker->StopThread(true);
      std::printf("stopped\n");
    }
  }
  // Runs on every path from here, also after the stop above or a failed start. The sink is a local
  // object, so the worker must be done with it before this function returns. The final count is
  // read after the stop.
  worker->StopThread(true);
  std::printf("delivered %lld\n", static_cast<long long>(sink.Delivered()));
  std::fflush(stdout);
  worker->Release();
  front->Release();  // detaches and releases the worker
  return 0;
}

int ThumbsDefault(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool thumbs default KIND OUT.png");
  Options o;
  CacheSession session(o);
  CQBIconCache* cache = nullptr;
  HRESULT hr = CacheSession::Create(&cache);
  if (FAILED(hr)) return Fail("thumbs default: no cache " + Hex(hr));
  HBITMAP handle = nullptr;
  hr = cache->GetDefaultIcon(std::atoi(args[0].c_str()), &handle);
  // The cache can go before the picture is written, because the handle belongs to this function,
  // which deletes it below.
  cache->Release();
  if (FAILED(hr)) return Fail("thumbs default: no picture " + Hex(hr));
  const bool ok = WriteHandlePng(handle, args[1]);
  DeleteObject(handle);
  return ok ? 0 : Fail("thumbs default: cannot write " + args[1]);
}

int ThumbsData(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool thumbs data PATH OUT.qbp");
  Options o;
  CacheSession session(o);
  CQBIconCache* cache = nullptr;
  HRESULT hr = CacheSession::Create(&cache);
  if (FAILED(hr)) return Fail("thumbs data: no cache " + Hex(hr));
  IQBPropertySet* set = nullptr;
  hr = CreatePropertySet(&set);
  const std::u16string path = Utf8ToUtf16(args[0]), out = Utf8ToUtf16(args[1]);
  // A step runs only while hr still holds success, so the first failure is the one reported, and
  // the set and the cache are released either way.
  if (SUCCEEDED(hr)) hr = cache->StoreIconData(path.c_str(), set, 64, 48);
  if (SUCCEEDED(hr)) hr = SavePropertySetFile(out.c_str(), set);
  if (set) set->Release();
  cache->Release();
  return FAILED(hr) ? Fail("thumbs data: " + Hex(hr)) : 0;
}

int ThumbsScore(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool thumbs score IN.png");
  std::ifstream file(args[0], std::ios::binary);
  // A file that can't be opened leaves the vector empty, so the decision whether there is a
  // picture falls to FromEncodedData.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromEncodedData(bytes.data(), bytes.size()));
  if (!bitmap) return Fail("thumbs score: not a picture: " + args[0]);
  int32_t score = 0, threshold = 0;
  const bool pass = ThumbnailPassesTest(bitmap.get(), &score, &threshold);
  std::printf("score %d threshold %d %s\n", score, threshold, pass ? "pass" : "reject");
  // A reject is a result and not an error: the exit code is 0 for both verdicts.
  return 0;
}

int ThumbsPrecache(const Args& args) {
  Options o;
  std::string error;
  if (!ParseOptions(args, 0, &o, &error) || o.paths.size() != 1)
    return Fail("usage: plvtool thumbs precache DIR [--data DIR]");
  // DIR becomes the program folder. It replaces any value from --program and makes the session use
  // DIR/Bin as its bin folder.
  o.program = o.paths[0];
  CacheSession session(o);
  CQBIconCache* cache = nullptr;
  HRESULT hr = CacheSession::Create(&cache);
  if (FAILED(hr)) return Fail("thumbs precache: no cache " + Hex(hr));
  plvui::ScriptedDialogService answers;
  // Scripts OK for two message boxes. The service isn't passed to the cache, so it has to be set
  // up before BuildPreCache runs and stay in scope until it returns.
  answers.AnswerMessageBox(IDOK);
  answers.AnswerMessageBox(IDOK);
  hr = cache->BuildPreCache();
  cache->Release();
  return FAILED(hr) ? Fail("thumbs precache: " + Hex(hr)) : 0;
}

PLV_COMMAND("thumbs get", "PATH... [--size WxH] [--in S] [--no-extract] [--no-missing] [--force] [--program DIR] "
                          "[--data DIR] [--out DIR]",
            ThumbsGet);
PLV_COMMAND("thumbs queue", "PATH... [--threads N] [--stop-after K] [--out DIR]", ThumbsQueue);
PLV_COMMAND("thumbs default", "KIND OUT.png", ThumbsDefault);
PLV_COMMAND("thumbs data", "PATH OUT.qbp", ThumbsData);
PLV_COMMAND("thumbs score", "IN.png", ThumbsScore);
PLV_COMMAND("thumbs precache", "DIR", ThumbsPrecache);

}  // namespace
}  // namespace plvtool
