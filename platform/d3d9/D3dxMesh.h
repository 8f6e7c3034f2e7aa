// D3DX meshes: buffers, materials, and meshes loaded from DirectX .x files
// (read through libassimp) that draw one material subset at a time.
#pragma once

#include "platform/d3d9/D3d9.h"

struct ID3DXBuffer : IUnknown {
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;

 protected:
  ~ID3DXBuffer() = default;
};

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

struct D3DXMATERIAL {
  D3DMATERIAL9 MatD3D;
  char* pTextureFilename;  // null when the material has no texture; points into the materials buffer
};

struct D3DXATTRIBUTERANGE {
  DWORD AttribId, FaceStart, FaceCount, VertexStart, VertexCount;
};

constexpr DWORD D3DXMESH_32BIT = 0x001;
constexpr DWORD D3DXMESH_VB_SYSTEMMEM = 0x010;
constexpr DWORD D3DXMESH_VB_MANAGED = 0x020;
constexpr DWORD D3DXMESH_IB_SYSTEMMEM = 0x100;
constexpr DWORD D3DXMESH_IB_MANAGED = 0x200;
constexpr DWORD D3DXMESH_SYSTEMMEM = 0x110;
constexpr DWORD D3DXMESH_MANAGED = 0x220;

inline constexpr IID IID_ID3DXBuffer = {0x7D3B0101, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x01, 0x01}};
inline constexpr IID IID_ID3DXMesh = {0x7D3B0102, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x01, 0x02}};

struct ID3DXBaseMesh : IUnknown {
  // Draws the faces of one material with the device's current states.
  virtual HRESULT DrawSubset(DWORD attribId) = 0;
  virtual DWORD GetNumFaces() = 0;
  virtual DWORD GetNumVertices() = 0;
  virtual DWORD GetFVF() = 0;
  virtual DWORD GetNumBytesPerVertex() = 0;
  virtual DWORD GetOptions() = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** buffer) = 0;
  virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** buffer) = 0;
  virtual HRESULT LockVertexBuffer(DWORD flags, void** data) = 0;
  virtual HRESULT UnlockVertexBuffer() = 0;
  virtual HRESULT LockIndexBuffer(DWORD flags, void** data) = 0;
  virtual HRESULT UnlockIndexBuffer() = 0;
  virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) = 0;

 protected:
  ~ID3DXBaseMesh() = default;
};

struct ID3DXMesh : ID3DXBaseMesh {
 protected:
  ~ID3DXMesh() = default;
};

// Loads the file's meshes (node transforms applied, polygons made
// triangles) as one mesh with vertex format XYZ | NORMAL | TEX1, and its
// materials, one subset per material. adjacency and effect instances are
// not produced (set to null).
HRESULT D3DXLoadMeshFromXA(const char* path, DWORD options, IDirect3DDevice9* device, ID3DXBuffer** adjacency,
                           ID3DXBuffer** materials, ID3DXBuffer** effectInstances, DWORD* numMaterials,
                           ID3DXMesh** mesh);
HRESULT D3DXLoadMeshFromXW(const WCHAR* path, DWORD options, IDirect3DDevice9* device, ID3DXBuffer** adjacency,
                           ID3DXBuffer** materials, ID3DXBuffer** effectInstances, DWORD* numMaterials,
                           ID3DXMesh** mesh);
HRESULT D3DXLoadMeshFromXInMemory(const void* data, DWORD size, DWORD options, IDirect3DDevice9* device,
                                  ID3DXBuffer** adjacency, ID3DXBuffer** materials, ID3DXBuffer** effectInstances,
                                  DWORD* numMaterials, ID3DXMesh** mesh);
