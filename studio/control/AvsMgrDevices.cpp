// The engine manager's construction, devices, video format, overlays,
// publish-set listener and shutdown.
#include <cmath>
#include <cstring>

#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/app/Splash.h"
#include "studio/control/AvsMgr.h"
#include "studio/control/ControlIds.h"
#include "studio/control/DataValues.h"
#include "studio/control/EngineObjects.h"
#include "studio/control/StreamingBuffer.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/FsPath.h"
#include "studio/engine/AudioSource.h"
#include "studio/show/Content.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/MyStream.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/QuadSprite.h"

namespace {
using avsmgr::MakeEngineObject;
using avsmgr::ReleaseInto;

// Creates, configures and releases the engine's graphic and audio devices, and draws the small
// pictures laid over the output. Initialize stores its arguments and then starts the draw thread,
// which builds the devices through the methods here and runs Shutdown when its loop ends.
// SetVideoFormat reads the device's property records and writes them back when size, adapter, rate
// or swap settings differ. Overlays work through shared flags: ShowOverlay and HideOverlay set
// them, UpdateOverlays attaches or detaches the scene callback, and DrawOverlay brings the sprites
// into line with the flags before drawing.
struct OverlayPlace {
  const char16_t* image;
  float width, height, x, y;
};
// The position in this table is the overlay index used by the flags and sprites, so the order must
// not change: UpdateOverlays raises index 2 for a clipped microphone. Places are in a 320 by 240
// space, which the first entry fills; the last one ends at 288, 215.
constexpr OverlayPlace kOverlayPlaces[CQBAvsMgr::kOverlays] = {
    {u"SAFEAREA", 320, 240, 0, 0},
    {u"RECORDLIGHT", 56, 18, 224, 32},
    {u"AUDIOCLIP", 43, 43, 16, 12},
    {u"LIVEBUG", 66, 27, 222, 188},
};
// A D3DCOLOR carries alpha in its top byte: 0xC0 is 192 of 255, about 75 percent, over white.
constexpr D3DCOLOR kOverlayColour = 0xC0FFFFFF;
}  // namespace

CQBAvsMgr::CQBAvsMgr(IQBAvsHost* host) : host_(host) {
  for (auto& shown : overlayShown_) shown = 0;
  InitializeCriticalSection(&lock_);
  // stateChanged_ and wakeDraw_ reset themselves after releasing one waiter. stopTick_ is
  // manual-reset: it stays signalled until StartRendering clears it, so a stop is not lost if the
  // draw thread is busy with a frame.
  stateChanged_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  wakeDraw_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  stopTick_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  RegisterEngineStatics();
}

CQBAvsMgr::~CQBAvsMgr() {
  // The thread must be gone first, because it uses the events and the lock destroyed below and
  // runs Shutdown before it ends.
  StopDrawThread();
  SetPublishSet(nullptr);
  ClosePublishAudio();
  for (HANDLE h : {stateChanged_, wakeDraw_, stopTick_})
    if (h) CloseHandle(h);
  DeleteCriticalSection(&lock_);
}

HRESULT CQBAvsMgr::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Both accepted ids get the same callback pointer. For any other id the result has already been
  // set to null.
  if (iid != IID_IUnknown && iid != IID_IQBGraphicDeviceCallback) return E_NOINTERFACE;
  *object = static_cast<IQBGraphicDeviceCallback*>(this);
  AddRef();
  return S_OK;
}

ULONG CQBAvsMgr::AddRef() { return static_cast<ULONG>(++refCount_); }

// The owner deletes the manager; the device's references only count.
ULONG CQBAvsMgr::Release() { return static_cast<ULONG>(--refCount_); }

