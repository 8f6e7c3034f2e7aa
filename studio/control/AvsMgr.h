// CQBAvsMgr, the engine manager: the one object through which show control
// uses the real-time engine. It owns the engine objects of the main picture
// (scene, graphic device, clocks, audio device, sample writer, effect layers,
// sync resource), the draw thread ("engine draw") that builds, renders and
// releases them, and the tables that say which content is on the picture:
// a grid of 5 layers x 8 slots, up to 62 registered contents that play
// outside the grid, a queue of released contents and the running effects.
//
// Lifecycle: constructed with its host (the controller) -> Initialize (once,
// main thread; starts the draw thread) -> operations from any thread ->
// StopDrawThread (joins the thread, which ran Shutdown) -> delete. Contents
// in the tables are not owned; the manager calls their Reset when it takes
// them off the picture.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/win32/Sync.h"
#include "studio/control/AvsHost.h"
#include "studio/control/AvsShowEngine.h"
#include "studio/control/SteppedClock.h"
#include "studio/engine/AudioBuffer.h"
#include "studio/engine/AudioDevice.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/engine/SampleWriter.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/SyncResource.h"
#include "studio/engine/SystemClock.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/Notification.h"

class CQBContent;
class CQBEffect;
class CStreamingBuffer;
struct IQBAVS1_MediaServer;
class QBQuadSprite;
struct IQBMediaPublisher;
struct IQBPMSplash;

// Operation numbers of the manager's primary table.
enum CQBAvsMgrOperation : int32_t {
  kAvsOnPropertyAdded, kAvsOnPropertyRebound, kAvsOnPropertyRead, kAvsOnPropertyChanged, kAvsOnPropertyRemoved,
  kAvsDestructor, kAvsInitialize, kAvsShutdown, kAvsStopDrawThread, kAvsAssignObject, kAvsAddRunningEffect,
  kAvsStartEffect, kAvsFinishEffect, kAvsReserved13, kAvsReserved14, kAvsOnKeyDown, kAvsOnKey2,
  kAvsGetReferenceClock, kAvsGetObjectEngineObject, kAvsGetObjectStream, kAvsGetObjectMediaServer, kAvsGetEffect,
  kAvsGetObject, kAvsSetVideoFormat, kAvsClearLayer, kAvsClearObject, kAvsRefreshAllObjects,
  kAvsResetObjectPlacement, kAvsRealTimeRenderLoop, kAvsStopRendering, kAvsStartRendering, kAvsStopEffect,
  kAvsOperationCount
};
static_assert(kAvsOperationCount == 32);

// One tick of the real-time loop, as a test or the harness sees it.
struct QBAvsTick {
  int64_t tickCounter;
  int64_t renderTime;
  bool rendered;
  bool posted;
  int64_t wokeAt = 0;  // clock-seam time when the wait for the tick returned
  int64_t dueAt = 0;   // the clock's time of the tick the loop advised
};

// An engine start-up failure the draw thread met; the UI thread shows it.
struct QBEngineError {
  HRESULT code;
  bool video;
};

class CQBAvsMgr : public QBPropertyNotification, public IQBAVS1_Overlay, public IQBGraphicDeviceCallback {
 public:
  static constexpr int32_t kLayers = 5;
  static constexpr int32_t kSlots = 8;
  static constexpr int32_t kObjects = kLayers * kSlots;
  static constexpr int32_t kRegisteredSlots = 64;
  static constexpr int32_t kMaxRegistered = 62;
  static constexpr int32_t kOverlays = 4;

  explicit CQBAvsMgr(IQBAvsHost* host);
  ~CQBAvsMgr() override;
  CQBAvsMgr(const CQBAvsMgr&) = delete;
  CQBAvsMgr& operator=(const CQBAvsMgr&) = delete;

