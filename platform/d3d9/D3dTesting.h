// Hooks for tests and tools: device loss, the rasteriser's thread count,
// and what a device holds.
#pragma once

#include "platform/d3d9/D3d9.h"

// Makes the device lost: TestCooperativeLevel answers D3DERR_DEVICELOST
// (and Present fails with it) until D3dAllowDeviceReset, then
// D3DERR_DEVICENOTRESET until a Reset succeeds.
void D3dLoseDevice(IDirect3DDevice9* device);
void D3dAllowDeviceReset(IDirect3DDevice9* device);

// Threads the rasteriser uses, the caller included; 0 means one per
// processor. The pictures drawn are the same for every count.
void D3dSetRasterThreads(uint32_t count);
uint32_t D3dGetRasterThreads();

// Draws everything the device has queued.
void D3dFlush(IDirect3DDevice9* device);

// Present parameters of a windowed device with one discarded back buffer of
// width x height in `format` (0 x 0: the window's client size); `depth`
// adds a D16 depth buffer.
inline D3DPRESENT_PARAMETERS WindowedPresentParameters(UINT width, UINT height, D3DFORMAT format = D3DFMT_X8R8G8B8,
                                                       bool depth = false) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = format;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = depth;
  if (depth) pp.AutoDepthStencilFormat = D3DFMT_D16;
  return pp;
}

// Turns the SIMD paths of the rasteriser off or on; the pictures are the
// same either way.
void D3dUseSimd(bool on);
// Caps the SIMD paths at a level: 0 none, 1 SSE2, 2 SSSE3, 3 AVX2 (levels the
// processor lacks stay off). Returns the level in effect.
uint32_t D3dLimitSimd(uint32_t level);
