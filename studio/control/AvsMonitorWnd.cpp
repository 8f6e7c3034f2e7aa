/*
 * Runs a second, smaller engine that shows one content in a monitor window. Initialize starts the
 * draw thread, and InitializeEngine builds the scene, the clocks and a single effect before
 * signalling that the engine is ready. Each ProduceFrame then takes up the content found in the
 * contents' grid, renders, and passes the device to an observer. The shown content and its
 * referenced engine object change together under the frame lock, and Shutdown takes them apart
 * again.
 */
#include "studio/control/AvsMonitorWnd.h"

#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/control/ControlIds.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/EngineObjects.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/show/Content.h"

using avsmgr::FrameLock;
using avsmgr::MakeEngineObject;
using avsmgr::ReleaseInto;

CQBAvsMonitorWnd::~CQBAvsMonitorWnd() {
  // The draw thread runs this class's Shutdown; it must end before the base is left.
  StopDrawThread();
}

HRESULT CQBAvsMonitorWnd::Initialize(HWND window, HMODULE module, void* style) {
  outputWindow_ = window;
  resourceModule_ = module;
  publisherStyle_ = style;
  creatorThreadId_ = GetCurrentThreadId();
  const HRESULT hr =
      QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&engineSettings_));
  const int32_t rate = host_->RenderFramerate();
  // A host without a usable rate gives 30, so the rate is above zero before the draw thread
  // starts.
  frameRate_ = rate > 0 ? rate : 30;
  CreateDrawThread();
  Sleep(50);
  return hr;
}

HRESULT CQBAvsMonitorWnd::InitializeEngine() {
  CoInitialize(nullptr);
  monitorContent_ = nullptr;
  monitorEffect_ = nullptr;
  // The device manager the main engine initialised is not initialised again.
  HRESULT hr = BuildSceneAndDevices(false);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CreateClocks())) return hr;
  if (FAILED(hr = MakeEngineObject(IID_IQBAVS1_VideoFX, &monitorEffect_))) return hr;
  monitorEffect_->Initialize(device_);
  scene_->AddEffect(monitorEffect_);
  HRESULT sync = MakeEngineObject(IID_IQBSyncResource, &syncResource_);
  if (SUCCEEDED(sync)) sync = syncResource_->Initialize();
  // A missing sync resource is recorded but does not stop the engine; the failures above return
  // before readiness is signalled.
  if (FAILED(sync)) RecordError(sync, true);
  SignalEngineReady();
  return 0;
}

HRESULT CQBAvsMonitorWnd::Shutdown() {
  {
    FrameLock lock(&lock_);
    if (monitorObject_ && monitorEffect_) monitorEffect_->RemoveObject(monitorObject_);
    ReleaseInto(monitorObject_);
    monitorContent_ = nullptr;
  }
  if (monitorEffect_ && scene_) scene_->RemoveEffect(monitorEffect_);
  ReleaseInto(monitorEffect_);
  ReleaseInto(realTimeClock_);
  ReleaseInto(steppedClock_);
  // The device is told to drop this callback while the pointer is still held, since other holders
  // may keep the device alive.
  if (device_) device_->RemoveCallback(this);
  ReleaseInto(device_);
  ReleaseInto(deviceManager_);
  if (audioDevice_) audioDevice_->Stop();
  ReleaseInto(audioDevice_);
  ReleaseInto(audioBuffer_);
  ReleaseInto(systemClock_);
  ReleaseInto(syncResource_);
  ReleaseInto(engineSettings_);
  CoUninitialize();
  ReleaseInto(scene_);
  return 0;
}