  // The publish set of the show: "Prepare" and "AbortGraph" are watched.
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  HRESULT Initialize(HWND outputWindow, HMODULE resourceModule, void* publisherStyle, void* publisherCallback);
  virtual HRESULT Shutdown();
  HRESULT StopDrawThread();
  virtual HRESULT AssignObject(int32_t layer, int32_t slot, CQBContent* content);
  HRESULT AddRunningEffect(CQBEffect* effect);
  // The effect's next progress applies in full (AvsMgrRunningEffects.cpp).
  HRESULT RestartEffect(CQBEffect* effect);
  // An effect being deleted leaves the running list at once (no completion
  // is reported); a frame under way finishes with it first.
  void ForgetEffect(CQBEffect* effect);
  // The frame lock (recursive), held by every frame and by the changes of
  // the tables. Lock order: the frame lock before a content's own lock.
  void LockFrame() { EnterCriticalSection(&lock_); }
  void UnlockFrame() { LeaveCriticalSection(&lock_); }
  HRESULT StartEffect(CQBEffect* effect);
  HRESULT FinishEffect(CQBEffect* effect, bool wait);
  HRESULT OnKeyDown(uint32_t key);
  HRESULT OnKey2(uint32_t key);
  virtual IReferenceClock* GetReferenceClock();
  IQBAVS1_VideoObject* GetObjectEngineObject(int32_t layer, int32_t slot);
  virtual IQBAVS1_VideoFX* GetEffect(int32_t layer);
  virtual CQBContent* GetObject(int32_t layer, int32_t slot);
  virtual HRESULT SetVideoFormat(int32_t width, int32_t height);
  virtual HRESULT ClearLayer(int32_t layer, int32_t slot, int32_t flag);
  virtual HRESULT ClearObject(int32_t layer, int32_t slot, int32_t flag);
  virtual HRESULT RefreshAllObjects();
  HRESULT ResetObjectPlacement(int32_t layer, int32_t slot, bool centre);
  HRESULT RealTimeRenderLoop();
  HRESULT StopRendering();
  HRESULT StartRendering();
  HRESULT StopEffect(CQBEffect* effect, bool clearLayers);

  int64_t GetTime() const { return renderTime_; }
  int64_t GetClockTime();
  void ShowOverlay(int32_t index);
  void HideOverlay(int32_t index);
  bool IsOverlayShown(int32_t index) const {
    return index >= 0 && index < kOverlays && overlayShown_[static_cast<size_t>(index)] != 0;
  }
  HRESULT SetFrameCount(int32_t count);
  int32_t RegisterContent(CQBContent* content);
  HRESULT RemoveActiveContent(int32_t index, bool queue);
  HRESULT ReleaseAllRegisteredContents();
  CQBContent* GetSlotContent(int32_t index);
  int32_t RegisteredCount() const { return registeredCount_; }
  int32_t ReleaseQueueCount() const { return releaseCount_; }
  bool FindObject(const CQBContent* content, int32_t* layer, int32_t* slot);
  // Forgets every place and entry that holds a content being deleted.
  void ForgetContent(const CQBContent* content);
  CQBEffect* GetLastRunningEffect();
  // The first listed effect with Flags bit 2 (an overlay), or null.
  CQBEffect* GetRunningOverlayEffect();
  // A running effect other than `effect` of the same overlay kind (both with
  // or both without Flags bit 2), or null; the director's performance steps.
  CQBEffect* FindOtherRunningEffect(CQBEffect* effect);
  // Ends `other` at once (its wipe turned first when it is two-way and not reversing).
  void EndEffectNow(CQBEffect* other);
  void SetEffectProgressActive(bool on) { effectProgressActive_ = on; }
  bool IsRunningEffectStarted(CQBEffect* effect);
  HRESULT PauseRegisteredContents();
  bool AllEffectsStopped();
  size_t RunningEffectCount() const { return running_.size(); }
  HRESULT StopRunningEffects();
  HRESULT SetOverlayOrder(int32_t order);
  HRESULT SwapLayers(bool keyed, int32_t layer);
  HRESULT ResetObjectSettingsLayer(int32_t layer, int32_t slot, int32_t flag);
  HRESULT SetAudioDeviceOption(uint32_t value);
  // A new audio source on the sound ring (the publishing ring while engine
  // audio is live); one reference.
  HRESULT CreateAudioSource(IQBAVS1_AudioSource** source);
  // While set, sources made from now on mix into `ring` (a program output's
  // own, read by the sample writer) instead of the sound device's ring.
  void SetProgramAudioRing(IQBAudioBuffer* ring);
  // What the show's contents use of the manager; their grid places are
  // taken into the effect layers before every frame.
  IQBShowEngine* ShowEngine() { return &showEngine_; }
  QBLayerGrid* ContentGrid() { return showEngine_.Grid(); }
  int32_t DirectorMode() { return host_->DirectorMode(); }
  // The resource synchroniser when frames wait for the registered sources:
  // while publishing (the stepped loop), and in the real-time loop on a
  // clock that does not follow the steady clock (a stepped performance).
  IQBSyncResource* SourceSynchroniser();
  // On a stepped clock: waits until the director's preparing pass due at
  // this time has run.
  void WaitForDirectorPass();
  // On a stepped clock: waits until every registered source has delivered
  // the samples that start up to the clock's time.
  void WaitForSources();
  HRESULT GetDeviceManagerSettings(IQBPropertySet** set);
  HRESULT GetDeviceSettings(IQBPropertySet** set);
  HRESULT GetRenderSurface(QBAVS1_RenderSurface* value);
  HRESULT ReleaseDevices();
  HRESULT RestartWithRenderRate();
  HRESULT GetSampleWriter(IQBSampleWriter** writer);

