// Render targets read in row bands as their drawing completes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/TargetRows.h"
#include "tests/platform/d3d9/D3dTestUtil.h"

namespace {

using d3dtest::Device;

constexpr UINT kW = 300, kH = 260;

// The scene: a clear and `quads` overlapping blended quads (more than 64
// items are drawn band by band over the items binned to each band).
void Draw(Device& d, int quads) {
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0);
  d.dev->BeginScene();
  for (int k = 0; k < quads; ++k) {
    const float x = static_cast<float>((k * 37) % 250), y = static_cast<float>((k * 53) % 230);
    d.Quad(x, y, x + 45, y + 31, 0, 0, 1, 1, 0x90000000u | static_cast<uint32_t>(k * 0x0F1D2B));
  }
  d.dev->EndScene();
}

// The target through D3dReadTargetRows; `calls` counts the hand-overs of each row.
std::vector<uint32_t> ReadRows(Device& d, std::vector<int>* calls) {
  IDirect3DSurface9* back = nullptr;
  EXPECT_EQ(D3D_OK, d.dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
  std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
  std::vector<std::atomic<int>> seen(kH);
  EXPECT_EQ(D3D_OK, D3dReadTargetRows(d.dev, back, [&](const uint8_t* first, int32_t pitch, uint32_t y0, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y) {
      std::memcpy(out.data() + static_cast<size_t>(y) * kW, first + static_cast<ptrdiff_t>(y - y0) * pitch, kW * 4);
      seen[y].fetch_add(1);
    }
  }));
  for (auto& s : seen) calls->push_back(s.load());
  if (back) back->Release();
  return out;
}

TEST(TargetRows, BandsAsDrawnEqualTheFinishedTarget) {
  struct Case {
    uint32_t threads;
    int quads;
    bool pending;  // the drawing still queued when the rows are asked for
  };
  for (const Case c : {Case{1, 3, true}, Case{4, 3, true}, Case{4, 3, false}, Case{1, 90, true}, Case{4, 90, true},
                       Case{3, 90, false}}) {
    D3dCapsProfile profile;
    profile.rasterThreads = c.threads;
    Device d(kW, kH, D3DFMT_X8R8G8B8, false, profile);
    Draw(d, c.quads);
    if (!c.pending) D3dFlush(d.dev);
    std::vector<int> calls;
    std::vector<uint32_t> rows = ReadRows(d, &calls);
    EXPECT_EQ(std::vector<int>(kH, 1), calls) << c.threads << " threads, " << c.quads << " quads";
    EXPECT_EQ(d.Read(), rows) << c.threads << " threads, " << c.quads << " quads, pending " << c.pending;
    // The same picture drawn on one thread and read whole afterwards.
    D3dCapsProfile one;
    one.rasterThreads = 1;
    Device reference(kW, kH, D3DFMT_X8R8G8B8, false, one);
    Draw(reference, c.quads);
    D3dFlush(reference.dev);
    EXPECT_EQ(reference.Read(), rows) << c.threads << " threads, " << c.quads << " quads";
  }
}

TEST(TargetRows, OnlyRenderTargetsOfTheDeviceAreRead) {
  Device d(64, 32);
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->CreateOffscreenPlainSurface(64, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr));
  int called = 0;
  auto rows = [&](const uint8_t*, int32_t, uint32_t, uint32_t) { ++called; };
  EXPECT_EQ(D3DERR_INVALIDCALL, D3dReadTargetRows(d.dev, plain, rows));
  EXPECT_EQ(D3DERR_INVALIDCALL, D3dReadTargetRows(d.dev, nullptr, rows));
  EXPECT_EQ(D3DERR_INVALIDCALL, D3dReadTargetRows(nullptr, plain, rows));
  EXPECT_EQ(0, called);
  plain->Release();
}

}  // namespace
