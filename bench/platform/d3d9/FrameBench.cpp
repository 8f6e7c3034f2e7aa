// One frame of five full-screen, bilinear-filtered, alpha-blended textured
// quads over the upload of a 720 x 480 picture into the texture, with the
// read-back of the frame: the stand-in's rasteriser ("ours") against the
// same scene through OpenGL ES on Mesa's llvmpipe, the CPU rasteriser of the
// machine, reached through EGL without a window ("peer"). Both sides run at
// 1, 4 and 8 threads (the last part of the name), at 640 x 480 and at
// 1920 x 1080. Each side draws one frame before timing (llvmpipe compiles
// its shaders then), and the set-up checks that both draw the same picture.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/EglPeer.h"
#include "platform/d3d9/CapsProfile.h"
#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/D3dTesting.h"

namespace {

// Times one textured, blended frame drawn by two scene classes with the same interface, one on
// Direct3D 9 calls and one on OpenGL ES. Both upload the picture from Picture() and take each
// quad's opacity from LayerAlpha(), so their read-backs can be compared pixel by pixel. RunFrames
// first asks ComparePictures whether the two agree at this size, and skips the case with an error
// when they do not. It then builds a scene for the wanted thread count, draws one frame untimed
// and times the rest. Set-up state such as blending, filters and texture binding is made once in
// the constructors and relied on by each Frame().
constexpr int kTexWidth = 720, kTexHeight = 480, kQuads = 5;

// Red grows with x, green with y, and blue is the low byte of x ^ y, so a flipped, shifted or
// channel-swapped picture shows up in the comparison. At x = 719 red is 719 * 255 / 720 = 254, so
// the products never overflow a byte. Alpha is set to 0xFF throughout.
std::vector<uint32_t> Picture() {
  std::vector<uint32_t> p(static_cast<size_t>(kTexWidth) * kTexHeight);
  for (int y = 0; y < kTexHeight; ++y)
    for (int x = 0; x < kTexWidth; ++x)
      p[static_cast<size_t>(y) * kTexWidth + x] =
          0xFF000000u | static_cast<uint32_t>((x * 255 / kTexWidth) << 16) | static_cast<uint32_t>((y * 255 / kTexHeight) << 8) |
          static_cast<uint32_t>((x ^ y) & 0xFF);
  return p;
}

// Gives 128, 148, 168, 188 and 208 for the five quads. The result has to stay within 0 to 255,
// which holds up to q = 6 (248); raising kQuads above 7 needs a smaller step.
uint32_t LayerAlpha(int q) { return 0x80u + 20u * static_cast<uint32_t>(q); }

// ---- ours -------------------------------------------------------------------

struct Vertex {
  // The member order is the layout that the FVF code passed to SetFVF describes: transformed
  // position, diffuse colour, one pair of texture coordinates. Change both together.
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

class OursScene {
 public:
  OursScene(int width, int height, uint32_t threads) : width_(width), height_(height), picture_(Picture()) {
    // The thread count travels through the process-wide caps profile. It is set just before
    // Direct3DCreate9 and put back just after, so that later users of the profile see the earlier
    // value.
    D3dCapsProfile profile = GetD3dCapsProfile();
    D3dCapsProfile before = profile;
    profile.rasterThreads = threads;
    SetD3dCapsProfile(profile);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    SetD3dCapsProfile(before);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(static_cast<UINT>(width), static_cast<UINT>(height),
                                                         D3DFMT_X8R8G8B8, true);
    pp.BackBufferCount = 2;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    // An early return leaves tex_ and readBack_ null, which Ok() reports; Frame() and Pixels()
    // must not be called then.
    if (!d3d_ || d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &dev_) != D3D_OK)
      return;
    // D3DLOCK_DISCARD in Frame() is allowed only on a texture made with D3DUSAGE_DYNAMIC.
    dev_->CreateTexture(kTexWidth, kTexHeight, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex_, nullptr);
    // GetRenderTargetData needs a system-memory surface of the same size and format as the render
    // target, so these arguments follow the present parameters above.
    dev_->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height), D3DFMT_X8R8G8B8,
                                      D3DPOOL_SYSTEMMEM, &readBack_, nullptr);
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // The vertex colour is white, so modulating leaves the texel's colour as it is. The X8 texture
    // reads as alpha 1, so the modulated alpha is that of the vertex, which is LayerAlpha(q).
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    dev_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    dev_->SetTexture(0, tex_);
  }
  ~OursScene() {
    if (readBack_) readBack_->Release();
    if (tex_) tex_->Release();
    if (dev_) dev_->Release();
    if (d3d_) d3d_->Release();
  }
  bool Ok() const { return dev_ && tex_ && readBack_; }

  void Frame() {
    D3DLOCKED_RECT lr;
    tex_->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    // Copied row by row because the locked texture's Pitch may be larger than the 720 * 4 = 2880
    // bytes of a picture row.
    for (int y = 0; y < kTexHeight; ++y)
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, picture_.data() + static_cast<size_t>(y) * kTexWidth,
                  kTexWidth * 4);
    tex_->UnlockRect(0);
    dev_->BeginScene();
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // Direct3D 9 puts pixel centres at whole coordinates, so a quad covering the whole target runs
    // from -0.5 to width - 0.5, for example -0.5 to 639.5. Without the half-pixel shift the
    // bilinear samples would lie elsewhere than in the OpenGL scene.
    const float w = static_cast<float>(width_) - 0.5f, h = static_cast<float>(height_) - 0.5f;
    for (int q = 0; q < kQuads; ++q) {
      D3DCOLOR c = D3DCOLOR_ARGB(LayerAlpha(q), 255, 255, 255);
      // Strip order: top left, top right, bottom left, bottom right, with v = 0 at the top.
      Vertex v[4] = {{-0.5f, -0.5f, 0, 1, c, 0, 0}, {w, -0.5f, 0, 1, c, 1, 0}, {-0.5f, h, 0, 1, c, 0, 1}, {w, h, 0, 1, c, 1, 1}};
      dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    }
    dev_->EndScene();
    // The back buffer is read before Present, because afterwards buffer 0 need not hold this frame
    // any more. GetBackBuffer adds a reference, which is released here on each frame.
    IDirect3DSurface9* bb = nullptr;
    dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    dev_->GetRenderTargetData(bb, readBack_);
    bb->Release();
    dev_->Present(nullptr, nullptr, nullptr, nullptr);
  }

  // The last frame read back, top row first, as B, G, R bytes in 0x00RRGGBB.
  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> out(static_cast<size_t>(width_) * height_);
    D3DLOCKED_RECT lr;
    // The surface holds whatever the latest Frame() copied into it, so a frame must have been
    // drawn first. The mask drops the unused X byte, whose value means nothing.
    if (readBack_->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        out[static_cast<size_t>(y) * width_ + x] =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x] & 0xFFFFFFu;
    readBack_->UnlockRect();
    return out;
  }

 private:
  int width_, height_;
  std::vector<uint32_t> picture_;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
  IDirect3DTexture9* tex_ = nullptr;
  IDirect3DSurface9* readBack_ = nullptr;
};