// Layer and slot are ignored because the monitor has one place. The previous content is reset, and
// null simply leaves the monitor empty.
HRESULT CQBAvsMonitorWnd::AssignObject(int32_t, int32_t, CQBContent* content) {
  if (content == monitorContent_) return 0;
  FrameLock lock(&lock_);
  if (monitorContent_) {
    if (monitorObject_ && monitorEffect_) monitorEffect_->RemoveObject(monitorObject_);
    ReleaseInto(monitorObject_);
    CQBContent* old = monitorContent_;
    monitorContent_ = nullptr;
    old->Reset();
  }
  IQBAVS1_VideoObject* object = content ? content->GetVideoObject() : nullptr;
  // The object is recorded, with its own reference, only once the effect has accepted it.
  // Otherwise monitorObject_ stays null and FollowContentGrid tries again on a later frame.
  if (object && monitorEffect_ && SUCCEEDED(monitorEffect_->AddObject(object))) {
    object->AddRef();
    monitorObject_ = object;
  }
  monitorContent_ = content;
  return 0;
}

HRESULT CQBAvsMonitorWnd::ClearContent() {
  FrameLock lock(&lock_);
  if (!monitorContent_) return 0;
  if (monitorObject_ && monitorEffect_) monitorEffect_->RemoveObject(monitorObject_);
  ReleaseInto(monitorObject_);
  CQBContent* old = monitorContent_;
  monitorContent_ = nullptr;
  // Without this the next FollowContentGrid would find the content in the grid and show it again.
  ContentGrid()->Forget(old);
  old->Reset();
  return 0;
}

HRESULT CQBAvsMonitorWnd::RefreshAllObjects() {
  if (monitorContent_) monitorContent_->RefreshPosition();
  return 0;
}

// A -1 in either dimension replaces both, so 1280 by -1 gives kWidth by kHeight. The host's rate
// is taken up only in that case, and only if above zero.
HRESULT CQBAvsMonitorWnd::SetVideoFormat(int32_t width, int32_t height) {
  if (width == -1 || height == -1) {
    const int32_t rate = host_->RenderFramerate();
    if (rate > 0) frameRate_ = rate;
    width = kWidth;
    height = kHeight;
  }
  return CQBAvsMgr::SetVideoFormat(width, height);
}

void CQBAvsMonitorWnd::FollowContentGrid() {
  QBLayerGrid* grid = ContentGrid();
  CQBContent* placed = nullptr;
  // The first filled cell in layer order wins: layer 0 slot 3 comes before layer 1 slot 0. An
  // empty grid keeps the present content.
  for (int32_t l = 0; l < QBLayerGrid::kLayers && !placed; ++l)
    for (int32_t s = 0; s < QBLayerGrid::kSlots && !placed; ++s) placed = grid->GetObject(l, s);
  if (placed && placed != monitorContent_) AssignObject(1, 1, placed);
  // The content's engine object may have been made again since it was taken.
  IQBAVS1_VideoObject* object = monitorContent_ ? monitorContent_->GetVideoObject() : nullptr;
  // Nothing is done while the effect already holds the content's current object, so a steady
  // content costs no remove and add per frame.
  if (object == monitorObject_ || !monitorEffect_) return;
  if (monitorObject_) monitorEffect_->RemoveObject(monitorObject_);
  ReleaseInto(monitorObject_);
  if (object && SUCCEEDED(monitorEffect_->AddObject(object))) {
    object->AddRef();
    monitorObject_ = object;
  }
}

void CQBAvsMonitorWnd::StartPerfMonitor() {
  IQBAVS1_MediaServer* server = nullptr;
  if (monitorContent_ && SUCCEEDED(monitorContent_->GetMediaServerRef(&server)) && server) {
    server->Update();
    server->Release();
  }
  lastPerfFrame_ = frameCounter_;
}

void CQBAvsMonitorWnd::ProduceFrame(const QBAvsTick& tick) {
  FrameLock lock(&lock_);
  FollowContentGrid();
  ++frameCounter_;
  if (frameCounter_ != lastPerfFrame_) StartPerfMonitor();
  device_->Present();
  scene_->Render();
  std::function<void(IQBGraphicDevice*, const QBAvsTick&)> observer;
  {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    // The observer is copied under its mutex and called after the mutex is released, so it can be
    // replaced during the call. The frame lock is still held while it runs.
    observer = frameObserver_;
  }
  if (observer) observer(device_, tick);
}
