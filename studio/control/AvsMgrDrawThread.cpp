// The engine manager's draw thread: engine start-up, the idle loop, the
// real-time loop paced by the real-time clock, the per-frame step and the
// handshakes with the threads that start and stop rendering.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/app/Splash.h"
#include "studio/control/AvsMgr.h"
#include "studio/control/ControlIds.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/DataValues.h"
#include "studio/control/EngineObjects.h"
#include "studio/control/MediaPublisher.h"
#include "platform/dshow/ReferenceClock.h"
#include "studio/control/RealTimeClock.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/DebugTrace.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"

namespace {
// Runs the engine on one thread of its own: it builds scene, devices and clocks, then idles until
// a real-time or stepped run is requested, and shuts the engine down at the end. In real time, a
// periodic clock releases a semaphore, each wake-up advances the tick counter, and ticks that fall
// on a frame go through ProduceFrame, which steps the director and effects and renders. Other
// threads steer it with flags paired with events: the flag is set first, then the event, and
// WaitWhile waits for the answer. Errors, interface requests, observers and the captured image
// cross threads under pendingMutex_.
constexpr UINT kStatusPrefix = 11023;
// Bounds the waits in StartRendering and StopRendering to 10 seconds, so a stuck draw thread
// cannot hang the caller for good.
constexpr uint32_t kHandshakeLimitMs = 10000;

using avsmgr::FrameLock;
using avsmgr::ReleaseInto;

template <typename T>
HRESULT MakeEngineObject(REFIID iid, T** out) {
  return avsmgr::MakeEngineObject(iid, out);
}

// How long before a tick is due the draw thread stops sleeping and polls.
constexpr REFERENCE_TIME kTickPollTicks = 10000;

// Waits for the tick semaphore or the stop event (`waits`) of the tick due
// at `due` on `clock`. On the steady clock the thread sleeps until 1 ms
// before it and then polls: a sleeping thread here often wakes a few hundred
// microseconds after the semaphore is released, a polling one at once. The
// poll gives up 1 ms after the due time and sleeps again.
DWORD WaitForTick(const HANDLE* waits, IReferenceClock* clock, REFERENCE_TIME due) {
  // Without the steady clock, the time left cannot be turned into a sleep, so the thread just
  // blocks for up to a second.
  if (!GetClock().FollowsSteadyClock()) return WaitForMultipleObjects(2, waits, FALSE, 1000);
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  const REFERENCE_TIME ahead = due - now;
  if (ahead > kTickPollTicks + kClockTicksPerMs) {
    // Times are in 100 ns units. A tick due in 330000 units sleeps (330000 - 10000) / 10000 = 32
    // ms and polls for the rest. The cap of 1000 ms keeps a far-off due time from blocking longer.
    const REFERENCE_TIME ms = std::min<REFERENCE_TIME>((ahead - kTickPollTicks) / kClockTicksPerMs, 1000);
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(ms));
    if (w != WAIT_TIMEOUT) return w;
  }
  for (;;) {
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, 0);
    if (w != WAIT_TIMEOUT) return w;
    clock->GetTime(&now);
    // The final wait may time out. The render loop takes that as no tick, checks its flag and
    // waits again.
    if (now > due + kTickPollTicks) return WaitForMultipleObjects(2, waits, FALSE, 1000);
    std::this_thread::yield();
  }
}
}  // namespace

// Returns false only when the limit passes with the condition still holding. The event wakes one
// waiter per signal and may be taken by another, so the condition is tested again at least about
// every millisecond instead of relying on the signal.
bool CQBAvsMgr::WaitWhile(const std::function<bool()>& keepWaiting, uint32_t limitMs) {
  const int64_t deadline = GetClock().Now() + static_cast<int64_t>(limitMs) * kClockTicksPerMs;
  while (keepWaiting()) {
    if (GetClock().Now() >= deadline) return false;
    WaitForSingleObject(stateChanged_, 1);
  }
  return true;
}

DWORD CQBAvsMgr::DrawThreadMain(void* self) {
  SetCurrentThreadName("engine draw");
  static_cast<CQBAvsMgr*>(self)->RunDrawThread();
  return 0;
}

