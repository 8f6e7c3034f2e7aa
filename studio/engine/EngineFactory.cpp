/*
 * Maps class and interface ids to new engine objects through class factories that are set up once
 * at load time. A request reaches a factory's Create, which clears the output, makes the object
 * and returns it as the interface asked for, turning exceptions into result codes. The device
 * manager and the clock are the exceptions to one object per request: they live in two global
 * slots under a mutex, handed out with an added reference until they are released at shutdown.
 */
#include "studio/engine/EngineFactory.h"

#include <cstring>
#include <mutex>

#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/IppDispatch.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/AudioDevice.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/ColorSpace.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/engine/ImageIOMediaServer.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/engine/PagePeel.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/SampleWriter.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/SurfaceGeometry.h"
#include "studio/engine/SyncResource.h"
#include "studio/engine/SystemClock.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/properties/StructTypes.h"

// Everything but Data1 is compared with a pattern id, and Data1 must fit in a byte. Thus
// MakeEngineId(0x1A) gives 26, while the same tail with Data1 0x100 gives -1.
int32_t EngineIdNumber(REFGUID id) {
  GUID pattern = MakeEngineId(0);
  if (id.Data2 != pattern.Data2 || id.Data3 != pattern.Data3 ||
      std::memcmp(id.Data4, pattern.Data4, sizeof(id.Data4)) != 0 || id.Data1 > 0xFF)
    return -1;
  return static_cast<int32_t>(id.Data1);
}

namespace {

// Guards both slots below, for making as well as for dropping them. It is not recursive, so a make
// function must not request a shared instance itself.
std::mutex g_sharedMutex;
IQBGraphicDeviceManager* g_deviceManager = nullptr;
IQBSystemClock* g_clock = nullptr;

// Hands out the shared instance, making it at the first request; the
// factory keeps one reference of its own.
template <typename T, typename Make>
void* Shared(T*& slot, Make make) {
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  if (!slot) slot = make();
  if (!slot) return nullptr;
  // This reference belongs to the caller; the one from making the object stays with the slot, so
  // the instance outlives the caller's Release.
  slot->AddRef();
  return slot;
}

class QBAVS1Factory final : public QBClassFactory {
 public:
  QBAVS1Factory() : QBClassFactory(CLSID_QBAVS1Factory) {}

  HRESULT Create(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    try {
      if (iid == IID_IQBAVS2_Keyer) {
        *object = static_cast<IQBAVS2_Keyer*>(NewKeyer2(PickKeyer2Variant()));
        return *object ? 0 : E_NOINTERFACE;
      }
      // The version 2 keyer is answered above because its id lies outside the engine pattern and
      // would give -1 here. Ids without a case, such as 0x02 or 0x08, end in E_NOINTERFACE. The
      // casts matter since the result passes through void*: the pointer stored must already be
      // that of the requested interface.
      switch (EngineIdNumber(iid)) {
        case 0x03: *object = static_cast<IQBSampleWriter*>(NewSampleWriter()); break;
        case 0x05: *object = Shared(g_deviceManager, NewGraphicDeviceManager); break;
        case 0x06: *object = NewScene(); break;
        case 0x07: *object = NewVideoFX(); break;
        case 0x09: *object = NewVideoObject(); break;
        case 0x0A: *object = NewVideoSource(); break;
        case 0x0B: *object = static_cast<IQBAVS1_Keyer*>(NewKeyer1(PickKeyer1Variant())); break;
        case 0x0C: *object = static_cast<IQBAudioBuffer*>(NewAudioBuffer()); break;
        case 0x0D: *object = static_cast<IQBAudioDevice*>(NewAudioDevice()); break;
        case 0x0F: *object = static_cast<IQBAVS1_AudioSource*>(NewAudioSource()); break;
        case 0x0E: *object = Shared(g_clock, NewSystemClock); break;
        case 0x10: *object = static_cast<IQBAVS1_MediaServer*>(NewMediaServer()); break;
        case 0x13: {
          IQBAVS1_ColorSpace* space = nullptr;
          if (CreateColorSpace(&space) >= 0) *object = space;
          break;
        }
        case 0x1A: *object = NewSyncResource(); break;
        default: break;
      }
    } catch (...) {
      *object = nullptr;
    }
    // An unknown id, a make function returning null and a caught exception share this one answer.
    return *object ? 0 : E_NOINTERFACE;
  }
};

// The waveOut device's factory: a device, answered as the part `iid` names.
class WaveOutDeviceFactory final : public QBClassFactory {
 public:
  WaveOutDeviceFactory() : QBClassFactory(CLSID_QBAudioDeviceWaveOutFactory) {}
  HRESULT Create(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    IQBAudioDevice* device = nullptr;
    try {
      device = NewAudioDeviceWaveOut();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    HRESULT hr = device->QueryInterface(iid, object);
    // Drops the reference from creation. After a successful query the caller's reference keeps the
    // device alive; after a failed one this ends it.
    device->Release();
    return hr;
  }
};

// A factory of one class answering one interface id; `make` returns that
// interface of a new object (count 1).
class OneClassFactory final : public QBClassFactory {
 public:
  using MakeFunction = void* (*)();
  OneClassFactory(REFCLSID clsid, REFIID iid, MakeFunction make) : QBClassFactory(clsid), iid_(iid), make_(make) {}
  HRESULT Create(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Tested before `make_` runs, so a request for another interface creates nothing.
    if (iid != iid_) return E_NOINTERFACE;
    try {
      *object = make_();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return *object ? 0 : E_OUTOFMEMORY;
  }

 private:
  IID iid_;
  // A plain function pointer, so only lambdas without captures can be passed in.
  MakeFunction make_;
};

}  // namespace

void RegisterEngineStatics() {
  static std::once_flag once;
  std::call_once(once, [] {
    new QBAVS1Factory();
    new OneClassFactory(CLSID_QBImageIOMediaServerFactory, IID_IQBAVS1_MediaServer,
                        [] { return static_cast<void*>(NewImageIOMediaServer()); });
    new WaveOutDeviceFactory();
    // The inner cast selects the interface part before the type is lost in void*; Create hands the
    // pointer on without any further adjustment.
    new OneClassFactory(CLSID_QBPagePeelFactory, IID_IQBAVS1_SurfaceGeometry,
                        [] { return static_cast<void*>(static_cast<IQBAVS1_SurfaceGeometry*>(new Qb_PagePeel())); });
    RegisterBuiltInGeometries();
    // The processor dispatch; the structure types wait for the engine's
    // start-up, so the load-time steps keep their fixed atom numbers.
    SelectCpuDispatch();
  });
}

// Only the slots' own references go, so an instance still held elsewhere lives on. Clearing the
// slots makes a second call harmless and lets Shared build fresh instances.
void ReleaseEngineSharedInstances() {
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  if (g_deviceManager) g_deviceManager->Release();
  if (g_clock) g_clock->Release();
  g_deviceManager = nullptr;
  g_clock = nullptr;
}

bool SelectCpuDispatch() {
  InitCpuFeatureDispatch();
  // The converters' clamp table is constant data, ready before any code runs.
  return SelectIppCpuVariant(CpuHasSSE2() ? 2 : CpuHasSSE() ? 1 : 0) != 0;
}

// Runs the dispatch selection again, even if the load-time step has done so, to learn whether a
// variant fits. Without one, the structure types are not registered.
HRESULT InitCpuDispatch() {
  if (!SelectCpuDispatch()) return E_FAIL;
  RegisterStructTypes();
  return 0;
}

