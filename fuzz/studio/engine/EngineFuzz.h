// The shared set-up of the engine's fuzz targets: registrations, a small
// device on the Direct3D stand-in and a scene of one layer and one object
// that draws a video source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"

// Reads little-endian values from the fuzz input, zeros past its end.
class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Get() {
    T v{};
    size_t n = std::min(sizeof(T), size_ - pos_);
    if (n) std::memcpy(&v, data_ + pos_, n);
    pos_ += n;
    return v;
  }
  const uint8_t* Rest(size_t* size) const {
    *size = size_ - pos_;
    return data_ + pos_;
  }
  bool Empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Made once per run and kept (its objects outlive every input).
struct FuzzScene {
  IQBGraphicDevice* device = nullptr;
  IQBAVS1* scene = nullptr;
  IQBAVS1_VideoFX* layer = nullptr;
  IQBAVS1_VideoObject* object = nullptr;
  IQBAVS1_VideoSource* source = nullptr;

  FuzzScene() {
    static std::once_flag once;
    std::call_once(once, [] {
      RegisterAllStatics();
      RegisterEngineStatics();
      RegisterImagingStatics();
      SetImageSizeLimits(uint64_t{1} << 20, uint64_t{16} << 20);
    });
    IQBGraphicDeviceManager* manager = nullptr;
    QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBGraphicDeviceManager, reinterpret_cast<void**>(&manager));
    if (!manager || manager->Initialize() < 0 || manager->CreateDevice(&device) < 0) __builtin_trap();
    manager->Release();
    device->Initialize(nullptr);
    IQBPropertySet* set = nullptr;
    device->GetPropertySet(&set);
    QBAVS1_RenderSurface surface{64, 48, 0, 0};
    set->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), &surface, sizeof(surface));
    set->Release();
    if (device->CreateDirect3DDevice() < 0) __builtin_trap();
    Make(IID_IQBAVS1, &scene);
    Make(IID_IQBAVS1_VideoFX, &layer);
    Make(IID_IQBAVS1_VideoObject, &object);
    Make(IID_IQBAVS1_VideoSource, &source);
    scene->Initialize(device);
    layer->Initialize(device);
    object->Initialize(device);
    source->Initialize(nullptr, device);
    scene->AddEffect(layer);
    layer->AddObject(object);
    object->SetVideoSource(source);
  }
  // One frame, read back.
  void Frame() {
    scene->Render();
    ImageBuffer picture;
    device->ReadBackBuffer(&picture);
  }

 private:
  template <typename T>
  static void Make(REFIID iid, T** out) {
    if (QBCreateInstance(CLSID_QBAVS1Factory, iid, reinterpret_cast<void**>(out)) < 0) __builtin_trap();
  }
};

// A 48 x 36 grey A8R8G8B8 picture in memory, handed to sources as a frame.
struct FuzzPicture {
  FuzzPicture() {
    frame.width = 48;
    frame.height = 36;
    frame.format = PixelFormat::A8R8G8B8;
    frame.bytesPerPixel = 4;
    frame.stride[0] = 48 * 4;
    frame.plane[0] = reinterpret_cast<uint8_t*>(pixels.data());
    frame.flags = ImageBuffer::kNotOwned;
  }
  ~FuzzPicture() { frame.plane[0] = nullptr; }
  FuzzPicture(const FuzzPicture&) = delete;
  FuzzPicture& operator=(const FuzzPicture&) = delete;

  std::vector<uint32_t> pixels = std::vector<uint32_t>(48 * 36, 0xFF808080u);
  ImageBuffer frame;
};