HRESULT CQBAvsMgr::CreateDrawThread() {
  // Cleared before the thread exists, so that it cannot overwrite the true that a quickly failing
  // thread sets.
  drawThreadEnded_ = false;
  DWORD id = 0;
  // Created suspended so that drawThread_ is stored before any of the thread's code runs.
  drawThread_ = CreateThread(nullptr, 0, &CQBAvsMgr::DrawThreadMain, this, CREATE_SUSPENDED, &id);
  if (!drawThread_) {
    drawThreadEnded_ = true;
    return E_FAIL;
  }
  ResumeThread(drawThread_);
  WaitWhile([&] { return !engineRunning_ && !drawThreadEnded_; }, 60000);
  return drawThreadEnded_ && !engineRunning_ ? E_FAIL : 0;
}

void CQBAvsMgr::RunDrawThread() {
  // Set before any engine work, since StartRendering, StopRendering and StopDrawThread compare
  // against it to avoid waiting for themselves.
  drawThreadId_ = GetCurrentThreadId();
  if (SUCCEEDED(InitializeEngine())) {
    ResetFrameCounters();
    while (engineRunning_) {
      if (renderRequested_) {
        RealTimeRenderLoop();
        continue;
      }
      if (pendingFormatChange_) {
        // Cleared before the size is used, so a request that arrives during the change sets the
        // flag again and is handled on the next pass.
        pendingFormatChange_ = false;
        SetVideoFormat(pendingWidth_, pendingHeight_);
        SetPrepare(kPrepareFormatApplied);
      }
      if (steppedRequested_) {
        SteppedLoop();
        continue;
      }
      // The 50 ms limit lets the loop notice flags that were set without signalling wakeDraw_.
      WaitForSingleObject(wakeDraw_, 50);
    }
    Shutdown();
  }
  // Set after Shutdown, so whoever sees the flag knows the engine objects have already been let
  // go.
  drawThreadEnded_ = true;
  SetEvent(stateChanged_);
}

void CQBAvsMgr::Status(uint32_t stringId) { ControlStatusLine(splash_, stringId, kStatusPrefix); }

void CQBAvsMgr::RecordError(HRESULT code, bool video) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  errors_.push_back(QBEngineError{code, video});
}

// Swaps in an empty list under the lock, so each error is handed out once.
std::vector<QBEngineError> CQBAvsMgr::TakeEngineErrors() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  return std::exchange(errors_, {});
}

std::vector<CQBAvsMgr::UiRequest> CQBAvsMgr::TakeUiRequests() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  return std::exchange(uiRequests_, {});
}

// Start-up on the draw thread. Graphics, scene, clocks and layer effects are required and end it
// with an error; the sample writer, sound and sync resource are only recorded when they fail. The
// ready signal comes last.
HRESULT CQBAvsMgr::InitializeEngine() {
  CoInitialize(nullptr);
  // Exactly the table: 5 x 8 object entries.
  objects_.fill(nullptr);
  registered_.fill(nullptr);
  releaseQueue_.fill(nullptr);
  registeredCount_ = 0;
  releaseCount_ = 0;
  effects_.fill(nullptr);
  for (int32_t l = 0; l < kLayers; ++l) {
    LayerRecord& r = layerRecords_[static_cast<size_t>(l)];
    r.effectIndex = l;
    r.keyMask = 0;
    // Gives each layer its own run of 8 object entries: layer 2, slot 3 gets 2 * 8 + 3 = 19, and
    // the last entry is 39.
    for (int32_t s = 0; s < kSlots; ++s) r.objectIndex[static_cast<size_t>(s)] = l * kSlots + s;
  }
  layerOrder_ = 0;
  HRESULT hr = BuildSceneAndDevices(true);
  if (FAILED(hr)) return hr;
  HRESULT audio = 0;
  if (FAILED(audio = MakeEngineObject(IID_IQBSampleWriter, &sampleWriter_))) RecordError(audio, false);
  if (FAILED(hr = CreateClocks())) return hr;
  Status(11021);
  PreloadMesh();
  for (int32_t l = 0; l < kLayers; ++l) {
    IQBAVS1_VideoFX* fx = nullptr;
    if (FAILED(hr = MakeEngineObject(IID_IQBAVS1_VideoFX, &fx))) return hr;
    effects_[static_cast<size_t>(l)] = fx;
    fx->Initialize(device_);
    scene_->AddEffect(fx);
  }
  HRESULT sync = MakeEngineObject(IID_IQBSyncResource, &syncResource_);
  if (SUCCEEDED(sync)) sync = syncResource_->Initialize();
  if (FAILED(sync)) RecordError(sync, true);
  RestoreLayerOrder();
  SignalEngineReady();
  return 0;
}

