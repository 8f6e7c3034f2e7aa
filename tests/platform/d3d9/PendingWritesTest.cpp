// A texture written on the raster threads while drawing that reads it is
// queued: the device waits for the writing before it draws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/PendingWrites.h"
#include "tests/platform/d3d9/D3dTestUtil.h"

namespace {

using d3dtest::Device;

TEST(PendingWrites, QueuedDrawingSeesTheWholeWrite) {
  constexpr UINT kSize = 64;
  {
    Device d(kSize, kSize);
    IDirect3DTexture9* t = d.Texture(kSize, kSize, std::vector<uint32_t>(kSize * kSize, 0xFF000000u));
    ASSERT_NE(nullptr, t);
    D3DLOCKED_RECT lr{};
    // The lock stays held while the task runs, because its loop writes through lr.pBits; it is
    // released after task.Wait().
    ASSERT_EQ(D3D_OK, t->LockRect(0, &lr, nullptr, 0));
    auto* bits = static_cast<uint8_t*>(lr.pBits);
    const int32_t pitch = lr.Pitch;
    // Row by row, slowly enough that the drawing would overtake it.
    d3d9::ParallelTask task;
    // Each value tells its own place: row 3, column 5 becomes 0xFF030005. The texture starts as
    // 0xFF000000, so a row sampled too early comes out black in the comparison below.
    task.Start(kSize, 2, [bits, pitch](uint32_t y) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      auto* row = reinterpret_cast<uint32_t*>(bits + static_cast<ptrdiff_t>(y) * pitch);
      for (UINT x = 0; x < kSize; ++x) row[x] = 0xFF000000u | y << 16 | x;
    });
    D3dAddPendingWrite(d.dev, &task);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d.dev->SetTexture(0, t);
    d.dev->BeginScene();
    d.Quad(0, 0, kSize, kSize);
    d.dev->EndScene();
    std::vector<uint32_t> drawn = d.Read();  // draws what is queued
    // The entry has to stay until Read() has run the queued drawing. The task is a local object,
    // so it must be off the device's list before it goes out of scope.
    D3dRemovePendingWrite(d.dev, &task);
    task.Wait();
    t->UnlockRect(0);
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) ASSERT_EQ(0xFF000000u | y << 16 | x, drawn[y * kSize + x]) << x << ", " << y;
    d.dev->SetTexture(0, nullptr);
    t->Release();
  }
}

TEST(PendingWrites, AnyThreadMayWaitForAStartedLoop) {
  // Each index has its own counter, so a loop body run twice or left out shows as 2 or 0,
  // whichever thread ran it.
  std::vector<std::atomic<int>> runs(400);
  d3d9::ParallelTask task;
  task.Start(400, 4, [&](uint32_t i) { runs[i].fetch_add(1); });
  std::thread other([&] { task.Wait(); });
  task.Wait();
  other.join();
  for (auto& r : runs) ASSERT_EQ(r.load(), 1);
}

}  // namespace
