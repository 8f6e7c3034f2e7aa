// Work started on the raster threads beside the drawing that writes memory
// the queued drawing reads (a texture refreshed while the frame is queued).
// While registered, the device waits for it before it draws what is
// queued, whatever makes it draw. The task is removed before it goes away.
#pragma once

#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/ThreadPool.h"

void D3dAddPendingWrite(IDirect3DDevice9* device, d3d9::ParallelTask* task);
void D3dRemovePendingWrite(IDirect3DDevice9* device, d3d9::ParallelTask* task);