// The order matters: size, rate and vertex processing are written to the device's property set
// before CreateDirect3DDevice, and the system clock exists before the audio device that is
// initialized with it. A missing splash is tolerated.
HRESULT CQBAvsMgr::BuildSceneAndDevices(bool initializeManager) {
  if (FAILED(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash_))))
    splash_ = nullptr;
  HRESULT hr = CreateGraphicDevice(initializeManager);
  if (FAILED(hr)) {
    RecordError(hr, true);
    return hr;
  }
  if (FAILED(hr = MakeEngineObject(IID_IQBAVS1, &scene_))) return hr;
  Status(11018);
  if (FAILED(hr = scene_->Initialize(device_))) return hr;
  SetVideoFormat(-1, -1);
  ApplySoftwareVertexProcessing();
  if (SUCCEEDED(MakeEngineObject(IID_IQBSystemClock, &systemClock_)) && systemClock_) systemClock_->Start();
  Status(11019);
  if (FAILED(hr = device_->CreateDirect3DDevice())) {
    RecordError(hr, true);
    return hr;
  }
  Status(11020);
  // A sound device that cannot start is reported; start-up goes on.
  const HRESULT audio = CreateAudioDevice(host_->AudioOutputId());
  if (FAILED(audio)) RecordError(audio, false);
  return 0;
}

void CQBAvsMgr::ApplySoftwareVertexProcessing() {
  IQBPropertySet* deviceSet = nullptr;
  if (FAILED(device_->GetPropertySet(&deviceSet)) || !deviceSet) return;
  QBAVS1_DeviceRecord record{};
  if (ReadDataValue(deviceSet, "device", &record, sizeof(record))) {
    // A host value of -1 means no choice has been made. The choice is stored back on the host, and
    // the record below is filled from the host's value in either case.
    if (host_->EnableSWVertexProcessing() == -1) {
      // The adapter stand-in is no NVIDIA adapter.
      host_->SetEnableSWVertexProcessing(1);
    }
    record.softwareVertexProcessing = host_->EnableSWVertexProcessing() != 0;
    WriteDataValue(deviceSet, "device", &record, sizeof(record));
  }
  deviceSet->Release();
}

void CQBAvsMgr::SignalEngineReady() {
  // The flag precedes the event, so the thread waiting in CreateDrawThread finds the condition met
  // when it wakes. The optional delay below holds back only the named event.
  engineRunning_ = true;
  SetEvent(stateChanged_);
  Status(11022);
  if (readyDelayMs_) Sleep(readyDelayMs_);
  // Opens the event if the name already exists. A listener must hold its own handle by now,
  // because a named event disappears when its last handle is closed.
  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, kEngineReadyEventName);
  if (ready) {
    SetEvent(ready);
    CloseHandle(ready);
  }
  ReleaseInto(splash_);
}

// Both frame counters get the same value, and ProduceFrame increments before comparing, so the
// next frame counts as new and runs StartPerf. RealTimeRenderLoop later replaces the count with a
// frame number.
void CQBAvsMgr::ResetFrameCounters() {
  REFERENCE_TIME t = 0;
  if (realTimeClock_) realTimeClock_->GetTime(&t);
  startTime_ = t;
  frameCounter_ = t;
  lastPerfFrame_ = t;
}

// Prefers the clock based on the performance counter and falls back to the system clock where
// there is no counter. Having no real-time clock at all ends start-up.
HRESULT CQBAvsMgr::CreateClocks() {
  steppedClock_ = CreateQBClock();
  LARGE_INTEGER f{};
  if (QueryPerformanceFrequency(&f)) {
    QBRealTimeClock* clock = new (std::nothrow) QBRealTimeClock();
    if (!clock) return QBAVS_E_NO_CLOCK;
    realTimeClock_ = clock;
    return 0;
  }
  return CreateSystemClock(&realTimeClock_) < 0 ? QBAVS_E_NO_CLOCK : 0;
}

