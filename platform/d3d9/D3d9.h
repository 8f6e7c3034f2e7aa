// The Direct3D 9 interfaces the system draws with, in their operation
// order, holding the operations the system calls. Made by Direct3DCreate9;
// everything is drawn by the stand-in's software rasteriser.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/d3d9/D3dCaps.h"
#include "platform/d3d9/D3dFormats.h"
#include "platform/d3d9/D3dResults.h"
#include "platform/d3d9/D3dStates.h"
#include "platform/d3d9/D3dStructs.h"
#include "platform/d3d9/D3dVertexFormat.h"

// Declared ahead because the interfaces refer to each other: resources hand back their device, and
// the device hands out resources.
struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;
struct IDirect3DTexture9;
struct IDirect3DBaseTexture9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DSwapChain9;
struct IDirect3DStateBlock9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;

// The first field and the last byte of these ids carry the same running number, 1 to 0x0B, so a
// further interface needs a new number in both. The two shader interfaces have no id here.
inline constexpr IID IID_IDirect3D9 = {0x7D3B0001, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x01}};
inline constexpr IID IID_IDirect3DDevice9 = {0x7D3B0002, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x02}};
inline constexpr IID IID_IDirect3DResource9 = {0x7D3B0003, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x03}};
inline constexpr IID IID_IDirect3DBaseTexture9 = {0x7D3B0004, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x04}};
inline constexpr IID IID_IDirect3DTexture9 = {0x7D3B0005, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x05}};
inline constexpr IID IID_IDirect3DSurface9 = {0x7D3B0006, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x06}};
inline constexpr IID IID_IDirect3DVertexBuffer9 = {0x7D3B0007, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x07}};
inline constexpr IID IID_IDirect3DIndexBuffer9 = {0x7D3B0008, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x08}};
inline constexpr IID IID_IDirect3DVertexDeclaration9 = {0x7D3B0009, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x09}};
inline constexpr IID IID_IDirect3DSwapChain9 = {0x7D3B000A, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x0A}};
inline constexpr IID IID_IDirect3DStateBlock9 = {0x7D3B000B, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x00, 0x0B}};

// Answers questions about adapters before a device exists, then makes the device. Adapters are
// numbered from 0 to GetAdapterCount() - 1. The order of the virtual methods fixes their table
// slots, so inserting or moving one means rebuilding every caller and implementation together.
struct IDirect3D9 : IUnknown {
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
  // Counts the modes of one format. EnumAdapterModes takes indexes from 0 to this count minus 1,
  // for the same adapter and format.
  virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
  virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  // The display and back buffer formats are separate arguments because they may differ, for
  // example an X8R8G8B8 desktop with an A8R8G8B8 back buffer.
  virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                                  BOOL windowed) = 0;
  // Usage and resource type are part of the question: a format accepted for plain textures may
  // still be refused as a render target.
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) = 0;
  // Asks about a pair of formats; two formats that each pass CheckDeviceFormat can still be
  // unusable together.
  virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                         D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
  // The presentation parameters are read and also written: a windowed device asked for a 0 x 0
  // back buffer takes the window's client size. On success the caller owns one reference to
  // *device.
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                               D3DPRESENT_PARAMETERS* presentationParameters, IDirect3DDevice9** device) = 0;

 protected:
  ~IDirect3D9() = default;
};

// GetType tells a caller holding this base pointer which derived interface the object has, for
// example before casting what GetTexture returned.
struct IDirect3DResource9 : IUnknown {
  // The device comes back with a reference added, which the caller must release; a forgotten one
  // keeps the device alive.
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual D3DRESOURCETYPE GetType() = 0;

 protected:
  ~IDirect3DResource9() = default;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  // A null rect locks the whole surface; with a rect, pBits points at that rectangle's top left
  // pixel. The pointer holds only until UnlockRect.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;

 protected:
  ~IDirect3DSurface9() = default;
};

// The common type under which textures are bound to and read back from a device's stages.
struct IDirect3DBaseTexture9 : IDirect3DResource9 {
  virtual DWORD GetLevelCount() = 0;

 protected:
  ~IDirect3DBaseTexture9() = default;
};