HRESULT CQBAvsMgr::Initialize(HWND outputWindow, HMODULE resourceModule, void* publisherStyle,
                              void* publisherCallback) {
  // These members are stored before CreateDrawThread, because the new thread reads outputWindow_
  // as soon as it creates the graphic device.
  outputWindow_ = outputWindow;
  resourceModule_ = resourceModule;
  publisherStyle_ = publisherStyle;
  publisherCallback_ = publisherCallback;
  creatorThreadId_ = GetCurrentThreadId();
  HRESULT hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&engineSettings_));
  if (SUCCEEDED(hr) && engineSettings_) {
    const struct {
      const char* name;
      int32_t value;
    } limits[] = {{"NumVidLayers", 5}, {"NumVidObjects", 41}, {"NumVidSources", 41}, {"NumAudSources", 2},
                  {"NumVidEffects", 12}};
    // The limits go in before the draw thread exists, so the property set is filled by the time
    // engine start-up runs there.
    for (const auto& l : limits)
      engineSettings_->SetProp(QBATOM_INT32, 0, AtomFromName(l.name), &l.value, sizeof(l.value));
  }
  // A host rate of zero or less gives 30, so the first format set-up starts from a positive rate.
  const int32_t rate = host_->RenderFramerate();
  frameRate_ = rate > 0 ? rate : 30;
  CreateDrawThread();
  Sleep(50);
  return hr;
}

// Each step needs the object made by the one before it. The callback is added last, so a failed
// call leaves this manager unregistered with the device.
HRESULT CQBAvsMgr::CreateGraphicDevice(bool initializeManager) {
  HRESULT hr = MakeEngineObject(IID_IQBGraphicDeviceManager, &deviceManager_);
  if (FAILED(hr)) return hr;
  if (initializeManager && FAILED(hr = deviceManager_->Initialize())) return hr;
  if (FAILED(hr = deviceManager_->CreateDevice(&device_))) return hr;
  hr = device_->Initialize(outputWindow_);
  if (SUCCEEDED(hr)) hr = device_->AddCallback(this);
  return hr;
}

// Opens the output and starts it. Id 0 selects the wave-out factory, any other id the default one.
// If a step fails, the buffer is replaced by one without a device behind it, yet the device's
// error is still returned, so InitializeEngine's start-up can report it and go on.
HRESULT CQBAvsMgr::CreateAudioDevice(int32_t audioOutputId) {
  ReleaseInto(audioDevice_);
  ReleaseInto(audioBuffer_);
  HRESULT hr = audioOutputId != 0 ? MakeEngineObject(IID_IQBAudioDevice, &audioDevice_)
                                  : MakeEngineObject(IID_IQBAudioDevice, &audioDevice_, CLSID_QBAudioDeviceWaveOutFactory);
  // The buffer is an interface of the device object itself, so it has to be queried again whenever
  // the device is replaced.
  if (SUCCEEDED(hr) && audioDevice_)
    hr = audioDevice_->QueryInterface(IID_IQBAudioBuffer, reinterpret_cast<void**>(&audioBuffer_));
  if (SUCCEEDED(hr)) hr = audioDevice_->Initialize(systemClock_);
  if (SUCCEEDED(hr)) hr = audioDevice_->Open(0);
  if (SUCCEEDED(hr)) hr = audioDevice_->Run(0, 0);
  if (SUCCEEDED(hr)) return 0;
  ReleaseInto(audioBuffer_);
  const HRESULT fallback = CreateFallbackAudioBuffer(&audioBuffer_);
  return FAILED(hr) ? hr : fallback;
}

HRESULT CQBAvsMgr::CreateFallbackAudioBuffer(IQBAudioBuffer** buffer) {
  *buffer = nullptr;
  HRESULT hr = MakeEngineObject(IID_IQBAudioBuffer, buffer);
  if (FAILED(hr) || !*buffer) return hr;
  (*buffer)->Reset();
  const QBAudioFormat format{0, 48000, 2, 16};
  return (*buffer)->Allocate(&format, 384000);
}

