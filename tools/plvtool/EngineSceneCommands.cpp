// plvtool engine surface / engine render: the compositing engine's surface
// grid and whole scenes from the shell.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9/CapsProfile.h"
#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PathText.h"
#include "platform/com/Guid.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/win32/WideChar.h"
#include "platform/win32/Threads.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/ColorConverter.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/FileStreams.h"
#include "studio/engine/GraphicDeviceRecords.h"
#include "studio/engine/ImageIOMediaServer.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/engine/QuadSprite.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/SurfaceGeometry.h"
#include "studio/engine/SurfaceGrid.h"
#include "studio/engine/SurfaceShapes.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/imaging/PixelFormats.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Numbers of the command line and of scene files: decimal or 0x-hex.
bool ParseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  bool hex = text.size() > 2 && (text[0] == '0' || ((text[0] == '-' || text[0] == '+') && text[1] == '0')) &&
             (text.find('x') != std::string::npos || text.find('X') != std::string::npos);
  errno = 0;
  if (hex) {
    long long v = std::strtoll(s, &end, 16);
    *out = static_cast<double>(v);
  } else {
    *out = std::strtod(s, &end);
  }
  return end && *end == 0 && errno == 0;
}

bool ParseUint(const std::string& text, uint32_t* out) {
  double v = 0;
  if (!ParseDouble(text, &v) || v < 0 || v > 4294967295.0 || v != std::floor(v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseInt(const std::string& text, int32_t* out) {
  double v = 0;
  if (!ParseDouble(text, &v) || v < -2147483648.0 || v > 2147483647.0 || v != std::floor(v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// ---------------------------------------------------------------------------
// engine surface C R [--picture W H] [--clip L T R B] [--shape S] [--fxtime F]

int EngineSurface(const Args& args) {
  const char* usage =
      "usage: plvtool engine surface C R [--picture W H] [--clip L T R B] [--shape S] [--fxtime F]";
  if (args.size() < 2) return Fail(usage);
  uint32_t columns = 0, rows = 0;
  if (!ParseUint(args[0], &columns) || !ParseUint(args[1], &rows)) return Fail(usage);
  if (columns < 2 || rows < 2 || static_cast<uint64_t>(columns) * rows > kMaxGridVertices)
    return Fail("grid size " + args[0] + " x " + args[1] + ": " + Hex(E_INVALIDARG));
  QBAVS1_TextureDimension d{};
  QBAVS1_AlphaClip clip{};
  int32_t shape = 0;
  double fxTime = 0;
  for (size_t i = 2; i < args.size();) {
    if (args[i] == "--picture" && i + 2 < args.size()) {
      if (!ParseUint(args[i + 1], &d.pictureWidth) || !ParseUint(args[i + 2], &d.pictureHeight)) return Fail(usage);
      i += 3;
    } else if (args[i] == "--clip" && i + 4 < args.size()) {
      if (!ParseInt(args[i + 1], &clip.left) || !ParseInt(args[i + 2], &clip.top) ||
          !ParseInt(args[i + 3], &clip.right) || !ParseInt(args[i + 4], &clip.bottom))
        return Fail(usage);
      i += 5;
    } else if (args[i] == "--shape" && i + 1 < args.size()) {
      if (!ParseInt(args[i + 1], &shape)) return Fail(usage);
      i += 2;
    } else if (args[i] == "--fxtime" && i + 1 < args.size()) {
      if (!ParseDouble(args[i + 1], &fxTime)) return Fail(usage);
      i += 2;
    } else {
      return Fail(usage);
    }
  }
  GridCrop crop = ComputeGridCrop(d, clip);
  std::vector<float> positions(static_cast<size_t>(columns) * rows * 3);
  GenerateGridShape(shape, positions.data(), columns, rows, crop, static_cast<float>(fxTime));
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < columns; ++i) {
      const float* p = &positions[(static_cast<size_t>(j) * columns + i) * 3];
      std::printf("v %u %u %.7g %.7g %.7g\n", i, j, p[0], p[1], p[2]);
    }
  if (!crop.visible) return 0;
  // The default camera looks along +z: the view key of an object at the
  // origin without rotation.
  const float key[3] = {0, 0, 250};
  uint32_t cells = (columns - 1) * (rows - 1);
  std::vector<uint16_t> links(cells), indices(static_cast<size_t>(cells) * 6);
  uint32_t n = SortGridCells(indices.data(), positions.data(), columns, rows, key, links.data());
  for (uint32_t t = 0; t + 2 < n; t += 3) std::printf("t %u %u %u\n", indices[t], indices[t + 1], indices[t + 2]);
  return 0;
}

PLV_COMMAND("engine surface", "C R [--picture W H] [--clip L T R B] [--shape S] [--fxtime F]", EngineSurface);

// ---------------------------------------------------------------------------
// engine render SCENE.txt OUT.png [--frames N] [--threads T] [--caps ...] [--lose K]

// One line of a scene file, split into words.
struct Line {
  int number;
  std::vector<std::string> words;
};

struct SceneError {
  std::string message;
};

[[noreturn]] void Error(int line, const std::string& text) {
  throw SceneError{"line " + std::to_string(line) + ": " + text};
}

template <typename T>
struct Released {
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Released<T>>;

template <typename T>
Ref<T> Make(REFIID iid) {
  T* object = nullptr;
  if (QBCreateInstance(CLSID_QBAVS1Factory, iid, reinterpret_cast<void**>(&object)) < 0) return Ref<T>();
  return Ref<T>(object);
}

// A raw source: frames of a file delivered through OnNewFrame on a thread
// of its own, one before each output frame.
class RawFeeder {
 public:
  RawFeeder(std::string name, QBVideoNotification* listener, std::vector<uint8_t> bytes, uint32_t width,
            uint32_t height, uint32_t format, uint32_t frameBytes)
      : name_(std::move(name)),
        listener_(listener),
        bytes_(std::move(bytes)),
        width_(width),
        height_(height),
        format_(format),
        frameBytes_(frameBytes) {
    thread_ = std::thread([this] { Run(); });
  }
  ~RawFeeder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Delivers frame k (wrapping) and waits until it has been handed over.
  void Deliver(uint32_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    pending_ = static_cast<int64_t>(k);
    wake_.notify_all();
    done_.wait(lock, [&] { return pending_ < 0; });
  }

 private:
  void Run() {
    SetCurrentThreadName(("raw source " + name_).substr(0, 15).c_str());
    uint32_t frames = static_cast<uint32_t>(bytes_.size() / frameBytes_);
    std::unique_lock<std::mutex> lock(mutex_);
    bool first = true;
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || pending_ >= 0; });
      if (stop_) return;
      uint32_t k = static_cast<uint32_t>(pending_) % frames;
      lock.unlock();
      ImageBuffer frame;
      frame.width = width_;
      frame.height = height_;
      frame.format = format_;
      frame.bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(format_));
      frame.stride[0] = static_cast<int32_t>(frameBytes_ / height_);
      frame.plane[0] = bytes_.data() + static_cast<size_t>(k) * frameBytes_;
      frame.flags = ImageBuffer::kNotOwned;
      if (first) listener_->OnFormatChange(0, &frame);
      first = false;
      listener_->OnNewFrame(0, &frame, 0, 0);
      frame.plane[0] = nullptr;
      lock.lock();
      pending_ = -1;
      done_.notify_all();
    }
  }

  std::string name_;
  QBVideoNotification* listener_;
  std::vector<uint8_t> bytes_;
  uint32_t width_, height_, format_, frameBytes_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  int64_t pending_ = -1;
  bool stop_ = false;
  std::thread thread_;
};

// The scene's reference clock: virtual time the run steps by one output
// frame period before each frame. Advise requests are not served.
class SteppedClock final : public IReferenceClock {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IReferenceClock) return E_NOINTERFACE;
    *object = static_cast<IReferenceClock*>(this);
    AddRef();
    return 0;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    const long n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = now_;
    return 0;
  }
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
  void Set(int64_t time) { now_ = time; }

 private:
  std::atomic<long> refs_{1};
  std::atomic<int64_t> now_{0};
};