// Level 0 is the full size and each further level halves both sides, stopping at 1: an 8 x 2
// texture has 8 x 2, 4 x 1, 2 x 1 and 1 x 1, so levels 0 to 3.
struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  // The surface is a view of the level's own pixels, not a copy, and carries a reference that the
  // caller releases.
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(UINT level) = 0;
  // Widens the region treated as changed in level 0; null marks the whole texture.
  virtual HRESULT AddDirtyRect(const RECT* rect) = 0;

 protected:
  ~IDirect3DTexture9() = default;
};

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
  // Offset and size are in bytes, and 0 for both locks the whole buffer. The pointer must not be
  // used after Unlock.
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

 protected:
  ~IDirect3DVertexBuffer9() = default;
};

struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
  // Counted in bytes too, not in indices: the tenth 16-bit index after the start is at offset 20.
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

 protected:
  ~IDirect3DIndexBuffer9() = default;
};

struct IDirect3DVertexDeclaration9 : IUnknown {
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // Copies the elements including the end marker; with a null array only
  // the count is written.
  virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) = 0;

 protected:
  ~IDirect3DVertexDeclaration9() = default;
};

// A set of back buffers and the window they are shown in. The device has one of its own, and
// CreateAdditionalSwapChain makes more for further windows.
struct IDirect3DSwapChain9 : IUnknown {
  // Null rectangles mean the whole back buffer and the whole client area, and a null window
  // override means the window the chain was made for.
  virtual HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                          const void* dirtyRegion, DWORD flags) = 0;
  virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
  virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) = 0;

 protected:
  ~IDirect3DSwapChain9() = default;
};

// A saved group of device states. Capture refreshes the values of the states already in the block
// from the device and adds none; Apply writes the stored values back.
struct IDirect3DStateBlock9 : IUnknown {
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT Capture() = 0;
  virtual HRESULT Apply() = 0;

 protected:
  ~IDirect3DStateBlock9() = default;
};

// Shaders are never made by this stand-in (creation answers E_NOTIMPL);
// the types exist so that a null shader can be set.
struct IDirect3DVertexShader9 : IUnknown {
 protected:
  ~IDirect3DVertexShader9() = default;
};
struct IDirect3DPixelShader9 : IUnknown {
 protected:
  ~IDirect3DPixelShader9() = default;
};

