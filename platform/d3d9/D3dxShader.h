// The D3DX shader compiler entry points. The stand-in draws with the fixed
// function pipeline only: compiling answers E_NOTIMPL and no profile exists.
#pragma once

#include "platform/d3d9/D3dxMesh.h"

struct D3DXMACRO {
  const char* Name;
  const char* Definition;
};

// Leaves the outputs null and returns E_NOTIMPL.
HRESULT D3DXCompileShader(const char* source, UINT length, const D3DXMACRO* defines, void* include,
                          const char* function, const char* profile, DWORD flags, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, void** constantTable);
// Null: the device has no pixel-shader profile.
const char* D3DXGetPixelShaderProfile(IDirect3DDevice9* device);
