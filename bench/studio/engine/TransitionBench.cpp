// One 720 x 480 frame of a picture mid-transition on 4 threads, read back:
// shatter preset 1 (816 pieces simulated, depth-sorted and drawn) and page
// preset 1 ("Shatter/ours", "PagePeel/ours": the engine on the stand-in)
// against OpenGL ES on Mesa's llvmpipe with LP_NUM_THREADS 4 drawing the
// same triangle lists, taken from our buffers each frame ("Shatter/peer",
// "PagePeel/peer"). Every 24 frames the shatter is rebuilt and brought back
// to the middle of the transition outside the timed part.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/common/EglPeer.h"
#include "bench/studio/engine/BenchEngine.h"
#include "bench/studio/engine/PeerScene.h"
#include "studio/engine/PagePeel.h"
#include "studio/engine/ShatterEffects.h"
#include "studio/engine/TriangleSort.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/PixelFormats.h"

namespace {

// Times a frame in the middle of a transition, drawn by the engine and by OpenGL ES. RunOurs
// drives a scene of one layer, one object and one picture source by setting "FXTime"; RunPeer does
// the GL side, calling a draw function that supplies the triangles for a given progress. Both
// loops share Progress() and the same cycle of kCycle frames, at whose end a restart runs with the
// timer paused. Each frame ends with a read back, so the drawing has to be finished within the
// time measured.
constexpr int kWidth = 720, kHeight = 480, kThreads = 4, kCycle = 24;
constexpr float kStart = 0.3f;

std::vector<uint8_t> Picture() { return BenchPicture(kWidth, kHeight); }

// Progress of frame n: one simulation step a frame from kStart.
float Progress(int n) { return kStart + static_cast<float>(n % kCycle) / 120; }

// The size of 4 is that of the float behind the pointer.
void SetFloat(IQBPropertySet* set, const char* key, float v) { set->SetProp(QBATOM_FLOAT32, 0, AtomFromName(key), &v, 4); }

void RunOurs(benchmark::State& state, int32_t shape) {
  BenchEngine engine(kWidth, kHeight, kThreads);
  if (!engine.ok()) {
    state.SkipWithError("no graphic device");
    return;
  }
  IQBGraphicDevice* device = engine.device;
  auto* layer = MakeEngineObject<IQBAVS1_VideoFX>(IID_IQBAVS1_VideoFX);
  auto* object = MakeEngineObject<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
  auto* picture = MakeEngineObject<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource);
  layer->Initialize(device);
  object->Initialize(device);
  picture->Initialize(nullptr, device);
  engine.scene->AddEffect(layer);
  layer->AddObject(object);
  std::vector<uint8_t> pixels = Picture();
  ImageBuffer f;
  f.width = kWidth, f.height = kHeight, f.format = PixelFormat::A8R8G8B8, f.bytesPerPixel = 4;
  f.stride[0] = kWidth * 4, f.plane[0] = pixels.data(), f.flags = ImageBuffer::kNotOwned;
  // The format is announced before the first frame, which is delivered once only; the loop then
  // redraws the same picture.
  picture->GetVideoNotification()->OnFormatChange(0, &f);
  picture->GetVideoNotification()->OnNewFrame(0, &f, 0, 0);
  f.plane[0] = nullptr;
  object->SetVideoSource(picture);
  IQBPropertySet* os = nullptr;
  object->GetPropertySet(&os);
  int n = 0;
  // Sets the progress, renders and reads back; n is captured by reference, so the loop has to
  // advance it first.
  auto frame = [&] {
    SetFloat(os, "FXTime", Progress(n));
    engine.scene->Render();
    ImageBuffer back;
    device->ReadBackBuffer(&back);
    benchmark::DoNotOptimize(back.plane[0]);
  };
  auto restart = [&] {
    // Going through shape 0 makes the next call a real change of shape instead of a repeat of the
    // one already set.
    object->SetShape(0);
    object->SetShape(shape);
    SetFloat(os, "FXTime", kStart);
    // Rendering here takes the effect to kStart while the timer is paused, so the first timed
    // frame does not pay for it.
    engine.scene->Render();
  };
  restart();
  for (auto _ : state) {
    // n is raised before the frame, so timing starts at step 1, and the restart comes at n = 24,
    // 48 and so on, just when Progress() falls back to kStart. Without it the progress would run
    // backwards on a simulation already further on.
    if (++n % kCycle == 0) {
      state.PauseTiming();
      restart();
      state.ResumeTiming();
    }
    frame();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  os->Release();
  // The object is taken out of the layer and loses its source before the references are dropped;
  // the engine, a local declared first, goes last.
  layer->RemoveObject(object);
  object->SetVideoSource(nullptr);
  picture->Release();
  object->Release();
  engine.scene->RemoveEffect(layer);
  layer->Release();
}

void BM_ShatterOurs(benchmark::State& state) { RunOurs(state, 6); }
void BM_PagePeelOurs(benchmark::State& state) { RunOurs(state, 10); }

const char* kVertexShader =
    "attribute vec3 pos; attribute vec2 uv; attribute vec4 colour; varying vec2 t; uniform mat4 m;"
    "void main() { t = uv; gl_Position = m * vec4(pos, 1.0); }";
// Texture x texture factor (opacity 1), as the engine's stage chain.
const char* kPictureShader =
    "precision highp float; varying vec2 t; uniform sampler2D picture;"
    "void main() { gl_FragColor = texture2D(picture, t); }";

// The peer's frame loop: `draw` gives this frame's triangles.
template <typename Draw>
void RunPeer(benchmark::State& state, benchpeer::EglPeer& peer, Draw draw, void (*restart)(void*), void* context) {
  std::vector<uint8_t> pixels = Picture();
  GLuint tex;
  glGenTextures(1, &tex);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  GLuint program = peer.Program(kVertexShader, kPictureShader);
  // glUniform calls act on the program in use, so this relies on Program() leaving the new one
  // current.
  glUniform1i(glGetUniformLocation(program, "picture"), 0);
  float camera[16];
  EngineCamera(camera);
  glUniformMatrix4fv(glGetUniformLocation(program, "m"), 1, GL_FALSE, camera);
  // No depth test is enabled, so triangles cover one another in index order. That is why the
  // shatter's list has to arrive sorted.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  int n = 0;
  auto frame = [&] {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    draw(Progress(n));
    // glReadPixels waits for the drawing to finish; without it the loop would mostly time the
    // queueing of commands.
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    benchmark::DoNotOptimize(rgba.data());
  };
  restart(context);
  for (auto _ : state) {
    if (++n % kCycle == 0) {
      state.PauseTiming();
      restart(context);
      state.ResumeTiming();
    }
    frame();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  peer.Finish(state);
}

// Locked read of a vertex buffer into client memory.
void ReadBuffer(IDirect3DVertexBuffer9* buffer, std::vector<float>* out, size_t floats) {
  void* data = nullptr;
  out->resize(floats);
  if (buffer->Lock(0, 0, &data, D3DLOCK_READONLY) < 0) return;
  std::memcpy(out->data(), data, floats * 4);
  buffer->Unlock();
}

// The effects are made on d3d, so they have to be cleared before that reference is released.
struct ShatterPeerState {
  IDirect3DDevice9* d3d = nullptr;
  ShatterEffectSet effects;
};

void BM_ShatterPeer(benchmark::State& state) {
  // The simulation runs on as many threads as ours; only it uses the engine.
  BenchEngine engine(kWidth, kHeight, kThreads);
  ShatterPeerState s;
  // GetDirect3DDevice hands over a reference, which this function releases on the later return
  // paths.
  if (!engine.ok() || engine.device->GetDirect3DDevice(&s.d3d) < 0) {
    state.SkipWithError("no graphic device");
    return;
  }
  benchpeer::EglPeer peer;
  if (!peer.Open(state, kThreads, kWidth, kHeight)) {
    s.d3d->Release();
    return;
  }
  std::vector<float> positions, uv;
  std::vector<uint16_t> indices, links;
  const float key[3] = {0, 0, kTriangleKeyLength};
  auto draw = [&](float t) {
    Qb_Shatter* shatter = s.effects.Update(t);
    // With no shatter to draw, the frame is still cleared and read back.
    if (!shatter) return;
    ShatterBuffers b = shatter->GetBuffers();
    ReadBuffer(b.positions, &positions, b.vertices * 3);
    ReadBuffer(b.texCoords, &uv, b.vertices * 2);
    indices.resize(b.vertices);
    // Three unshared vertices make a triangle, so vertices / 3 is the triangle count, and links
    // needs one entry per triangle as working space for the sort.
    links.resize(b.vertices / 3);
    uint32_t count = SortTriangles(indices.data(), positions.data(), b.vertices / 3, key, links.data());
    // The arrays live in client memory and are read at the draw call. The vectors can move when
    // resized, so the pointers are set again in each draw. Strides are 12 bytes for three floats
    // and 8 for two.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, positions.data());
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, uv.data());
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT, indices.data());
  };
  // Rebuilds the preset from nothing and steps it to kStart, the counterpart of restart in
  // RunOurs.
  auto restart = [](void* p) {
    auto* st = static_cast<ShatterPeerState*>(p);
    st->effects.Clear();
    MakeShatterPreset(&st->effects, 1, 4.0f / 3, 1, st->d3d);
    st->effects.Update(kStart);
  };
  RunPeer(state, peer, draw, restart, &s);
  s.effects.Clear();
  s.d3d->Release();
}