  // Publishing: the publication run on the main thread, the stepped loop on
  // the draw thread, the sink notifications and the publish-set handshake.
  HRESULT Publish();
  HRESULT SteppedLoop();
  HRESULT StartSteppedLoop();
  HRESULT StopSteppedLoop();
  void OnSinkStart();
  void OnSinkStop();
  HRESULT ReportProgress();
  HRESULT SetPrepare(int32_t value);
  // One block of the publication's sound: kept in the first pass, replaced
  // by the kept sound in the second.
  HRESULT OnAudioData(void* data, uint32_t length);
  // The publication's sound file: made empty by Publish (tests make it
  // themselves), closed when the publication ends.
  void BeginPublishAudio();
  // The manager's audio notification (its OnSamples is OnAudioData).
  IQBAVS_AudioNotification* PublishAudioNotification();
  // The listener's part for the show's publish set.
  HRESULT OnPublishSetChanged(IQBPropertySet* set, QBAtom atom);
  bool SteppedLoopRunning() const { return steppedLoopRunning_; }
  bool SteppedRequested() const { return steppedRequested_; }
  int64_t FrameCounter() const { return frameCounter_; }
  // Frames the last stepped loop rendered.
  int64_t SteppedFrames() const { return steppedFrames_; }
  int64_t TotalFrames() const { return totalFrames_; }
  // The publish set the stepped loop reports to (a test's, outside Publish).
  void SetPublishSet(IQBPropertySet* set);
  void ClosePublishAudio();

  // Media events and ended contents (once per frame, under the frame lock):
  // every playing content's media server handles its graph events; a
  // registered content whose media stopped leaves the table, queued for one
  // more refresh. A content without a server counts as stopped.
  void ServiceMediaEvents();
  void RemoveEndedContents();
  static bool MediaHasStopped(IQBAVS1_MediaServer* server);
  // The frame source: the cell whose object a content's Start marked; on
  // false the mark is taken off when it is that cell's.
  HRESULT SetObjectFrame(int32_t layer, int32_t slot, bool on);
  CQBContent* GetFrameSource();
  bool GetFrameSourceCell(int32_t* layer, int32_t* slot) const;
  // Engine audio for a live streamer: the mixed sound is copied into the
  // streaming buffer the sample writer reads.
  HRESULT CreateStreamingBuffer();
  // The live streamer's rate and size for the default format; true when
  // engine audio is to go live with it.
  // The sample writer for a live streamer: reading the streaming buffer,
  // which is made anew (its result is returned).
  HRESULT GetLiveSampleWriter(IQBSampleWriter** writer);
  bool TakeLiveStreamerFormat(int32_t* width, int32_t* height);
  // Engine audio to the streamer (when `live`), then the inputs' outputs
  // un-muted when it went live or a connected streamer waits.
  void GoLiveWithEngineAudio(bool live);
  // The microphone's "audioClipping" counters (low and high 16 bits, signed): either above 10.
  static bool MicrophoneClipped(CQBContent* microphone);
  CStreamingBuffer* StreamingBuffer() const { return streamingBuffer_.get(); }
  bool LiveEngineAudio() const { return liveEngineAudio_; }

