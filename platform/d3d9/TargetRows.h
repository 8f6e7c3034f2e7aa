// Reading a render target in row bands as its pending drawing completes,
// without a system-memory copy: each band's rows are handed over on the
// thread that drew them as soon as they are final (while still in its
// cache); with nothing pending, in blocks of rows on the raster threads.
// The device stays locked throughout, so the rows are one frame's.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/d3d9/D3d9.h"

// rows(first, pitch, y0, y1): the target's rows [y0, y1), row y0 at `first`,
// `pitch` bytes apart. Bands do not overlap and together cover the target;
// rows must not depend on the thread or the order it is called in.
using TargetRows = std::function<void(const uint8_t* first, int32_t pitch, uint32_t y0, uint32_t y1)>;

// D3DERR_INVALIDCALL unless `target` is a render target of the stand-in
// `device`.
HRESULT D3dReadTargetRows(IDirect3DDevice9* device, IDirect3DSurface9* target, const TargetRows& rows);
