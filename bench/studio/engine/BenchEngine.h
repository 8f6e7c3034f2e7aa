// The engine as the compositing benchmarks run it: the statics registered, a
// graphic device rendering width x height on `threads` raster threads and a
// scene on it; released with the engine's shared instances at destruction
// (the objects a benchmark adds are its own to release first).
#pragma once

#include "platform/d3d9/D3dTesting.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/properties/StaticRegistrations.h"

// An object of the engine's factory, or null.
template <typename T>
T* MakeEngineObject(REFIID iid) {
  T* object = nullptr;
  QBCreateInstance(CLSID_QBAVS1Factory, iid, reinterpret_cast<void**>(&object));
  return object;
}

class BenchEngine {
 public:
  BenchEngine(uint32_t width, uint32_t height, int threads) {
    RegisterAllStatics();
    RegisterEngineStatics();
    D3dSetRasterThreads(threads);
    manager = MakeEngineObject<IQBGraphicDeviceManager>(IID_IQBGraphicDeviceManager);
    if (!manager || manager->Initialize() < 0 || manager->CreateDevice(&device) < 0) return;
    device->Initialize(nullptr);
    IQBPropertySet* set = nullptr;
    device->GetPropertySet(&set);
    QBAVS1_RenderSurface surface{width, height, 0, 0};
    set->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), &surface, sizeof(surface));
    set->Release();
    device->CreateDirect3DDevice();
    scene = MakeEngineObject<IQBAVS1>(IID_IQBAVS1);
    if (scene) scene->Initialize(device);
  }
  ~BenchEngine() {
    if (scene) scene->Release();
    if (device) device->Release();
    if (manager) manager->Release();
    ReleaseEngineSharedInstances();
    D3dSetRasterThreads(0);
  }
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;

  bool ok() const { return scene != nullptr; }

  IQBGraphicDeviceManager* manager = nullptr;
  IQBGraphicDevice* device = nullptr;
  IQBAVS1* scene = nullptr;
};