void CQBAvsMgr::WaitForDirectorPass() {
  // Real time: the stepped clock stands still until this frame is made.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Ends when the pass is done, when rendering is stopped, or after 5 seconds. The limit uses the
  // steady clock because the engine clock may be standing still here.
  while (host_->DirectorPassDue() && renderRequested_ && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void CQBAvsMgr::WaitForSources() {
  IQBSyncResource* sync = SourceSynchroniser();
  if (!sync) return;
  REFERENCE_TIME now = renderTime_;
  if (realTimeClock_) realTimeClock_->GetTime(&now);
  // Takes the later of clock and frame time; the extra 1 includes a sample that starts exactly
  // then. A clock at 700000 and a frame at 666666 wait for 700001.
  sync->WaitForTime(std::max<REFERENCE_TIME>(now, renderTime_) + 1);
}

// Null means that frames do not wait for their sources, which is the case on the steady clock
// outside publishing.
IQBSyncResource* CQBAvsMgr::SourceSynchroniser() {
  // A publication's stepped loop waits for its sources on any clock.
  if (host_->DirectorMode() & kDirectorPublish) return syncResource_;
  return GetClock().FollowsSteadyClock() ? nullptr : syncResource_;
}

IReferenceClock* CQBAvsMgr::GetReferenceClock() {
  if ((host_->DirectorMode() & kDirectorPublish) && steppedClock_) {
    IReferenceClock* stepped = nullptr;
    if (SUCCEEDED(steppedClock_->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&stepped)))) {
      // The caller gets a borrowed pointer and must not release it; steppedClock_ keeps the object
      // alive.
      stepped->Release();
      return stepped;
    }
  }
  return realTimeClock_;
}

int64_t CQBAvsMgr::GetClockTime() {
  IReferenceClock* clock = GetReferenceClock();
  REFERENCE_TIME t = 0;
  if (clock) clock->GetTime(&t);
  return t;
}

HRESULT CQBAvsMgr::StopDrawThread() {
  engineRunning_ = false;
  renderRequested_ = false;
  // The thread may be sleeping in the idle loop or waiting for a tick, so both events are
  // signalled.
  SetEvent(wakeDraw_);
  SetEvent(stopTick_);
  if (drawThread_) {
    // A thread that joined itself would wait forever, so on the draw thread only the handle is
    // closed.
    if (GetCurrentThreadId() != drawThreadId_) JoinThread(drawThread_);
    CloseHandle(drawThread_);
    drawThread_ = nullptr;
  }
  return 0;
}

// Asks the draw thread to enter the real-time loop and waits until it runs. It refuses while a
// stepped run is requested or the engine is not up.
HRESULT CQBAvsMgr::StartRendering() {
  if (drawThreadEnded_ || !engineRunning_ || steppedRequested_) return E_FAIL;
  // Must come before the request: the event is still signalled from the last stop and would keep
  // breaking the new loop's tick waits.
  ResetEvent(stopTick_);
  renderRequested_ = true;
  SetEvent(wakeDraw_);
  // The loop cannot begin until this thread returns to it, so waiting here would only run into the
  // limit.
  if (GetCurrentThreadId() == drawThreadId_) return 0;
  const bool started = WaitWhile([&] { return !realTimeLoopRunning_ && !drawThreadEnded_ && renderRequested_; },
                                 kHandshakeLimitMs);
  return started && realTimeLoopRunning_ ? 0 : E_FAIL;
}

// Returns once the loop has closed its semaphore and cleared its running flag, or when the limit
// passes. Without a request it does nothing.
HRESULT CQBAvsMgr::StopRendering() {
  if (!renderRequested_) return 0;
  renderRequested_ = false;
  SetEvent(stopTick_);
  // On the draw thread itself the loop sees the flag when this frame ends.
  if (GetCurrentThreadId() == drawThreadId_) return 0;
  WaitWhile([&] { return realTimeLoopRunning_.load(); }, kHandshakeLimitMs);
  return 0;
}