// The overlay of the scene: sprites blended over the picture after pass 2.
class SpriteOverlay final : public IQBAVS1_Overlay {
 public:
  explicit SpriteOverlay(IDirect3DDevice9* device) : device_(device) {}
  HRESULT DrawOverlay(int32_t pass) override {
    if (pass != 2) return 0;
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (auto& s : sprites) s->Draw(device_, true, false, 0, 0);
    return 0;
  }
  std::vector<std::unique_ptr<QBQuadSprite>> sprites;

 private:
  IDirect3DDevice9* device_;
};

// Field layouts of the records `set` writes: b u8, i i32, u u32, f float,
// _ a reserved byte that takes no value.
const char* RecordLayout(const std::string& kind, const std::string& key, int32_t type) {
  static const std::map<std::string, const char*> data = {
      {"position", "fff"},        {"renderState", "bbbbbbb"}, {"shadow", "iffffff"},
      {"BCCS", "ffffffffff"},     {"alphaClip", "iiii"},      {"texturePreference", "uubbbb"},
      {"renderSurface", "uuuu"},  {"setting", "bbbbibbbb"},   {"device", "ubbbbu"},
      {"light", "fffffff"},       {"camera", "ffffffff"},     {"wipeConfig", "fufb___uffffffffffffffffi"},
      // _: a padding byte, kept as stored and given no value.
      {"CKS", "b___ifffffff"},    {"CKS2", "b___ifffffffffffffffffffffffff"}};
  switch (type) {
    case QBATOM_FLOAT32: return "f";
    case QBATOM_INT32: return "i";
    case QBATOM_UINT32: return "u";
    case QBATOM_BOOLEAN: return "b";
    case QBATOM_VECTOR3: return "fff";
    case QBATOM_QUATERNION: return "ffff";
    case QBATOM_ARGB32: return "u";
    case QBATOM_DATA: {
      auto it = data.find(key);
      return it == data.end() ? nullptr : it->second;
    }
    default: return nullptr;
  }
  (void)kind;
}

