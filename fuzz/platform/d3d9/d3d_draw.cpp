// Drawing whatever vertices, matrices and states the bytes make: NaN,
// infinities and huge values included. The rasteriser must stay inside its
// buffers and defined arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/D3dTesting.h"

namespace {

// Built once and kept for the whole process, so inputs share one device. State set by one input
// lasts into the next unless it is set again, which is why the states below are written on every
// run.
struct Fixture {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  IDirect3DTexture9* tex = nullptr;
  Fixture() {
    D3dSetRasterThreads(1);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(32, 24, D3DFMT_X8R8G8B8, true);
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
    // Level count 0 asks for the full mip chain, 8 x 4, 4 x 2, 2 x 1 and 1 x 1, which gives the
    // mip filter and the level bias something to choose between.
    dev->CreateTexture(8, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  // The first 16 bytes hold the states and the rest is vertex data, so shorter inputs cannot be
  // used.
  if (size < 16 || size > 4096 || !f.dev) return 0;
  const uint8_t* s = data;
  IDirect3DDevice9* dev = f.dev;
  // States from the first bytes.
  dev->SetRenderState(D3DRS_LIGHTING, s[0] & 1);
  // These enumerations start at 1, so the remainder is shifted: s[0] % 3 gives 0 to 2 and the cull
  // mode 1 to 3. The blend, shade, address and texture operation values below work the same way.
  dev->SetRenderState(D3DRS_CULLMODE, 1 + s[0] % 3);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, (s[1] >> 1) & 1);
  dev->SetRenderState(D3DRS_SRCBLEND, 1 + s[2] % 15);
  dev->SetRenderState(D3DRS_DESTBLEND, 1 + s[3] % 15);
  dev->SetRenderState(D3DRS_ZENABLE, s[1] & 1);
  dev->SetRenderState(D3DRS_SHADEMODE, 1 + (s[1] >> 2) % 2);
  dev->SetRenderState(D3DRS_SPECULARENABLE, (s[1] >> 3) & 1);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, 1 + s[4] % 26);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, 1 + s[5] % 26);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, s[6] & 0x3F);
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, (s[7] & 1) ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : 0);
  dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, s[7] % 5);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSU, 1 + s[8] % 5);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSV, 1 + s[9] % 5);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, s[10] % 3);
  dev->SetSamplerState(0, D3DSAMP_MIPFILTER, s[11] % 3);
  float bias;
  std::memcpy(&bias, s + 12, 4);
  // Sampler states are DWORDs, so the float is passed as its bit pattern.
  dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, D3dFloatBits(bias));
  dev->SetTexture(0, (s[1] & 0x10) ? f.tex : nullptr);
  size_t floats = (size - 16) / 4;
  std::vector<float> v(floats);
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (floats) std::memcpy(v.data(), data + 16, floats * 4);
  dev->BeginScene();
  if (s[0] & 2) {
    // Matrices from the data, then XYZ | NORMAL | DIFFUSE | TEX1 vertices.
    if (floats >= 48) {
      D3DMATRIX m[3];
      std::memcpy(m, v.data(), sizeof(m));
      dev->SetTransform(D3DTS_WORLD, &m[0]);
      dev->SetTransform(D3DTS_VIEW, &m[1]);
      dev->SetTransform(D3DTS_PROJECTION, &m[2]);
      dev->SetTransform(D3DTS_TEXTURE0, &m[0]);
      // Three matrices take 48 floats, and a vertex takes 9: position 3, normal 3, colour 1,
      // texture 2, or 36 bytes. An input of 640 bytes has 156 floats, which leaves 108 for 12
      // vertices, or 4 triangles.
      size_t vertices = (floats - 48) / 9;
      if (vertices >= 3) {
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices / 3), v.data() + 48, 36);
      }
    }
  } else {
    // Here a vertex is 7 floats, 28 bytes: x, y, z, rhw, colour, u and v. A strip of n vertices
    // makes n - 2 triangles, so the test for 3 also keeps the unsigned subtraction from wrapping.
    size_t vertices = floats / 7;
    if (vertices >= 3) {
      dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
      dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, static_cast<UINT>(vertices - 2), v.data(), 28);
    }
  }
  dev->EndScene();
  D3dFlush(dev);
  return 0;
}
