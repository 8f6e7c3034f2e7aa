/*
 * Implements the objects a device hands out, from surfaces and textures to buffers, vertex
 * declarations and swap chains, on a shared base that counts references and ties each object to
 * its device. Textures and swap chains own their surfaces, and a reference to such a surface is
 * counted on the owner. Pixels are written between LockRect and UnlockRect; a writable unlock
 * raises a version number, and View compares it to decide whether its 32-bit copy must be decoded
 * again. Surface and buffer locks take the device's recursive mutex. Constructors report failure
 * by leaving storage empty, so their callers must check before use.
 */
#include "platform/d3d9/Resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/Device.h"
#include "platform/d3d9/PixelFormat.h"

namespace d3d9 {

// Both counts share one 64-bit word: outer references in the low 32 bits, inner ones in the high
// 32. A low half of zero before the increment means the object was kept by inner references alone
// and is now back in outside hands.
ULONG Shared::AddRefOuter() {
  uint64_t before = count_.fetch_add(1);
  if ((before & 0xFFFFFFFFu) == 0) OnOuterRevived();
  return static_cast<ULONG>((before + 1) & 0xFFFFFFFFu);
}

// With one reference of each kind the word is 0x100000001. Dropping the outer one leaves
// 0x100000000, so OnOuterZero runs and the object lives on; the later ReleaseInner reaches 0 and
// deletes it. One atomic word lets exactly one release see the zero, whichever kind comes last.
ULONG Shared::ReleaseOuter() {
  uint64_t before = count_.fetch_sub(1);
  uint64_t after = before - 1;
  if (after == 0) {
    delete this;
  } else if ((after & 0xFFFFFFFFu) == 0) {
    OnOuterZero();
  }
  return static_cast<ULONG>(after & 0xFFFFFFFFu);
}

void Shared::ReleaseInner() {
  uint64_t before = count_.fetch_sub(1ull << 32);
  if (before - (1ull << 32) == 0) delete this;
}

// The device reference is optional because surfaces inside a texture or swap chain rely on their
// owner instead. deviceHeld_ records whether a reference is out at the moment, as it can be given
// back and taken again during the object's life.
DeviceChild::DeviceChild(Device* device, bool blocksReset, bool holdsDevice)
    : device_(device), blocksReset_(blocksReset), holdsDevice_(holdsDevice) {
  if (holdsDevice_) {
    device_->AddRef();
    deviceHeld_ = true;
  }
  device_->Register(this);
}

DeviceChild::~DeviceChild() {
  Device* device = device_;
  // Unregister comes before Release, since that release may be the last one and end the device.
  device->Unregister(this);
  if (deviceHeld_.exchange(false)) device->Release();
}

HRESULT DeviceChild::HandOutDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = device_;
  device_->AddRef();
  return D3D_OK;
}

// Gives the device back once no outer reference remains, even if inner references keep this object
// alive. The exchange makes the release happen once per hold, so the destructor does not repeat
// it.
void DeviceChild::OnOuterZero() {
  if (deviceHeld_.exchange(false)) device_->Release();
}

void DeviceChild::OnOuterRevived() {
  if (holdsDevice_ && !deviceHeld_.exchange(true)) device_->AddRef();
}

namespace {

// Shared QueryInterface body: a match adds a reference the caller must release, and an unknown id
// clears the output pointer. A null output pointer is refused before anything is written.
template <typename T>
HRESULT Answer(T* self, REFIID riid, void** object, std::initializer_list<const IID*> ids) {
  if (!object) return E_POINTER;
  for (const IID* id : ids)
    if (IsEqualGUID(riid, *id)) {
      *object = self;
      self->AddRef();
      return S_OK;
    }
  *object = nullptr;
  return E_NOINTERFACE;
}

void FreeAligned(void* p) { std::free(p); }

}  // namespace

// ---------------------------------------------------------------------------
// Surfaces

SurfaceImpl::SurfaceImpl(Device* device, Shared* owner, const D3DSURFACE_DESC& desc, bool blocksReset,
                         bool holdsDevice)
    : DeviceChild(device, blocksReset, holdsDevice), owner_(owner), desc_(desc), bits_(nullptr, FreeAligned) {
  // Each early return leaves bits_ null, which marks the surface as unusable: an unknown pixel
  // size, an empty dimension, more than 2 GiB, or failed memory.
  uint32_t bpp = BytesPerPixel(desc.Format);
  if (bpp == 0 || desc.Width == 0 || desc.Height == 0) return;
  // Rows are padded to a multiple of 16 bytes: 10 pixels of 4 bytes take 40, stored as 48.
  uint64_t pitch = (static_cast<uint64_t>(desc.Width) * bpp + 15) & ~15ull;
  uint64_t bytes = pitch * desc.Height;
  if (bytes > (1ull << 31)) return;
  // aligned_alloc wants a size that is a multiple of the alignment, so the bytes are rounded up to
  // 64 and one more block of 64 follows the pixels. Three rows of 48 are 144 bytes, rounded to
  // 192, allocated as 256.
  void* p = std::aligned_alloc(64, static_cast<size_t>((bytes + 63) & ~63ull) + 64);
  if (!p) return;
  std::memset(p, 0, static_cast<size_t>(bytes));
  bits_.reset(static_cast<uint8_t*>(p));
  pitch_ = static_cast<int32_t>(pitch);
}