  // IQBAVS1_Overlay: the scene calls it after each of its passes.
  HRESULT DrawOverlay(int32_t pass) override;
  // IQBGraphicDeviceCallback.
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT SetDevice(IDirect3DDevice9* device) override;
  HRESULT ReleaseDeviceObjects() override;
  HRESULT RestoreDeviceObjects() override;

  // State read by the controller and tests.
  bool EngineRunning() const { return engineRunning_; }
  bool RenderRequested() const { return renderRequested_; }
  bool FullScreen() const { return fullScreen_; }
  double FrameRate() const { return frameRate_; }
  // A rate that stands for "RenderFramerate" from now on (a harness's
  // --fps); taken only when it is positive and finite.
  void SetFrameRate(double rate) {
    if (!(rate > 0 && rate < 1e6)) return;
    frameRateOverride_ = rate;
    frameRate_ = rate;
  }
  int64_t TickPeriod() const { return tickPeriod_; }
  int64_t FramePeriod() const { return framePeriod_; }
  int64_t TickCounter() const { return tickCounter_; }
  IQBAVS1* Scene() const { return scene_; }
  IQBAudioDevice* AudioDevice() const { return audioDevice_; }
  IQBAudioBuffer* AudioBuffer() const { return audioBuffer_; }
  IQBGraphicDevice* Device() const { return device_; }
  IQBPropertySet* EngineSettings() const { return engineSettings_; }
  uint32_t DrawThreadId() const { return drawThreadId_; }
  // Errors met by the draw thread, taken once by the UI thread.
  std::vector<QBEngineError> TakeEngineErrors();
  // Full-screen requests the draw thread left for the UI thread (show the
  // output window, hide the cursor, focus the view; or the cursor back).
  enum class UiRequest { ShowFullScreen, RestoreCursor };
  std::vector<UiRequest> TakeUiRequests();

  // The show image: the next produced frame is copied (on the draw thread)
  // and message 1125 posted to the view; the copy is taken once.
  void RequestShowImage() { showImageRequested_ = true; }
  bool TakeShowImage(ImageBuffer* image);

  // Harness hooks: the draw thread holds the ready signal this many
  // milliseconds of the clock seam; a frame observer sees every produced frame
  // (on the draw thread, under the lock, after the scene rendered); a tick
  // observer every tick; the loop reports when it waits for a tick.
  void SetReadyDelayMs(uint32_t ms) { readyDelayMs_ = ms; }
  void SetFrameObserver(std::function<void(IQBGraphicDevice*, const QBAvsTick&)> observer);
  void SetTickObserver(std::function<void(const QBAvsTick&)> observer);
  // One frame as the real-time loop produces it (per-frame step, present,
  // render, sample writer), on the calling thread while the loop is off.
  HRESULT RenderFrameNow(int64_t renderTime);
  // Ticks the loop has waited for since rendering started; with the tick it
  // waits for now (negative when it is not waiting).
  int64_t WaitingForTick() const { return waitingForTick_; }
  // A layer's key mask: bit n keeps slot n's object when the layer's objects are reset.
  uint32_t KeyMask(int32_t layer) const {
    return layer >= 0 && layer < kLayers ? layerRecords_[static_cast<size_t>(layer)].keyMask : 0;
  }
  void SetKeyMask(int32_t layer, uint32_t mask) {
    if (layer >= 0 && layer < kLayers) layerRecords_[static_cast<size_t>(layer)].keyMask = mask;
  }

 protected:
  // What a manager of its own kind (a monitor window) changes: the window
  // frames are presented into and whether frame ticks go to the view.
  virtual HWND PresentWindow() { return host_->OutputWindow(); }
  virtual bool PostsFrameTicks() { return true; }
  // Start-up steps every engine instance shares: the device's software vertex
  // processing from the setting, the ready signal (the splash released) and
  // the build of scene and devices.
  void ApplySoftwareVertexProcessing();
  void SignalEngineReady();
  // Splash, graphic device, scene, video format, system clock, Direct3D
  // device and sound device, in that order; the first failure's code.
  HRESULT BuildSceneAndDevices(bool initializeManager);

