// Publishing through the engine manager: Publish (main thread) hands the
// sample writer to the media publisher and waits for it; the writer's sink
// start switches the draw thread into the stepped loop, which renders one
// frame per iteration as fast as the writer takes them, with the stepped
// clock set to each frame's time. The publish set carries the handshake:
// "Prepare%i", "AbortGraph%B", "Progress%i", "AppUpdateProgress%B".
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/control/AvsMgr.h"
#include "studio/control/SteppedClock.h"
#include "studio/control/StreamingBuffer.h"
#include "studio/control/DataValues.h"
#include "studio/control/MediaPublisher.h"
#include "studio/control/TavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/VDF.h"
#include "studio/show/Show.h"

namespace {
constexpr HRESULT kNoMediaStore = MakeHResult(0xC66D0004);
constexpr int32_t kWriterAttempts = 2000;
constexpr uint32_t kSteppedHandshakeMs = 10000;
constexpr int32_t kDirectorStopChecks = 100;  // x 100 ms
constexpr int32_t kMinSurface = 16;
constexpr int32_t kMaxSurface = 4096;

template <typename T>
void ReleaseInto(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A flag of the publish set: a boolean atom ("%B"), or an integer of any
// width ("%b", "%i": non-zero is true). Absent, or of another type: `fallback`.
bool ReadFlag(IQBPropertySet* set, QBAtom atom, bool fallback) {
  if (!set) return fallback;
  int32_t type = 0;
  uint8_t bytes[8] = {};
  uint32_t length = sizeof(bytes);
  if (FAILED(set->GetProp(&type, 0, atom, bytes, &length)) || length > sizeof(bytes)) return fallback;
  switch (type) {
    case QBATOM_BOOLEAN: {
      int32_t value = 0;
      if (length != sizeof(value)) return fallback;
      std::memcpy(&value, bytes, sizeof(value));
      return value == QBATOM_TRUE;
    }
    case QBATOM_INT8: case QBATOM_UINT8: case QBATOM_INT16: case QBATOM_UINT16:
    case QBATOM_INT32: case QBATOM_UINT32: case QBATOM_INT64: case QBATOM_UINT64:
      return std::any_of(bytes, bytes + length, [](uint8_t b) { return b != 0; });
    default:
      return fallback;
  }
}

// The publish set's keys, looked up once.
QBAtom PublishAtom(int key) {
  static const QBAtom atoms[] = {AtomFromName("Prepare"), AtomFromName("AbortGraph"), AtomFromName("Progress"),
                                 AtomFromName("AppUpdateProgress")};
  return atoms[key];
}
enum : int { kPrepareKey, kAbortGraphKey, kProgressKey, kAppUpdateProgressKey };

// The show's publish set ("Publisher"), with a reference; null without one.
IQBPropertySet* ShowPublishSet(CQBShow* show) {
  if (!show) return nullptr;
  IQBPropertySet* showSet = show->GetPropertySet();
  if (!showSet) return nullptr;
  IQBPropertySet* publish = nullptr;
  if (FAILED(pgetf(showSet, "Publisher%p", &publish))) publish = nullptr;
  showSet->Release();
  return publish;
}
}  // namespace

void CQBAvsMgr::SetPublishSet(IQBPropertySet* set) {
  if (set) set->AddRef();
  IQBPropertySet* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(publishSetMutex_);
    old = publishSet_;
    publishSet_ = set;
  }
  if (old) old->Release();
}

IQBPropertySet* CQBAvsMgr::TakePublishSet() {
  std::lock_guard<std::mutex> guard(publishSetMutex_);
  if (publishSet_) publishSet_->AddRef();
  return publishSet_;
}

IQBAVS_AudioNotification* CQBAvsMgr::PublishAudioNotification() { return &audioTap_; }