SurfaceImpl::~SurfaceImpl() = default;

HRESULT SurfaceImpl::QueryInterface(REFIID riid, void** object) {
  return Answer(this, riid, object, {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DSurface9});
}

HRESULT SurfaceImpl::GetDevice(IDirect3DDevice9** device) {
  return HandOutDevice(device);
}

HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = desc_;
  return D3D_OK;
}

// One lock at a time per surface. The rectangle is half-open and must be non-empty and inside the
// surface; null means the whole of it. A refused call changes no state.
HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(device_->Mutex());
  if (!locked || !lockable_ || locked_) return D3DERR_INVALIDCALL;
  RECT r{0, 0, static_cast<LONG>(desc_.Width), static_cast<LONG>(desc_.Height)};
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->right > r.right || rect->bottom > r.bottom ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    r = *rect;
  }
  // Pending drawing reads textures and writes targets: finish it first
  // (only reading a texture can go ahead of it).
  device_->FlushIfTarget(this);
  if (texture_ && !(flags & D3DLOCK_READONLY)) device_->FlushIfQueued(texture_);
  uint32_t bpp = BytesPerPixel(desc_.Format);
  locked->Pitch = pitch_;
  // Points at the rectangle's first pixel, while Pitch stays that of the full surface. With pitch
  // 48 and 4-byte pixels, left 3 and top 2 give an offset of 2 * 48 + 3 * 4 = 108.
  locked->pBits = bits_.get() + static_cast<ptrdiff_t>(r.top) * pitch_ + static_cast<ptrdiff_t>(r.left) * bpp;
  locked_ = true;
  lockReadOnly_ = (flags & D3DLOCK_READONLY) != 0;
  return D3D_OK;
}

HRESULT SurfaceImpl::UnlockRect() {
  std::lock_guard<std::recursive_mutex> lock(device_->Mutex());
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  // A read-only lock leaves the version alone, so the decoded copy is still good and need not be
  // rebuilt.
  if (!lockReadOnly_) ++version_;
  return D3D_OK;
}

// Direct 32-bit formats have no decoded copy that could age. The palette key counts only for P8;
// other formats stay fresh when the palette changes.
bool SurfaceImpl::ViewStale(uint64_t paletteKey) const {
  if (IsDirect32(desc_.Format)) return false;
  return decodedVersion_ != version_ || (desc_.Format == D3DFMT_P8 && decodedPalette_ != paletteKey);
}

// The view borrows memory from this surface and must not outlive it. Direct formats expose bits_
// itself, so later writes show through; this is why a writable lock first flushes queued drawing
// that reads the texture.
TextureLevelView SurfaceImpl::View(const uint32_t* palette, uint64_t paletteKey) {
  TextureLevelView v;
  v.width = desc_.Width;
  v.height = desc_.Height;
  if (IsDirect32(desc_.Format)) {
    v.texels = reinterpret_cast<const uint32_t*>(bits_.get());
    // The view's pitch counts texels, not bytes; the padding to 16 bytes makes the division exact.
    v.pitch = pitch_ / 4;
    return v;
  }
  if (ViewStale(paletteKey)) {
    decoded_.resize(static_cast<size_t>(desc_.Width) * desc_.Height);
    for (uint32_t y = 0; y < desc_.Height; ++y)
      DecodeRow(desc_.Format, bits_.get() + static_cast<ptrdiff_t>(y) * pitch_,
                decoded_.data() + static_cast<size_t>(y) * desc_.Width, desc_.Width, palette);
    decodedVersion_ = version_;
    decodedPalette_ = paletteKey;
  }
  v.texels = decoded_.data();
  v.pitch = static_cast<int32_t>(desc_.Width);
  return v;
}

// ---------------------------------------------------------------------------
// Textures