HRESULT CQBAvsMgr::RestartWithRenderRate() {
  StopRendering();
  const int32_t rate = host_->RenderFramerate();
  // Changed between stop and start because the loop works out its periods only once, on entry.
  if (rate > 0) frameRate_ = rate;
  return StartRendering();
}

HRESULT CQBAvsMgr::OnKeyDown(uint32_t key) {
  if (key == 123) fullScreen_ = !fullScreen_;
  return 0;
}

HRESULT CQBAvsMgr::OnKey2(uint32_t key) {
  if (key != 113) return 0;
  StopRendering();
  return StartRendering();
}

// The observer is copied under the lock and called outside it, so it may replace itself without a
// deadlock. For the same reason the old observer can still be running after this returns.
void CQBAvsMgr::SetFrameObserver(std::function<void(IQBGraphicDevice*, const QBAvsTick&)> observer) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  frameObserver_ = std::move(observer);
}

void CQBAvsMgr::SetTickObserver(std::function<void(const QBAvsTick&)> observer) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  tickObserver_ = std::move(observer);
}

// One real-time run, from choosing the window to releasing the timer. Window, format and rate are
// settled on entry, so changes to them need a stop and a start.
HRESULT CQBAvsMgr::RealTimeRenderLoop() {
  if (!realTimeClock_) {
    // Withdrawing the request ends the wait in StartRendering, which then reports failure.
    renderRequested_ = false;
    SetEvent(stateChanged_);
    return 0;
  }
  tickSemaphore_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (fullScreen_) {
    device_->SetPresentWindow(nullptr);
    SetVideoFormat(640, 480);
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (uiRequests_.size() < kMaxUiRequests) uiRequests_.push_back(UiRequest::ShowFullScreen);
    cursorHidden_ = true;
  } else {
    device_->SetPresentWindow(PresentWindow());
    // A publication keeps the format it has. Otherwise the second output's size or the default is
    // applied, before the rate is read below, because the default path can change frameRate_.
    if (!(host_->DirectorMode() & kDirectorPublish)) {
      const QBSecondMonOutput second = host_->SecondMonOutput();
      if (second.enabled) {
        SetVideoFormat(second.width, second.height);
      } else {
        SetVideoFormat(-1, -1);
      }
    }
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (cursorHidden_ && uiRequests_.size() < kMaxUiRequests) uiRequests_.push_back(UiRequest::RestoreCursor);
    cursorHidden_ = false;
  }
  // A rate that is not positive and finite is never used: 30 stands in.
  double frameRate = frameRate_;
  if (!(frameRate > 0) || !std::isfinite(frameRate)) frameRate = 30.0;
  // Ticks never come slower than 30 a second, even when frames do. At 15 frames a second the tick
  // period is 333333, the frame period 666666 and the divisor 2.
  const double rate = std::max(frameRate, 30.0);
  const int64_t tickPeriod = static_cast<int64_t>(10000000.0 / rate);
  const int64_t framePeriod = static_cast<int64_t>(10000000.0 / frameRate);
  tickPeriod_ = tickPeriod;
  framePeriod_ = framePeriod;
  const int32_t divisor = std::max(1, static_cast<int32_t>(rate / frameRate));
  REFERENCE_TIME t = 0;
  realTimeClock_->GetTime(&t);
  tickCounter_ = t / tickPeriod;
  frameCounter_ = t / framePeriod;
  lastPerfFrame_ = 0;
  renderTime_ = frameCounter_ * framePeriod;
  DWORD_PTR cookie = 0;
  // Capped so that adding a period cannot go past the largest reference time.
  const REFERENCE_TIME first = t > kMaxReferenceTime - tickPeriod ? kMaxReferenceTime - 1 : t + tickPeriod;
  realTimeClock_->AdvisePeriodic(first, tickPeriod, reinterpret_cast<HSEMAPHORE>(tickSemaphore_), &cookie);
  const int64_t firstTick = tickCounter_ + 1;
  // Set only after the periodic signal is in place, so StartRendering succeeds once ticks are on
  // their way.
  realTimeLoopRunning_ = true;
  SetEvent(stateChanged_);
  bool postNow = true;
  // The semaphore stands first: WaitForMultipleObjects reports the lowest signalled index, and
  // only index 0 counts as a tick below.
  const HANDLE waits[2] = {tickSemaphore_, stopTick_};
  while (renderRequested_) {
    waitingForTick_ = tickCounter_ + 1;
    const DWORD w = WaitForTick(waits, realTimeClock_, first + (tickCounter_ + 1 - firstTick) * tickPeriod);
    waitingForTick_ = -1;
    if (w != WAIT_OBJECT_0) continue;
    const int64_t wokeAt = GetClock().Now();
    while (WaitForSingleObject(tickSemaphore_, 0) == WAIT_OBJECT_0) ++tickCounter_;
    // Signals that piled up are merged into one pass. With three waiting, the wait takes one, the
    // loop above two, and the counter moves on by three, which keeps renderTime_ in step with the
    // clock.
    ++tickCounter_;
    renderTime_ = tickCounter_ * tickPeriod;
    QBAvsTick tick{tickCounter_, renderTime_, false, false, wokeAt, first + (tickCounter_ - firstTick) * tickPeriod};
    // Up to 30 frames a second a message goes out on each pass. Above that postNow alternates, so
    // 60 passes a second post 30 messages.
    if (frameRate <= 30.0) postNow = true;
    if (postNow) {
      // Without a view nothing is posted (a null window would queue to this thread).
      HWND view = PostsFrameTicks() ? host_->ViewWindow() : nullptr;
      if (view) PostMessageW(view, kMsgFrameTick, 0, 0);
      tick.posted = PostsFrameTicks();
      postNow = false;
    } else {
      postNow = true;
    }
    // With a divisor of 2 only even tick numbers make a frame; the others still reach the tick
    // observer.
    if (static_cast<int32_t>(static_cast<uint32_t>(tickCounter_)) % divisor == 0) {
      tick.rendered = true;
      // On a stepped clock the frame waits until every registered source
      // has delivered each sample that starts up to the clock's time (which
      // stands still until the frame is made), so a frame never depends on
      // how fast a source's thread ran. The director's preparing pass of
      // this time runs before it, too.
      if (SourceSynchroniser()) {
        WaitForDirectorPass();
        WaitForSources();
      }
      ProduceFrame(tick);
    }
    std::function<void(const QBAvsTick&)> tickObserver;
    {
      std::lock_guard<std::mutex> guard(pendingMutex_);
      tickObserver = tickObserver_;
    }
    if (tickObserver) tickObserver(tick);
  }
  // The clock must stop signalling before the semaphore handle is closed.
  realTimeClock_->Unadvise(cookie);
  CloseHandle(tickSemaphore_);
  tickSemaphore_ = nullptr;
  realTimeLoopRunning_ = false;
  SetEvent(stateChanged_);
  return 0;
}

