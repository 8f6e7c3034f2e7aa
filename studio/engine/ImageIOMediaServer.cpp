// CQBImageIOMediaServer: the module of the assigned file, the info set it
// talks to the module through, and the pacing of frame indexes against the
// reference clock. One recursive lock guards the whole state.
#include "studio/engine/ImageIOMediaServer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/MyStream.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/VideoListenerList.h"
#include "studio/imaging/PixelFormats.h"

// The settings a server starts with. Value-initialized first, so bytes not set here are zero. The
// rate of 29 is the one AssignAVStream paces by until the owner writes another, which makes a
// frame last 10000000 / 29 = 344827 units.
QBMediaServerSetting DefaultImageServerSetting() {
  QBMediaServerSetting s{};
  s.flag1 = 1;
  s.frameRate = 29;
  const int32_t at48 = 4;
  std::memcpy(reinterpret_cast<uint8_t*>(&s) + 48, &at48, 4);
  s.field52 = static_cast<int32_t>(PixelFormat::AY64);
  return s;
}

namespace {

// Reference clock units of 100 nanoseconds in one second; all times in this server use them.
constexpr double kUnits = 10000000.0;
// About 33.4 milliseconds, shown in the media info until AssignAVStream computes the real value.
constexpr int32_t kStartFrameDuration = 333667;

// A number of a set whatever its stored width: false when absent or not a number.
bool ReadNumber(IQBPropertySet* set, const char* name, double* out) {
  if (!set) return false;
  uint8_t value[8] = {};
  int32_t type = 0;
  uint32_t length = sizeof(value);
  if (set->GetProp(&type, 0, AtomFromName(name), value, &length) < 0) return false;
  // The stored length must equal the size of the type. The bytes are copied rather than cast,
  // which avoids alignment and aliasing trouble.
  auto as = [&](auto v) {
    if (length != sizeof(v)) return false;
    std::memcpy(&v, value, sizeof(v));
    *out = static_cast<double>(v);
    return true;
  };
  switch (type) {
    case QBATOM_INT32: return as(int32_t{});
    case QBATOM_UINT32: return as(uint32_t{});
    case QBATOM_FLOAT32: return as(float{});
    case QBATOM_FLOAT64: return as(double{});
    case QBATOM_INT64: return as(int64_t{});
    case QBATOM_UINT64: return as(uint64_t{});
    default: return false;
  }
}

// Names the file layer would open by a scheme rather than from the disk.
bool IsLocalPath(const std::u16string& path) {
  // A name that begins with one of these gives false, and AssignAVStream then refuses it with
  // E_ACCESSDENIED. The length is compared first, so a name shorter than the scheme never matches.
  static const char16_t* const schemes[] = {u"http:", u"https:", u"ftp:", u"file:", u"res:", u"props:"};
  for (const char16_t* s : schemes) {
    const size_t n = WcsLen(s);
    if (path.size() >= n && WcsNICmp(path.c_str(), s, n) == 0) return false;
  }
  return true;
}

// Times from the owner and the clock may be anything: sums held to the range.
int64_t Add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // A sum can only overflow when both numbers have the same sign, so the sign of b tells which end
  // was passed: INT64_MAX + 1 stays INT64_MAX.
  return b > 0 ? INT64_MAX : INT64_MIN;
}
int64_t Sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // Subtracting a negative number moves upward, hence the limits are the other way round from Add.
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// Bytes outside the two compared ranges may differ without counting as a new format.
bool SameFormat(const ImageBuffer& image, const uint8_t record[84]) {
  uint8_t now[84];
  ImageBufferToRecord(image, now);
  // width, height, stride; bytes per pixel, flags, format.
  return std::memcmp(now, record, 12) == 0 && std::memcmp(now + 40, record + 40, 8) == 0;
}