TextureImpl::TextureImpl(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                         D3DPOOL pool)
    : DeviceChild(device, pool == D3DPOOL_DEFAULT, true), usage_(usage), format_(format), pool_(pool) {
  UINT maxLevels = 1;
  // Counts halvings until both sides are 1: 256 x 64 needs eight, giving 9 levels. A request for 0
  // or for too many levels gets the full chain, capped at kMaxLevels.
  for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) ++maxLevels;
  if (levels == 0 || levels > maxLevels) levels = maxLevels;
  levels = std::min<UINT>(levels, kMaxLevels);
  bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
  for (UINT i = 0; i < levels; ++i) {
    D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0,
                      std::max(1u, width >> i), std::max(1u, height >> i)};
    auto level = std::make_unique<SurfaceImpl>(device, this, d, false, false);
    if (!level->Valid()) {
      // One failed level empties the whole list, so the level calls below then answer
      // D3DERR_INVALIDCALL for any index.
      levels_.clear();
      return;
    }
    level->SetLockable(lockable);
    // The link back lets the level's LockRect flush batches that still sample this texture.
    level->SetTexture(this);
    levels_.push_back(std::move(level));
  }
}

TextureImpl::~TextureImpl() {
  // Levels unregister while the device is still held.
  levels_.clear();
}

HRESULT TextureImpl::QueryInterface(REFIID riid, void** object) {
  return Answer(this, riid, object,
                {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DTexture9});
}

HRESULT TextureImpl::GetDevice(IDirect3DDevice9** device) {
  return HandOutDevice(device);
}

HRESULT TextureImpl::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
  *desc = levels_[level]->Desc();
  return D3D_OK;
}

HRESULT TextureImpl::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface || level >= levels_.size()) return D3DERR_INVALIDCALL;
  *surface = levels_[level].get();
  // The reference goes to the texture, which owns the level, so the level cannot disappear while
  // the caller holds it.
  AddRefOuter();
  return D3D_OK;
}

HRESULT TextureImpl::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->LockRect(locked, rect, flags);
}

HRESULT TextureImpl::UnlockRect(UINT level) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->UnlockRect();
}

// ---------------------------------------------------------------------------
// Buffers

template <typename Interface, typename Desc>
BufferImpl<Interface, Desc>::BufferImpl(Device* device, const Desc& desc, const IID& iid)
    : DeviceChild(device, desc.Pool == D3DPOOL_DEFAULT, true), data_(desc.Size, 0), desc_(desc), iid_(iid) {}

template <typename Interface, typename Desc>
HRESULT BufferImpl<Interface, Desc>::QueryInterface(REFIID riid, void** object) {
  return Answer(this, riid, object, {&IID_IUnknown, &IID_IDirect3DResource9, &iid_});
}

template <typename Interface, typename Desc>
HRESULT BufferImpl<Interface, Desc>::GetDevice(IDirect3DDevice9** device) {
  return HandOutDevice(device);
}

template <typename Interface, typename Desc>
HRESULT BufferImpl<Interface, Desc>::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(device_->Mutex());
  // The offset is checked first so that the subtraction cannot wrap. In a buffer of 100 bytes,
  // offset 40 with size 60 passes and size 61 fails; size 0 skips the length check.
  if (!data || offset > data_.size() || (size && size > data_.size() - offset)) return D3DERR_INVALIDCALL;
  *data = data_.data() + offset;
  // Unlike surfaces, buffers accept nested locks; each one needs its own Unlock.
  ++locks_;
  return D3D_OK;
}

template <typename Interface, typename Desc>
HRESULT BufferImpl<Interface, Desc>::Unlock() {
  std::lock_guard<std::recursive_mutex> lock(device_->Mutex());
  if (!locks_) return D3DERR_INVALIDCALL;
  --locks_;
  return D3D_OK;
}

template <typename Interface, typename Desc>
HRESULT BufferImpl<Interface, Desc>::GetDesc(Desc* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = desc_;
  return D3D_OK;
}

// The template bodies live in this source file, so the buffer kinds used elsewhere must be
// instantiated here.
template class BufferImpl<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class BufferImpl<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// ---------------------------------------------------------------------------
// Vertex declarations

VertexDeclarationImpl::VertexDeclarationImpl(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
    : DeviceChild(device, false, true), elements_(std::move(elements)) {}

HRESULT VertexDeclarationImpl::QueryInterface(REFIID riid, void** object) {
  return Answer(this, riid, object, {&IID_IUnknown, &IID_IDirect3DVertexDeclaration9});
}

HRESULT VertexDeclarationImpl::GetDevice(IDirect3DDevice9** device) {
  return HandOutDevice(device);
}

HRESULT VertexDeclarationImpl::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  // The count includes the end marker, which elements_ does not store: two elements report 3. A
  // caller can pass null elements to learn the size, then supply room for that many.
  UINT n = static_cast<UINT>(elements_.size()) + 1;
  if (elements) {
    std::copy(elements_.begin(), elements_.end(), elements);
    elements[n - 1] = D3DVERTEXELEMENT9 D3DDECL_END();
  }
  *count = n;
  return D3D_OK;
}

namespace {
// Zero means an unsupported type; ValidDeclaration rejects elements on that answer.
uint32_t TypeSize(uint32_t type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
      return 4;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT4:
      return 8;
    case D3DDECLTYPE_FLOAT3:
      return 12;
    case D3DDECLTYPE_FLOAT4:
      return 16;
    default:
      return 0;
  }
}
}  // namespace