HRESULT CQBAvsMgr::SetAudioDeviceOption(uint32_t value) {
  if (audioDevice_) audioDevice_->SetOption(value);
  return 0;
}

// On success the caller owns the returned set and must release it. The output is cleared first, so
// it is null when there is no device manager.
HRESULT CQBAvsMgr::GetDeviceManagerSettings(IQBPropertySet** set) {
  if (!set) return E_POINTER;
  *set = nullptr;
  return deviceManager_ ? deviceManager_->GetPropertySet(set) : E_FAIL;
}

HRESULT CQBAvsMgr::GetDeviceSettings(IQBPropertySet** set) {
  if (!set) return E_POINTER;
  *set = nullptr;
  return device_ ? device_->GetPropertySet(set) : E_FAIL;
}

HRESULT CQBAvsMgr::GetRenderSurface(QBAVS1_RenderSurface* value) {
  IQBPropertySet* set = nullptr;
  if (FAILED(GetDeviceSettings(&set)) || !set) return E_FAIL;
  const bool ok = ReadDataValue(set, "renderSurface", value, sizeof(*value));
  set->Release();
  return ok ? 0 : E_FAIL;
}

// Creates the writer on first demand if start-up did not. The pointer is handed out without an
// added reference: the manager keeps ownership until Shutdown.
HRESULT CQBAvsMgr::GetSampleWriter(IQBSampleWriter** writer) {
  if (!writer) return E_POINTER;
  if (!sampleWriter_) MakeEngineObject(IID_IQBSampleWriter, &sampleWriter_);
  *writer = sampleWriter_;
  return sampleWriter_ ? 0 : E_FAIL;
}

// The writer is already stored in the output when the streaming buffer is created, so a failure
// result can come with a non-null writer.
HRESULT CQBAvsMgr::GetLiveSampleWriter(IQBSampleWriter** writer) {
  HRESULT hr = GetSampleWriter(writer);
  if (FAILED(hr)) return hr;
  return CreateStreamingBuffer();
}

HRESULT CQBAvsMgr::SetFrameCount(int32_t count) {
  totalFrames_ = count;
  return E_FAIL;
}

