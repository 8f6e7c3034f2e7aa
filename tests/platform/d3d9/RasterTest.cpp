// Pixels drawn by the rasteriser against values computed from the formulas
// of fixed-function Direct3D 9: coverage and fill rule, point and bilinear
// sampling, addressing, stage operations, blending, tests.
#include <gtest/gtest.h>

#include "tests/platform/d3d9/D3dTestUtil.h"

using namespace d3dtest;

namespace {

std::vector<uint32_t> Checker(UINT w, UINT h) {
  std::vector<uint32_t> p(w * h);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) p[y * w + x] = 0xFF000000u | (x * 40 + 10) << 16 | (y * 50 + 5) << 8 | ((x + y) * 20);
  return p;
}

void PointSampling(Device& d) {
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
}

}  // namespace

TEST(Raster, ClearFillsTargetWithOpaqueColour) {
  Device d(8, 4);
  ASSERT_EQ(D3D_OK, d.hr);
  ASSERT_EQ(D3D_OK, d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00123456, 1.0f, 0));
  for (uint32_t p : d.Read()) EXPECT_EQ(0xFF123456u, p);
}

TEST(Raster, PointSamplingReproducesTexelsOneToOne) {
  Device d(6, 5);
  std::vector<uint32_t> tex = Checker(6, 5);
  IDirect3DTexture9* t = d.Texture(6, 5, tex);
  PointSampling(d);
  d.dev->SetTexture(0, t);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.dev->BeginScene();
  d.Quad(0, 0, 6, 5);
  d.dev->EndScene();
  EXPECT_EQ(tex, d.Read());
  t->Release();
}

TEST(Raster, BilinearAtHalfTexelOffsetsAverages) {
  // A 2 x 2 texture drawn on 1 pixel at the texture's centre averages all four texels.
  Device d(1, 1);
  std::vector<uint32_t> tex = {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  IDirect3DTexture9* t = d.Texture(2, 2, tex);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d.dev->SetTexture(0, t);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.dev->BeginScene();
  d.Quad(0, 0, 1, 1, 0, 0, 1, 1);
  d.dev->EndScene();
  // Every channel: (0 + 0 + 0 + 255) / 4 rounded = 64.
  EXPECT_EQ(0xFF404040u, d.Read()[0]);
  t->Release();
}

TEST(Raster, TopLeftFillRuleCoversEachPixelOnce) {
  // Two triangles sharing a diagonal, additively blended: every pixel once.
  Device d(16, 16);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
  d.dev->BeginScene();
  d.Quad(2.3f, 1.7f, 13.1f, 14.6f, 0, 0, 1, 1, 0xFF101010);
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Pixel centres (x, y) inside [2.3 - 0.5, 13.1 - 0.5) x [1.7 - 0.5, 14.6 - 0.5).
      bool inside = x >= 1.8f && x < 12.6f && y >= 1.2f && y < 14.1f;
      EXPECT_EQ(inside ? 0xFF101010u : 0xFF000000u, px[y * 16 + x]) << x << "," << y;
    }
}