// A state machine: the Set calls change current state, and a draw uses whatever is set when it is
// made. A frame runs from BeginScene through Clear, state and draw calls to EndScene and then
// Present. Objects given out through a double pointer carry a reference that the caller releases.
struct IDirect3DDevice9 : IUnknown {
  // The per-frame check for device loss: D3DERR_DEVICELOST means wait, D3DERR_DEVICENOTRESET means
  // Reset may now be tried.
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT GetDirect3D(IDirect3D9** direct3d) = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
  virtual HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) = 0;
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) = 0;
  // Index 0 is the chain made with the device; GetNumberOfSwapChains counts that one as well.
  virtual HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) = 0;
  virtual UINT GetNumberOfSwapChains() = 0;
  // Resources in the default pool and additional swap chains must be released first, or the reset
  // fails; managed and system memory resources survive it. Device states return to their defaults.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
  virtual HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                          const void* dirtyRegion) = 0;
  virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                IDirect3DSurface9** surface) = 0;
  // A level count of 0 asks for the full chain down to 1 x 1, which for 256 x 256 is 9 levels.
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DTexture9** texture, HANDLE* sharedHandle) = 0;
  // The length is in bytes. An fvf of 0 makes a buffer whose layout is given by a vertex
  // declaration instead.
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) = 0;
  virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) = 0;
  virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                     DWORD multiSampleQuality, BOOL lockable, IDirect3DSurface9** surface,
                                     HANDLE* sharedHandle) = 0;
  virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                            D3DMULTISAMPLE_TYPE multiSample, DWORD multiSampleQuality,
                                            BOOL discard, IDirect3DSurface9** surface, HANDLE* sharedHandle) = 0;
  // Copies from a system memory surface to one in the default pool, without converting the format
  // or stretching. A null rectangle takes the whole source, a null point the top left corner.
  virtual HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                const POINT* destPoint) = 0;
  // The way to read rendered pixels back: the destination is a system memory surface of the same
  // size and format, which can then be locked.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) = 0;
  virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, HANDLE* sharedHandle) = 0;
  // Target 0 must stay set, so null is valid only for higher indexes. Setting target 0 also resets
  // the viewport to the whole surface, so a custom viewport has to be set afterwards.
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
  virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
  // Null takes the depth buffer away, so depth testing has nothing to work on.
  virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
  virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  // With count 0 and null rects the whole viewport is cleared. The flags choose which of colour,
  // depth and stencil are written; the other values are ignored.
  virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
  // Stores matrix * current, so with row vectors the new matrix acts before the one already set.
  virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
  virtual HRESULT GetMaterial(D3DMATERIAL9* material) = 0;
  virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
  virtual HRESULT GetLight(DWORD index, D3DLIGHT9* light) = 0;
  // Switching a light on is separate from describing it: SetLight alone lights nothing.
  virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
  virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
  virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) = 0;
  // Until EndStateBlock the Set calls are recorded into the new block and not applied to the
  // device.
  virtual HRESULT BeginStateBlock() = 0;
  virtual HRESULT EndStateBlock(IDirect3DStateBlock9** block) = 0;
  virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
  // The device keeps a reference while the texture is bound, so it stays alive after the caller's
  // release until it is replaced or null is set.
  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  // Reads 256 entries, the full range of an 8-bit pixel.
  virtual HRESULT SetPaletteEntries(UINT paletteNumber, const PALETTEENTRY* entries) = 0;
  virtual HRESULT GetPaletteEntries(UINT paletteNumber, PALETTEENTRY* entries) = 0;
  virtual HRESULT SetCurrentTexturePalette(UINT paletteNumber) = 0;
  virtual HRESULT GetCurrentTexturePalette(UINT* paletteNumber) = 0;
  virtual HRESULT SetScissorRect(const RECT* rect) = 0;
  virtual HRESULT GetScissorRect(RECT* rect) = 0;
  // Counts primitives, not vertices: 4 triangles use 12 vertices as a list but 6 as a strip or
  // fan.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
  // The base is added to each index before the vertex is fetched: index 5 with base 100 reads
  // vertex 105. The minimum index and vertex count describe the range used, before the base is
  // added.
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                       UINT numVertices, UINT startIndex, UINT primitiveCount) = 0;
  // Vertices come straight from the caller's memory, which need not outlive the call. Stream 0 is
  // left unset afterwards, so a later DrawPrimitive needs SetStreamSource again.
  virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                                  UINT vertexStride) = 0;
  // The index format is an argument because no index buffer is there to supply it. Both stream 0
  // and the indices are unset afterwards.
  virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                         UINT primitiveCount, const void* indexData, D3DFORMAT indexFormat,
                                         const void* vertexData, UINT vertexStride) = 0;
  // The array has no count argument; its end marker element tells where it stops, so leaving that
  // out reads past the array.
  virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                          IDirect3DVertexDeclaration9** declaration) = 0;
  virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
  virtual HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) = 0;
  // Sets the same vertex layout state as SetVertexDeclaration, so the later of the two calls
  // counts.
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT GetFVF(DWORD* fvf) = 0;
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
  virtual HRESULT GetVertexShader(IDirect3DVertexShader9** shader) = 0;
  // Offset and stride are in bytes: with offset 64 and stride 32, vertex 3 starts at 64 + 3 * 32 =
  // 160.
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
  virtual HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) = 0;
  virtual HRESULT SetIndices(IDirect3DIndexBuffer9* indices) = 0;
  virtual HRESULT GetIndices(IDirect3DIndexBuffer9** indices) = 0;
  virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  virtual HRESULT GetPixelShader(IDirect3DPixelShader9** shader) = 0;
  // Counts registers of four floats, so a count of 2 reads eight floats from data.
  virtual HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) = 0;

 protected:
  ~IDirect3DDevice9() = default;
};

// Makes the Direct3D object (reference count 1) for SDK versions 31 and 32;
// any other version gives null. Its adapters and capabilities follow the
// current caps profile (CapsProfile.h).
IDirect3D9* Direct3DCreate9(UINT sdkVersion);