// Applies size, rate, adapter and swap mode to the device's property sets. If either dimension is
// -1, both are chosen here: SetVideoFormat(-1, 480) ignores the 480. An explicit size leaves
// frameRate_ as it is.
HRESULT CQBAvsMgr::SetVideoFormat(int32_t width, int32_t height) {
  bool goLive = false;
  if (width == -1 || height == -1) {
    const int32_t rate = host_->RenderFramerate();
    // A rate that is not positive keeps the one in use.
    if (frameRateOverride_ > 0) {
      frameRate_ = frameRateOverride_.load();
    } else if (rate > 0) {
      frameRate_ = rate;
    }
    if (host_->EnableHiResPrev()) {
      width = 640;
      height = 480;
    } else {
      width = 320;
      height = 240;
    }
    // Passed by address, so a live streamer's format can replace the preview size just chosen. The
    // result is kept until the device settings are written, and going live follows them.
    goLive = TakeLiveStreamerFormat(&width, &height);
  }
  IQBPropertySet* managerSet = nullptr;
  uint8_t monitor[536] = {};
  bool haveMonitor = false;
  if (SUCCEEDED(GetDeviceManagerSettings(&managerSet)) && managerSet) {
    host_->CheckSecondMonitorAdapter();
    const QBSecondMonOutput second = host_->SecondMonOutput();
    // The adapter number picks which monitor entry is read: an enabled second output on adapter 1
    // reads entry 1, while a disabled one or a negative adapter reads entry 0.
    const uint32_t index = second.enabled && second.adapter >= 0 ? static_cast<uint32_t>(second.adapter) : 0;
    haveMonitor = ReadDataValue(managerSet, "monitor", monitor, sizeof(monitor), index);
    managerSet->Release();
  }
  IQBPropertySet* set = nullptr;
  if (FAILED(GetDeviceSettings(&set)) || !set) {
    // Without device settings there is nothing to write, but a pending live start must still be
    // carried out.
    GoLiveWithEngineAudio(goLive);
    return 0;
  }
  QBAVS1_DeviceRecord record{};
  if (haveMonitor && ReadDataValue(set, "device", &record, sizeof(record))) {
    uint32_t adapter = 0;
    // The adapter number is the last four bytes of the 536-byte monitor record. It is copied with
    // memcpy because the byte buffer has no alignment guarantee.
    std::memcpy(&adapter, monitor + 532, sizeof(adapter));
    if (record.adapter != adapter) {
      record.adapter = adapter;
      WriteDataValue(set, "device", &record, sizeof(record));
    }
  }
  QBAVS1_RenderSurface surface{};
  const bool haveSurface = ReadDataValue(set, "renderSurface", &surface, sizeof(surface));
  if (!haveSurface || surface.width != static_cast<uint32_t>(width) || surface.height != static_cast<uint32_t>(height)) {
    // The refresh rate is carried over from the old surface, and is 0 when none could be read.
    QBAVS1_RenderSurface next{static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0,
                              haveSurface ? surface.refreshRate : 0};
    WriteDataValue(set, "renderSurface", &next, sizeof(next));
  }
  QBAVS1_DeviceSetting setting{};
  if (ReadDataValue(set, "setting", &setting, sizeof(setting))) {
    const int32_t rate = static_cast<int32_t>(frameRate_.load());
    const uint8_t full = fullScreen_ ? 1 : 0;
    const uint8_t vsync = host_->EnableVSync() ? 1 : 0;
    // Comparing first avoids needless writes, as this method also runs at each start of the
    // real-time loop outside publishing.
    if (setting.frameRate != rate || setting.fullScreen != full || setting.copySwap != vsync) {
      setting.frameRate = rate;
      setting.fullScreen = full;
      setting.copySwap = vsync;
      // The marker goes out as 0 and then as 1, with the other values unchanged between the two
      // writes. Keep both writes and their order.
      setting.changeMarker = 0;
      WriteDataValue(set, "setting", &setting, sizeof(setting));
      setting.changeMarker = 1;
      WriteDataValue(set, "setting", &setting, sizeof(setting));
    }
  }
  set->Release();
  GoLiveWithEngineAudio(goLive);
  return 0;
}

void CQBAvsMgr::PreloadMesh() {
  // The sample mesh is optional: a missing or damaged file is passed over.
  IQBAVS1_VideoObject* object = nullptr;
  if (FAILED(MakeEngineObject(IID_IQBAVS1_VideoObject, &object)) || !object) return;
  if (SUCCEEDED(object->Initialize(device_))) {
    const std::string path = ToFsPath(host_->ContentFolder() + ControlString(11080)).string();
    // A longer path is not cut to a name of another file.
    if (path.size() < 260) {
      object->LoadMesh(path.c_str());
      object->LoadMesh(nullptr);
    }
  }
  object->Release();
}

// Only sets a flag, and an index out of range is ignored. The sprite is built later, when the
// scene calls DrawOverlay.
void CQBAvsMgr::ShowOverlay(int32_t index) {
  if (index >= 0 && index < kOverlays) overlayShown_[static_cast<size_t>(index)] = 1;
}

void CQBAvsMgr::HideOverlay(int32_t index) {
  if (index >= 0 && index < kOverlays) overlayShown_[static_cast<size_t>(index)] = 0;
}

