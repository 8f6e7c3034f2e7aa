/*
 * Gives a show without a window its picture and its sound on demand. RenderFrame brings the scene
 * into line with the layer grid, renders it and reads the picture back; CreateAudioSource hands
 * out sources that feed the ring of one audio device. The graphic device and the sound road are
 * each built once, under lock_, by whichever call needs them first. Played packets reach a
 * listener with a lock of its own, from which TakeSound and SoundPosition read. The list of
 * running effects is kept under neither lock.
 */
#include "studio/show/HeadlessEngine.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/AudioCard.h"
#include "platform/dshow/SystemFilters.h"
#include "studio/engine/AudioDevice.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/engine/GraphicDeviceRecords.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/properties/Atom.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/LayerGrid.h"

// Keeps the packets the render device played while recording is on.
class QBHeadlessEngine::PacketListener final : public IQBAVS_AudioNotification {
 public:
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnStop(uint32_t) override { return 0; }
  HRESULT OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime*, const QBAudioTime*,
                    BOOL) override {
    std::lock_guard<std::mutex> guard(lock);
    // One frame is two 16-bit samples, 4 bytes, so a packet of 1,920 bytes adds 480 frames. The
    // count goes on whether or not recording is on.
    played += bytes / 4;
    if (recording && data) {
      const auto* p = static_cast<const int16_t*>(data);
      // Counted in samples here, left and right interleaved: the same 1,920 bytes append 960
      // values.
      kept.insert(kept.end(), p, p + bytes / 2);
    }
    return 0;
  }

  std::mutex lock;
  bool recording = false;
  int64_t played = 0;
  std::vector<int16_t> kept;
};

QBHeadlessEngine::QBHeadlessEngine(QBLayerGrid* grid) : grid_(grid) {}

QBHeadlessEngine::~QBHeadlessEngine() {
  // The device is stopped and lets go of the listener first, because the listener is deleted at
  // the end.
  if (audio_) {
    audio_->Stop();
    audio_->SetListener(nullptr, 0);
  }
  // Taken down from the inside out: objects leave their layer, layers leave the scene, then the
  // scene and the device go. The Release pairs with the AddRef in PlaceObjects.
  for (int32_t l = 0; l < 5; ++l) {
    for (IQBAVS1_VideoObject* o : placed_[l]) {
      if (layers_[l]) layers_[l]->RemoveObject(o);
      o->Release();
    }
    placed_[l].clear();
    if (layers_[l]) {
      if (scene_) scene_->RemoveEffect(layers_[l]);
      layers_[l]->Release();
    }
  }
  if (scene_) scene_->Release();
  if (device_) device_->Release();
  if (ring_) ring_->Release();
  if (audio_) audio_->Release();
  if (systemClock_) systemClock_->Release();
  if (clock_) clock_->Release();
  delete listener_;
}

HRESULT QBHeadlessEngine::MakeDevice() {
  // Only one attempt is made. After a failure the first caller gets the real error code and later
  // callers get E_FAIL. Callers hold lock_.
  if (deviceTried_) return device_ ? 0 : E_FAIL;
  deviceTried_ = true;
  RegisterEngineStatics();
  IQBGraphicDeviceManager* manager = NewGraphicDeviceManager();
  if (!manager) return E_OUTOFMEMORY;
  HRESULT hr = manager->Initialize();
  IQBGraphicDevice* device = nullptr;
  if (hr >= 0) hr = manager->CreateDevice(&device);
  manager->Release();
  if (hr < 0 || !device) return hr < 0 ? hr : E_FAIL;
  device->Initialize(nullptr);
  IQBPropertySet* set = nullptr;
  device->GetPropertySet(&set);
  if (set) {
    // The surface size is set before CreateDirect3DDevice is called.
    QBAVS1_RenderSurface surface{kWidth, kHeight, 0, 0};
    set->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), &surface, sizeof(surface));
    set->Release();
  }
  hr = device->CreateDirect3DDevice();
  if (hr < 0) {
    device->Release();
    return hr;
  }
  IQBAVS1* scene = NewScene();
  if (!scene || scene->Initialize(device) < 0) {
    if (scene) scene->Release();
    device->Release();
    return E_FAIL;
  }
  for (int32_t l = 0; l < 5; ++l) {
    // A layer that cannot be made stays null, and PlaceObjects and the destructor pass over it.
    layers_[l] = NewVideoFX();
    if (layers_[l]) {
      layers_[l]->Initialize(device);
      scene->AddEffect(layers_[l]);
    }
  }
  // Stored only after every step that can fail, so a device_ that is not null means scene_ is
  // there too.
  device_ = device;
  scene_ = scene;
  return 0;
}

IQBGraphicDevice* QBHeadlessEngine::GraphicDevice() {
  std::lock_guard<std::mutex> guard(lock_);
  // The result is not needed: a failed build leaves device_ null, and that is what the caller
  // gets.
  MakeDevice();
  return device_;
}

IUnknown* QBHeadlessEngine::ReferenceClock() {
  std::lock_guard<std::mutex> guard(lock_);
  // Unlike the device, the clock has no "tried" flag, so a failed creation is tried again on the
  // next call.
  if (!clock_) DShowCreateInstance(CLSID_SystemClock, nullptr, IID_IUnknown, reinterpret_cast<void**>(&clock_));
  return clock_;
}

