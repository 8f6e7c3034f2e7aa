/*
 * Nothing is compiled here: each output pointer is optional and is nulled before the failure code
 * returns, so callers never read stale buffer pointers.
 */
#include "platform/d3d9/D3dxShader.h"

HRESULT D3DXCompileShader(const char* source, UINT length, const D3DXMACRO* defines, void* include,
                          const char* function, const char* profile, DWORD flags, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, void** constantTable) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (constantTable) *constantTable = nullptr;
  return E_NOTIMPL;
}

const char* D3DXGetPixelShaderProfile(IDirect3DDevice9* device) { return nullptr; }
