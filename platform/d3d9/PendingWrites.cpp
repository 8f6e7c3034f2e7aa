/*
 * Forwards both calls to the d3d9::Device that a non-null interface pointer must be; a null device
 * is ignored.
 */
#include "platform/d3d9/PendingWrites.h"

#include "platform/d3d9/Device.h"

void D3dAddPendingWrite(IDirect3DDevice9* device, d3d9::ParallelTask* task) {
  if (device) static_cast<d3d9::Device*>(device)->AddPendingWrite(task);
}

void D3dRemovePendingWrite(IDirect3DDevice9* device, d3d9::ParallelTask* task) {
  if (device) static_cast<d3d9::Device*>(device)->RemovePendingWrite(task);
}
