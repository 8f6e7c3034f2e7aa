/*
 * Rejects null arguments and an empty callback, then forwards to the device's own method.
 */
#include "platform/d3d9/TargetRows.h"

#include "platform/d3d9/Device.h"

HRESULT D3dReadTargetRows(IDirect3DDevice9* device, IDirect3DSurface9* target, const TargetRows& rows) {
  if (!device || !target || !rows) return D3DERR_INVALIDCALL;
  return static_cast<d3d9::Device*>(device)->ReadTargetRows(target, rows);
}
