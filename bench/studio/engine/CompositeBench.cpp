// One 720 x 480 frame of the compositing engine: five layers, each with a
// new 720 x 480 YUY2 frame delivered to its video source (on 4 delivery
// threads), drawn at opacity 0.8 and read back as RGB24 ("Composite/ours",
// the stand-in on 4 raster threads), against the same work through OpenGL ES on Mesa's llvmpipe with
// 4 threads, reached through EGL without a window ("Composite/peer"): the
// five frames uploaded as textures, converted to RGB in the fragment
// shader, blended and read back.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/common/EglPeer.h"
#include "bench/studio/engine/BenchEngine.h"
#include "platform/d3d9/D3dTesting.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

constexpr int kWidth = 720, kHeight = 480, kLayers = 5, kThreads = 4;

// Frame n of layer l: Y0 U Y1 V bytes with moving gradients.
std::vector<uint8_t> Yuy2Frame(int layer, int n) {
  std::vector<uint8_t> f(static_cast<size_t>(kWidth) * kHeight * 2);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; x += 2) {
      uint8_t* p = &f[(static_cast<size_t>(y) * kWidth + x) * 2];
      p[0] = static_cast<uint8_t>(16 + (x + n * 3 + layer * 40) % 220);
      p[1] = static_cast<uint8_t>(128 + ((y + layer * 17) % 100) - 50);
      p[2] = static_cast<uint8_t>(16 + (x + 1 + n * 3 + layer * 40) % 220);
      p[3] = static_cast<uint8_t>(128 + ((x / 2 + n) % 100) - 50);
    }
  return f;
}

// A few threads that run jobs 0..count-1 between them and return when all
// are done.
class Deliveries {
 public:
  explicit Deliveries(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~Deliveries() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  void Run(int count, std::function<void(int)> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    next_ = 0;
    count_ = count;
    left_ = count;
    ++round_;
    wake_.notify_all();
    done_.wait(lock, [&] { return left_ == 0; });
  }

 private:
  void Work() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || (round_ != seen && next_ < count_); });
      if (stop_) return;
      int i = next_++;
      if (next_ >= count_) seen = round_;
      lock.unlock();
      job_(i);
      lock.lock();
      if (--left_ == 0) done_.notify_all();
    }
  }
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void(int)> job_;
  uint64_t round_ = 0;
  int next_ = 0, count_ = 0, left_ = 0;
  bool stop_ = false;
};


void BM_CompositeOurs(benchmark::State& state) {
  BenchEngine engine(kWidth, kHeight, kThreads);
  if (!engine.ok()) {
    state.SkipWithError("no graphic device");
    return;
  }
  IQBGraphicDevice* device = engine.device;
  IQBAVS1* scene = engine.scene;
  std::vector<IQBAVS1_VideoFX*> layers;
  std::vector<IQBAVS1_VideoObject*> objects;
  std::vector<IQBAVS1_VideoSource*> sources;
  for (int l = 0; l < kLayers; ++l) {
    layers.push_back(MakeEngineObject<IQBAVS1_VideoFX>(IID_IQBAVS1_VideoFX));
    objects.push_back(MakeEngineObject<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject));
    sources.push_back(MakeEngineObject<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource));
    layers[l]->Initialize(device);
    objects[l]->Initialize(device);
    sources[l]->Initialize(nullptr, device);
    scene->AddEffect(layers[l]);
    layers[l]->AddObject(objects[l]);
    objects[l]->SetVideoSource(sources[l]);
    IQBPropertySet* os = nullptr;
    objects[l]->GetPropertySet(&os);
    float opacity = 0.8f;
    os->SetProp(QBATOM_FLOAT32, 0, AtomFromName("opacity"), &opacity, 4);
    os->Release();
  }
  std::vector<std::vector<uint8_t>> frames[2];
  for (int n = 0; n < 2; ++n)
    for (int l = 0; l < kLayers; ++l) frames[n].push_back(Yuy2Frame(l, n));
  ImageBuffer frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.format = PixelFormat::YUY2;
  frame.bytesPerPixel = 2;
  frame.stride[0] = kWidth * 2;
  frame.flags = ImageBuffer::kNotOwned;
  int n = 0;
  // Each source's frames come on a streaming thread of its own, as media
  // servers deliver them; the deliveries of a frame finish before it is
  // drawn, so no more than 4 threads work at any time.
  Deliveries deliveries(kThreads);
  auto one = [&] {
    deliveries.Run(kLayers, [&](int l) {
      ImageBuffer f = frame;
      f.plane[0] = frames[n & 1][static_cast<size_t>(l)].data();
      sources[static_cast<size_t>(l)]->GetVideoNotification()->OnNewFrame(0, &f, 0, 0);
      f.plane[0] = nullptr;
    });
    scene->Render();
    ImageBuffer picture;
    device->ReadBackBuffer(&picture);
    benchmark::DoNotOptimize(picture.plane[0]);
    ++n;
  };
  one();
  for (auto _ : state) one();
  frame.plane[0] = nullptr;
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  for (int l = 0; l < kLayers; ++l) {
    layers[l]->RemoveObject(objects[l]);
    objects[l]->SetVideoSource(nullptr);
    sources[l]->Release();
    objects[l]->Release();
    scene->RemoveEffect(layers[l]);
    layers[l]->Release();
  }
}