// Plays a file of frames by the clock. AssignAVStream opens the module, RunAt ties held_ to a
// clock time, and the owner then calls Update repeatedly; each call turns the elapsed time into a
// frame index, and Present reads that frame and passes it to the listeners. Freeze and Seek move
// held_, the position from which the next run continues.
class CQBImageIOMediaServer final : public IQBAVS1_MediaServer, public EngineRefCounted<CQBImageIOMediaServer> {
 public:
  // `manager` may be null; Initialize then creates one of its own.
  explicit CQBImageIOMediaServer(IQBImageIOManager* manager) : setting_(DefaultImageServerSetting()) {
    KeepReference(given_, manager);
    ResetInfo();
  }

  ~CQBImageIOMediaServer() {
    if (clock_) clock_->Release();
    if (module_) module_->Release();
    if (manager_) manager_->Release();
    if (given_) given_->Release();
    if (info_set_) info_set_->Release();
    if (set_) set_->Release();
    picture_.FreePixels();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object,
                           {{&IID_IUnknown, static_cast<IQBAVS1_MediaServer*>(this)},
                            {&IID_IQBAVS1_MediaServer, static_cast<IQBAVS1_MediaServer*>(this)}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  // Everything is built in local variables and stored only when all steps succeeded, so a failed
  // call leaves the server uninitialized and can be repeated.
  HRESULT Initialize() override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (set_) return QBAVS_S_ALREADY_INITIALIZED;
    IQBPropertySet *set = nullptr, *info = nullptr;
    IQBImageIOManager* manager = nullptr;
    HRESULT hr = CreatePropertySet(&set);
    if (hr >= 0) hr = CreatePropertySet(&info);
    if (hr >= 0) hr = set->AssignProp(QBATOM_DATA, 0, AtomFromName("mediaInfo"), &media_, sizeof(media_));
    if (hr >= 0)
      hr = set->AssignProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), &setting_, sizeof(setting_));
    if (hr >= 0) {
      if (given_) {
        manager = given_;
        // manager_ gets a reference of its own, because the destructor releases it separately from
        // given_.
        manager->AddRef();
      } else {
        hr = QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, reinterpret_cast<void**>(&manager));
        if (hr >= 0 && !manager) hr = E_FAIL;
      }
    }
    if (hr < 0) {
      if (manager) manager->Release();
      if (info) info->Release();
      if (set) set->Release();
      return hr;
    }
    set_ = set;
    info_set_ = info;
    manager_ = manager;
    return 0;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override {
    if (!set) return QBIMS_E_NULL_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    *set = set_;
    if (!set_) return QBIMS_E_NOT_READY;
    set_->AddRef();
    return 0;
  }

  HRESULT SetAudioNotification(IQBAVS_AudioNotification* notification) override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    audio_ = notification;  // this server has no sound
    return 0;
  }

  HRESULT AddVideoNotification(QBVideoNotification* listener, uint32_t cookie) override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    listeners_.Add(listener, cookie);
    return 0;
  }

  HRESULT RemoveVideoNotification(QBVideoNotification* listener) override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    listeners_.Remove(listener);
    return 0;
  }

  // Null removes the clock. An object without IReferenceClock does the same and still returns 0;
  // the lack shows later, as QBIMS_E_NO_CLOCK from RunAt.
  HRESULT SetReferenceClock(IUnknown* object) override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (clock_) clock_->Release();
    clock_ = nullptr;
    if (object && object->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock_)) < 0) clock_ = nullptr;
    return 0;
  }

  HRESULT AssignAVStream(const WCHAR* path, BOOL device) override;

  HRESULT Pause() override { return 0; }

  // To be called regularly while running; when stopped, paused or without a clock it returns
  // S_FALSE and shows nothing.
  HRESULT Update() override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!Started() || Paused() || !clock_) return S_FALSE;
    REFERENCE_TIME now = 0;
    if (HRESULT hr = clock_->GetTime(&now); hr < 0) return hr;
    // Position is the held one plus the clock time since the run began. Held 0 and started at
    // 50000000, runBase_ is 49999000; at 50400000 this gives 401000, which at 29 frames a second
    // is frame 1.
    int64_t t = Add(held_, Sub(now, runBase_));
    bool loop = false;
    EditInfo([&] { loop = setting_.loop != 0; });
    // Past the last frame a looping server starts again from held_, which need not be the
    // beginning. Without looping, Present stays on the last frame.
    if (loop && RawIndex(t) >= frames_) {
      runBase_ = Sub(now, 1000);
      t = Add(held_, 1000);
    }
    return Present(t, false);
  }

  HRESULT GetState(uint32_t, int32_t*) override { return 0; }

  // Starts or resumes with held_ placed at clock time `time`. Already running is a success without
  // effect; a module and a clock are both required.
  HRESULT RunAt(int64_t time) override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (Started() && !Paused()) return 0;
    if (!module_) return QBIMS_E_NOT_READY;
    if (!clock_) return QBIMS_E_NO_CLOCK;
    runBase_ = Sub(time, 1000);
    const bool wasPaused = Paused();
    EditInfo([&] {
      media_.started = 1;
      media_.paused = 0;
    });
    // Resuming from a pause is not a new start, so listeners hear OnStart only when the server was
    // stopped.
    if (!wasPaused)
      for (const auto& [listener, cookie] : listeners_) listener->OnStart(cookie);
    // Forced, so that the frame is delivered even if it was the last one shown.
    return Present(held_, true);
  }

  HRESULT Run() override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!clock_) return QBIMS_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    if (HRESULT hr = clock_->GetTime(&now); hr < 0) return hr;
    // Takes the lock a second time on this thread, which the recursive mutex allows.
    return RunAt(now);
  }

  // held_ is left alone, so the next run begins at the last position that was sought or frozen.
  HRESULT Stop() override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!Started()) return 0;
    EditInfo([&] { media_.started = media_.paused = 0; });
    for (const auto& [listener, cookie] : listeners_) listener->OnEnd(cookie);
    return 0;
  }

  HRESULT Freeze() override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!Started()) return 0;
    EditInfo([&] {
      // Present keeps media_.position up to date and within the duration, so this is the place
      // actually reached.
      held_ = media_.position;
      media_.paused = 1;
    });
    return 0;
  }

  // Pauses a running server, then shows the new position at once, even if it falls on the frame
  // already shown.
  HRESULT Seek(int64_t position) override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Freeze();
    if (interlace_ == 0) {
      held_ = position;
      return Present(held_, true);
    }
    // A field pair is shown whole: an odd frame starts one frame earlier.
    const int64_t period = static_cast<int64_t>((kUnits + rate_ - 1.0) / rate_);
    // At position 344828 the index is 1, so the start moves back to 0 and frames 0 and 1 are
    // delivered.
    if (IndexOf(static_cast<double>(position)) % 2 != 0) position = Sub(position, period);
    held_ = position;
    if (HRESULT hr = Present(held_, true); hr < 0) return hr;
    return Present(Add(held_, period), true);
  }

  HRESULT SetEnvelopeNotification(QBEnvelopeNotification*) override { return E_NOTIMPL; }

 private:
  template <typename F>
  void EditInfo(F f) {
    // The owner can reach the records through the set, so they are touched under its lock; before
    // Initialize there is no set and the edit simply runs.
    if (!set_) return f();
    set_->Lock(true);
    f();
    set_->Lock(false);
  }
  // Called after EditInfo has returned, so the set's write lock is no longer held by it while the
  // observers run.
  void NotifyInfo() {
    if (set_) set_->Notify(QBNOTIFY_CHANGED, AtomFromName("mediaInfo"));
  }
  bool Started() {
    bool v = false;
    EditInfo([&] { v = media_.started != 0; });
    return v;
  }
  bool Paused() {
    bool v = false;
    EditInfo([&] { v = media_.paused != 0; });
    return v;
  }
  void ResetInfo() {
    media_ = QBMediaInfo{};
    media_.hasVideo = 1;
    media_.canDoSegments = 1;
    media_.rate = 1.0;
    media_.frameDuration = kStartFrameDuration;
  }

  // Frame index of a position, in double and 64 bits; negative and
  // non-finite products give 0, huge ones the largest index.
  static int64_t Truncate(double v) {
    // Written as a negation so that NaN, which fails each comparison, lands here too.
    if (!(v > 0)) return 0;
    // Just below 2^63: converting a larger double to int64_t is undefined in C++.
    if (v >= 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(v);
  }
  int64_t IndexOf(double position) const { return Truncate(position * rate_ / kUnits); }
  // The added 100 units make up for truncated start times. Frame 1 at 29 frames a second starts at
  // 344827, which alone computes to 0.999998 and index 0; with the addition it is 1.0003 and index
  // 1.
  int64_t RawIndex(int64_t time) const { return Truncate((static_cast<double>(time) + 100.0) * rate_ / kUnits); }

  HRESULT Present(int64_t time, bool force);

  std::recursive_mutex lock_;
  IQBPropertySet* set_ = nullptr;
  // The parameter set for calls into the module, cleared and filled again before Attach and before
  // each Read.
  IQBPropertySet* info_set_ = nullptr;
  QBMediaInfo media_{};
  QBMediaServerSetting setting_;
  IQBImageIOManager* given_ = nullptr;
  IQBImageIOManager* manager_ = nullptr;
  IQBImageIO* module_ = nullptr;
  IReferenceClock* clock_ = nullptr;
  IQBAVS_AudioNotification* audio_ = nullptr;
  VideoListenerList listeners_;
  ImageBuffer picture_;

  // At least 1, so that frames_ - 1 in Present is a valid index.
  uint32_t frames_ = 1;
  int32_t interlace_ = 0;
  float rate_ = 0.0f;
  float aspect_ = 1.0f;
  // Index of the last frame read successfully; -1 matches no index, so the next Present reads in
  // any case.
  int64_t last_ = -1;
  // Clock time that stands for held_, set 1000 units before the actual start.
  int64_t runBase_ = -1;
  int64_t held_ = 0;
};