// Called from StartPerf once per new frame. When the output is not free the callback is detached
// but the flags stay, so the same overlays come back once it is free again.
void CQBAvsMgr::UpdateOverlays() {
  bool any = false;
  if (host_->IsOutputFree()) {
    const int32_t mode = host_->DirectorMode();
    if ((mode & (kDirectorRehearse | kDirectorRecord)) && host_->ShowAudioClipLight()) {
      // Stops at the first clipped microphone, and does not ask at all while the light is on.
      // Nothing here turns the light off; that takes HideOverlay(2).
      for (int32_t input = 0; input < 3 && !overlayShown_[2]; ++input)
        if (MicrophoneClipped(host_->GetActiveMic(input))) ShowOverlay(2);
    }
    for (const auto& shown : overlayShown_) any = any || shown != 0;
    if (any) {
      if (!overlayCallbackSet_ && scene_) {
        scene_->SetOverlay(this);
        overlayCallbackSet_ = true;
      }
      return;
    }
  }
  if (overlayCallbackSet_) {
    if (scene_) scene_->ClearOverlay(this);
    overlayCallbackSet_ = false;
    // With the callback gone DrawOverlay no longer runs to drop unused sprites, so they are freed
    // here.
    ReleaseDeviceObjects();
  }
}

// Reads two signed 16-bit values packed in one 32-bit property and reports clipping when either is
// above 10. For example 0x000B0000 gives low 0 and high 11, so true. A missing microphone, source
// or property counts as not clipped.
bool CQBAvsMgr::MicrophoneClipped(CQBContent* microphone) {
  IQBAVS1_AudioSource* source = microphone ? microphone->GetAudioSource() : nullptr;
  IQBPropertySet* set = nullptr;
  if (!source || FAILED(source->GetPropertySet(&set)) || !set) return false;
  uint32_t clipping = 0;
  int32_t type = 0;
  uint32_t length = sizeof(clipping);
  const bool read = set->GetProp(&type, 0, AtomFromName("audioClipping"), &clipping, &length) == 0 &&
                    length == sizeof(clipping);
  set->Release();
  if (!read) return false;
  const int16_t low = static_cast<int16_t>(clipping & 0xFFFF);
  const int16_t high = static_cast<int16_t>(clipping >> 16);
  return low > 10 || high > 10;
}

// Makes the sprites match the flags: a shown overlay without a sprite gets one, a hidden one loses
// its sprite. Failures inside the loop use continue, not return, so the device reference is
// released at the end.
void CQBAvsMgr::RebuildOverlays() {
  IDirect3DDevice9* d3d = nullptr;
  if (!device_ || FAILED(device_->GetDirect3DDevice(&d3d)) || !d3d) return;
  for (int32_t i = 0; i < kOverlays; ++i) {
    QBQuadSprite*& sprite = overlaySprites_[static_cast<size_t>(i)];
    const bool shown = overlayShown_[static_cast<size_t>(i)] != 0;
    if (shown && !sprite) {
      const OverlayPlace& place = kOverlayPlaces[i];
      sprite = new (std::nothrow) QBQuadSprite();
      if (!sprite) continue;
      const std::u16string path = std::u16string(u"res:?IMAGES/") + place.image;
      IStream* stream = nullptr;
      HRESULT hr = OpenStreamOnFile(path.c_str(), 0, &stream);
      if (SUCCEEDED(hr)) hr = sprite->LoadImageStream(d3d, stream, 21);
      if (stream) stream->Release();
      if (FAILED(hr)) {
        // Leaving the slot null means the load is tried again on the next draw.
        delete sprite;
        sprite = nullptr;
        continue;
      }
      sprite->BuildMesh(d3d, place.width, place.height, 1, 1, 1, 1, 0, 0);
      sprite->Move(place.x, place.y, place.width, place.height, 0, 0, 0, 0);
    } else if (!shown && sprite) {
      sprite->Release();
      delete sprite;
      sprite = nullptr;
    }
  }
  d3d->Release();
}