void BM_PagePeelPeer(benchmark::State& state) {
  benchpeer::EglPeer peer;
  if (!peer.Open(state, kThreads, kWidth, kHeight)) return;
  QBAVS1_PagePeel record;
  PagePresetRecord(1, &record);
  Qb_PagePeel page;
  page.Configure(4.0f / 3, 1, record);
  std::vector<PagePeelVertex> vertices;
  std::vector<uint16_t> indices;
  // Vertices come in pairs along the page, and neighbouring pairs form a quad of two triangles: i
  // = 0 gives 0 1 2, 2 1 3 and i = 1 gives 2 3 4, 4 3 5. The indices do not depend on the
  // progress, so they are built once.
  for (uint32_t i = 0; i * 6 < page.IndexCount(); ++i)
    indices.insert(indices.end(), {static_cast<uint16_t>(2 * i), static_cast<uint16_t>(2 * i + 1),
                                   static_cast<uint16_t>(2 * i + 2), static_cast<uint16_t>(2 * i + 2),
                                   static_cast<uint16_t>(2 * i + 1), static_cast<uint16_t>(2 * i + 3)});
  auto draw = [&](float t) {
    page.Build(t, &vertices);
    // Position and texture coordinates are interleaved in one vertex array, hence the common
    // stride. Build() may refill it elsewhere in memory, so the pointers are taken after it.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(PagePeelVertex), &vertices[0].x);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(PagePeelVertex), &vertices[0].u);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT, indices.data());
  };
  // The page is built from t in each draw, so there is nothing to restart.
  RunPeer(state, peer, draw, [](void*) {}, nullptr);
}

}  // namespace

// Real time is used because the raster threads' work would not show in the CPU time of the main
// thread.
BENCHMARK(BM_ShatterOurs)->Name("Shatter/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShatterPeer)->Name("Shatter/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PagePeelOurs)->Name("PagePeel/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PagePeelPeer)->Name("PagePeel/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
