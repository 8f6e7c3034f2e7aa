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

// Turns the SIMD paths of the rasteriser off or on; the pictures are the
// same either way.
void D3dUseSimd(bool on);
// Caps the SIMD paths at a level: 0 none, 1 SSE2, 2 SSSE3, 3 AVX2 (levels the
// processor lacks stay off). Returns the level in effect.
uint32_t D3dLimitSimd(uint32_t level);
