/*
 * Passes test controls on to the software device and its rasteriser. Device hooks ignore a null
 * pointer, while thread and SIMD settings take no device at all.
 */
#include "platform/d3d9/D3dTesting.h"

#include <algorithm>

#include "platform/d3d9/Device.h"
#include "platform/d3d9/FusedSpan.h"
#include "platform/d3d9/RasterTypes.h"
#include "platform/d3d9/ThreadPool.h"

void D3dLoseDevice(IDirect3DDevice9* device) {
  // The cast is unchecked, so the pointer must come from this platform layer's own device class.
  if (device) static_cast<d3d9::Device*>(device)->Lose();
}

void D3dAllowDeviceReset(IDirect3DDevice9* device) {
  if (device) static_cast<d3d9::Device*>(device)->AllowReset();
}

void D3dSetRasterThreads(uint32_t count) { d3d9::SetThreadCount(count); }

uint32_t D3dGetRasterThreads() { return d3d9::GetThreadCount(); }

void D3dFlush(IDirect3DDevice9* device) {
  if (device) static_cast<d3d9::Device*>(device)->Flush();
}

void D3dUseSimd(bool on) { d3d9::SetSimdEnabled(on); }

uint32_t D3dLimitSimd(uint32_t level) {
  // Levels above 3 are cut to 3 before the cast. The active level is then read back, as it may be
  // lower than the one asked for.
  d3d9::SetSimdLimit(static_cast<d3d9::SimdLevel>(std::min<uint32_t>(level, 3)));
  return static_cast<uint32_t>(d3d9::ActiveSimdLevel());
}
