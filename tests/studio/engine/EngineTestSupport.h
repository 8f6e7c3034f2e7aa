// Shared helpers of the engine tests: engine objects made through the
// factory, a graphic device on the Direct3D stand-in, frames in memory, and
// the real tools that check pictures.
#pragma once

#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d9/CapsProfile.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/common/RunProgram.h"

namespace enginetest {

template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset(o.p_);
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset(T* p = nullptr) {
    if (p_) p_->Release();
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

inline void RegisterForTests() {
  setenv("PLOVORA_PACK_PATH", (std::string(PLV_BINARY_DIR) + "/bin").c_str(), 1);
  RegisterAllStatics();
  RegisterEngineStatics();
  RegisterImagingStatics();
}

template <typename T>
Ref<T> Make(REFIID iid) {
  Ref<T> r;
  EXPECT_EQ(0, QBCreateInstance(CLSID_QBAVS1Factory, iid, r.outVoid()));
  return r;
}

// A device with a back buffer of width x height on the current caps
// profile (the profile is the one current when the manager first runs).
inline Ref<IQBGraphicDevice> MakeDevice(uint32_t width = 640, uint32_t height = 480, uint32_t format = 0) {
  Ref<IQBGraphicDeviceManager> manager = Make<IQBGraphicDeviceManager>(IID_IQBGraphicDeviceManager);
  Ref<IQBGraphicDevice> device;
  EXPECT_EQ(0, manager->Initialize());
  EXPECT_EQ(0, manager->CreateDevice(device.out()));
  EXPECT_EQ(0, device->Initialize(nullptr));
  Ref<IQBPropertySet> set;
  device->GetPropertySet(set.out());
  QBAVS1_RenderSurface surface{width, height, format, 0};
  set->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), &surface, sizeof(surface));
  EXPECT_EQ(0, device->CreateDirect3DDevice());
  return device;
}

template <typename T>
T ReadRecord(IQBPropertySet* set, const char* name) {
  T value{};
  int32_t type = 0;
  uint32_t length = sizeof(value);
  EXPECT_GE(set->GetProp(&type, 0, AtomFromName(name), &value, &length), 0) << name;
  return value;
}

template <typename T>
HRESULT WriteRecord(IQBPropertySet* set, const char* name, const T& value, int32_t type = QBATOM_DATA) {
  return set->SetProp(type, 0, AtomFromName(name), &value, sizeof(value));
}

// Runs a program; its standard output goes to `out` and its standard error
// to `out` + ".err" when `out` is given.
inline int Run(const std::vector<std::string>& args, const std::string& out = "") {
  return plvtest::RunProgram(args, out, out.empty() ? "" : out + ".err");
}

inline bool HaveTool(const char* name) { return Run({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0; }

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ffmpeg's framemd5 hashes of the first video stream of `file`, through the
// filter `vf` when given; `scratch` takes ffmpeg's output.
inline std::vector<std::string> VideoFrameMd5s(const std::string& file, const std::string& scratch,
                                               const std::string& vf = "") {
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-i", file, "-map", "0:v"};
  if (!vf.empty()) args.insert(args.end(), {"-vf", vf});
  args.insert(args.end(), {"-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  if (Run(args, scratch) != 0) return hashes;
  std::istringstream text(ReadText(scratch));
  for (std::string l; std::getline(text, l);)
    if (!l.empty() && l[0] != '#') hashes.push_back(l.substr(l.rfind(',') + 2));
  return hashes;
}

// A picture decoded by ImageMagick into 8-bit R, G, B bytes.
struct Rgb {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  const uint8_t* At(uint32_t x, uint32_t y) const { return &bytes[(static_cast<size_t>(y) * width + x) * 3]; }
};

inline Rgb DecodeWithMagick(const std::filesystem::path& picture, uint32_t width, uint32_t height) {
  Rgb rgb;
  std::filesystem::path raw = picture.string() + ".rgb";
  if (Run({"convert", picture.string(), "-depth", "8", "rgb:" + raw.string()}) != 0) return rgb;
  std::string bytes = ReadText(raw);
  if (bytes.size() != static_cast<size_t>(width) * height * 3) return rgb;
  rgb.width = width;
  rgb.height = height;
  rgb.bytes.assign(bytes.begin(), bytes.end());
  return rgb;
}

}  // namespace enginetest