HRESULT CQBAvsMgr::Publish() {
  IQBTavUIMgr* view = host_->PublishingView();
  HWND frameWindow = nullptr, previewWindow = nullptr;
  if (view) {
    view->GetFrameWindow(&frameWindow);
    view->GetPreviewWindow(&previewWindow);
  }
  IQBVDF* store = nullptr;
  if (FAILED(QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, reinterpret_cast<void**>(&store))) || !store)
    return kNoMediaStore;
  HRESULT hr = QBCreateInstance(CLSID_QBMediaPublisher, IID_IQBMediaPublisher,
                                reinterpret_cast<void**>(&mediaPublisher_));
  if (FAILED(hr) || !mediaPublisher_) {
    mediaPublisher_ = nullptr;
    store->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  IQBSampleWriter* writer = nullptr;
  if (FAILED(hr = GetSampleWriter(&writer)) || !writer) {
    ReleaseInto(mediaPublisher_);
    store->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  ReleaseInto(publishAudioBuffer_);
  if (SUCCEEDED(CreateFallbackAudioBuffer(&publishAudioBuffer_)) &&
      SUCCEEDED(writer->Initialize(device_, publishAudioBuffer_))) {
    writer->SetNotification(&sinkNotification_, nullptr);
  }
  CQBShow* show = host_->PublishedShow();
  if (show) show->PrepareForPublishing();
  BeginPublishAudio();
  IQBPropertySet* set = ShowPublishSet(show);
  SetPublishSet(set);
  if (set) {
    psetf(set, "NoRender%B", false);
    set->AddNotification(this, 0, 0, 2);
  }
  mediaPublisher_->SetStyle(publisherStyle_);
  mediaPublisher_->SetVlogCallback(publisherCallback_);
  const HRESULT result = mediaPublisher_->Publish(frameWindow, previewWindow, writer, set);
  StopSteppedLoop();
  if (set) {
    set->RemoveNotification(this, 0, 2);
    set->Release();
  }
  SetPublishSet(nullptr);
  if (view && view->IsDVCameraSelected()) Sleep(2000);
  if (host_->DirectorMode() & kDirectorPublish) {
    host_->DirectorStopByMode();
    for (int32_t i = 0; i < kDirectorStopChecks && (host_->DirectorMode() & kDirectorPublish); ++i) Sleep(100);
  }
  // The writer never keeps a notification of a finished publication.
  writer->SetNotification(nullptr, nullptr);
  ReleaseInto(mediaPublisher_);
  ClosePublishAudio();
  StopRendering();
  host_->AfterPublishing();
  store->RemoveNamedSet("Plovora");
  IQBVDFStandard* standard = nullptr;
  if (SUCCEEDED(store->QueryInterface(IID_IQBVDFStandard, reinterpret_cast<void**>(&standard))) && standard) {
    standard->Clear();
    standard->Release();
  }
  store->Release();
  return result;
}

void CQBAvsMgr::OnSinkStart() {
  if (liveEngineAudio_) {
    if (audioDevice_) audioDevice_->SetListener(streamingBuffer_.get(), 0);
    sinkStarted_ = true;
    return;
  }
  StartSteppedLoop();
}

void CQBAvsMgr::OnSinkStop() {
  if (sinkStarted_) {
    if (audioDevice_) audioDevice_->SetListener(nullptr, 0);
    if (sampleWriter_) sampleWriter_->SetNotification(nullptr, nullptr);
    liveEngineAudio_ = false;
    sinkStarted_ = false;
  }
  if (steppedRequested_) StopSteppedLoop();
}

bool CQBAvsMgr::WaitForStepped(bool running) {
  if (GetCurrentThreadId() == drawThreadId_) return steppedLoopRunning_ == running;
  return WaitWhile([&] { return steppedLoopRunning_ != running && !drawThreadEnded_; }, kSteppedHandshakeMs);
}

HRESULT CQBAvsMgr::StartSteppedLoop() {
  steppedRequested_ = true;
  SetEvent(wakeDraw_);
  WaitForStepped(true);
  return 0;
}

HRESULT CQBAvsMgr::StopSteppedLoop() {
  steppedRequested_ = false;
  SetEvent(wakeDraw_);
  WaitForStepped(false);
  StopRunningEffects();
  return 0;
}

HRESULT CQBAvsMgr::SetPrepare(int32_t value) {
  IQBPropertySet* set = TakePublishSet();
  if (!set) return E_FAIL;
  const HRESULT hr = psetf(set, "Prepare%i", value);
  set->Release();
  return hr;
}

HRESULT CQBAvsMgr::SteppedLoop() {
  steppedLoopRunning_ = true;
  SetEvent(stateChanged_);
  frameCounter_ = 0;
  steppedFrames_ = 0;
  renderTime_ = 0;
  if (steppedClock_) steppedClock_->SetTime(0);
  // A source that starts on a frame is executed before that frame's sound is
  // taken, while the ring still stands at the frame before: one frame of
  // lead puts its first sound on its own frame.
  if (publishAudioBuffer_ && frameRate_ > 0)
    publishAudioBuffer_->SetLead(static_cast<uint32_t>(10000000.0 / frameRate_));
  host_->DirectorBeginPublishing(this);
  CQBShow* show = host_->PublishedShow();
  const int64_t length = show ? show->GetTotalLength() : 0;
  if (length > 0 && sampleWriter_) {
    IQBPropertySet* marker = nullptr;
    if (SUCCEEDED(CreatePropertySet(&marker)) && marker) {
      psetf(marker, "Length%L Command%s ContentString%s", length, "?", "?");
      sampleWriter_->PostMarker(renderTime_, marker);
      for (const char* name : {"Command", "ContentString"})
        marker->RemoveProp(AtomFromName(name), 0, QBPS_DEFAULT_INDEX, true);
      marker->Release();
    }
  }
  double rate = frameRate_;
  if (!(rate > 0) || !std::isfinite(rate)) rate = 30.0;
  HRESULT result = 0;
  while (frameCounter_ < totalFrames_ && steppedRequested_) {
    const int64_t t = renderTime_;
    StartPerf(t);
    if (FAILED(result = host_->DirectorStepResult())) break;
    // The clock releases every sample due within its step of t (a clip's
    // times round apart from the frames' by a unit): the frame waits for
    // those too, or it shows the picture before them.
    if (syncResource_) syncResource_->WaitForTime(t + QBClock::kMinimumStep);
    {
      EnterCriticalSection(&lock_);
      SyncContentGrid();
      scene_->Render();
      LeaveCriticalSection(&lock_);
    }
    result = sampleWriter_ ? sampleWriter_->Process(t) : E_FAIL;
    for (int32_t attempt = 1; result < 0 && attempt < kWriterAttempts && steppedRequested_; ++attempt) {
      Sleep(1);
      result = sampleWriter_->Process(t);
    }
    if (result < 0) break;
    if (device_) device_->Present();
    {
      std::function<void(IQBGraphicDevice*, const QBAvsTick&)> observer;
      {
        std::lock_guard<std::mutex> guard(pendingMutex_);
        observer = frameObserver_;
      }
      if (observer) observer(device_, QBAvsTick{frameCounter_, t, true, false});
    }
    ReportProgress();
    const int64_t next = frameCounter_ + 1;
    frameCounter_ = next;
    renderTime_ = static_cast<int64_t>(static_cast<double>(next) * 10000000.0 / rate);
    if (steppedClock_) steppedClock_->SetTime(renderTime_);
  }
  steppedFrames_ = frameCounter_.load();
  steppedRequested_ = false;
  steppedLoopRunning_ = false;
  SetEvent(stateChanged_);
  if (frameCounter_ >= totalFrames_) result = sampleWriter_ ? sampleWriter_->EndOfStream() : E_FAIL;
  return result;
}

HRESULT CQBAvsMgr::ReportProgress() {
  const int64_t f = frameCounter_, n = totalFrames_;
  const double rate = frameRate_;
  if (static_cast<double>(f) > static_cast<double>(n) + rate) return 0;
  const int64_t r = rate >= 5.0 ? f % std::max<int64_t>(1, static_cast<int64_t>(rate / 5.0)) : 0;
  const bool due = (r == 0 || f == n) && n > 0;
  const bool past = r != 0 && f > n;
  // The set is touched only for a frame that reports.
  if (!due && !past) return 0;
  IQBPropertySet* set = TakePublishSet();
  if (!set) return 0;
  HRESULT hr = 0;
  if (ReadFlag(set, PublishAtom(kAppUpdateProgressKey), true)) {
    const int32_t progress = due ? static_cast<int32_t>(f * 100 / n) : 100;
    hr = set->SetProp(QBATOM_INT32, 0, PublishAtom(kProgressKey), &progress, sizeof(progress));
  }
  set->Release();
  return hr;
}

HRESULT CQBAvsMgr::OnPublishSetChanged(IQBPropertySet* set, QBAtom atom) {
  if (!set) return 0;
  if (atom == PublishAtom(kPrepareKey)) {
    int32_t prepare = kPrepareFormatApplied;
    ReadInt32Value(set, "Prepare", &prepare);
    if (prepare == kPrepareAskFormat) {
      // A rate that is not positive and a surface outside 16..4096 pixels are
      // never taken: the values in use stay.
      int32_t rate = 0;
      if (ReadInt32Value(set, "FrameRate", &rate) && rate > 0)
        frameRate_ = frameRateOverride_ > 0 ? frameRateOverride_.load() : rate;
      int32_t surface[4] = {};
      if (ReadDataValue(set, "renderSurface", surface, sizeof(surface)) && surface[0] >= kMinSurface &&
          surface[0] <= kMaxSurface && surface[1] >= kMinSurface && surface[1] <= kMaxSurface) {
        pendingWidth_ = surface[0];
        pendingHeight_ = surface[1];
      }
      pendingFormatChange_ = true;
      SetEvent(wakeDraw_);
    } else if (prepare == kPrepareAskSecondPass) {
      host_->PrepareSecondPass();
      StopSteppedLoop();
      {
        std::lock_guard<std::mutex> guard(publishAudioMutex_);
        if (publishAudio_) {
          std::fflush(publishAudio_);
          std::fseek(publishAudio_, 0, SEEK_SET);
        }
      }
      psetf(set, "Prepare%i", static_cast<int32_t>(kPrepareSecondPassReady));
    }
  } else if (atom == PublishAtom(kAbortGraphKey)) {
    if (ReadFlag(set, atom, false)) StopSteppedLoop();
  }
  return 0;
}

void CQBAvsMgr::BeginPublishAudio() {
  std::lock_guard<std::mutex> guard(publishAudioMutex_);
  if (publishAudio_) std::fclose(publishAudio_);
  // Unlinked at once: nothing stays on disk after the publication.
  publishAudio_ = std::tmpfile();
}

void CQBAvsMgr::ClosePublishAudio() {
  std::lock_guard<std::mutex> guard(publishAudioMutex_);
  if (publishAudio_) std::fclose(publishAudio_);
  publishAudio_ = nullptr;
}

HRESULT CQBAvsMgr::OnAudioData(void* data, uint32_t length) {
  if (!data || !length) return 0;
  int32_t prepare = kPrepareFormatApplied;
  if (IQBPropertySet* set = TakePublishSet()) {
    ReadInt32Value(set, "Prepare", &prepare);
    set->Release();
  }
  std::lock_guard<std::mutex> guard(publishAudioMutex_);
  if (!publishAudio_) return 0;
  if (prepare < kPrepareAskSecondPass) {
    std::fwrite(data, 1, length, publishAudio_);
    return 0;
  }
  // The second pass reads the first pass's sound (from its start, see the
  // handshake); what the first pass did not have is silence.
  const size_t got = std::fread(data, 1, length, publishAudio_);
  if (got < length) std::memset(static_cast<uint8_t*>(data) + got, 0, length - got);
  return 0;
}
