// Long triangle lists: a draw of many triangles gives the picture of the
// same triangles drawn a few at a time, at every thread count, with
// triangles culled, clipped at the near plane and the guard band, blended
// over each other in order.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/d3d9/D3dxMath.h"
#include "tests/platform/d3d9/D3dTestUtil.h"

using d3dtest::Device;

namespace {

struct V {
  float x, y, z;
  D3DCOLOR c;
  float u, v;
};

// Small overlapping triangles spread over the view, some turned away, some
// reaching behind the camera, some far beyond the sides.
std::vector<V> Triangles(int count) {
  std::vector<V> out;
  for (int k = 0; k < count; ++k) {
    const float a = static_cast<float>(k) * 0.61f, r = 0.2f + 0.05f * static_cast<float>(k % 17);
    const float cx = 2.5f * std::cos(a * 1.3f), cy = 1.8f * std::sin(a * 0.7f), cz = 4 + static_cast<float>(k % 5);
    const D3DCOLOR c = 0x60FFFFFFu + static_cast<D3DCOLOR>(k % 9) * 0x10000000u - static_cast<D3DCOLOR>(k) * 0x10203u;
    V t[3] = {{cx - r, cy - r, cz, c, 0.1f, 0.2f},
              {cx + r * std::cos(a), cy + r * std::sin(a), cz + 0.5f, c, 0.9f, 0.3f},
              {cx + r, cy + r, cz - 0.3f, c, 0.4f, 0.95f}};
    if (k % 11 == 0) std::swap(t[1], t[2]);  // turned away: culled
    if (k % 23 == 0) t[2].z = -3;            // behind the camera: clipped at the near plane
    if (k % 29 == 0) t[0].x = 9000;          // far to the side: clipped at the guard band
    out.insert(out.end(), t, t + 3);
  }
  return out;
}

// indexed with `shared`: those indices (three a triangle) instead of one
// vertex a corner.
std::vector<uint32_t> Render(const std::vector<V>& vertices, uint32_t threads, uint32_t perDraw, bool indexed,
                             const std::vector<uint16_t>* shared = nullptr) {
  D3dCapsProfile profile;
  profile.rasterThreads = threads;
  Device d(160, 120, D3DFMT_X8R8G8B8, false, profile);
  std::vector<uint32_t> tex(32 * 32);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint32_t>(i * 2654435761u) | 0x80000000u;
  IDirect3DTexture9* t = d.Texture(32, 32, tex);
  D3DXMATRIX proj;
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 4.0f / 3, 1, 100);
  d.dev->SetTransform(D3DTS_PROJECTION, &proj);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d.dev->SetTexture(0, t);
  d.dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
  d.dev->BeginScene();
  std::vector<uint16_t> indices(vertices.size());
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>(i);
  if (shared) indices = *shared;
  const uint32_t triangles = static_cast<uint32_t>(indices.size() / 3);
  for (uint32_t first = 0; first < triangles; first += perDraw) {
    const uint32_t n = std::min(perDraw, triangles - first);
    if (indexed) {
      EXPECT_EQ(D3D_OK, d.dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size()), n,
                                                      indices.data() + 3 * first, D3DFMT_INDEX16, vertices.data(),
                                                      sizeof(V)));
    } else {
      EXPECT_EQ(D3D_OK, d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, n, vertices.data() + 3 * first, sizeof(V)));
    }
  }
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  t->Release();
  return px;
}

TEST(TriangleList, LongListsDrawAsTheirTrianglesOneByOne) {
  const std::vector<V> vertices = Triangles(700);
  // One triangle a draw on one thread: the reference.
  const std::vector<uint32_t> reference = Render(vertices, 1, 1, false);
  long background = 0;
  for (uint32_t p : reference) background += p == 0xFF102030u;
  ASSERT_GT(background, 0);
  ASSERT_LT(background, static_cast<long>(reference.size()) * 9 / 10);
  const struct {
    uint32_t threads, perDraw;
    bool indexed;
  } cases[] = {{1, 700, false}, {2, 700, false}, {3, 700, true}, {4, 700, false}, {8, 700, true},
               {4, 300, true},  {4, 257, false}, {16, 700, false}, {4, 100, false}};
  for (const auto& c : cases)
    EXPECT_EQ(reference, Render(vertices, c.threads, c.perDraw, c.indexed))
        << c.threads << " threads, " << c.perDraw << " a draw" << (c.indexed ? ", indexed" : "");
}

TEST(TriangleList, LongListsAfterOthersInOneBatchKeepTheirOrder) {
  // Several long draws queued one after another: each joins the triangles
  // and planes already in the batch.
  const std::vector<V> vertices = Triangles(1650);
  const std::vector<uint32_t> reference = Render(vertices, 1, 1, false);
  const struct {
    uint32_t threads, perDraw;
    bool indexed;
  } cases[] = {{4, 550, true}, {3, 550, false}, {4, 600, false}, {2, 1000, true}, {4, 530, true}};
  for (const auto& c : cases)
    EXPECT_EQ(reference, Render(vertices, c.threads, c.perDraw, c.indexed))
        << c.threads << " threads, " << c.perDraw << " a draw" << (c.indexed ? ", indexed" : "");
}

TEST(TriangleList, TrianglesSharingVerticesAcrossBlocksDrawAsOneByOne) {
  // A rippled grid reaching behind the camera, its triangles in a shuffled
  // order, so that blocks of a long draw share vertices.
  constexpr int kColumns = 40, kRows = 30;
  std::vector<V> vertices;
  for (int j = 0; j < kRows; ++j)
    for (int i = 0; i < kColumns; ++i) {
      const float x = -4 + 8.0f * static_cast<float>(i) / (kColumns - 1), y = -3 + 6.0f * static_cast<float>(j) / (kRows - 1);
      const D3DCOLOR c = 0x90000000u | static_cast<D3DCOLOR>(i * 6) << 16 | static_cast<D3DCOLOR>(j * 8) << 8 | 0x40u;
      vertices.push_back({x, y, 3 + 0.8f * std::sin(0.7f * static_cast<float>(i + j)) - 0.15f * static_cast<float>(i), c,
                          static_cast<float>(i) / (kColumns - 1), static_cast<float>(j) / (kRows - 1)});
    }
  std::vector<uint16_t> indices;
  const int cells = (kColumns - 1) * (kRows - 1);
  for (int n = 0; n < cells; ++n) {
    const int cell = (n * 433) % cells, i = cell % (kColumns - 1), j = cell / (kColumns - 1);
    const auto at = [&](int a, int b) { return static_cast<uint16_t>(b * kColumns + a); };
    indices.insert(indices.end(), {at(i, j), at(i + 1, j), at(i, j + 1), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  }
  const std::vector<uint32_t> reference = Render(vertices, 1, 1, true, &indices);
  long background = 0;
  for (uint32_t p : reference) background += p == 0xFF102030u;
  ASSERT_LT(background, static_cast<long>(reference.size()) * 9 / 10);
  for (uint32_t threads : {2u, 3u, 4u, 8u})
    EXPECT_EQ(reference, Render(vertices, threads, 10000, true, &indices)) << threads << " threads";
  EXPECT_EQ(reference, Render(vertices, 4, 700, true, &indices)) << "700 a draw";
}

}  // namespace