// ---- peer -------------------------------------------------------------------

const char* kVertexShader =
    "attribute vec2 pos; attribute vec2 uv; varying vec2 t;"
    "void main() { t = uv; gl_Position = vec4(pos, 0.0, 1.0); }";
// Takes the colour from the texture and the opacity from the uniform alone, which matches the
// modulate stages of the Direct3D scene.
const char* kFragmentShader =
    "precision mediump float; varying vec2 t; uniform sampler2D tex; uniform float alpha;"
    "void main() { vec4 c = texture2D(tex, t); gl_FragColor = vec4(c.rgb, alpha); }";

class PeerScene {
 public:
  PeerScene(int width, int height, uint32_t threads) : width_(width), height_(height), picture_(Picture()) {
    // A nonzero result from Open means failure; ok_ then stays false and no GL call is made.
    if (peer_.Open(static_cast<int>(threads), width, height)) return;
    GLuint tex;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // On a little-endian machine the 0xAARRGGBB words lie in memory as B, G, R, A and are uploaded
    // as if they were R, G, B, A. Red and blue are thus swapped inside GL and swapped back when
    // glReadPixels returns the bytes in the same order; blending treats the three channels alike.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTexWidth, kTexHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture_.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Frame() never selects a program, so it counts on this one staying current, and on pos and uv
    // being attributes 0 and 1.
    GLuint program = peer_.Program(kVertexShader, kFragmentShader);
    alphaLoc_ = glGetUniformLocation(program, "alpha");
    // Four floats per corner, x, y, u, v, hence the stride of 16 bytes. The top corners have v =
    // 0, which puts the picture's first row at the top. The array is static because GL reads this
    // client memory at each draw, long after the constructor has returned.
    static const float quad[] = {-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1};
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, quad);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, quad + 2);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    readBack_.resize(static_cast<size_t>(width) * height);
    glFinish();
    // glGetError reports an error left by any of the calls above, so one test covers the whole
    // set-up.
    ok_ = glGetError() == GL_NO_ERROR;
  }
  bool Ok() const { return ok_; }

  void Frame() {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kTexWidth, kTexHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture_.data());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int q = 0; q < kQuads; ++q) {
      // The same opacity as the other scene's byte, scaled to 0 to 1: 128 becomes about 0.502.
      glUniform1f(alphaLoc_, static_cast<float>(LayerAlpha(q)) / 255.0f);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // Reading back forces the queued drawing to finish, so the frame's time includes the
    // rasterising and not just the issuing of commands.
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, readBack_.data());
  }

  // The same form as OursScene::Pixels (the texture's bytes went in as
  // R, G, B, A and come back in that order; the bottom row comes first).
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> out(readBack_.size());
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        out[static_cast<size_t>(y) * width_ + x] = readBack_[static_cast<size_t>(height_ - 1 - y) * width_ + x] & 0xFFFFFFu;
    return out;
  }
  std::string Renderer() const {
    const GLubyte* r = glGetString(GL_RENDERER);
    return r ? reinterpret_cast<const char*>(r) : "";
  }

 private:
  int width_, height_;
  std::vector<uint32_t> picture_;
  benchpeer::EglPeer peer_;
  GLint alphaLoc_ = -1;
  std::vector<uint32_t> readBack_;
  bool ok_ = false;
};

