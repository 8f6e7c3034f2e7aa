// One 720 x 480 frame of a wiped picture: the picture on a 33 x 17
// cylinder ("FXTime" 1), masked by a wipe refreshed every frame from a
// 720 x 480 L8 source through its palette, shedding up to 1,024 particles,
// read back ("Wipe/ours", the stand-in on 4 raster threads), against the
// same drawing through OpenGL ES on Mesa's llvmpipe with 4 threads
// ("Wipe/peer"): the palette uploaded and looked up in the fragment
// shader, the same cylinder triangles and 1,024 particle quads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/common/EglPeer.h"
#include "bench/studio/engine/BenchEngine.h"
#include "bench/studio/engine/PeerScene.h"
#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/ImageFile.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/SurfaceShapes.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/engine/WipePalette.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

// Times a picture being wiped away, ours through the scene and the peer's through two GL programs.
// Both sides start from the same Picture() and GreyRamp() and step the wipe with WipeValue(). Ours
// sets "wipeConfig" and lets the engine render cylinder and particles; the peer computes the
// palette with the engine's ComputeWipePalette, uploads it, draws the cylinder and then lays
// computed particle squares over it. In both, a lambda named one draws and reads back a frame and
// advances n, and is first run untimed.
constexpr int kWidth = 720, kHeight = 480, kThreads = 4, kColumns = 33, kRows = 17, kParticles = 1024;


std::vector<uint8_t> GreyRamp() {
  std::vector<uint8_t> g(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) g[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>((x * 255 + y * 40) / (kWidth + 80));
  return g;
}

std::vector<uint8_t> Picture() { return BenchPicture(kWidth, kHeight); }

// bytes must hold kHeight rows of kWidth * bpp without padding: 2880 bytes a row for the picture,
// 720 for the L8 wipe. The vector keeps ownership, and the format is announced before the frame
// that uses it.
void Deliver(IQBAVS1_VideoSource* source, uint32_t format, uint32_t bpp, std::vector<uint8_t>& bytes) {
  ImageBuffer f;
  f.width = kWidth;
  f.height = kHeight;
  f.format = format;
  f.bytesPerPixel = static_cast<uint16_t>(bpp);
  f.stride[0] = static_cast<int32_t>(kWidth * bpp);
  f.plane[0] = bytes.data();
  f.flags = ImageBuffer::kNotOwned;
  source->GetVideoNotification()->OnFormatChange(0, &f);
  source->GetVideoNotification()->OnNewFrame(0, &f, 0, 0);
  f.plane[0] = nullptr;
}

// The wipe value of frame n: one simulation step per frame (resolution 60)
// from 1 down to 0.2, then round again.
float WipeValue(int n) { return 1.0f - static_cast<float>(n % 48) / 60.0f; }

void SetFloat(IQBPropertySet* set, const char* key, float v) { set->SetProp(QBATOM_FLOAT32, 0, AtomFromName(key), &v, 4); }

void BM_WipeOurs(benchmark::State& state) {
  BenchEngine engine(kWidth, kHeight, kThreads);
  if (!engine.ok()) {
    state.SkipWithError("no graphic device");
    return;
  }
  IQBGraphicDevice* device = engine.device;
  IQBAVS1* scene = engine.scene;
  auto* layer = MakeEngineObject<IQBAVS1_VideoFX>(IID_IQBAVS1_VideoFX);
  auto* object = MakeEngineObject<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
  auto* picture = MakeEngineObject<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource);
  auto* wipe = MakeEngineObject<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource);
  layer->Initialize(device);
  object->Initialize(device);
  picture->Initialize(nullptr, device);
  wipe->Initialize(nullptr, device);
  scene->AddEffect(layer);
  layer->AddObject(object);
  std::vector<uint8_t> pixels = Picture(), grey = GreyRamp();
  Deliver(picture, PixelFormat::A8R8G8B8, 4, pixels);
  Deliver(wipe, PixelFormat::L8, 1, grey);
  object->SetVideoSource(picture);
  object->SetGridSize(kColumns, kRows);
  object->SetShape(2);
  IQBPropertySet* os = nullptr;
  object->GetPropertySet(&os);
  SetFloat(os, "FXTime", 1);
  HRESULT hr = object->AssignWipeSource(wipe);
  // The particle image is passed by path, so the dot goes through a temporary file. The process id
  // in its name keeps benchmarks running at the same time from overwriting each other's.
  std::string sparkPath = "/tmp/plovora-wipe-bench-" + std::to_string(getpid()) + ".png";
  const char* spark = sparkPath.c_str();
  {
    std::vector<uint32_t> dot(16 * 16);
    for (int i = 0; i < 256; ++i) {
      int dx = i % 16 - 8, dy = i / 16 - 8;
      // A white disc on a transparent ground, centred on (8, 8): an offset of (6, 1) gives 37 and
      // is inside, (6, 2) gives 40 and is outside.
      dot[static_cast<size_t>(i)] = dx * dx + dy * dy < 40 ? 0xFFFFFFFFu : 0;
    }
    d3d9::WritePngFile(sparkPath, dot.data(), 16, 16, true);
  }
  if (hr >= 0) hr = object->SetWipeParticleImage(spark);
  // Removed whether or not the image was accepted, so the call above must have finished with the
  // file when it returns.
  std::remove(spark);
  if (hr < 0) {
    state.SkipWithError("no wipe");
    return;
  }
  IQBPropertySet* particles = nullptr;
  int32_t type = 0;
  // length tells GetProp the room at the destination, here one interface pointer. The reference
  // received is released once the two values are set; if there is none, the particles keep their
  // defaults.
  uint32_t length = sizeof(particles);
  os->GetProp(&type, 0, AtomFromName("wipeParticle"), &particles, &length);
  if (particles) {
    SetFloat(particles, "sizeMin", 0.01f);
    SetFloat(particles, "LifetimeMin", 0.08f);
    particles->Release();
  }
  QBAVS1_WipeConfig config;
  int n = 0;
  auto one = [&] {
    // Only the value changes between frames; the rest of config stays as constructed, though the
    // whole structure is passed each time.
    config.value = WipeValue(n);
    os->SetProp(QBATOM_DATA, 0, AtomFromName("wipeConfig"), &config, sizeof(config));
    scene->Render();
    ImageBuffer frame;
    device->ReadBackBuffer(&frame);
    benchmark::DoNotOptimize(frame.plane[0]);
    ++n;
  };
  // These calls also advance n, so the first timed frame has wipe value 0.8.
  for (int i = 0; i < 12; ++i) one();  // particles in flight before timing
  for (auto _ : state) one();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  os->Release();
  // The object lets go of its layer, both sources and the particle image before the references
  // here are released.
  layer->RemoveObject(object);
  object->SetVideoSource(nullptr);
  object->AssignWipeSource(nullptr);
  object->SetWipeParticleImage(nullptr);
  picture->Release();
  wipe->Release();
  object->Release();
  scene->RemoveEffect(layer);
  layer->Release();
}