const char* kVertexShader =
    "attribute vec2 pos; attribute vec2 uv; varying vec2 t;"
    "void main() { t = uv; gl_Position = vec4(pos, 0.0, 1.0); }";
// The texture holds Y0 U Y1 V as R G B A; each fragment takes the luma of
// its side of the pair (BT.601, studio range).
const char* kFragmentShader =
    "precision highp float; varying vec2 t; uniform sampler2D tex; uniform float alpha; uniform float width;"
    "void main() {"
    "  vec4 p = texture2D(tex, t);"
    "  float odd = mod(floor(t.x * width), 2.0);"
    "  float y = 1.164 * (mix(p.r, p.b, odd) - 0.0625);"
    "  float u = p.g - 0.5; float v = p.a - 0.5;"
    "  gl_FragColor = vec4(clamp(vec3(y + 1.596 * v, y - 0.391 * u - 0.813 * v, y + 2.018 * u), 0.0, 1.0), alpha);"
    "}";

void BM_CompositePeer(benchmark::State& state) {
  benchpeer::EglPeer peer;
  if (!peer.Open(state, kThreads, kWidth, kHeight)) return;
  GLuint tex[kLayers];
  std::vector<std::vector<uint8_t>> frames[2];
  for (int n = 0; n < 2; ++n)
    for (int l = 0; l < kLayers; ++l) frames[n].push_back(Yuy2Frame(l, n));
  glGenTextures(kLayers, tex);
  for (int l = 0; l < kLayers; ++l) {
    glBindTexture(GL_TEXTURE_2D, tex[l]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth / 2, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, frames[0][l].data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  GLuint program = peer.Program(kVertexShader, kFragmentShader);
  glUniform1f(glGetUniformLocation(program, "alpha"), 0.8f);
  glUniform1f(glGetUniformLocation(program, "width"), static_cast<float>(kWidth));
  const float quad[] = {-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1};
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, quad);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, quad + 2);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4), rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  int n = 0;
  auto one = [&] {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int l = 0; l < kLayers; ++l) {
      glBindTexture(GL_TEXTURE_2D, tex[l]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth / 2, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                      frames[n & 1][static_cast<size_t>(l)].data());
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
      rgb[o] = rgba[i + 2];
      rgb[o + 1] = rgba[i + 1];
      rgb[o + 2] = rgba[i];
    }
    benchmark::DoNotOptimize(rgb.data());
    ++n;
  };
  one();
  for (auto _ : state) one();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  peer.Finish(state);
}

}  // namespace

// Wall-clock times (the work runs on other threads on both sides).
BENCHMARK(BM_CompositeOurs)->Name("Composite/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompositePeer)->Name("Composite/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