size_t LayoutBytes(const char* layout) {
  size_t n = 0;
  for (const char* c = layout; *c; ++c) n += (*c == 'b' || *c == '_') ? 1 : 4;
  return n;
}

size_t LayoutFields(const char* layout) {
  size_t n = 0;
  for (const char* c = layout; *c; ++c) n += *c != '_';
  return n;
}

class SceneRun {
 public:
  SceneRun(std::string folder, uint32_t frames) : folder_(std::move(folder)), frames_(frames) {}
  ~SceneRun() {
    feeders_.clear();
    for (auto& [name, server] : servers_) server->Stop();
    if (scene_) scene_->ClearOverlay(overlay_.get());
    objects_.clear();
    geometries_.clear();
    layers_.clear();
    sources_.clear();
    servers_.clear();
    if (clock_) clock_->Release();
    scene_.reset();
    if (overlay_) overlay_->sprites.clear();
    if (d3d_) d3d_->Release();
    if (device_) device_->Release();
  }

  void Parse(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
      ++number;
      size_t hash = raw.find('#');
      if (hash != std::string::npos) raw.resize(hash);
      std::istringstream words(raw);
      Line line{number, {}};
      for (std::string w; words >> w;) line.words.push_back(w);
      if (line.words.empty()) continue;
      const std::string& c = line.words[0];
      static const char* known[] = {"output", "layer",       "object", "source",   "use",
                                    "overlay", "environment", "mesh",   "geometry", "grid",
                                    "set",    "at",          "animate", "snapshot", "sprite",
                                    "keyer",  "wipe",        "particles"};
      bool ok = false;
      for (const char* k : known) ok = ok || c == k;
      if (!ok) Error(number, "unknown command \"" + c + "\"");
      if (c == "output") {
        if (line.words.size() != 3 || !ParseUint(line.words[1], &width_) || !ParseUint(line.words[2], &height_) ||
            width_ == 0 || height_ == 0 || width_ > 8192 || height_ > 8192)
          Error(number, "output W H");
        continue;
      }
      lines_.push_back(line);
    }
  }

  void Setup() {
    IQBGraphicDeviceManager* manager = nullptr;
    if (QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBGraphicDeviceManager, reinterpret_cast<void**>(&manager)) < 0)
      throw SceneError{"no graphic device manager"};
    HRESULT hr = manager->Initialize();
    if (hr >= 0) hr = manager->CreateDevice(&device_);
    manager->Release();
    if (hr < 0) throw SceneError{"no graphic device: " + Hex(hr)};
    device_->Initialize(nullptr);
    IQBPropertySet* set = nullptr;
    device_->GetPropertySet(&set);
    QBAVS1_RenderSurface surface{width_, height_, 0, 0};
    set->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), &surface, sizeof(surface));
    set->Release();
    hr = device_->CreateDirect3DDevice();
    if (hr < 0) throw SceneError{"cannot create the device: " + Hex(hr)};
    device_->GetDirect3DDevice(&d3d_);
    scene_ = Make<IQBAVS1>(IID_IQBAVS1);
    scene_->Initialize(device_);
    overlay_ = std::make_unique<SpriteOverlay>(d3d_);
    scene_->SetOverlay(overlay_.get());
    for (const Line& l : lines_) Execute(l, false);
  }

  // Renders the frames; `out` a printf pattern when there are several.
  int Render(const std::string& out, int64_t lose) {
    for (uint32_t k = 0; k < frames_; ++k) {
      for (const Line& l : lines_) {
        if (l.words[0] == "at") {
          uint32_t when = 0;
          if (ParseUint(l.words[1], &when) && when == k) Execute(l, true);
        } else if (l.words[0] == "animate") {
          Animate(l, k);
        }
      }
      for (auto& [name, feeder] : feeders_) feeder->Deliver(k);
      if (clock_) clock_->Set(static_cast<int64_t>(k) * FramePeriod());
      for (auto& [name, server] : servers_) {
        HRESULT served = server->Update();
        if (served < 0) std::printf("frame %u: %s 0x%08X\n", k, name.c_str(), static_cast<uint32_t>(served));
      }
      if (lose >= 0 && k == static_cast<uint64_t>(lose)) D3dLoseDevice(d3d_);
      HRESULT hr = scene_->Render();
      if (lose >= 0 && k == static_cast<uint64_t>(lose)) D3dAllowDeviceReset(d3d_);
      if (hr < 0) {
        std::printf("frame %u: lost 0x%08X\n", k, static_cast<uint32_t>(hr));
        continue;
      }
      std::string path = FramePath(out, k);
      ImageBuffer picture;
      hr = device_->ReadBackBuffer(&picture);
      if (hr < 0) throw SceneError{"frame " + std::to_string(k) + ": read-back failed " + Hex(hr)};
      std::vector<uint32_t> pixels(static_cast<size_t>(picture.width) * picture.height);
      for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.MemoryRow(picture.height - 1 - y);
        for (uint32_t x = 0; x < picture.width; ++x)
          pixels[static_cast<size_t>(y) * picture.width + x] =
              0xFF000000u | static_cast<uint32_t>(row[x * 3 + 2]) << 16 | static_cast<uint32_t>(row[x * 3 + 1]) << 8 |
              row[x * 3];
      }
      if (!d3d9::WritePngFile(path, pixels.data(), picture.width, picture.height, false))
        throw SceneError{"cannot write " + path};
      std::printf("frame %u: %s\n", k, path.c_str());
    }
    for (const Line& l : lines_)
      if (l.words[0] == "snapshot") Snapshot(l);
    return 0;
  }

  // A printf integer field names the frame when there are several frames;
  // anything else in the pattern is taken as it stands.
  std::string FramePath(const std::string& pattern, uint32_t k) const {
    if (frames_ <= 1) return pattern;
    std::string out;
    bool used = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] != '%') {
        out += pattern[i];
        continue;
      }
      if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      size_t j = i + 1;
      std::string flags;
      while (j < pattern.size() && (pattern[j] == '0' || pattern[j] == '-')) flags += pattern[j++];
      size_t widthStart = j;
      while (j < pattern.size() && j - widthStart < 3 && pattern[j] >= '0' && pattern[j] <= '9') ++j;
      if (used || j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i' && pattern[j] != 'u'))
        throw SceneError{"output pattern takes one integer field: " + pattern};
      char field[16];
      std::string spec = "%" + flags + pattern.substr(widthStart, j - widthStart) + "u";
      std::snprintf(field, sizeof(field), spec.c_str(), k);
      out += field;
      used = true;
      i = j;
    }
    if (!used) throw SceneError{"output pattern needs an integer field for several frames: " + pattern};
    return out;
  }

 private:
  std::string Path(const std::string& p) const {
    std::string n = d3d9::NormalisePath(p.c_str());
    if (!n.empty() && n[0] == '/') return n;
    return folder_ + "/" + n;
  }

  void Need(const Line& l, size_t count, const char* form) {
    if (l.words.size() < count) Error(l.number, form);
  }

  IQBAVS1_VideoObject* Object(const Line& l, const std::string& name) {
    auto it = objects_.find(name);
    if (it == objects_.end()) Error(l.number, "no object \"" + name + "\"");
    return it->second.get();
  }
  IQBAVS1_VideoSource* Source(const Line& l, const std::string& name) {
    auto it = sources_.find(name);
    if (it == sources_.end()) Error(l.number, "no source \"" + name + "\"");
    return it->second.get();
  }

  void Execute(const Line& l, bool timed) {
    std::vector<std::string> w = l.words;
    const std::string& c = w[0];
    if (c == "at") {
      uint32_t k = 0;
      if (w.size() < 5 || !ParseUint(w[1], &k) || w[2] != "set") Error(l.number, "at K set NAME KEY V...");
      if (!timed) return;
      w.erase(w.begin(), w.begin() + 2);
      Set(l, w, nullptr);
      return;
    }
    if (timed) return;
    if (c == "layer") {
      Need(l, 2, "layer NAME");
      auto layer = Make<IQBAVS1_VideoFX>(IID_IQBAVS1_VideoFX);
      layer->Initialize(device_);
      if (scene_->AddEffect(layer.get()) < 0) Error(l.number, "too many layers");
      last_ = layer.get();
      layers_[w[1]] = std::move(layer);
    } else if (c == "object") {
      Need(l, 2, "object NAME");
      if (!last_) Error(l.number, "object before any layer");
      auto object = Make<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
      object->Initialize(device_);
      if (last_->AddObject(object.get()) < 0) Error(l.number, "too many objects in the layer");
      objects_[w[1]] = std::move(object);
    } else if (c == "source") {
      Need(l, 4, "source NAME image PATH [FLAGS] | source NAME raw PATH W H FORMAT | source NAME sequence PATH");
      auto source = Make<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource);
      source->Initialize(nullptr, device_);
      if (w[2] == "image") {
        uint32_t flags = 0;
        if (w.size() > 5 || (w.size() == 5 && !ParseUint(w[4], &flags))) Error(l.number, "source NAME image PATH [FLAGS]");
        IStream* stream = nullptr;
        if (OpenFileAsStream(Path(w[3]).c_str(), &stream) < 0) Error(l.number, "cannot read " + w[3]);
        HRESULT hr = source->AssignImage(stream, flags);
        stream->Release();
        if (hr < 0) Error(l.number, "cannot load " + w[3] + ": " + Hex(hr));
      } else if (w[2] == "raw") {
        uint32_t width = 0, height = 0, format = 0;
        if (w.size() != 7 || !ParseUint(w[4], &width) || !ParseUint(w[5], &height) || width == 0 || height == 0 ||
            width > 16384 || height > 16384)
          Error(l.number, "source NAME raw PATH W H FORMAT");
        format = FormatCode(w[6]);
        // Rows as the converters read them (4:2:2 pairs share their bytes).
        uint64_t rowBytes = format ? CstSourceRowBytes(format, static_cast<int32_t>(width)) : 0;
        if (!rowBytes) Error(l.number, "unknown pixel format " + w[6]);
        std::vector<uint8_t> bytes;
        if (!d3d9::ReadWholeFile(Path(w[3]), &bytes)) Error(l.number, "cannot read " + w[3]);
        uint64_t frameBytes = rowBytes * height;
        if (bytes.size() < frameBytes) Error(l.number, w[3] + " is shorter than one frame");
        feeders_[w[1]] = std::make_unique<RawFeeder>(w[1], source->GetVideoNotification(), std::move(bytes), width,
                                                     height, format, static_cast<uint32_t>(frameBytes));
      } else if (w[2] == "sequence") {
        if (w.size() != 4) Error(l.number, "source NAME sequence PATH");
        IQBAVS1_MediaServer* made = nullptr;
        if (QBCreateInstance(CLSID_QBImageIOMediaServerFactory, IID_IQBAVS1_MediaServer,
                             reinterpret_cast<void**>(&made)) < 0)
          Error(l.number, "no image-sequence server");
        Ref<IQBAVS1_MediaServer> server(made);
        if (!clock_) clock_ = new SteppedClock();
        HRESULT hr = server->Initialize();
        if (hr >= 0) hr = source->SetMediaServer(server.get());
        if (hr >= 0) hr = server->SetReferenceClock(clock_);
        if (hr >= 0) hr = server->AssignAVStream(Utf8ToUtf16(Path(w[3])).c_str(), FALSE);
        if (hr >= 0) hr = server->RunAt(0);
        if (hr < 0) Error(l.number, "cannot play " + w[3] + ": " + Hex(hr));
        servers_[w[1]] = std::move(server);
      } else {
        Error(l.number, "source kind image, raw or sequence");
      }
      sources_[w[1]] = std::move(source);
    } else if (c == "use" || c == "overlay" || c == "environment") {
      Need(l, 3, "use|overlay|environment OBJECT SOURCE");
      IQBAVS1_VideoObject* o = Object(l, w[1]);
      IQBAVS1_VideoSource* s = Source(l, w[2]);
      if (c == "use") o->SetVideoSource(s);
      if (c == "overlay") o->SetOverlaySource(s);
      if (c == "environment") o->SetEnvironmentSource(s);
    } else if (c == "mesh") {
      Need(l, 3, "mesh OBJECT PATH");
      HRESULT hr = Object(l, w[1])->LoadMesh(Path(w[2]).c_str());
      if (hr < 0) Error(l.number, "cannot load mesh " + w[2] + ": " + Hex(hr));
    } else if (c == "geometry") {
      Need(l, 3, "geometry OBJECT CLASS|{CLSID}");
      IQBAVS1_VideoObject* o = Object(l, w[1]);
      // A class id is made through the class registry, as a "Geometry" setting's.
      IQBAVS1_SurfaceGeometry* g = nullptr;
      GUID clsid{};
      if (w[2][0] == '{' && GuidFromString(w[2].c_str(), &clsid)) {
        IQBPropertySet* named = nullptr;
        if (CreatePropertySet(&named) >= 0 && named) {
          named->SetProp(QBATOM_GUID, 0, AtomFromName("Geometry"), &clsid, sizeof(clsid));
          g = CreateGeometryFromProperty(named);
          named->Release();
        }
      } else {
        g = CreateGeometryByName(w[2].c_str());
      }
      if (!g) Error(l.number, "no geometry class \"" + w[2] + "\"");
      g->Initialize(device_);
      o->SetSurfaceGeometry(g);
      geometries_[w[1]] = Ref<IQBAVS1_SurfaceGeometry>(g);
    } else if (c == "wipe") {
      Need(l, 3, "wipe OBJECT SOURCE");
      IQBAVS1_VideoSource* s = Source(l, w[2]);
      // A wipe needs the source's texture: a raw source gets its first frame.
      if (auto f = feeders_.find(w[2]); f != feeders_.end()) f->second->Deliver(0);
      HRESULT hr = Object(l, w[1])->AssignWipeSource(s);
      if (hr < 0) Error(l.number, "cannot wipe " + w[1] + " through " + w[2] + ": " + Hex(hr));
    } else if (c == "particles") {
      Need(l, 3, "particles OBJECT PATH");
      HRESULT hr = Object(l, w[1])->SetWipeParticleImage(Path(w[2]).c_str());
      if (hr < 0) Error(l.number, "cannot load particle image " + w[2] + ": " + Hex(hr));
    } else if (c == "grid") {
      uint32_t cols = 0, rows = 0;
      if (l.words.size() != 4 || !ParseUint(w[2], &cols) || !ParseUint(w[3], &rows)) Error(l.number, "grid OBJECT C R");
      HRESULT hr = Object(l, w[1])->SetGridSize(cols, rows);
      if (hr < 0) Error(l.number, "grid size " + w[2] + " x " + w[3] + ": " + Hex(hr));
    } else if (c == "keyer") {
      if (w.size() != 3 || (w[2] != "1" && w[2] != "2")) Error(l.number, "keyer SOURCE 1|2");
      IQBAVS1_VideoSource* s = Source(l, w[1]);
      IUnknown* keyer = nullptr;
      if (w[2] == "1") {
        auto k = Make<IQBAVS1_Keyer>(IID_IQBAVS1_Keyer);
        if (k) k->Initialize();
        keyer = k.release();
      } else {
        auto k = Make<IQBAVS2_Keyer>(IID_IQBAVS2_Keyer);
        if (k) k->Initialize();
        keyer = k.release();
      }
      if (!keyer) Error(l.number, "no keyer of generation " + w[2]);
      s->SetKeyer(keyer);
      keyer->Release();
    } else if (c == "set") {
      Set(l, w, nullptr);
    } else if (c == "animate") {
      Animate(l, -1);
    } else if (c == "snapshot") {
      Need(l, 3, "snapshot SOURCE PATH");
      Source(l, w[1]);
    } else if (c == "sprite") {
      float x = 0, y = 0;
      double dx = 0, dy = 0;
      if (w.size() != 4 || !ParseDouble(w[2], &dx) || !ParseDouble(w[3], &dy)) Error(l.number, "sprite PATH X Y");
      x = static_cast<float>(dx);
      y = static_cast<float>(dy);
      auto sprite = std::make_unique<QBQuadSprite>();
      HRESULT hr = sprite->LoadImage(d3d_, Path(w[1]).c_str(), PixelFormat::A8R8G8B8);
      if (hr < 0) Error(l.number, "cannot load sprite " + w[1] + ": " + Hex(hr));
      sprite->BuildMesh(d3d_, static_cast<float>(sprite->PictureWidth()), static_cast<float>(sprite->PictureHeight()),
                        1, 1, 1, 1, 0, 0);
      sprite->Move(x, y, 0, 0, 0, 0, 0, 0);
      overlay_->sprites.push_back(std::move(sprite));
    }
  }

  // One output frame of the device's "setting" rate; 29.97 when it names none.
  int64_t FramePeriod() const {
    IQBPropertySet* set = nullptr;
    QBAVS1_DeviceSetting setting{};
    if (device_->GetPropertySet(&set) >= 0 && set) {
      int32_t type = 0;
      uint32_t length = sizeof(setting);
      if (set->GetProp(&type, 0, AtomFromName("setting"), &setting, &length) < 0 || length != sizeof(setting))
        setting = QBAVS1_DeviceSetting{};
      set->Release();
    }
    return setting.frameRate > 0 ? 10000000 / setting.frameRate : 333667;
  }

  static uint32_t FormatCode(const std::string& text) {
    uint32_t n = 0;
    if (ParseUint(text, &n)) return n;
    if (text.size() == 4) return MakeFourCC(text[0], text[1], text[2], text[3]);
    return 0;
  }

  IQBPropertySet* SetOf(const Line& l, const std::string& name) {
    IQBPropertySet* set = nullptr;
    if (name == "device") {
      device_->GetPropertySet(&set);
    } else if (auto it = layers_.find(name); it != layers_.end()) {
      it->second->GetPropertySet(&set);
    } else if (auto ot = objects_.find(name); ot != objects_.end()) {
      ot->second->GetPropertySet(&set);
    } else if (auto st = sources_.find(name); st != sources_.end()) {
      st->second->GetPropertySet(&set);
    } else if (size_t dot = name.rfind('.'); dot != std::string::npos && objects_.count(name.substr(0, dot))) {
      // OBJECT.geometry: its outside geometry; OBJECT.KEY: a child set of it.
      std::string object = name.substr(0, dot), part = name.substr(dot + 1);
      if (part == "geometry") {
        auto gt = geometries_.find(object);
        if (gt == geometries_.end()) Error(l.number, "\"" + object + "\" has no geometry");
        gt->second->GetPropertySet(&set);
      } else {
        IQBPropertySet* parent = nullptr;
        objects_[object]->GetPropertySet(&parent);
        int32_t type = 0;
        uint32_t length = sizeof(set);
        if (parent && (parent->GetProp(&type, 0, AtomFromName(part.c_str()), &set, &length) < 0 ||
                       type != QBATOM_PROPERTYSET))
          set = nullptr;
        if (parent) parent->Release();
      }
    } else {
      Error(l.number, "no layer, object or source \"" + name + "\"");
    }
    if (!set) Error(l.number, "\"" + name + "\" has no settings");
    return set;
  }

  // set NAME KEY V...: the values are the record's fields in order; fields
  // not given keep their values.
  void Set(const Line& l, const std::vector<std::string>& w, const std::vector<double>* values) {
    if (w.size() < 3 || (!values && w.size() < 4)) Error(l.number, "set NAME KEY V...");
    IQBPropertySet* set = SetOf(l, w[1]);
    QBAtom atom = AtomFromName(w[2].c_str());
    uint8_t buffer[256] = {};
    int32_t type = 0;
    uint32_t length = sizeof(buffer);
    if (atom <= 0 || set->GetProp(&type, 0, atom, buffer, &length) < 0) {
      set->Release();
      Error(l.number, "\"" + w[1] + "\" has no setting \"" + w[2] + "\"");
    }
    const char* layout = RecordLayout(w[1], w[2], type);
    if (!layout || LayoutBytes(layout) != length) {
      set->Release();
      Error(l.number, "setting \"" + w[2] + "\" cannot be written field by field");
    }
    std::vector<double> given;
    if (values) {
      given = *values;
    } else {
      for (size_t i = 3; i < w.size(); ++i) {
        double v = 0;
        if (!ParseDouble(w[i], &v)) {
          set->Release();
          Error(l.number, "not a number: " + w[i]);
        }
        given.push_back(v);
      }
    }
    if (given.size() > LayoutFields(layout)) {
      set->Release();
      Error(l.number, "\"" + w[2] + "\" has " + std::to_string(LayoutFields(layout)) + " fields");
    }
    size_t offset = 0;
    for (size_t c = 0, f = 0; layout[c]; ++c) {
      if (layout[c] == '_') {
        ++offset;
        continue;
      }
      size_t size = layout[c] == 'b' ? 1 : 4;
      if (f < given.size()) {
        double v = given[f];
        switch (layout[c]) {
          case 'b': buffer[offset] = static_cast<uint8_t>(static_cast<int64_t>(v)); break;
          case 'i': {
            int32_t i = static_cast<int32_t>(static_cast<int64_t>(v));
            std::memcpy(buffer + offset, &i, 4);
            break;
          }
          case 'u': {
            uint32_t u = static_cast<uint32_t>(static_cast<int64_t>(v));
            std::memcpy(buffer + offset, &u, 4);
            break;
          }
          default: {
            float x = static_cast<float>(v);
            std::memcpy(buffer + offset, &x, 4);
          }
        }
      }
      ++f;
      offset += size;
    }
    HRESULT hr = set->SetProp(type, 0, atom, buffer, length);
    set->Release();
    if (hr < 0) Error(l.number, "cannot write \"" + w[2] + "\": " + Hex(hr));
  }

  // animate NAME KEY FROM... TO...: linear from the first frame to the last.
  void Animate(const Line& l, int64_t k) {
    const std::vector<std::string>& w = l.words;
    if (w.size() < 5 || (w.size() - 3) % 2 != 0) Error(l.number, "animate NAME KEY FROM... TO...");
    size_t n = (w.size() - 3) / 2;
    std::vector<double> from(n), to(n);
    for (size_t i = 0; i < n; ++i)
      if (!ParseDouble(w[3 + i], &from[i]) || !ParseDouble(w[3 + n + i], &to[i])) Error(l.number, "not a number");
    if (k < 0) return;
    double t = frames_ > 1 ? static_cast<double>(k) / static_cast<double>(frames_ - 1) : 0.0;
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = from[i] + (to[i] - from[i]) * t;
    Set(l, {"set", w[1], w[2]}, &v);
  }

  void Snapshot(const Line& l) {
    IQBAVS1_VideoSource* s = Source(l, l.words[1]);
    IStream* stream = nullptr;
    CreateMemoryStream(&stream);
    HRESULT hr = s->Snapshot(stream, nullptr);
    if (hr >= 0) hr = SaveStreamToFile(stream, Path(l.words[2]).c_str());
    stream->Release();
    if (hr < 0) Error(l.number, "snapshot of " + l.words[1] + ": " + Hex(hr));
    std::printf("snapshot %s: %s\n", l.words[1].c_str(), Path(l.words[2]).c_str());
  }

  std::string folder_;
  uint32_t frames_;
  uint32_t width_ = 640, height_ = 480;
  std::vector<Line> lines_;
  IQBGraphicDevice* device_ = nullptr;
  IDirect3DDevice9* d3d_ = nullptr;
  Ref<IQBAVS1> scene_;
  std::unique_ptr<SpriteOverlay> overlay_;
  IQBAVS1_VideoFX* last_ = nullptr;
  std::map<std::string, Ref<IQBAVS1_VideoFX>> layers_;
  std::map<std::string, Ref<IQBAVS1_VideoObject>> objects_;
  std::map<std::string, Ref<IQBAVS1_SurfaceGeometry>> geometries_;
  std::map<std::string, Ref<IQBAVS1_VideoSource>> sources_;
  std::map<std::string, std::unique_ptr<RawFeeder>> feeders_;
  std::map<std::string, Ref<IQBAVS1_MediaServer>> servers_;
  SteppedClock* clock_ = nullptr;
};