  struct LayerRecord {
    int32_t effectIndex;
    uint32_t keyMask;
    std::array<int32_t, kSlots> objectIndex;
  };
  struct RunningEffect {
    CQBEffect* effect;
    bool started;
    bool finishRequested;
    bool reversed;
    int64_t startFrame;
  };

  static DWORD DrawThreadMain(void* self);
  HRESULT CreateDrawThread();
  void RunDrawThread();
  virtual HRESULT InitializeEngine();
  HRESULT CreateGraphicDevice(bool initializeManager);
  HRESULT CreateAudioDevice(int32_t audioOutputId);
  HRESULT CreateFallbackAudioBuffer(IQBAudioBuffer** buffer);
  HRESULT CreateClocks();
  void PreloadMesh();
  void ResetFrameCounters();
  void StartPerf(int64_t renderTime);
  virtual void ProduceFrame(const QBAvsTick& tick);
  // Takes the contents' grid places into the table and the effect layers
  // (contents there are the show's; nothing is released).
  void SyncContentGrid();
  void UpdateOverlays();
  HRESULT CaptureShowImage();
  void RebuildOverlays();
  void RecordError(HRESULT code, bool video);
  void Status(uint32_t stringId);
  // Waits in 1-ms steps of the clock seam while `keepWaiting` holds, at most
  // `limitMs`; false when the limit passed.
  bool WaitWhile(const std::function<bool()>& keepWaiting, uint32_t limitMs);
  void ClearObjectLocked(int32_t layer, int32_t slot);
  void ResetObjectSettingsLocked(int32_t layer, int32_t slot);
  void ReleaseContent(CQBContent* content);
  RunningEffect* FindRunning(CQBEffect* effect);
  void RemoveRunning(CQBEffect* effect);
  void RestoreLayerOrder();
  IQBAVS1_VideoObject* EngineObjectOf(CQBContent* content);
  int64_t ClampedDivide(int64_t a, int64_t b) const { return b ? a / b : 0; }

  IQBAvsHost* host_;
  std::atomic<LONG> refCount_{1};
  HWND outputWindow_ = nullptr;
  HMODULE resourceModule_ = nullptr;
  void* publisherStyle_ = nullptr;
  void* publisherCallback_ = nullptr;

  IQBAVS1* scene_ = nullptr;
  IQBSyncResource* syncResource_ = nullptr;
  IQBSampleWriter* sampleWriter_ = nullptr;
  IQBGraphicDeviceManager* deviceManager_ = nullptr;
  IQBGraphicDevice* device_ = nullptr;
  IQBAudioDevice* audioDevice_ = nullptr;
  IQBAudioBuffer* audioBuffer_ = nullptr;
  IQBAudioBuffer* publishAudioBuffer_ = nullptr;
  IQBAudioBuffer* programAudioRing_ = nullptr;
  IQBSystemClock* systemClock_ = nullptr;
  IReferenceClock* realTimeClock_ = nullptr;
  IQBClock* steppedClock_ = nullptr;
  IQBPropertySet* engineSettings_ = nullptr;
  std::array<IQBAVS1_VideoFX*, kLayers> effects_{};
  std::array<CQBContent*, kObjects> objects_{};
  std::array<LayerRecord, kLayers> layerRecords_{};
  std::array<CQBContent*, kRegisteredSlots> registered_{};
  int32_t registeredCount_ = 0;
  std::array<CQBContent*, kRegisteredSlots> releaseQueue_{};
  int32_t releaseCount_ = 0;
  std::vector<RunningEffect> running_;
  CQBAvsShowEngine showEngine_{this};
  std::array<bool, kObjects> fromGrid_{};                        // cell filled from the contents' grid
  std::array<IQBAVS1_VideoObject*, kObjects> syncedObject_{};    // its object in the layer (referenced)
  CRITICAL_SECTION lock_;

