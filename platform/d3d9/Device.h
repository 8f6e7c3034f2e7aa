// The stand-in's device: state, resources, the batch of pending drawing and
// presentation. Every operation takes the device's (recursive) lock, so the
// device may be used from several threads.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/d3d9/CapsProfile.h"
#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/RasterTypes.h"
#include "platform/d3d9/Resources.h"
#include "platform/d3d9/TargetRows.h"
#include "platform/d3d9/ThreadPool.h"

namespace d3d9 {

class Direct3D9Impl;
class StateBlockImpl;

// Device is reference counted and has a private destructor, so it can live only on the heap and is
// disposed of through Release. Construction and Init are separate steps because a constructor
// cannot return an HRESULT; the device is not usable until Init has succeeded.
class Device final : public IDirect3DDevice9 {
 public:
  Device(Direct3D9Impl* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, const D3DCAPS9& caps,
         const D3dCapsProfile& profile);
  // Makes the implicit swap chain; fills back-buffer sizes left 0.
  HRESULT Init(D3DPRESENT_PARAMETERS* pp);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  // Also the way out when Init fails: the creator still holds the first reference and gives it
  // back here, so disposal has to cope with a device whose swap chain was not fully made.
  ULONG Release() override;
  // IDirect3DDevice9
  HRESULT TestCooperativeLevel() override;
  HRESULT GetDirect3D(IDirect3D9** direct3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
  // The implicit chain is the one counted. Chains from CreateAdditionalSwapChain belong to the
  // caller and leave this number at 1.
  UINT GetNumberOfSwapChains() override { return 1; }
  // In Direct3D 9 this is the call that brings a lost device back, and the application must first
  // let go of its D3DPOOL_DEFAULT resources. MakeSurface's blocksReset argument carries that rule
  // for separate surfaces.
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const void* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* sharedHandle) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            HANDLE* sharedHandle) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD multiSampleQuality, BOOL lockable, IDirect3DSurface9** surface,
                             HANDLE* sharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD multiSampleQuality, BOOL discard, IDirect3DSurface9** surface,
                                    HANDLE* sharedHandle) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                        const POINT* destPoint) override;
  // A readback depends on finished pixels, so drawing still in the batch for this target has to be
  // carried out before its memory is copied.
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT SetPaletteEntries(UINT paletteNumber, const PALETTEENTRY* entries) override;
  HRESULT GetPaletteEntries(UINT paletteNumber, PALETTEENTRY* entries) override;
  HRESULT SetCurrentTexturePalette(UINT paletteNumber) override;
  HRESULT GetCurrentTexturePalette(UINT* paletteNumber) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override;
  // The caller may reuse or free vertexData as soon as this returns, while the drawing itself may
  // wait in the batch. The batch must therefore not keep a pointer into the caller's memory; the
  // same holds for the indexed form and its indexData.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                          UINT vertexStride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices, UINT primitiveCount,
                                 const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                 UINT vertexStride) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override;
  // The caps report pixel shader version 0.0, so a program that checks them stays with the fixed
  // texture stages.
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) override;

  // For resources and the testing hooks.
  std::recursive_mutex& Mutex() { return mutex_; }
  // Profile and Caps return references to the device's own copies, which stay valid as long as the
  // device does. A later SetD3dCapsProfile does not change them.
  const D3dCapsProfile& Profile() const { return profile_; }
  const D3DCAPS9& Caps() const { return caps_; }
  void Register(DeviceChild* child);
  void Unregister(DeviceChild* child);
  // The rows of a render target as they stand once its pending drawing is
  // done (see TargetRows.h).
  HRESULT ReadTargetRows(IDirect3DSurface9* target, const TargetRows& rows);
  // Loops started beside the drawing that write what the queued drawing
  // reads: a flush waits for them first (see PendingWrites.h).
  void AddPendingWrite(ParallelTask* task);
  // pendingWrites_ holds plain pointers, so a task must be taken out before it is destroyed;
  // otherwise a later flush would wait on a dead object.
  void RemovePendingWrite(ParallelTask* task);
  // Draws what is pending. Called before anything reads or writes memory
  // that pending drawing uses.
  void Flush();
  // Flush, with band(y0, y1) run on the rows of each band of the target once
  // they are final, by the thread that drew them.
  void Flush(const BandDone& band);
  // FlushIfQueued and FlushIfTarget are for callers about to touch one resource: unrelated work
  // can stay batched, where a plain Flush would end the batch regardless.
  void FlushIfQueued(TextureImpl* texture);
  void FlushIfTarget(SurfaceImpl* surface);
  // True for NotReset as well as Lost: a device that may be reset still counts as lost until coop_
  // is Ok again.
  bool IsLost() const { return coop_ != Coop::Ok; }
  void Lose();
  void AllowReset();
  // Takes the chain as an argument, so one path can present both the implicit chain and additional
  // ones.
  HRESULT PresentChain(SwapChainImpl* chain, const RECT* sourceRect, const RECT* destRect, HWND window);
  D3DDISPLAYMODE DesktopMode() const;
  uint32_t PaletteColor(uint32_t palette, uint32_t index) const;
  // While a state block records, setters (and applied blocks) only record.
  void ApplyBlock(const std::vector<StateKey>& keys, const DeviceState& values);
  // This is the device's own state even while a block records. Values that setters put into the
  // recording block do not show here.
  const DeviceState& State() const { return state_; }

 private:
  // These match the three answers Direct3D 9 defines for TestCooperativeLevel: usable, lost, and
  // lost but ready for Reset.
  enum class Coop { Ok, Lost, NotReset };
  ~Device();
  // The device is const here but pp is writable, so blanks in the caller's structure can be filled
  // in at this step. BuildImplicit takes the parameters read-only and needs them complete.
  HRESULT ValidatePresentParameters(D3DPRESENT_PARAMETERS* pp, bool additional) const;
  HRESULT BuildImplicit(const D3DPRESENT_PARAMETERS& pp);
  // A surface of its own (render target, depth buffer, plain surface).
  HRESULT MakeSurface(const D3DSURFACE_DESC& desc, bool blocksReset, bool lockable, IDirect3DSurface9** out);
  void ReleaseImplicit();
  void UnbindAll();
  void BindTarget(SurfaceImpl* target, SurfaceImpl* depth);
  // The state a setter writes: the device's, or the recording block's
  // (which then records the key).
  DeviceState& Writing(StateKind kind, uint32_t a, uint32_t b);
  bool Recording() const { return recording_ != nullptr; }
  void PrepareBatchTarget();
  // A clear of the whole depth buffer waits until something reads the
  // buffer (a depth-tested draw, a partial clear, a change of buffer), so
  // scenes that never test depth never pay for it.
  void QueuePendingDepthClear();
  // One signature covers the four public draw calls: indices, indices32 and indexBias describe
  // indexed drawing, and upData, upStride and upSize describe vertices passed by pointer instead
  // of through bound streams.
  HRESULT Draw(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* indices, bool indices32,
               int32_t indexBias, const uint8_t* upData, uint32_t upStride, uint32_t upSize);
  int32_t QueueTexture(TextureImpl* texture);
  void BuildPixelState(PixelState& ps, bool specularPossible);
  void HoldForBatch(Shared* s);

  // Starts at 1 for the creator, so CreateDevice hands the pointer out without a further AddRef.
  std::atomic<uint32_t> refs_{1};
  Direct3D9Impl* d3d_;
  UINT adapter_;
  D3DDEVTYPE type_;
  HWND focus_;
  DWORD flags_;
  D3DCAPS9 caps_;
  D3dCapsProfile profile_;
  // Recursive because operations nest: a method already holding the lock may call another that
  // takes it, such as Flush. A plain mutex would deadlock there.
  std::recursive_mutex mutex_;
  Coop coop_ = Coop::Ok;
  bool inScene_ = false;

  SwapChainImpl* implicit_ = nullptr;
  SurfaceImpl* autoDepth_ = nullptr;
  SurfaceImpl* target_ = nullptr;  // device's count held
  SurfaceImpl* depth_ = nullptr;   // device's count held
  bool depthClearPending_ = false;  // depth_ is to hold depthClearValue_ everywhere
  // Has meaning only while depthClearPending_ is set. The pair describes depth_, so a waiting
  // clear must be queued before depth_ is replaced, or it would fall on the wrong buffer.
  uint16_t depthClearValue_ = 0;
  uint32_t rasterThreads_ = 1;
  // Plain pointers: a child must leave through Unregister before its memory goes away.
  std::vector<DeviceChild*> children_;
  // Most members of DeviceState have no initialisers and get their values from SetDefaults. That
  // call needs the target's size, because the viewport and scissor are derived from it.
  DeviceState state_;
  // Null when no block is recording. Recording tests just this pointer, and Writing uses it to
  // choose between state_ and the block's values.
  StateBlockImpl* recording_ = nullptr;
  // Keyed by palette number, so widely spaced numbers cost memory only for palettes that were set.
  // Each entry holds 256 packed colours, which limits a colour index to 0 to 255.
  std::map<uint32_t, std::array<uint32_t, 256>> palettes_;
  std::map<uint32_t, uint64_t> paletteVersions_;
  uint64_t paletteCounter_ = 1;
  uint32_t currentPalette_ = 0;

  Batch batch_;
  // Objects the batch uses must outlive the application's own references, since a program may
  // release a texture right after drawing with it. These holds can be dropped only once the batch
  // has been drawn.
  std::vector<Shared*> batchHolds_;
  std::vector<ParallelTask*> pendingWrites_;
  // A map keeps one entry per texture, so repeated draws with the same texture can share one
  // number. The numbers belong to the current batch and mean nothing after it.
  std::map<TextureImpl*, int32_t> batchTextures_;
  uint64_t generation_ = 1;
};

