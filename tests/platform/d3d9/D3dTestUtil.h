// Small helpers for the rasteriser tests: a device on a back buffer of a
// chosen size, textures from pixel arrays, screen-space quads and read-back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/CapsProfile.h"
#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/D3dTesting.h"

namespace d3dtest {

// Draws with the scalar pipeline, then at SIMD levels 1 to 3, each expected
// to give the scalar bytes (`what` names the case); returns the scalar
// picture with SIMD on again.
template <typename Render>
std::vector<uint32_t> ExpectEverySimdLevelLikeScalar(Render render, const std::string& what) {
  // The scalar picture is drawn first and serves as the reference, so `render` has to build the
  // same scene from scratch each time it is called. It runs four times in all.
  D3dUseSimd(false);
  const std::vector<uint32_t> scalar = render();
  for (uint32_t level = 1; level <= 3; ++level) {
    // The failure message prints the value D3dLimitSimd returned, not the level asked for.
    const uint32_t inEffect = D3dLimitSimd(level);
    EXPECT_EQ(render(), scalar) << "level " << inEffect << ", " << what;
  }
  D3dUseSimd(true);
  return scalar;
}

// The members must stay in this order without padding, because kTlFvf describes them to the device
// as position, colour and one texture coordinate pair. The stride is 16 + 4 + 8 = 28 bytes.
struct TlVertex {  // XYZRHW | DIFFUSE | TEX1
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kTlFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class Device {
 public:
  Device(UINT width, UINT height, D3DFORMAT format = D3DFMT_X8R8G8B8, bool depth = false,
         const D3dCapsProfile& profile = D3dCapsProfile()) {
    // The profile is a global setting, so it is installed just before the Direct3D object and the
    // device are created. A refused device is not reported here; callers look at `hr`.
    SetD3dCapsProfile(profile);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(width, height, format, depth);
    hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
    // Puts the default profile back, so that objects created later do not start from this one.
    SetD3dCapsProfile(D3dCapsProfile());
    w = width;
    h = height;
    fmt = format;
  }
  ~Device() {
    if (dev) dev->Release();
    if (d3d) d3d->Release();
  }

  IDirect3DTexture9* Texture(UINT tw, UINT th, const std::vector<uint32_t>& argb, D3DFORMAT format = D3DFMT_A8R8G8B8,
                             UINT levels = 1) {
    // Rows are copied one by one because Pitch may exceed tw * 4 bytes. `argb` must hold tw * th
    // values, the format must use 32 bits per pixel, and only level 0 is filled. The caller
    // releases the texture.
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(D3D_OK, dev->CreateTexture(tw, th, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr));
    if (!t) return nullptr;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, 0));
    for (UINT y = 0; y < th; ++y)
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, argb.data() + y * tw, tw * 4);
    t->UnlockRect(0);
    return t;
  }

  // Screen-space quad covering pixel columns [x0, x1) and rows [y0, y1).
  void Quad(float x0, float y0, float x1, float y1, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1,
            D3DCOLOR c = 0xFFFFFFFF) {
    // Direct3D 9 puts pixel centres on whole coordinates, hence the shift by half a pixel. With x0
    // = 0 and x1 = 4 the edges lie at -0.5 and 3.5, which takes in exactly the centres 0 to 3.
    TlVertex q[4] = {{x0 - 0.5f, y0 - 0.5f, 0, 1, c, u0, v0},
                     {x1 - 0.5f, y0 - 0.5f, 0, 1, c, u1, v0},
                     {x0 - 0.5f, y1 - 0.5f, 0, 1, c, u0, v1},
                     {x1 - 0.5f, y1 - 0.5f, 0, 1, c, u1, v1}};
    dev->SetFVF(kTlFvf);
    EXPECT_EQ(D3D_OK, dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TlVertex)));
  }

  std::vector<uint32_t> Read() {
    IDirect3DSurface9* bb = nullptr;
    IDirect3DSurface9* sys = nullptr;
    std::vector<uint32_t> out;
    EXPECT_EQ(D3D_OK, dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb));
    // GetRenderTargetData needs a system-memory surface of the same size and format as its source.
    // If a step fails the result stays empty, so a caller must not index it unchecked.
    EXPECT_EQ(D3D_OK, dev->CreateOffscreenPlainSurface(w, h, fmt, D3DPOOL_SYSTEMMEM, &sys, nullptr));
    if (bb && sys && dev->GetRenderTargetData(bb, sys) == D3D_OK) {
      D3DLOCKED_RECT lr;
      if (sys->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        out.resize(static_cast<size_t>(w) * h);
        for (UINT y = 0; y < h; ++y)
          std::memcpy(out.data() + y * w, static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, w * 4);
        sys->UnlockRect();
      }
    }
    if (sys) sys->Release();
    if (bb) bb->Release();
    return out;
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  HRESULT hr = E_FAIL;
  UINT w, h;
  D3DFORMAT fmt;
};

// Computes a * b / 255 rounded to nearest without a division, for a and b up to 255. For 255 *
// 255, t is 65153, and (65153 + 254) >> 8 gives 255.
inline uint32_t Mul8(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}
// Channel 0 is the lowest byte, so for a D3DCOLOR 0 to 3 mean blue, green, red and alpha.
inline uint32_t Ch(uint32_t v, int c) { return (v >> (8 * c)) & 0xFF; }

}  // namespace d3dtest