// Sprites are brought up to date first, so flags changed since the last draw take effect now. The
// blend states mix by source alpha: source times alpha plus picture times one minus alpha.
HRESULT CQBAvsMgr::DrawOverlay(int32_t) {
  RebuildOverlays();
  IDirect3DDevice9* d3d = nullptr;
  if (!device_ || FAILED(device_->GetDirect3DDevice(&d3d)) || !d3d) return 0;
  d3d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d3d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  for (int32_t i = 0; i < kOverlays; ++i) {
    QBQuadSprite* sprite = overlaySprites_[static_cast<size_t>(i)];
    if (sprite && overlayShown_[static_cast<size_t>(i)]) sprite->Draw(d3d, true, true, kOverlayColour, 0);
  }
  d3d->Release();
  return 0;
}

// Sprites are built on the old device and must go when it does. A new device needs no work here,
// because DrawOverlay builds whatever is missing.
HRESULT CQBAvsMgr::SetDevice(IDirect3DDevice9* device) {
  if (!device) ReleaseDeviceObjects();
  return 0;
}

HRESULT CQBAvsMgr::ReleaseDeviceObjects() {
  for (QBQuadSprite*& sprite : overlaySprites_) {
    if (!sprite) continue;
    sprite->Release();
    delete sprite;
    sprite = nullptr;
  }
  return 0;
}

HRESULT CQBAvsMgr::RestoreDeviceObjects() {
  ReleaseDeviceObjects();
  RebuildOverlays();
  return 0;
}

HRESULT CQBAvsMgr::ReleaseDevices() {
  ReleaseInto(audioDevice_);
  ReleaseInto(audioBuffer_);
  ReleaseInto(publishAudioBuffer_);
  ReleaseInto(programAudioRing_);
  // The device holds a pointer to this manager, so it is unregistered while the device can still
  // be reached.
  if (device_) device_->RemoveCallback(this);
  ReleaseInto(device_);
  ReleaseDeviceObjects();
  ReleaseInto(deviceManager_);
  return 0;
}

HRESULT CQBAvsMgr::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  return OnPublishSetChanged(set, atom);
}

// Runs on the draw thread after its loop, the thread that called CoInitialize. Links are undone
// from the inside out: objects leave effects, effects leave the scene, and the scene itself goes
// last because earlier steps still call it.
HRESULT CQBAvsMgr::Shutdown() {
  for (size_t index = 0; index < syncedObject_.size(); ++index) {
    if (!syncedObject_[index]) continue;
    // The object is taken out of each effect, whichever one holds it, before its reference is
    // dropped.
    for (IQBAVS1_VideoFX* fx : effects_)
      if (fx) fx->RemoveObject(syncedObject_[index]);
    syncedObject_[index]->Release();
    syncedObject_[index] = nullptr;
  }
  for (IQBAVS1_VideoFX*& fx : effects_) {
    if (!fx) continue;
    if (scene_) scene_->RemoveEffect(fx);
    ReleaseInto(fx);
  }
  if (overlayCallbackSet_ && scene_) scene_->ClearOverlay(this);
  overlayCallbackSet_ = false;
  if (streamingBuffer_) {
    // The device lets go of it first: a block in delivery finishes before.
    if (audioDevice_) audioDevice_->SetListener(nullptr, 0);
    streamingBuffer_.reset();
  }
  ReleaseInto(sampleWriter_);
  ReleaseInto(realTimeClock_);
  ReleaseInto(steppedClock_);
  if (device_) device_->RemoveCallback(this);
  ReleaseInto(device_);
  ReleaseDeviceObjects();
  if (audioDevice_) audioDevice_->Stop();
  ReleaseInto(deviceManager_);
  ReleaseInto(audioDevice_);
  ReleaseInto(audioBuffer_);
  ReleaseInto(publishAudioBuffer_);
  // The audio device was initialized with this clock, so the clock is released after it.
  ReleaseInto(systemClock_);
  ReleaseInto(syncResource_);
  ReleaseInto(engineSettings_);
  ReleaseInto(scene_);
  // Balances CoInitialize in InitializeEngine and has to follow the last release of an engine
  // object.
  CoUninitialize();
  return 0;
}