// Makes one frame under the engine lock, for the real-time loop and for RenderFrameNow alike.
// Effects and director move first, then the picture is presented and the scene rendered, and the
// observer comes last.
void CQBAvsMgr::ProduceFrame(const QBAvsTick& tick) {
  FrameLock lock(&lock_);
  SyncContentGrid();
  ++frameCounter_;
  if (frameCounter_ != lastPerfFrame_) {
    StartPerf(renderTime_);
    // Sources the frame's actions started deliver what is due before it is
    // made (on a stepped clock), not while it is.
    if (realTimeLoopRunning_ && SourceSynchroniser()) WaitForSources();
  }
  // Read before Present, because Direct3D 9 does not keep the back buffer's contents afterwards
  // under every swap effect. The request is dropped even when the capture fails.
  if (showImageRequested_) {
    CaptureShowImage();
    showImageRequested_ = false;
  }
  if (fullScreen_ || !host_->DirectorVanityShown()) device_->Present();
  scene_->Render();
  if (sampleWriter_) sampleWriter_->Process(renderTime_);
  std::function<void(IQBGraphicDevice*, const QBAvsTick&)> observer;
  {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    observer = frameObserver_;
  }
  if (observer) observer(device_, tick);
}

// Reads the picture without holding the mutex and then swaps it in, so an image nobody took is
// replaced. The message is posted after storing, so the view finds the image when it reacts.
HRESULT CQBAvsMgr::CaptureShowImage() {
  if (!device_) return E_FAIL;
  auto image = std::make_unique<ImageBuffer>();
  const HRESULT hr = device_->ReadBackBuffer(image.get());
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    showImage_ = std::move(image);
  }
  if (HWND view = host_->ViewWindow()) PostMessageW(view, kMsgShowImage, 0, 0);
  return 0;
}