const char* kVertexShader =
    "attribute vec3 pos; attribute vec2 uv; varying vec2 t; uniform mat4 m;"
    "void main() { t = uv; gl_Position = m * vec4(pos, 1.0); }";
// Picture, then the wipe level looked up in the palette: colour + tint - 0.5,
// alpha = palette alpha.
const char* kWipeShader =
    "precision highp float; varying vec2 t; uniform sampler2D picture; uniform sampler2D wipe; uniform sampler2D "
    "palette;"
    "void main() {"
    "  vec4 c = texture2D(picture, t);"
    "  float level = texture2D(wipe, t).r;"
    "  vec4 p = texture2D(palette, vec2((level * 255.0 + 0.5) / 256.0, 0.5));"
    "  gl_FragColor = vec4(clamp(c.rgb + p.rgb - 0.5, 0.0, 1.0), c.a * p.a);"
    "}";
// The particles have a fixed opacity of 0.7, multiplied by the dot's own alpha, so the corners
// outside the disc stay invisible.
const char* kParticleShader =
    "precision highp float; varying vec2 t; uniform sampler2D spark;"
    "void main() { gl_FragColor = texture2D(spark, t) * vec4(1.0, 1.0, 1.0, 0.7); }";

void BM_WipePeer(benchmark::State& state) {
  benchpeer::EglPeer peer;
  if (!peer.Open(state, kThreads, kWidth, kHeight)) return;
  std::vector<uint8_t> pixels = Picture(), grey = GreyRamp();
  GLuint tex[4];
  glGenTextures(4, tex);
  // Gives each texture a unit of its own for the whole run, so drawing needs no rebinding. The
  // last unit set up stays active afterwards.
  auto setup = [&](int unit, GLuint t, GLenum format, int w, int h, const void* data) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, format, GL_UNSIGNED_BYTE, data);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  };
  setup(0, tex[0], GL_RGBA, kWidth, kHeight, pixels.data());
  // Rows of 720 single bytes are a multiple of 4 and so fit GL's default unpack alignment; another
  // width might need glPixelStorei.
  setup(1, tex[1], GL_LUMINANCE, kWidth, kHeight, grey.data());
  // Only storage for now; the contents are uploaded in each frame. The shader aims at texel
  // centres, level 137 at 137.5 / 256, so linear filtering returns that entry unmixed with its
  // neighbours.
  setup(2, tex[2], GL_RGBA, 256, 1, nullptr);
  std::vector<uint32_t> dot(16 * 16);
  for (int i = 0; i < 256; ++i) {
    int dx = i % 16 - 8, dy = i / 16 - 8;
    dot[static_cast<size_t>(i)] = dx * dx + dy * dy < 40 ? 0xFFFFFFFFu : 0;
  }
  setup(3, tex[3], GL_RGBA, 16, 16, dot.data());
  GLuint wipeProgram = peer.Program(kVertexShader, kWipeShader);
  glUniform1i(glGetUniformLocation(wipeProgram, "picture"), 0);
  glUniform1i(glGetUniformLocation(wipeProgram, "wipe"), 1);
  glUniform1i(glGetUniformLocation(wipeProgram, "palette"), 2);
  float camera[16];
  EngineCamera(camera);
  // Uniforms go to the program in use, so those of the wipe program are set before the particle
  // program is created. The camera is needed in both.
  glUniformMatrix4fv(glGetUniformLocation(wipeProgram, "m"), 1, GL_FALSE, camera);
  GLuint particleProgram = peer.Program(kVertexShader, kParticleShader);
  glUniform1i(glGetUniformLocation(particleProgram, "spark"), 3);
  glUniformMatrix4fv(glGetUniformLocation(particleProgram, "m"), 1, GL_FALSE, camera);
  // The same cylinder and its triangles.
  std::vector<float> positions(kColumns * kRows * 3), uv;
  GenerateGridShape(2, positions.data(), kColumns, kRows, GridCrop{}, 1);
  // One pair per grid point, row by row: u runs 0 to 1 over the 32 column steps and v over the 16
  // row steps.
  for (int j = 0; j < kRows; ++j)
    for (int i = 0; i < kColumns; ++i) uv.insert(uv.end(), {static_cast<float>(i) / (kColumns - 1), static_cast<float>(j) / (kRows - 1)});
  std::vector<uint16_t> indices(static_cast<size_t>(kColumns - 1) * (kRows - 1) * 6), links((kColumns - 1) * (kRows - 1));
  const float key[3] = {0, 0, 250};
  // Sorted once, since neither the cylinder nor the camera moves. The 32 x 16 cells give 3072
  // indices, and the 561 vertices fit 16 bits.
  SortGridCells(indices.data(), positions.data(), kColumns, kRows, key, links.data());
  // 1,024 particle squares along a moving edge.
  std::vector<float> quads(kParticles * 6 * 3), quadUv(kParticles * 6 * 2);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  WipePalette palette;
  QBAVS1_WipeConfig config;
  int n = 0;
  auto one = [&] {
    config.value = WipeValue(n);
    ComputeWipePalette(config, config.value, false, true, &palette);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(wipeProgram);
    // Setup left unit 3 active, so without this line the first palette upload would go to the
    // dot's texture.
    glActiveTexture(GL_TEXTURE2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE, palette.entry);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, positions.data());
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, uv.data());
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT, indices.data());
    for (int p = 0; p < kParticles; ++p) {
      // Spreads the squares over x from -0.6 to just under 0.6 and shifts them with n: p = 10 in
      // frame 5 gives 425, so x = -0.09. y falls evenly from 0.5 to just above -0.5.
      float x = -0.6f + 1.2f * static_cast<float>((p * 37 + n * 11) % 1000) / 1000, y = 0.5f - static_cast<float>(p) / kParticles,
            z = -0.3f, s = 0.01f;
      // Two triangles with their corners written out, six vertices a square, because these are
      // drawn without indices. c and t must keep the same corner order.
      const float c[6][2] = {{-s, s}, {s, s}, {s, -s}, {-s, s}, {s, -s}, {-s, -s}};
      const float t[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
      for (int k = 0; k < 6; ++k) {
        float* q = &quads[(static_cast<size_t>(p) * 6 + k) * 3];
        q[0] = x + c[k][0], q[1] = y + c[k][1], q[2] = z;
        quadUv[(static_cast<size_t>(p) * 6 + k) * 2] = t[k][0];
        quadUv[(static_cast<size_t>(p) * 6 + k) * 2 + 1] = t[k][1];
      }
    }
    // Drawn after the cylinder, because without a depth test the later drawing lies on top.
    // Attributes 0 and 1 still point at the cylinder and have to be set again.
    glUseProgram(particleProgram);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, quads.data());
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, quadUv.data());
    glDrawArrays(GL_TRIANGLES, 0, kParticles * 6);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    benchmark::DoNotOptimize(rgba.data());
    ++n;
  };
  // An untimed first frame, so that first-use work in GL stays out of the measurement.
  one();
  for (auto _ : state) one();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  peer.Finish(state);
}

}  // namespace

// Wall time, since the drawing is spread over threads whose CPU time the main thread's clock
// leaves out.
BENCHMARK(BM_WipeOurs)->Name("Wipe/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WipePeer)->Name("Wipe/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
