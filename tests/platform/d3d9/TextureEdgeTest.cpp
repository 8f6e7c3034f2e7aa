// Texture coordinates past every edge of the texture: rotated, perspective
// triangles give the bytes of the scalar path at every SIMD level, for each
// address mode, with rows padded and unpadded, one texel from the edge and
// far beyond it.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "tests/platform/d3d9/D3dTestUtil.h"

using d3dtest::Device;
using d3dtest::kTlFvf;
using d3dtest::TlVertex;

namespace {

struct Case {
  UINT width, height;  // 30 texels make a padded row, 64 an unpadded one
  DWORD addressU, addressV;
  float lo, hi;  // texture coordinates the triangles reach on both axes
  bool depth;
};

std::vector<uint32_t> Render(const Case& c) {
  Device d(96, 72, D3DFMT_X8R8G8B8, c.depth);
  std::vector<uint32_t> tex(static_cast<size_t>(c.width) * c.height);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint32_t>(i * 2654435761u + 12345u) | 0x40000000u;
  IDirect3DTexture9* t = d.Texture(c.width, c.height, tex);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d.dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_ALPHAREF, 0x50);
  d.dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  d.dev->SetRenderState(D3DRS_ZENABLE, c.depth ? D3DZB_TRUE : D3DZB_FALSE);
  d.dev->SetRenderState(D3DRS_ZWRITEENABLE, c.depth ? TRUE : FALSE);
  d.dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xE0FFFFFF);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  d.dev->SetSamplerState(0, D3DSAMP_ADDRESSU, c.addressU);
  d.dev->SetSamplerState(0, D3DSAMP_ADDRESSV, c.addressV);
  d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d.dev->SetTexture(0, t);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | (c.depth ? D3DCLEAR_ZBUFFER : 0), 0xFF304050, 0.7f, 0);
  d.dev->BeginScene();
  d.dev->SetFVF(kTlFvf);
  // Each triangle runs from one corner region of the coordinates to the
  // opposite one, so every edge is crossed by some rows and columns.
  for (int k = 0; k < 20; ++k) {
    const float a = 0.41f * static_cast<float>(k), cx = 15.0f + static_cast<float>((k * 17) % 66),
                cy = 12.0f + static_cast<float>((k * 11) % 48), r = 10.0f + static_cast<float>(k % 4) * 7.0f;
    const float lo = k % 2 ? c.lo : 0.02f, hi = k % 3 ? c.hi : 0.97f;
    TlVertex tri[3] = {
        {cx + r * std::cos(a), cy + r * std::sin(a), 0.2f, 1.0f, 0xFFFFFFFF, lo, lo},
        {cx + r * std::cos(a + 2.2f), cy + r * std::sin(a + 2.2f), 0.5f, 0.4f, 0xFFFFFFFF, hi, lo + 0.3f},
        {cx + r * std::cos(a + 4.1f), cy + r * std::sin(a + 4.1f), 0.6f, 1.6f, 0xFFFFFFFF, 0.5f * (lo + hi), hi}};
    d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TlVertex));
  }
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  t->Release();
  return px;
}

TEST(TextureEdge, PastTheEdgesEveryLevelGivesTheScalarBytes) {
  const Case cases[] = {
      {64, 32, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, -0.4f, 1.4f, false},
      {64, 32, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, -0.01f, 1.01f, true},
      {30, 20, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, -0.4f, 1.4f, true},
      {30, 20, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, -0.02f, 1.02f, false},
      {30, 20, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, -0.4f, 1.4f, false},
      {64, 32, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, -0.4f, 1.4f, false},
      {2, 2, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, -0.5f, 1.5f, false},
      {3, 64, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, -0.3f, 1.3f, true},
  };
  for (const Case& c : cases) {
    std::ostringstream what;
    what << c.width << "x" << c.height << ", modes " << c.addressU << " " << c.addressV << ", " << c.lo << ".." << c.hi;
    const std::vector<uint32_t> scalar = d3dtest::ExpectEverySimdLevelLikeScalar([&] { return Render(c); }, what.str());
    long drawn = 0;
    for (uint32_t p : scalar) drawn += p != 0xFF304050u;
    EXPECT_GT(drawn, static_cast<long>(scalar.size()) / 4) << c.width << "x" << c.height;
  }
}

}  // namespace