uint32_t DeclTypeSize(uint32_t type) { return TypeSize(type); }

// Compares each element with the others, because a usage and index pair may appear only once. An
// empty list passes.
bool ValidDeclaration(const std::vector<D3DVERTEXELEMENT9>& elements) {
  for (const D3DVERTEXELEMENT9& e : elements) {
    if (e.Stream >= kMaxStreams || TypeSize(e.Type) == 0 || e.Usage > D3DDECLUSAGE_SAMPLE)
      return false;
    for (const D3DVERTEXELEMENT9& o : elements)
      if (&o != &e && o.Usage == e.Usage && o.UsageIndex == e.UsageIndex) return false;
  }
  return true;
}

// Builds the elements in the fixed order of an FVF vertex, so the order of the add calls decides
// the offsets. XYZRHW with diffuse and one default texture set gives offsets 0, 16 and 20 and a
// stride of 28. An unsupported code yields an empty list and stride 0.
std::vector<D3DVERTEXELEMENT9> ElementsFromFvf(DWORD fvf, uint32_t* stride) {
  std::vector<D3DVERTEXELEMENT9> out;
  WORD offset = 0;
  auto add = [&](BYTE type, BYTE usage, BYTE index) {
    out.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = static_cast<WORD>(offset + TypeSize(type));
  };
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
      break;
    case D3DFVF_XYZRHW:
      add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
      break;
    case D3DFVF_XYZW:
      add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
      break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
      add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
      // Blend weights are skipped over: vertex blending is off.
      offset = static_cast<WORD>(offset + 4 * (((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZB1) / 2 + 1));
      break;
    }
    default:
      if (stride) *stride = 0;
      return {};
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  uint32_t sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (sets > 8) {
    if (stride) *stride = 0;
    return {};
  }
  for (uint32_t i = 0; i < sets; ++i) {
    // Each texture set has two bits from bit 16 up; the value 0 falls through to two floats.
    uint32_t f = (fvf >> (16 + 2 * i)) & 3;
    BYTE type = f == D3DFVF_TEXTUREFORMAT1   ? D3DDECLTYPE_FLOAT1
                : f == D3DFVF_TEXTUREFORMAT3 ? D3DDECLTYPE_FLOAT3
                : f == D3DFVF_TEXTUREFORMAT4 ? D3DDECLTYPE_FLOAT4
                                             : D3DDECLTYPE_FLOAT2;
    add(type, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i));
  }
  if (stride) *stride = offset;
  return out;
}

// ---------------------------------------------------------------------------
// Swap chains

SwapChainImpl::SwapChainImpl(Device* device, const D3DPRESENT_PARAMETERS& pp, bool implicit)
    : DeviceChild(device, !implicit, !implicit), pp_(pp) {
  // A requested count of 0 still creates one back buffer. An implicit chain takes no device
  // reference, while an additional one does.
  UINT count = std::max<UINT>(1, pp.BackBufferCount);
  bool lockable = (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  for (UINT i = 0; i < count; ++i) {
    D3DSURFACE_DESC d{pp.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                      D3DMULTISAMPLE_NONE, 0, pp.BackBufferWidth, pp.BackBufferHeight};
    auto b = std::make_unique<SurfaceImpl>(device, this, d, false, false);
    if (!b->Valid()) {
      buffers_.clear();
      return;
    }
    b->SetLockable(lockable);
    buffers_.push_back(std::move(b));
  }
}

HRESULT SwapChainImpl::QueryInterface(REFIID riid, void** object) {
  return Answer(this, riid, object, {&IID_IUnknown, &IID_IDirect3DSwapChain9});
}

HRESULT SwapChainImpl::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                               const void* dirtyRegion, DWORD flags) {
  return device_->PresentChain(this, sourceRect, destRect, destWindowOverride);
}

HRESULT SwapChainImpl::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  if (!surface || index >= buffers_.size()) return D3DERR_INVALIDCALL;
  *surface = buffers_[index].get();
  // As with texture levels, the reference is counted on the owner, here the chain, which keeps its
  // buffers alive.
  AddRefOuter();
  return D3D_OK;
}

HRESULT SwapChainImpl::GetDisplayMode(D3DDISPLAYMODE* mode) {
  if (!mode) return D3DERR_INVALIDCALL;
  *mode = device_->DesktopMode();
  return D3D_OK;
}

HRESULT SwapChainImpl::GetDevice(IDirect3DDevice9** device) {
  return HandOutDevice(device);
}

HRESULT SwapChainImpl::GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) {
  if (!parameters) return D3DERR_INVALIDCALL;
  *parameters = pp_;
  return D3D_OK;
}

}  // namespace d3d9