// Copies one recorded state, holding bound objects for the destination.
void CopyStateKey(const StateKey& key, const DeviceState& from, DeviceState& to);

// A block is a list of keys plus a whole DeviceState, in which just the slots named by keys_ carry
// meaning. Capture refreshes those slots from the device and Apply sends them back; neither
// changes which states the block covers.
class StateBlockImpl final : public IDirect3DStateBlock9, public DeviceChild {
 public:
  explicit StateBlockImpl(Device* device);
  ~StateBlockImpl() override;
  HRESULT QueryInterface(REFIID riid, void** object) override;
  // The block keeps no counter itself; both calls go to the outer count in DeviceChild, which is
  // what the application sees.
  ULONG AddRef() override { return AddRefOuter(); }
  ULONG Release() override { return ReleaseOuter(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT Capture() override;
  // If the device is recording another block at the time, the values land in that block and the
  // device's state stays as it was.
  HRESULT Apply() override;

  void Add(const StateKey& key);
  // Copies the device's value of every recorded key.
  void CaptureAll();
  DeviceState& Values() { return values_; }

 private:
  // values_ stores plain pointers to textures, buffers and a declaration, and copying a pointer
  // does not keep its object alive. Taking and dropping holds must therefore pair up around every
  // change of those slots.
  void HoldValues(bool hold);
  std::vector<StateKey> keys_;
  DeviceState values_;
};

}  // namespace d3d9