// Opens the file, finds a module for it and derives pacing and format. The old module goes first,
// so after a failure the server has none and Present returns QBIMS_E_NOT_READY.
HRESULT CQBImageIOMediaServer::AssignAVStream(const WCHAR* path, BOOL) {
  if (!path) return QBIMS_E_NULL_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!manager_) return QBIMS_E_NOT_READY;
  if (module_) module_->Release();
  module_ = nullptr;
  last_ = -1;

  const std::u16string name(path);
  if (!IsLocalPath(name)) return E_ACCESSDENIED;
  IStream* stream = nullptr;
  if (HRESULT hr = OpenStreamOnFile(name.c_str(), STGM_OVERLAPPED, &stream); hr < 0) return hr;
  IQBImageIO* module = nullptr;
  HRESULT hr = manager_->CreateModuleForStream(stream, &module);
  if (hr >= 0 && !module) hr = E_FAIL;
  if (hr >= 0) {
    info_set_->Clear();
    const float ratio = static_cast<float>(1.3333333333333333);
    info_set_->SetProp(QBATOM_FLOAT32, 0, AtomFromName("set_ratio"), &ratio, sizeof(ratio));
    hr = module->Attach(stream, info_set_);
  }
  // Ends this method's own reference, whether or not Attach succeeded.
  stream->Release();
  ImageBuffer description;
  if (hr >= 0) hr = module->ReadInfo(&description, info_set_);
  if (hr < 0) {
    if (module) module->Release();
    description.FreePixels();
    return hr;
  }
  // Stored only now that the module has attached and described its content.
  module_ = module;
  description.FreePixels();

  IQBPropertySet* header = nullptr;
  {
    int32_t type = 0;
    uint32_t length = sizeof(header);
    // Without a usable header the reads below find nothing, and the defaults apply: one frame,
    // aspect 1, no interlace.
    if (info_set_->GetProp(&type, 0, AtomFromName("header"), &header, &length) < 0 || type != QBATOM_PROPERTYSET)
      header = nullptr;
  }
  double v = 0;
  // A count of 0 or none is one frame: a still.
  frames_ = ReadNumber(header, "frames", &v) && v >= 1 ? static_cast<uint32_t>(std::min(v, 4294967295.0)) : 1;
  QBMediaServerSetting setting{};
  EditInfo([&] { setting = setting_; });
  // The settings block is always there: its rate wins over the header's.
  rate_ = std::clamp(static_cast<float>(setting.frameRate), 1.0f, 100000.0f);
  aspect_ = ReadNumber(header, "aspect_ratio", &v) && std::isfinite(v) ? std::clamp(static_cast<float>(v), 0.2f, 3.0f)
                                                                       : 1.0f;
  interlace_ = ReadNumber(header, "interlace", &v) && (v == 1 || v == 2) ? static_cast<int32_t>(v) : 0;
  if (header) header->Release();

  // Compared before the block below overwrites the stored format.
  const bool changed = !SameFormat(description, media_.videoFormat);
  EditInfo([&] {
    if (changed) ImageBufferToRecord(description, media_.videoFormat);
    media_.frameDuration = static_cast<int32_t>(static_cast<int64_t>(kUnits / rate_));
    // 290 frames at 29 a second give 100000000 units, which is 10 seconds.
    media_.duration = static_cast<int64_t>(static_cast<double>(frames_) * kUnits / rate_);
    media_.position = 0;
  });
  if (changed) {
    ImageBuffer announced(description);
    // Listeners are told the height of a full field pair, while the media info keeps that of a
    // single frame.
    if (interlace_ != 0 && frames_ > 1) announced.height *= 2;
    NotifyInfo();
    for (const auto& [listener, cookie] : listeners_) listener->OnFormatChange(cookie, &announced);
  }
  return 0;
}