HRESULT QBHeadlessEngine::MakeSoundRoad() {
  // One attempt, as for the device; ring_ tells whether it succeeded.
  if (soundTried_) return ring_ ? 0 : E_FAIL;
  soundTried_ = true;
  plv::audio::SelectAudioCard("sim");
  systemClock_ = NewSystemClock();
  systemClock_->Start();
  audio_ = NewAudioDevice();
  if (!audio_) return E_OUTOFMEMORY;
  audio_->QueryInterface(IID_IQBAudioBuffer, reinterpret_cast<void**>(&ring_));
  audio_->Initialize(systemClock_);
  HRESULT hr = audio_->Open(0);
  if (hr < 0 || !ring_) {
    // Giving up the ring marks the road as failed for later calls. The audio device itself stays
    // until the destructor.
    if (ring_) ring_->Release();
    ring_ = nullptr;
    return hr < 0 ? hr : E_FAIL;
  }
  listener_ = new PacketListener;
  // Set before Run, so the count of played frames starts with the first packet.
  audio_->SetListener(listener_, 0);
  audio_->Run(0, 0);
  return 0;
}

HRESULT QBHeadlessEngine::CreateAudioSource(IQBAVS1_AudioSource** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = MakeSoundRoad();
  if (hr < 0) return hr;
  IQBAVS1_AudioSource* source = NewAudioSource();
  if (!source) return E_OUTOFMEMORY;
  hr = source->Initialize(ring_);
  if (hr < 0) {
    source->Release();
    return hr;
  }
  *out = source;
  return 0;
}

int32_t QBHeadlessEngine::RegisterContent(CQBContent* content) { return grid_ ? grid_->RegisterContent(content) : -1; }

// Rebuilds a layer only when its objects or their order differ from what was placed last. Runs
// under lock_, after MakeDevice.
void QBHeadlessEngine::PlaceObjects() {
  for (int32_t l = 0; l < 5; ++l) {
    if (!layers_[l]) continue;
    std::vector<IQBAVS1_VideoObject*> wanted;
    for (int32_t s = 0; grid_ && s < QBLayerGrid::kSlots; ++s) {
      CQBContent* content = grid_->GetObject(l, s);
      IQBAVS1_VideoObject* object = content ? content->GetVideoObject() : nullptr;
      // An object found in several slots of a layer is added once, at its lowest slot.
      if (object && std::find(wanted.begin(), wanted.end(), object) == wanted.end()) wanted.push_back(object);
    }
    if (wanted == placed_[l]) continue;
    for (IQBAVS1_VideoObject* o : placed_[l]) {
      layers_[l]->RemoveObject(o);
      o->Release();
    }
    placed_[l].clear();
    for (IQBAVS1_VideoObject* o : wanted) {
      // A refused object is not noted as placed, so the lists still differ and the layer is built
      // again on the next frame.
      if (layers_[l]->AddObject(o) < 0) continue;
      o->AddRef();
      placed_[l].push_back(o);
    }
  }
}

HRESULT QBHeadlessEngine::RenderFrame(ImageBuffer* frame) {
  if (!frame) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = MakeDevice();
  if (hr < 0) return hr;
  PlaceObjects();
  hr = scene_->Render();
  if (hr < 0) return hr;
  return device_->ReadBackBuffer(frame);
}

void QBHeadlessEngine::RecordSound(bool on) {
  {
    // lock_ is let go before the listener's lock is taken, so the two are not held together here.
    std::lock_guard<std::mutex> guard(lock_);
    MakeSoundRoad();
  }
  if (!listener_) return;
  std::lock_guard<std::mutex> guard(listener_->lock);
  listener_->recording = on;
  // Cleared when recording is turned off as well, so TakeSound has to come before
  // RecordSound(false).
  listener_->kept.clear();
}

std::vector<int16_t> QBHeadlessEngine::TakeSound() {
  if (!listener_) return {};
  std::lock_guard<std::mutex> guard(listener_->lock);
  std::vector<int16_t> out;
  // The swap empties the store without stopping the recording; calls in a row give successive
  // stretches of sound.
  out.swap(listener_->kept);
  return out;
}

int64_t QBHeadlessEngine::SoundPosition() {
  if (!listener_) return 0;
  std::lock_guard<std::mutex> guard(listener_->lock);
  return listener_->played;
}

HRESULT QBHeadlessEngine::AddRunningEffect(CQBEffect* effect) {
  if (effect && std::find(running_.begin(), running_.end(), effect) == running_.end()) running_.push_back(effect);
  return 0;
}

HRESULT QBHeadlessEngine::RestartEffect(CQBEffect* effect) {
  // The running list is not consulted: an effect that is not listed is reset too.
  if (effect) effect->ResetForSeek();
  return 0;
}

void QBHeadlessEngine::RemoveRunningEffect(CQBEffect* effect) {
  // Compares pointers only and does nothing for an effect that is not listed.
  running_.erase(std::remove(running_.begin(), running_.end(), effect), running_.end());
}