// ---- the check that both sides draw the same picture -----------------------

// Empty when the pictures agree within 4 per channel, else what differs.
std::string ComparePictures(int width, int height) {
  // The outcome is kept per size, failures included, so the check runs once for each size although
  // the thread counts and the library's repeated calls all ask for it.
  static std::map<std::pair<int, int>, std::string> checked;
  auto it = checked.find({width, height});
  if (it != checked.end()) return it->second;
  std::vector<uint32_t> ours, peer;
  {
    // The inner block destroys this scene and its device before the peer's context is opened.
    OursScene s(width, height, 1);
    if (!s.Ok()) return checked[{width, height}] = "no device";
    s.Frame();
    ours = s.Pixels();
  }
  {
    PeerScene s(width, height, 1);
    if (!s.Ok()) return checked[{width, height}] = "no EGL context";
    s.Frame();
    peer = s.Pixels();
  }
  std::string result;
  // Stops at the first pixel that differs. The shifts 0, 8 and 16 pick blue, green and red; a
  // difference of 4 still passes and 5 does not. The reported index is y * width + x.
  for (size_t i = 0; i < ours.size() && result.empty(); ++i)
    for (int c = 0; c < 24; c += 8) {
      int a = static_cast<int>((ours[i] >> c) & 0xFF), b = static_cast<int>((peer[i] >> c) & 0xFF);
      if (a - b > 4 || b - a > 4) {
        result = "pictures differ at pixel " + std::to_string(i) + ": " + std::to_string(a) + " against " + std::to_string(b);
        break;
      }
    }
  return checked[{width, height}] = result;
}

template <class Scene>
void RunFrames(benchmark::State& state, int width, int height) {
  // The benchmark's only argument is the thread count given by Arg().
  const uint32_t threads = static_cast<uint32_t>(state.range(0));
  std::string differs = ComparePictures(width, height);
  if (!differs.empty()) {
    state.SkipWithError(differs.c_str());
    return;
  }
  Scene scene(width, height, threads);
  if (!scene.Ok()) {
    state.SkipWithError("no device");
    return;
  }
  scene.Frame();  // warm-up: first use of the texture, shader compilation
  for (auto _ : state) scene.Frame();
  // A rate counter divides by the measured time, so this is frames per second of wall-clock time
  // under UseRealTime().
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// BENCHMARK registers plain functions that take only the state, so each scene and size gets its
// own wrapper.
void BM_Frame640Ours(benchmark::State& state) { RunFrames<OursScene>(state, 640, 480); }
void BM_Frame640Peer(benchmark::State& state) { RunFrames<PeerScene>(state, 640, 480); }
void BM_Frame1080Ours(benchmark::State& state) { RunFrames<OursScene>(state, 1920, 1080); }
void BM_Frame1080Peer(benchmark::State& state) { RunFrames<PeerScene>(state, 1920, 1080); }

}  // namespace

// Wall-clock time (real_time): the work runs on other threads. Ours and the
// peer alternate thread count by thread count, so both see much the same
// load of the machine.
#define PLV_FRAME_CASE(FN, NAME, THREADS) \
  BENCHMARK(FN)->Name(NAME)->ArgName("threads")->Arg(THREADS)->UseRealTime()->Unit(benchmark::kMillisecond)
// Adjacent string literals join, so the name "Frame640x480" gives "Frame640x480/ours" and
// "Frame640x480/peer". Cases run in the order in which they are registered.
#define PLV_FRAME_PAIR(OURS, PEER, NAME, THREADS) \
  PLV_FRAME_CASE(OURS, NAME "/ours", THREADS);     \
  PLV_FRAME_CASE(PEER, NAME "/peer", THREADS)

PLV_FRAME_PAIR(BM_Frame640Ours, BM_Frame640Peer, "Frame640x480", 1);
PLV_FRAME_PAIR(BM_Frame640Ours, BM_Frame640Peer, "Frame640x480", 4);
PLV_FRAME_PAIR(BM_Frame640Ours, BM_Frame640Peer, "Frame640x480", 8);
PLV_FRAME_PAIR(BM_Frame1080Ours, BM_Frame1080Peer, "Frame1920x1080", 1);
PLV_FRAME_PAIR(BM_Frame1080Ours, BM_Frame1080Peer, "Frame1920x1080", 4);
PLV_FRAME_PAIR(BM_Frame1080Ours, BM_Frame1080Peer, "Frame1920x1080", 8);