// Updates the position, then delivers the frame for `time` unless it is the one already shown.
// `force` delivers it again.
HRESULT CQBImageIOMediaServer::Present(int64_t time, bool force) {
  if (!module_) return QBIMS_E_NOT_READY;
  if (time < 0) time = 0;
  EditInfo([&] { media_.position = std::min(time, media_.duration); });
  NotifyInfo();
  int64_t index = RawIndex(time);
  // Times past the end hold the last frame: with 10 frames, index 12 becomes 9.
  if (index >= frames_) index = static_cast<int64_t>(frames_) - 1;
  if (index == last_ && !force) return 0;

  info_set_->Clear();
  const int32_t current = static_cast<int32_t>(index);
  HRESULT hr = info_set_->SetProp(QBATOM_INT32, 0, AtomFromName("current_frame"), &current, sizeof(current));
  // Only a running server sends the second number, two past the current index: frame 5 sends 7.
  if (hr >= 0 && Started() && !Paused()) {
    const uint32_t preload = static_cast<uint32_t>(index + 2);
    hr = info_set_->SetProp(QBATOM_UINT32, 0, AtomFromName("preload"), &preload, sizeof(preload));
  }
  if (hr >= 0) hr = module_->Read(&picture_, info_set_);
  // A frame that cannot be read leaves the last one shown and is tried again.
  if (hr < 0) return hr;
  // Set before the listeners run, so a listener's error does not cause the same frame to be read
  // again by the next Update.
  last_ = index;
  const int64_t start = static_cast<int64_t>(static_cast<double>(index) * kUnits / rate_);
  // The same formula as the next frame's start, so frames join without gaps: frame 1 at 29 a
  // second runs from 344827 to 689655, where frame 2 begins.
  const int64_t stop = static_cast<int64_t>(static_cast<double>(index + 1) * kUnits / rate_);
  for (const auto& [listener, cookie] : listeners_)
    if (HRESULT r = listener->OnNewFrame(cookie, &picture_, start, stop); r < 0) return r;
  return 0;
}

}  // namespace

IQBAVS1_MediaServer* NewImageIOMediaServer(IQBImageIOManager* manager) { return new CQBImageIOMediaServer(manager); }