  std::atomic<int64_t> frameCounter_{0};
  int64_t lastPerfFrame_ = 0;
  std::atomic<int64_t> totalFrames_{0};
  std::atomic<int64_t> tickCounter_{0};
  std::atomic<int64_t> renderTime_{0};
  int64_t startTime_ = 0;
  std::atomic<double> frameRate_{30.0};
  std::atomic<double> frameRateOverride_{0.0};
  std::atomic<int64_t> tickPeriod_{333333};
  std::atomic<int64_t> framePeriod_{333333};

  std::atomic<bool> engineRunning_{false};
  std::atomic<bool> renderRequested_{false};
  std::atomic<bool> realTimeLoopRunning_{false};
  std::atomic<bool> steppedRequested_{false};
  std::atomic<bool> pendingFormatChange_{false};
  std::atomic<bool> effectProgressActive_{false};
  std::atomic<bool> fullScreen_{false};
  std::atomic<bool> showImageRequested_{false};
  bool overlayCallbackSet_ = false;
  int32_t layerOrder_ = 0;
  std::array<std::atomic<int32_t>, kOverlays> overlayShown_{};
  std::atomic<int32_t> pendingWidth_{-1};
  std::atomic<int32_t> pendingHeight_{-1};

  HANDLE drawThread_ = nullptr;
  std::atomic<bool> drawThreadEnded_{true};
  uint32_t creatorThreadId_ = 0;
  std::atomic<uint32_t> drawThreadId_{0};
  HANDLE tickSemaphore_ = nullptr;
  HANDLE stateChanged_ = nullptr;  // set whenever a handshake flag changes
  HANDLE wakeDraw_ = nullptr;      // wakes the idle loop
  HANDLE stopTick_ = nullptr;      // ends the wait for a tick when rendering stops
  IQBPMSplash* splash_ = nullptr;
  std::array<QBQuadSprite*, kOverlays> overlaySprites_{};

  std::mutex pendingMutex_;
  std::vector<QBEngineError> errors_;
  std::vector<UiRequest> uiRequests_;
  static constexpr size_t kMaxUiRequests = 16;
  bool cursorHidden_ = false;
  uint32_t readyDelayMs_ = 0;
  std::function<void(IQBGraphicDevice*, const QBAvsTick&)> frameObserver_;
  std::function<void(const QBAvsTick&)> tickObserver_;
  std::atomic<int64_t> waitingForTick_{-1};
  std::unique_ptr<ImageBuffer> showImage_;  // under pendingMutex_

  // Publishing.
  class SinkNotification final : public QBAVS1Notification {
   public:
    explicit SinkNotification(CQBAvsMgr* manager) : manager_(manager) {}
    void OnStarted() override { manager_->OnSinkStart(); }
    void OnStopped() override { manager_->OnSinkStop(); }

   private:
    CQBAvsMgr* manager_;
  };
  class AudioTap final : public IQBAVS_AudioNotification {
   public:
    explicit AudioTap(CQBAvsMgr* manager) : manager_(manager) {}
    HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
    HRESULT OnStart(uint32_t) override { return 0; }
    HRESULT OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime*, const QBAudioTime*,
                      BOOL) override {
      return manager_->OnAudioData(const_cast<void*>(data), bytes);
    }
    HRESULT OnStop(uint32_t) override { return 0; }

   private:
    CQBAvsMgr* manager_;
  };
  // Waits (bounded) until the stepped loop runs or has stopped.
  bool WaitForStepped(bool running);
  IQBPropertySet* TakePublishSet();
  SinkNotification sinkNotification_{this};
  AudioTap audioTap_{this};
  std::atomic<bool> steppedLoopRunning_{false};
  std::atomic<int64_t> steppedFrames_{0};
  std::atomic<bool> sinkStarted_{false};
  std::atomic<bool> liveEngineAudio_{false};
  IQBMediaPublisher* mediaPublisher_ = nullptr;
  std::mutex publishSetMutex_;
  IQBPropertySet* publishSet_ = nullptr;
  std::FILE* publishAudio_ = nullptr;
  std::mutex publishAudioMutex_;
  // Media events, frame source and live engine audio.
  std::atomic<int32_t> frameSourceCell_{-1};  // layer x 8 + slot, -1 none
  std::unique_ptr<CStreamingBuffer> streamingBuffer_;
};
