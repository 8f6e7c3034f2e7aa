// The stand-in's resource objects: surfaces, textures, vertex and index
// buffers, vertex declarations, swap chains and state blocks.
//
// Reference counting: the count seen through AddRef/Release belongs to the
// caller; the device keeps its own count for what is bound or waiting to be
// drawn, so that a resource the caller has released stays whole until the
// device lets go of it. A default-pool resource blocks Reset only while the
// caller holds it.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/RasterTypes.h"

namespace d3d9 {

class Device;

class Shared {
 public:
  ULONG AddRefOuter();
  ULONG ReleaseOuter();
  void AddInner() { count_.fetch_add(1ull << 32); }
  void ReleaseInner();
  uint32_t OuterCount() const { return static_cast<uint32_t>(count_.load() & 0xFFFFFFFFu); }

 protected:
  Shared() = default;
  virtual ~Shared() = default;
  // The caller's count fell to 0 while the device still holds the object,
  // and rose again from 0.
  virtual void OnOuterZero() {}
  virtual void OnOuterRevived() {}

 private:
  std::atomic<uint64_t> count_{1};  // low half: the caller's count, high half: the device's
};

// Anything owned by a device that counts against Reset while the caller
// holds it (default-pool resources, swap chains, state blocks).
// holdsDevice: the child keeps a reference to its device, as every
// resource the caller makes does; parts the device owns itself do not.
class DeviceChild : public Shared {
 public:
  DeviceChild(Device* device, bool blocksReset, bool holdsDevice);
  ~DeviceChild() override;
  // A resource the caller has released lets go of its device, so that what
  // the device still has bound does not keep the device alive.
  void OnOuterZero() override;
  void OnOuterRevived() override;
  Device* OwnerDevice() const { return device_; }
  // GetDevice of every child: the device with a reference.
  HRESULT HandOutDevice(IDirect3DDevice9** device);
  bool BlocksReset() const { return blocksReset_ && OuterCount() > 0; }