bool ApplyCaps(const std::string& list, D3dCapsProfile* p) {
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    uint32_t n = 0;
    if (item == "pow2") {
      p->pow2Only = true;
      p->nonPow2Conditional = false;
    } else if (item == "nopalette") {
      p->palettes = false;
    } else if (item == "noargb") {
      p->refusedTextureFormats.push_back(D3DFMT_A8R8G8B8);
    } else if (item == "nodynamic") {
      p->dynamicTextures = false;
    } else if (item == "nomirror") {
      p->mirror = 0;
    } else if (item == "mirror1") {
      p->mirror = 1;
    } else if (item.rfind("maxtex=", 0) == 0 && ParseUint(item.substr(7), &n) && n >= 1) {
      p->maxTextureWidth = p->maxTextureHeight = n;
    } else {
      return false;
    }
  }
  return true;
}

int EngineRender(const Args& args) {
  const char* usage =
      "usage: plvtool engine render SCENE.txt OUT.png [--frames N] [--threads T] "
      "[--caps pow2,nopalette,noargb,nodynamic,nomirror,mirror1,maxtex=N] [--lose K]";
  if (args.size() < 2) return Fail(usage);
  uint32_t frames = 1, threads = 0;
  int64_t lose = -1;
  D3dCapsProfile profile = GetD3dCapsProfile();
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Fail(usage);
    uint32_t n = 0;
    if (args[i] == "--frames" && ParseUint(args[i + 1], &n) && n >= 1) {
      frames = n;
    } else if (args[i] == "--threads" && ParseUint(args[i + 1], &n)) {
      threads = n;
    } else if (args[i] == "--lose" && ParseUint(args[i + 1], &n)) {
      lose = n;
    } else if (args[i] == "--caps" && ApplyCaps(args[i + 1], &profile)) {
    } else {
      return Fail(usage);
    }
  }
  std::vector<uint8_t> bytes;
  std::string path = d3d9::NormalisePath(args[0].c_str());
  if (!d3d9::ReadWholeFile(path, &bytes)) return Fail("cannot read " + args[0]);
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  D3dCapsProfile saved = GetD3dCapsProfile();
  SetD3dCapsProfile(profile);
  uint32_t savedThreads = D3dGetRasterThreads();
  D3dSetRasterThreads(threads);
  int result = 0;
  {
    SceneRun run(folder, frames);
    try {
      run.Parse(std::string(bytes.begin(), bytes.end()));
      run.FramePath(args[1], 0);
      run.Setup();
      result = run.Render(args[1], lose);
    } catch (const SceneError& e) {
      result = Fail(e.message);
    }
  }
  ReleaseEngineSharedInstances();
  D3dSetRasterThreads(savedThreads);
  SetD3dCapsProfile(saved);
  return result;
}

PLV_COMMAND("engine render",
            "SCENE.txt OUT.png [--frames N] [--threads T] [--caps pow2,nopalette,noargb,nodynamic,nomirror,mirror1,maxtex=N] "
            "[--lose K]",
            EngineRender);

}  // namespace
}  // namespace plvtool
