// One 640 x 480 frame of five full-screen, bilinear-filtered, alpha-blended
// textured quads plus the upload of a 720 x 480 picture into the texture:
// the stand-in's rasteriser ("Frame/ours") against the same scene through
// OpenGL ES on Mesa's llvmpipe, the CPU rasteriser of the machine, reached
// through EGL without a window ("Frame/peer"). Both run on 8 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/common/EglPeer.h"
#include "platform/d3d9/CapsProfile.h"
#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/D3dTesting.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kTexWidth = 720, kTexHeight = 480, kQuads = 5, kThreads = 8;

std::vector<uint32_t> Picture() {
  std::vector<uint32_t> p(static_cast<size_t>(kTexWidth) * kTexHeight);
  for (int y = 0; y < kTexHeight; ++y)
    for (int x = 0; x < kTexWidth; ++x)
      p[static_cast<size_t>(y) * kTexWidth + x] =
          0xFF000000u | static_cast<uint32_t>((x * 255 / kTexWidth) << 16) | static_cast<uint32_t>((y * 255 / kTexHeight) << 8) |
          static_cast<uint32_t>((x ^ y) & 0xFF);
  return p;
}

struct Vertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

void FrameOurs(benchmark::State& state, uint32_t threads) {
  D3dSetRasterThreads(threads);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 2;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  IDirect3DDevice9* dev = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                        &pp, &dev) != D3D_OK) {
    state.SkipWithError("no device");
    return;
  }
  IDirect3DTexture9* tex = nullptr;
  dev->CreateTexture(kTexWidth, kTexHeight, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr);
  std::vector<uint32_t> picture = Picture();
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  dev->SetTexture(0, tex);
  for (auto _ : state) {
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    for (int y = 0; y < kTexHeight; ++y)
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, picture.data() + static_cast<size_t>(y) * kTexWidth,
                  kTexWidth * 4);
    tex->UnlockRect(0);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    for (int q = 0; q < kQuads; ++q) {
      D3DCOLOR c = D3DCOLOR_ARGB(0x80 + 20 * q, 255, 255, 255);
      Vertex v[4] = {{-0.5f, -0.5f, 0, 1, c, 0, 0},
                     {kWidth - 0.5f, -0.5f, 0, 1, c, 1, 0},
                     {-0.5f, kHeight - 0.5f, 0, 1, c, 0, 1},
                     {kWidth - 0.5f, kHeight - 0.5f, 0, 1, c, 1, 1}};
      dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  tex->Release();
  dev->Release();
  d3d->Release();
  D3dSetRasterThreads(0);
}

void BM_FrameOurs(benchmark::State& state) { FrameOurs(state, kThreads); }
void BM_FrameOursOneThread(benchmark::State& state) { FrameOurs(state, 1); }

const char* kVertexShader =
    "attribute vec2 pos; attribute vec2 uv; varying vec2 t;"
    "void main() { t = uv; gl_Position = vec4(pos, 0.0, 1.0); }";
const char* kFragmentShader =
    "precision mediump float; varying vec2 t; uniform sampler2D tex; uniform float alpha;"
    "void main() { vec4 c = texture2D(tex, t); gl_FragColor = vec4(c.rgb, alpha); }";

void BM_FramePeer(benchmark::State& state) {
  benchpeer::EglPeer peer;
  if (!peer.Open(state, kThreads, kWidth, kHeight)) return;
  GLuint tex;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  std::vector<uint32_t> picture = Picture();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTexWidth, kTexHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  GLuint program = peer.Program(kVertexShader, kFragmentShader);
  GLint alphaLoc = glGetUniformLocation(program, "alpha");
  const float quad[] = {-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1};
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, quad);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, quad + 2);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glFinish();
  for (auto _ : state) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kTexWidth, kTexHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int q = 0; q < kQuads; ++q) {
      glUniform1f(alphaLoc, static_cast<float>(0x80 + 20 * q) / 255.0f);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFinish();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  peer.Finish(state);
}

}  // namespace

// Times are compared as wall-clock time (the JSON's real_time): the work
// runs on other threads.
BENCHMARK(BM_FrameOurs)->Name("Frame/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePeer)->Name("Frame/peer")->Unit(benchmark::kMillisecond);
// The same frame on one thread, to show how the bands scale.
BENCHMARK(BM_FrameOursOneThread)->Name("FrameOneThread/ours")->Unit(benchmark::kMillisecond);