 protected:
  Device* device_;
  bool blocksReset_;
  bool holdsDevice_;
  std::atomic<bool> deviceHeld_{false};
};

class TextureImpl;

class SurfaceImpl final : public IDirect3DSurface9, public DeviceChild {
 public:
  // owner null: a surface of its own (counted, holding the device); else a
  // texture level or back buffer whose counts are its owner's.
  SurfaceImpl(Device* device, Shared* owner, const D3DSURFACE_DESC& desc, bool blocksReset, bool holdsDevice);
  ~SurfaceImpl() override;
  bool Valid() const { return bits_ != nullptr; }

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return owner_ ? owner_->AddRefOuter() : AddRefOuter(); }
  ULONG Release() override { return owner_ ? owner_->ReleaseOuter() : ReleaseOuter(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  const D3DSURFACE_DESC& Desc() const { return desc_; }
  uint8_t* Bits() { return bits_.get(); }
  const uint8_t* Bits() const { return bits_.get(); }
  int32_t Pitch() const { return pitch_; }
  bool Locked() const { return locked_; }
  void SetLockable(bool lockable) { lockable_ = lockable; }
  bool Lockable() const { return lockable_; }
  void SetTexture(TextureImpl* texture) { texture_ = texture; }
  TextureImpl* Texture() const { return texture_; }
  Shared* Holder() { return owner_ ? owner_ : this; }  // whose count keeps this surface alive
  uint64_t Version() const { return version_; }
  void Touch() { ++version_; }

  // 32-bit view for the sampler: the bits themselves for A8R8G8B8 and
  // X8R8G8B8, else a decoded copy kept current (P8 through the palette given,
  // paletteKey telling palettes and their changes apart).
  TextureLevelView View(const uint32_t* palette, uint64_t paletteKey);
  // Whether View would have to decode again.
  bool ViewStale(uint64_t paletteKey) const;

 private:
  Shared* owner_;
  TextureImpl* texture_ = nullptr;
  D3DSURFACE_DESC desc_;
  std::unique_ptr<uint8_t[], void (*)(void*)> bits_;
  int32_t pitch_ = 0;
  bool lockable_ = true;
  bool locked_ = false;
  bool lockReadOnly_ = false;
  uint64_t version_ = 1;
  std::vector<uint32_t> decoded_;
  uint64_t decodedVersion_ = 0, decodedPalette_ = ~0ull;
};

class TextureImpl final : public IDirect3DTexture9, public DeviceChild {
 public:
  TextureImpl(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~TextureImpl() override;
  bool Valid() const { return !levels_.empty(); }

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return AddRefOuter(); }
  ULONG Release() override { return ReleaseOuter(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT* rect) override { return D3D_OK; }

  SurfaceImpl* Level(UINT i) { return i < levels_.size() ? levels_[i].get() : nullptr; }
  D3DPOOL Pool() const { return pool_; }
  D3DFORMAT Format() const { return format_; }
  DWORD Usage() const { return usage_; }
  // Batch bookkeeping: the flush generation this texture was last queued in.
  uint64_t queuedIn = 0;

 private:
  std::vector<std::unique_ptr<SurfaceImpl>> levels_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
};

// Vertex and index buffers: bytes the caller fills through locks. Drawing
// reads them when a draw is queued, so a lock never waits.
template <typename Interface, typename Desc>
class BufferImpl : public Interface, public DeviceChild {
 public:
  BufferImpl(Device* device, const Desc& desc, const IID& iid);
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return AddRefOuter(); }
  ULONG Release() override { return ReleaseOuter(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return desc_.Type; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(Desc* desc) override;
  const uint8_t* Data() const { return data_.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }

 protected:
  std::vector<uint8_t> data_;
  Desc desc_;
  const IID& iid_;
  uint32_t locks_ = 0;
};

class VertexBufferImpl final : public BufferImpl<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> {
 public:
  VertexBufferImpl(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
      : BufferImpl(device, {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf},
                   IID_IDirect3DVertexBuffer9) {}
};

class IndexBufferImpl final : public BufferImpl<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> {
 public:
  IndexBufferImpl(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : BufferImpl(device, {format, D3DRTYPE_INDEXBUFFER, usage, pool, length}, IID_IDirect3DIndexBuffer9) {}
  bool Is32() const { return desc_.Format == D3DFMT_INDEX32; }
};

class VertexDeclarationImpl final : public IDirect3DVertexDeclaration9, public DeviceChild {
 public:
  VertexDeclarationImpl(Device* device, std::vector<D3DVERTEXELEMENT9> elements);
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return AddRefOuter(); }
  ULONG Release() override { return ReleaseOuter(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  const std::vector<D3DVERTEXELEMENT9>& Elements() const { return elements_; }  // without the end marker

 private:
  std::vector<D3DVERTEXELEMENT9> elements_;
};

// Elements of a flexible vertex format in one stream; empty when the format
// is not one the pipeline reads. stride receives the vertex size.
std::vector<D3DVERTEXELEMENT9> ElementsFromFvf(DWORD fvf, uint32_t* stride);
// Bytes of a declaration element type, 0 for types the pipeline does not read.
uint32_t DeclTypeSize(uint32_t type);
// Checks a declaration: known types and usages, no overlapping streams > 15.
bool ValidDeclaration(const std::vector<D3DVERTEXELEMENT9>& elements);

class SwapChainImpl final : public IDirect3DSwapChain9, public DeviceChild {
 public:
  // implicit: the device's own chain, which the device holds (one count)
  // and which does not hold the device.
  SwapChainImpl(Device* device, const D3DPRESENT_PARAMETERS& pp, bool implicit);
  bool Valid() const { return !buffers_.empty(); }

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return AddRefOuter(); }
  ULONG Release() override { return ReleaseOuter(); }
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride, const void* dirtyRegion,
                  DWORD flags) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) override;

  SurfaceImpl* Buffer(UINT i) { return i < buffers_.size() ? buffers_[i].get() : nullptr; }
  const D3DPRESENT_PARAMETERS& Parameters() const { return pp_; }

 private:
  D3DPRESENT_PARAMETERS pp_;
  std::vector<std::unique_ptr<SurfaceImpl>> buffers_;
};

}  // namespace d3d9