// Hands an image out once: a second call returns false until another has been captured.
bool CQBAvsMgr::TakeShowImage(ImageBuffer* image) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  if (!showImage_ || !image) return false;
  *image = *showImage_;
  showImage_.reset();
  return true;
}

// Makes a single frame on the calling thread at the given time. It fails while real-time rendering
// is requested, since that loop sets renderTime_ itself.
HRESULT CQBAvsMgr::RenderFrameNow(int64_t renderTime) {
  if (!engineRunning_ || renderRequested_ || !scene_ || !device_) return E_FAIL;
  renderTime_ = renderTime;
  ProduceFrame(QBAvsTick{tickCounter_, renderTime, true, false});
  return 0;
}

// Advances the show to the given time: director first, since it may start effects, then the
// running effects, then overlays, media events and ended contents.
void CQBAvsMgr::StartPerf(int64_t renderTime) {
  host_->DirectorStep(renderTime, running_.empty());
  if (effectProgressActive_) {
    double frameRate = frameRate_;
    if (!(frameRate > 0) || !std::isfinite(frameRate)) frameRate = 30.0;
    const int64_t period = static_cast<int64_t>(10000000.0 / frameRate);
    // Whole frames since the show began. At 30 a second the period is 333333, so 5000000 units
    // after the start is frame 15.
    const int64_t relFrame = period > 0 ? (renderTime - host_->ShowStartTime()) / period : 0;
    for (size_t i = 0; i < running_.size();) {
      RunningEffect& r = running_[i];
      if (!r.started) {
        ++i;
        continue;
      }
      CQBEffect* e = r.effect;
      // StopEffect can remove the entry, and the next one then slides into this index. A shorter
      // list therefore repeats the index, and r must not be used after the call.
      const size_t before = running_.size();
      // An effect with flag 1 is finished only once its second, reversed run reaches 1. Audio
      // effects and those with flag 0x80 are stopped without any progress steps.
      if ((e->Flags() & 0x80) || e->IsAudioEffect() || (e->Progress() >= 1.0f && (!(e->Flags() & 1) || r.reversed))) {
        StopEffect(e, true);
        if (running_.size() < before) continue;
      } else if (r.finishRequested) {
        // Stays in the list for this frame, so the end state is rendered; the next call sees
        // progress 1 and goes on from there.
        e->SetProgress(1.0f, false);
      } else if (e->Progress() < 0) {
        e->SetProgress(0.0f, false);
        DebugTrace("CQBAVSMgr::StartPerf SetRelativeStartFrame to: %lld for Effect %i.\n",
                    static_cast<long long>(relFrame), e->FXId());
        // Negative progress marks an effect not yet placed in time. It shows progress 0 now, and
        // later frames are measured from here.
        r.startFrame = relFrame;
      } else {
        float p = static_cast<float>(e->TimeToProgress(relFrame - r.startFrame));
        if (p > 1.0f) {
          const float overshoot = p - 1.0f;
          p = 1.0f;
          if ((e->Flags() & 1) && !r.reversed) {
            r.reversed = true;
            p = 0.0f;
            // Moves the start back by the overshoot so the second run keeps time. With a length of
            // 40 and progress 1.25 at frame 50, the start becomes 50 - 40 * 0.25 = 40.
            r.startFrame = static_cast<int64_t>(static_cast<double>(relFrame) - e->GetLengthFrames() * overshoot);
          }
        }
        e->SetProgress(p, false);
      }
      ++i;
    }
    if (AllEffectsStopped()) effectProgressActive_ = false;
  }
  UpdateOverlays();
  ServiceMediaEvents();
  RemoveEndedContents();
  // Marks this frame as stepped; ProduceFrame compares against it.
  lastPerfFrame_ = frameCounter_;
}
