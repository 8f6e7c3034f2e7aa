/*
 * Runs a Direct3D 9 fixed-function device in software. Setters edit a DeviceState, or the block
 * being recorded, while draws and clears copy what they need from it into a batch that Flush hands
 * to ExecuteBatch. Code that reads or overwrites pixels, or swaps the bound target, has to flush
 * first, because the batch holds raw pointers into surfaces and texture views. Bound resources
 * carry inner references that are separate from the application's own counts, and Reset relies on
 * that difference. Calls that draw or change state take one recursive mutex, so they can call one
 * another freely.
 */
#include "platform/d3d9/Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/d3d9/Direct3D9Impl.h"
#include "platform/d3d9/PixelFormat.h"
#include "platform/d3d9/PresentSink.h"
#include "platform/d3d9/ThreadPool.h"
#include "platform/d3d9/VertexPipeline.h"

namespace d3d9 {

namespace {

// v & (v - 1) clears the lowest set bit, so it leaves zero only when a single bit was set: 16 & 15
// is 0, but 12 & 11 is 8. Zero has no set bit and is refused by the first test.
bool IsPow2(UINT v) { return v && (v & (v - 1)) == 0; }
// Doubles from 1 until v is reached, so 640 gives 1024, 512 stays 512, and 0 and 1 both give 1.
// The second loop condition stops at the top bit, since one more shift would make p zero and the
// loop would not end.
UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Moves an inner reference from the object in the slot to the new one. The new value is counted
// before the old one is released, so binding the object already in the slot cannot drop its last
// reference on the way. The slot must hold either null or a pointer that was counted through this
// function.
template <typename T>
void Hold(T*& slot, T* value) {
  if (value) value->AddInner();
  if (slot) slot->ReleaseInner();
  slot = value;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  return m;
}

// Rows of a times columns of b. With Direct3D's row vectors the product applies a first and b
// second. The result is built in a local, so either argument may be the matrix the caller then
// overwrites.
D3DMATRIX Mul(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Defaults and block keys

void DeviceState::SetDefaults(UINT width, UINT height, bool depthBuffer) {
  // States not named below stay zero, which leaves alpha test, alpha blending, fog, stencil and
  // the scissor test off.
  std::memset(renderStates, 0, sizeof(renderStates));
  DWORD* rs = renderStates;
  // The depth test starts on only when a depth buffer comes with the device, so BuildImplicit has
  // to know about the depth surface before it calls this.
  rs[D3DRS_ZENABLE] = depthBuffer ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = 0xFFFFFFFF;
  rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = 1;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  for (uint32_t s = 0; s < kD3dMaxTextureStages; ++s) {
    DWORD* t = stageStates[s];
    std::memset(t, 0, sizeof(stageStates[s]));
    // Only stage 0 is active at first. BuildPixelState stops at the first stage whose colour
    // operation is D3DTOP_DISABLE, so the arguments set for later stages have no effect until
    // their operation is switched on.
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage starts with the texture coordinate set of its own number.
    t[D3DTSS_TEXCOORDINDEX] = s;
    t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (uint32_t s = 0; s < kMaxSamplers; ++s) {
    DWORD* p = samplerStates[s];
    std::memset(p, 0, sizeof(samplerStates[s]));
    p[D3DSAMP_ADDRESSU] = p[D3DSAMP_ADDRESSV] = p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    p[D3DSAMP_MAGFILTER] = p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    p[D3DSAMP_MAXANISOTROPY] = 1;
  }
  world = view = projection = Identity();
  for (auto& t : texture) t = Identity();
  material = D3DMATERIAL9{};
  for (uint32_t i = 0; i < kMaxLights; ++i) {
    lights[i] = D3DLIGHT9{};
    lights[i].Type = D3DLIGHT_DIRECTIONAL;
    lights[i].Diffuse = {1, 1, 1, 0};
    lights[i].Direction = {0, 0, 1};
    lightEnabled[i] = false;
  }
  // Viewport and scissor both cover the whole target, so neither cuts anything off until the
  // application changes them.
  viewport = {0, 0, width, height, 0.0f, 1.0f};
  scissor = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  // The binding slots are overwritten here without releasing what they held. A caller that may
  // have live bindings must run UnbindAll first, as Reset does, or their inner references are
  // lost.
  std::fill(std::begin(textures), std::end(textures), nullptr);
  for (auto& s : streams) s = StreamBinding{};
  indices = nullptr;
  declaration = nullptr;
  fvf = 0;
}

// Lists the states a block of the given type covers. D3DSBT_ALL takes the pixel list and the
// vertex list and adds what belongs to neither: transforms, textures, streams, indices, material,
// viewport and scissor. The pixel and vertex types therefore touch no texture, stream or index
// buffer binding.
std::vector<StateKey> KeysOfBlockType(D3DSTATEBLOCKTYPE type) {
  static const uint32_t kPixelRender[] = {
      D3DRS_ZENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE, D3DRS_LASTPIXEL,
      D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZFUNC, D3DRS_ALPHAREF, D3DRS_ALPHAFUNC, D3DRS_DITHERENABLE,
      D3DRS_ALPHABLENDENABLE, D3DRS_STENCILENABLE, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS,
      D3DRS_STENCILFUNC, D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK, D3DRS_TEXTUREFACTOR,
      D3DRS_WRAP0, D3DRS_WRAP1, D3DRS_WRAP2, D3DRS_WRAP3, D3DRS_COLORWRITEENABLE, D3DRS_BLENDOP,
      D3DRS_SCISSORTESTENABLE, D3DRS_BLENDFACTOR, D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA,
      D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA};
  static const uint32_t kVertexRender[] = {
      D3DRS_CULLMODE, D3DRS_FOGENABLE, D3DRS_SPECULARENABLE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE,
      D3DRS_RANGEFOGENABLE, D3DRS_CLIPPING, D3DRS_LIGHTING, D3DRS_AMBIENT, D3DRS_FOGVERTEXMODE, D3DRS_COLORVERTEX,
      D3DRS_LOCALVIEWER, D3DRS_NORMALIZENORMALS, D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE,
      D3DRS_AMBIENTMATERIALSOURCE, D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_VERTEXBLEND, D3DRS_CLIPPLANEENABLE,
      D3DRS_MULTISAMPLEANTIALIAS, D3DRS_MULTISAMPLEMASK, D3DRS_INDEXEDVERTEXBLENDENABLE};
  std::vector<StateKey> keys;
  bool pixel = type == D3DSBT_ALL || type == D3DSBT_PIXELSTATE;
  bool vertex = type == D3DSBT_ALL || type == D3DSBT_VERTEXSTATE;
  if (pixel) {
    for (uint32_t r : kPixelRender) keys.push_back({StateKind::Render, r, 0});
    static const uint32_t kStagePixel[] = {D3DTSS_COLOROP,   D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP,
                                           D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_COLORARG0, D3DTSS_ALPHAARG0,
                                           D3DTSS_RESULTARG, D3DTSS_CONSTANT};
    for (uint32_t s = 0; s < kD3dMaxTextureStages; ++s)
      for (uint32_t t : kStagePixel) keys.push_back({StateKind::Stage, s, t});
    // Sampler state types start at 1 in Direct3D 9, so entry 0 of each row is skipped.
    for (uint32_t s = 0; s < kMaxSamplers; ++s)
      for (uint32_t t = 1; t < kD3dSamplerStateCount; ++t) keys.push_back({StateKind::Sampler, s, t});
  }
  if (vertex) {
    for (uint32_t r : kVertexRender) keys.push_back({StateKind::Render, r, 0});
    // A texture stage is split between the two lists: its coordinate index and transform flags
    // belong to vertex work, and its operations and arguments to pixel work.
    for (uint32_t s = 0; s < kD3dMaxTextureStages; ++s) {
      keys.push_back({StateKind::Stage, s, D3DTSS_TEXCOORDINDEX});
      keys.push_back({StateKind::Stage, s, D3DTSS_TEXTURETRANSFORMFLAGS});
    }
    for (uint32_t i = 0; i < kMaxLights; ++i) {
      keys.push_back({StateKind::Light, i, 0});
      keys.push_back({StateKind::LightEnable, i, 0});
    }
    keys.push_back({StateKind::Fvf, 0, 0});
    keys.push_back({StateKind::Declaration, 0, 0});
  }
  if (type == D3DSBT_ALL) {
    // The keys are raw D3DTRANSFORMSTATETYPE values: view is 2, projection is 3 and world is 256.
    // The loop below adds the texture matrices 16 to 23, which CopyStateKey turns into slots 0 to
    // 7.
    for (uint32_t t : {2u, 3u, 256u}) keys.push_back({StateKind::Transform, t, 0});
    for (uint32_t t = 16; t < 24; ++t) keys.push_back({StateKind::Transform, t, 0});
    for (uint32_t s = 0; s < kMaxSamplers; ++s) keys.push_back({StateKind::Texture, s, 0});
    for (uint32_t s = 0; s < kMaxStreams; ++s) keys.push_back({StateKind::Stream, s, 0});
    keys.push_back({StateKind::Indices, 0, 0});
    keys.push_back({StateKind::Material, 0, 0});
    keys.push_back({StateKind::Viewport, 0, 0});
    keys.push_back({StateKind::Scissor, 0, 0});
  }
  return keys;
}

// ---------------------------------------------------------------------------
// Life

Device::Device(Direct3D9Impl* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, const D3DCAPS9& caps,
               const D3dCapsProfile& profile)
    : d3d_(d3d), adapter_(adapter), type_(type), focus_(focus), flags_(flags), caps_(caps), profile_(profile) {
  rasterThreads_ = ResolveThreadCount(profile.rasterThreads);
  // The device keeps its creator alive with this reference and gives it back as the last step of
  // the destructor.
  d3d_->AddRef();
  // A 1 by 1 state without depth gives every field a defined value before Init. BuildImplicit sets
  // the defaults again with the real size.
  state_.SetDefaults(1, 1, false);
}

// Drawing still in the batch is dropped, not executed. The batch is emptied before the textures
// and buffers are released, because ReleaseImplicit flushes on its way and would otherwise draw
// from views whose owners are gone.
Device::~Device() {
  batch_.Reset();
  for (Shared* s : batchHolds_) s->ReleaseInner();
  batchHolds_.clear();
  UnbindAll();
  if (recording_) {
    StateBlockImpl* r = recording_;
    // The member is cleared before the release, so the device no longer points at the block while
    // it is being destroyed.
    recording_ = nullptr;
    r->Release();
  }
  ReleaseImplicit();
  d3d_->Release();
}

HRESULT Device::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDirect3DDevice9)) {
    *object = static_cast<IDirect3DDevice9*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Device::AddRef() { return refs_.fetch_add(1) + 1; }

// The count is taken from the atomic operation itself, because the object may be deleted before
// the return. fetch_sub gives the old value, so the caller that saw 1 gets 0 and is the one that
// deletes.
ULONG Device::Release() {
  uint32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

// Children are kept as plain pointers without a reference. Reset walks this list to ask which of
// them stand in its way, so a child has to be unregistered before it is destroyed.
void Device::Register(DeviceChild* child) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  children_.push_back(child);
}

void Device::Unregister(DeviceChild* child) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A child that is not in the list is ignored, so a second call does no harm.
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) children_.erase(it);
}

// Checks the parameters and fills in missing values in the caller's structure: format, size and
// buffer count. It may have changed some of them before it fails, so a caller that must leave its
// input alone on failure passes a copy, as Reset does.
HRESULT Device::ValidatePresentParameters(D3DPRESENT_PARAMETERS* pp, bool additional) const {
  if (!pp) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE desktop = DesktopMode();
  // An unknown format takes the desktop's, but only in a window. In full screen it stays unknown
  // and meets the format test below.
  if (pp->BackBufferFormat == D3DFMT_UNKNOWN && pp->Windowed) pp->BackBufferFormat = desktop.Format;
  // A1R5G5B5 is refused as a back buffer even where it can be used as a render target.
  if (!IsRenderTargetFormat(pp->BackBufferFormat) || pp->BackBufferFormat == D3DFMT_A1R5G5B5)
    return D3DERR_INVALIDCALL;
  if (pp->BackBufferCount > 3 || pp->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  // The copy effect with more than one back buffer is taken as it is (the
  // engine asks for it when windowed); back buffers are not rotated anyway.
  if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) {
    // A full-screen chain has to state its size, since there is no client area to take it from.
    if (!pp->Windowed) return D3DERR_INVALIDCALL;
    HWND w = pp->hDeviceWindow ? pp->hDeviceWindow : focus_;
    uint32_t cw = 0, ch = 0;
    if (!GetD3dPresentSink()->GetClientSize(w, &cw, &ch) || cw == 0 || ch == 0) {
      cw = 640;  // no window host: the size of the engine's default picture
      ch = 480;
    }
    // Each side is filled in on its own: a width of 800 with height 0 and a 640 by 480 client area
    // gives 800 by 480.
    if (pp->BackBufferWidth == 0) pp->BackBufferWidth = cw;
    if (pp->BackBufferHeight == 0) pp->BackBufferHeight = ch;
  }
  // Tested after the defaults are filled in, so a size taken from the window has to meet the limit
  // as well.
  if (pp->BackBufferWidth > 16384 || pp->BackBufferHeight > 16384) return D3DERR_INVALIDCALL;
  if (pp->EnableAutoDepthStencil && !IsDepthFormat(pp->AutoDepthStencilFormat)) return D3DERR_INVALIDCALL;
  if (!pp->Windowed && !additional && pp->BackBufferFormat != desktop.Format &&
      !(pp->BackBufferFormat == D3DFMT_X8R8G8B8 || pp->BackBufferFormat == D3DFMT_A8R8G8B8 ||
        pp->BackBufferFormat == D3DFMT_R5G6B5 || pp->BackBufferFormat == D3DFMT_X1R5G5B5))
    return D3DERR_INVALIDCALL;
  // No back buffers means one, so there is a buffer 0 to bind as the render target and to present.
  if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
  return D3D_OK;
}

// Builds the implicit swap chain and the optional depth surface from parameters that were already
// validated. Both exist in locals before a member is touched, so a failure releases what was made
// and leaves the device's members as they were.
HRESULT Device::BuildImplicit(const D3DPRESENT_PARAMETERS& pp) {
  auto* chain = new (std::nothrow) SwapChainImpl(this, pp, true);
  // Two kinds of failure meet here: the object itself could not be allocated, or it exists but is
  // not usable and has to be released.
  if (!chain || !chain->Valid()) {
    if (chain) chain->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  SurfaceImpl* depth = nullptr;
  if (pp.EnableAutoDepthStencil) {
    D3DSURFACE_DESC d{pp.AutoDepthStencilFormat, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
                      D3DMULTISAMPLE_NONE, 0, pp.BackBufferWidth, pp.BackBufferHeight};
    depth = new (std::nothrow) SurfaceImpl(this, nullptr, d, false, false);
    if (!depth || !depth->Valid()) {
      if (depth) depth->Release();
      chain->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    depth->SetLockable(pp.AutoDepthStencilFormat == D3DFMT_D16_LOCKABLE);
  }
  implicit_ = chain;
  autoDepth_ = depth;
  // This clears the binding slots without releasing them, so the bindings must be empty by now. A
  // present depth surface switches the depth test on.
  state_.SetDefaults(pp.BackBufferWidth, pp.BackBufferHeight, depth != nullptr);
  BindTarget(chain->Buffer(0), depth);
  return D3D_OK;
}

// Unbinding comes first: BindTarget flushes pending drawing into the old surfaces while they still
// exist and gives up the inner references. Only then does the device drop its own references. Both
// pointers may already be null, as after a failed Reset.
void Device::ReleaseImplicit() {
  BindTarget(nullptr, nullptr);
  if (autoDepth_) {
    autoDepth_->Release();
    autoDepth_ = nullptr;
  }
  if (implicit_) {
    implicit_->Release();
    implicit_ = nullptr;
  }
}

// The values filled in by the validation stay in the caller's structure, so it can read the size
// and format actually used.
HRESULT Device::Init(D3DPRESENT_PARAMETERS* pp) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  HRESULT hr = ValidatePresentParameters(pp, false);
  if (FAILED(hr)) return hr;
  return BuildImplicit(*pp);
}

// Changes target and depth together. The held depth clear and the batch belong to the old pair, so
// both are finished before the pointers change. The new holders are counted before the old ones
// are released, because callers often pass one surface unchanged: SetRenderTarget passes depth_
// again, and SetDepthStencilSurface passes target_.
void Device::BindTarget(SurfaceImpl* target, SurfaceImpl* depth) {
  if (depth != depth_ || target != target_) QueuePendingDepthClear();  // it covers the target it was made for
  Flush();
  if (target) target->Holder()->AddInner();
  if (depth) depth->Holder()->AddInner();
  if (target_) target_->Holder()->ReleaseInner();
  if (depth_) depth_->Holder()->ReleaseInner();
  target_ = target;
  depth_ = depth;
}

// Releases textures, streams, indices and the declaration, but leaves target and depth to
// ReleaseImplicit. Every slot is null afterwards, which is what SetDefaults needs.
void Device::UnbindAll() {
  for (auto& t : state_.textures) Hold(t, static_cast<TextureImpl*>(nullptr));
  for (auto& s : state_.streams) {
    Hold(s.buffer, static_cast<VertexBufferImpl*>(nullptr));
    s.offset = s.stride = 0;
  }
  Hold(state_.indices, static_cast<IndexBufferImpl*>(nullptr));
  Hold(state_.declaration, static_cast<VertexDeclarationImpl*>(nullptr));
}

// ---------------------------------------------------------------------------
// Device state, loss, reset, presentation

HRESULT Device::TestCooperativeLevel() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The device goes from Ok to Lost through Lose, from Lost to NotReset through AllowReset, and
  // back to Ok only through a successful Reset. A failed Reset also ends in NotReset.
  switch (coop_) {
    case Coop::Lost:
      return D3DERR_DEVICELOST;
    case Coop::NotReset:
      return D3DERR_DEVICENOTRESET;
    default:
      return D3D_OK;
  }
}

void Device::Lose() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Works from every state. From here on Draw and Clear report success without doing anything,
  // while presenting and Reset return D3DERR_DEVICELOST.
  coop_ = Coop::Lost;
}

void Device::AllowReset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only a lost device moves on. A working one stays Ok, so an extra call cannot force a reset.
  if (coop_ == Coop::Lost) coop_ = Coop::NotReset;
}

HRESULT Device::GetDirect3D(IDirect3D9** direct3d) {
  if (!direct3d) return D3DERR_INVALIDCALL;
  *direct3d = d3d_;
  d3d_->AddRef();
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

D3DDISPLAYMODE Device::DesktopMode() const {
  // The desktop mode comes from the capability profile, not from the real display.
  return {profile_.desktopWidth, profile_.desktopHeight, profile_.refreshRate, profile_.desktopFormat};
}

HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  if (!mode || swapChain != 0) return D3DERR_INVALIDCALL;
  *mode = DesktopMode();
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
  if (!parameters) return D3DERR_INVALIDCALL;
  *parameters = {adapter_, type_, focus_, flags_};
  return D3D_OK;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!swapChain) return D3DERR_INVALIDCALL;
  *swapChain = nullptr;
  if (parameters && !parameters->Windowed) return D3DERR_INVALIDCALL;  // one full-screen chain per device
  // Null parameters pass the line above and are refused here. The values filled in go into the
  // caller's structure, and the copy below is taken afterwards so that it includes them.
  HRESULT hr = ValidatePresentParameters(parameters, true);
  if (FAILED(hr)) return hr;
  D3DPRESENT_PARAMETERS pp = *parameters;
  // Additional chains carry no depth surface of their own. The flag is cleared only in the copy,
  // so the caller's structure keeps its setting.
  pp.EnableAutoDepthStencil = FALSE;
  auto* chain = new (std::nothrow) SwapChainImpl(this, pp, false);
  if (!chain) return E_OUTOFMEMORY;
  if (!chain->Valid()) {
    chain->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *swapChain = chain;
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!swapChain || index != 0 || !implicit_) return D3DERR_INVALIDCALL;
  *swapChain = implicit_;
  implicit_->AddRef();
  return D3D_OK;
}

// Rebuilds the implicit chain and all default state. A lost device, null parameters or an open
// scene are refused without any change. Every later failure leaves the device in NotReset, and Ok
// is set only at the very end.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (coop_ == Coop::Lost) return D3DERR_DEVICELOST;
  if (!parameters || inScene_) return D3DERR_INVALIDCALL;
  // Drawing is finished and the batch's holds are released before anything is counted, so that
  // only real users can block the reset.
  Flush();
  // Everything that does not survive a reset must have been released.
  bool blocked = false;
  for (DeviceChild* c : children_)
    if (c->BlocksReset()) blocked = true;
  // The device's own reference makes one. A higher outer count means the application still holds
  // the chain, or the depth surface on the next line.
  if (implicit_ && implicit_->OuterCount() > 1) blocked = true;
  if (autoDepth_ && autoDepth_->OuterCount() > 1) blocked = true;
  // A target that does not belong to the implicit chain blocks the reset even if only the device
  // still holds it.
  if (target_ && target_->Holder() != implicit_) blocked = true;
  if (blocked) {
    coop_ = Coop::NotReset;
    return D3DERR_INVALIDCALL;
  }
  // Works on a copy, so the caller's structure changes only when the reset succeeds.
  D3DPRESENT_PARAMETERS pp = *parameters;
  HRESULT hr = ValidatePresentParameters(&pp, false);
  if (FAILED(hr)) {
    coop_ = Coop::NotReset;
    return hr;
  }
  // Needed before BuildImplicit, whose SetDefaults writes null over the binding slots without
  // releasing them.
  UnbindAll();
  if (recording_) {
    StateBlockImpl* r = recording_;
    recording_ = nullptr;
    r->Release();
  }
  // The old buffers are released before the new ones are made, so both sets need not fit in memory
  // together. If the build then fails, the device has no chain and no target, which Present, Draw
  // and Clear check for.
  ReleaseImplicit();
  hr = BuildImplicit(pp);
  if (FAILED(hr)) {
    coop_ = Coop::NotReset;
    return hr;
  }
  // The palettes go, but paletteCounter_ runs on, so a version number given out before the reset
  // does not come back for different colours.
  palettes_.clear();
  paletteVersions_.clear();
  currentPalette_ = 0;
  *parameters = pp;
  coop_ = Coop::Ok;
  return D3D_OK;
}

// Hands buffer 0 of the chain to the present sink. Unlike drawing, presenting on a lost or not yet
// reset device fails, which is how a caller that only draws and presents finds out. The buffers
// are not rotated, so the same memory is drawn into again afterwards.
HRESULT Device::PresentChain(SwapChainImpl* chain, const RECT* sourceRect, const RECT* destRect, HWND window) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (coop_ != Coop::Ok) return D3DERR_DEVICELOST;
  if (inScene_) return D3DERR_INVALIDCALL;
  // The frame refers to the buffer's memory directly, so everything queued must be drawn before it
  // is handed over. The lock stays held during delivery, which keeps other device calls from
  // drawing into it meanwhile.
  Flush();
  SurfaceImpl* b = chain->Buffer(0);
  const D3DPRESENT_PARAMETERS& pp = chain->Parameters();
  D3dFrame frame;
  // The window comes from the call, then from the chain's parameters, then from the focus window
  // given at creation.
  frame.window = window ? window : (pp.hDeviceWindow ? pp.hDeviceWindow : focus_);
  frame.bits = b->Bits();
  frame.pitch = b->Pitch();
  frame.width = b->Desc().Width;
  frame.height = b->Desc().Height;
  frame.format = b->Desc().Format;
  frame.sourceRect = {0, 0, static_cast<LONG>(frame.width), static_cast<LONG>(frame.height)};
  frame.destRect = destRect;
  // The source rectangle is cut to the buffer: columns -10 to 700 of a 640 wide buffer become 0 to
  // 640. If nothing remains the call fails. The destination rectangle is passed on as given, and
  // may be null.
  if (sourceRect) {
    RECT r = *sourceRect;
    r.left = std::max<LONG>(0, r.left);
    r.top = std::max<LONG>(0, r.top);
    r.right = std::min<LONG>(frame.sourceRect.right, r.right);
    r.bottom = std::min<LONG>(frame.sourceRect.bottom, r.bottom);
    if (r.left >= r.right || r.top >= r.bottom) return D3DERR_INVALIDCALL;
    frame.sourceRect = r;
  }
  HRESULT hr = GetD3dPresentSink()->DeliverFrame(frame);
  // Every success code of the sink becomes plain D3D_OK.
  return FAILED(hr) ? hr : D3D_OK;
}

HRESULT Device::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                        const void* dirtyRegion) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // There is no implicit chain after a Reset that failed while building the new one.
  if (!implicit_) return D3DERR_INVALIDCALL;
  return PresentChain(implicit_, sourceRect, destRect, destWindowOverride);
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!surface || swapChain != 0 || !implicit_) return D3DERR_INVALIDCALL;
  return implicit_->GetBackBuffer(index, type, surface);
}

// ---------------------------------------------------------------------------
// Resources

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* sharedHandle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (width == 0 || height == 0 || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // Dynamic textures need support in the profile and may not be in the managed pool.
  if ((usage & D3DUSAGE_DYNAMIC) && (!profile_.dynamicTextures || pool == D3DPOOL_MANAGED))
    return D3DERR_INVALIDCALL;
  // A texture that is drawn into must be in the default pool.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  // Scratch textures skip the checks of the simulated card, because SetTexture refuses to bind
  // them. They only need a known colour format and sides of at most 16384.
  if (pool != D3DPOOL_SCRATCH) {
    if (!d3d_->TextureFormatAllowed(format, usage)) return D3DERR_INVALIDCALL;
    // A card that wants powers of two rounds other sizes up.
    if (profile_.pow2Only && !(profile_.nonPow2Conditional && levels == 1)) {
      // On a card limited to powers of two, 640 by 480 becomes 1024 by 512, so the texture is
      // larger than asked for. A single-level texture keeps its size if the profile allows that
      // case.
      width = NextPow2(width);
      height = NextPow2(height);
    }
    // The limits apply to the rounded size: a width of 1100 grows to 2048 and fails where the
    // maximum is 1024.
    if (width > profile_.maxTextureWidth || height > profile_.maxTextureHeight) return D3DERR_INVALIDCALL;
    // A ratio of 0 in the profile means no limit. Otherwise 1024 by 64 has the ratio 16 and passes
    // only if the profile allows at least that. The division rounds down, and the short side
    // cannot be zero here.
    if (profile_.maxTextureAspectRatio) {
      UINT l = std::max(width, height), s = std::min(width, height);
      if (l / s > profile_.maxTextureAspectRatio) return D3DERR_INVALIDCALL;
    }
    if (!IsPow2(width) || !IsPow2(height)) {
      if (profile_.pow2Only && (levels != 1 || !profile_.nonPow2Conditional)) return D3DERR_INVALIDCALL;
    }
  } else if (BytesPerPixel(format) == 0 || IsDepthFormat(format) || width > 16384 || height > 16384) {
    return D3DERR_INVALIDCALL;
  }
  try {
    // Failure shows in two ways: running out of memory throws and is caught below, while a texture
    // that was built but is not valid is released here.
    auto* t = new TextureImpl(this, width, height, levels, usage, format, pool);
    if (!t->Valid()) {
      t->Release();
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = t;
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // Buffers are limited to 1 GB, so sizes and offsets within them fit in 32 bits.
  if (length == 0 || length > (1u << 30) || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  try {
    *buffer = new VertexBufferImpl(this, length, usage, fvf, pool);
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (length == 0 || length > (1u << 30) || pool > D3DPOOL_SCRATCH ||
      (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  try {
    *buffer = new IndexBufferImpl(this, length, usage, format, pool);
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Common end of the three surface creators, which have checked the arguments and set the caller's
// pointer to null. That pointer is written only on success. blocksReset makes a surface the
// application still holds prevent a Reset.
HRESULT Device::MakeSurface(const D3DSURFACE_DESC& desc, bool blocksReset, bool lockable, IDirect3DSurface9** out) {
  auto* s = new (std::nothrow) SurfaceImpl(this, nullptr, desc, blocksReset, true);
  if (!s) return E_OUTOFMEMORY;
  if (!s->Valid()) {
    s->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  s->SetLockable(lockable);
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                   DWORD multiSampleQuality, BOOL lockable, IDirect3DSurface9** surface,
                                   HANDLE* sharedHandle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (!IsRenderTargetFormat(format) || width == 0 || height == 0 || width > 16384 || height > 16384)
    return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, D3DMULTISAMPLE_NONE, 0,
                    width, height};
  return MakeSurface(d, true, lockable != FALSE, surface);
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                          DWORD multiSampleQuality, BOOL discard, IDirect3DSurface9** surface,
                                          HANDLE* sharedHandle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (!IsDepthFormat(format) || width == 0 || height == 0 || width > 16384 || height > 16384)
    return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, D3DMULTISAMPLE_NONE, 0,
                    width, height};
  // Only the lockable 16-bit format can be locked. Clear depends on this: it holds back a depth
  // clear only when nobody can lock the surface and see the old values.
  return MakeSurface(d, true, format == D3DFMT_D16_LOCKABLE, surface);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* sharedHandle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH || BytesPerPixel(format) == 0 || IsDepthFormat(format) ||
      width == 0 || height == 0 || width > 16384 || height > 16384)
    return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  // Only default-pool surfaces stand in the way of a Reset. Scratch and system memory surfaces may
  // be kept through it.
  return MakeSurface(d, pool == D3DPOOL_DEFAULT, true, surface);
}

// Copies pixels from system memory into a default-pool surface. Both formats must be equal, since
// there is neither conversion nor scaling, and neither surface may be locked.
HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                              const POINT* destPoint) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto* src = static_cast<SurfaceImpl*>(source);
  auto* dst = static_cast<SurfaceImpl*>(destination);
  if (!src || !dst || src == dst || src->OwnerDevice() != this || dst->OwnerDevice() != this)
    return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC &sd = src->Desc(), &dd = dst->Desc();
  if (sd.Pool != D3DPOOL_SYSTEMMEM || dd.Pool != D3DPOOL_DEFAULT || sd.Format != dd.Format ||
      IsDepthFormat(dd.Format) || src->Locked() || dst->Locked())
    return D3DERR_INVALIDCALL;
  RECT r{0, 0, static_cast<LONG>(sd.Width), static_cast<LONG>(sd.Height)};
  if (sourceRect) {
    if (sourceRect->left < 0 || sourceRect->top < 0 || sourceRect->right > r.right ||
        sourceRect->bottom > r.bottom || sourceRect->left >= sourceRect->right || sourceRect->top >= sourceRect->bottom)
      return D3DERR_INVALIDCALL;
    r = *sourceRect;
  }
  // Without a destination point the block lands at the same position it has in the source.
  LONG dx = destPoint ? destPoint->x : r.left, dy = destPoint ? destPoint->y : r.top;
  LONG w = r.right - r.left, h = r.bottom - r.top;
  // The whole block has to fit, as nothing is clipped: 64 columns placed at x 600 end at 664 and
  // fail on a 640 wide surface.
  if (dx < 0 || dy < 0 || dx + w > static_cast<LONG>(dd.Width) || dy + h > static_cast<LONG>(dd.Height))
    return D3DERR_INVALIDCALL;
  // Queued drawing must finish before the bytes change. The first call covers drawing into the
  // surface, the second covers drawing that samples the texture it belongs to and must still see
  // the old pixels.
  FlushIfTarget(dst);
  if (dst->Texture()) FlushIfQueued(dst->Texture());
  uint32_t bpp = BytesPerPixel(dd.Format);
  // Copied row by row, because the pitches of the two surfaces may differ.
  for (LONG y = 0; y < h; ++y)
    std::memcpy(dst->Bits() + static_cast<ptrdiff_t>(dy + y) * dst->Pitch() + static_cast<ptrdiff_t>(dx) * bpp,
                src->Bits() + static_cast<ptrdiff_t>(r.top + y) * src->Pitch() + static_cast<ptrdiff_t>(r.left) * bpp,
                static_cast<size_t>(w) * bpp);
  dst->Touch();
  return D3D_OK;
}

// Copies a whole render target into a system memory surface of the same size and format, using
// ReadTargetRows. That call does the flushing, so none is needed here.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto* src = static_cast<SurfaceImpl*>(renderTarget);
  auto* dst = static_cast<SurfaceImpl*>(destination);
  if (!src || !dst || src->OwnerDevice() != this || dst->OwnerDevice() != this) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC &sd = src->Desc(), &dd = dst->Desc();
  if (!(sd.Usage & D3DUSAGE_RENDERTARGET) || dd.Pool != D3DPOOL_SYSTEMMEM || sd.Format != dd.Format ||
      sd.Width != dd.Width || sd.Height != dd.Height || dst->Locked())
    return D3DERR_INVALIDCALL;
  const uint32_t bytes = sd.Width * BytesPerPixel(sd.Format);
  // The lambda may run on several threads at once. It needs no lock of its own because each call
  // writes only its rows y0 to y1. `first` points at row y0, hence the y - y0 in the source
  // offset.
  HRESULT hr = ReadTargetRows(src, [&](const uint8_t* first, int32_t pitch, uint32_t y0, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y)
      std::memcpy(dst->Bits() + static_cast<ptrdiff_t>(y) * dst->Pitch(), first + static_cast<ptrdiff_t>(y - y0) * pitch,
                  bytes);
  });
  if (hr < 0) return hr;
  dst->Touch();
  return D3D_OK;
}

// Passes the target's rows to the callback in bands, possibly from several threads at once and in
// no fixed order. The calling thread holds the device mutex and waits meanwhile, so a callback on
// a worker must not call into the device: it would wait for that mutex while the caller waits for
// it.
HRESULT Device::ReadTargetRows(IDirect3DSurface9* target, const TargetRows& rows) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto* src = static_cast<SurfaceImpl*>(target);
  if (!src || src->OwnerDevice() != this) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& sd = src->Desc();
  if (!(sd.Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  const uint8_t* bits = src->Bits();
  const int32_t pitch = src->Pitch();
  auto part = [&](uint32_t y0, uint32_t y1) { rows(bits + static_cast<ptrdiff_t>(y0) * pitch, pitch, y0, y1); };
  // Drawing pending on the target: each band goes to `rows` on the thread
  // that drew it, while its rows are still in that thread's cache.
  if (src == target_ && !batch_.Empty() && batch_.target.bits == bits && batch_.target.height == sd.Height) {
    // Drawing and reading are one pass here: Flush passes the callback on to ExecuteBatch. Nothing
    // is left to read afterwards, so the block path below is skipped.
    Flush([&](int32_t y0, int32_t y1) { part(static_cast<uint32_t>(y0), static_cast<uint32_t>(y1)); });
    return D3D_OK;
  }
  // Covers the cases the shortcut did not take. A target that is not bound has no drawing pending,
  // since BindTarget flushes on every change.
  FlushIfTarget(src);
  // Large targets in blocks of rows on the rasteriser's threads. Blocks of
  // 64 KB: several per thread, so the threads end together.
  constexpr uint64_t kBlockBytes = 64 << 10;
  const uint64_t bytes = static_cast<uint64_t>(sd.Width) * BytesPerPixel(sd.Format);
  // Smaller targets, below 512 KB in all, are read in one call on this thread. The test for bytes
  // above zero protects the division below.
  if (rasterThreads_ > 1 && bytes * sd.Height >= 8 * kBlockBytes && bytes > 0) {
    // A row of 1024 pixels at 4 bytes is 4096 bytes, so a block has 16 rows, and 768 rows make 48
    // blocks. The maximum with 1 covers rows longer than a block. The block count is rounded up,
    // and the last block is cut at the target's height.
    const uint32_t rowsPerBlock = static_cast<uint32_t>(std::max<uint64_t>(1, kBlockBytes / bytes));
    const uint32_t blocks = (sd.Height + rowsPerBlock - 1) / rowsPerBlock;
    ParallelFor(blocks, rasterThreads_,
                [&](uint32_t b) { part(b * rowsPerBlock, std::min<uint32_t>(sd.Height, (b + 1) * rowsPerBlock)); });
  } else {
    part(0, sd.Height);
  }
  return D3D_OK;
}

// Fills a rectangle of a default-pool colour surface at once, outside the batch. A rectangle that
// leaves the surface is an error here, whereas Clear clips.
HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto* s = static_cast<SurfaceImpl*>(surface);
  if (!s || s->Desc().Pool != D3DPOOL_DEFAULT || IsDepthFormat(s->Desc().Format) || s->Locked())
    return D3DERR_INVALIDCALL;
  RECT r{0, 0, static_cast<LONG>(s->Desc().Width), static_cast<LONG>(s->Desc().Height)};
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->right > r.right || rect->bottom > r.bottom ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    r = *rect;
  }
  // Earlier drawing into the surface must not land on top of the fill, and earlier drawing that
  // samples its texture must not see the new colour.
  FlushIfTarget(s);
  if (s->Texture()) FlushIfQueued(s->Texture());
  uint32_t bpp = BytesPerPixel(s->Desc().Format);
  // One row of the 32-bit colour serves as the source for every line, and EncodeRow turns it into
  // the surface's format.
  std::vector<uint32_t> row(static_cast<size_t>(r.right - r.left), color);
  for (LONG y = r.top; y < r.bottom; ++y)
    EncodeRow(s->Desc().Format, row.data(), s->Bits() + static_cast<ptrdiff_t>(y) * s->Pitch() + r.left * bpp,
              static_cast<uint32_t>(row.size()));
  s->Touch();
  return D3D_OK;
}

// There is a single render target, so other indices and null are refused. The depth surface stays
// bound even if its size differs.
HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto* s = static_cast<SurfaceImpl*>(surface);
  if (index != 0 || !s || s->OwnerDevice() != this || !(s->Desc().Usage & D3DUSAGE_RENDERTARGET) ||
      !IsRenderTargetFormat(s->Desc().Format))
    return D3DERR_INVALIDCALL;
  BindTarget(s, depth_);
  // A new target resets viewport and scissor to its full size. This goes straight to state_ and
  // not through Writing, so it takes effect at once and is not recorded, even while a block is
  // being recorded.
  state_.viewport = {0, 0, s->Desc().Width, s->Desc().Height, 0.0f, 1.0f};
  state_.scissor = {0, 0, static_cast<LONG>(s->Desc().Width), static_cast<LONG>(s->Desc().Height)};
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (index != 0 || !surface || !target_) return D3DERR_INVALIDCALL;
  *surface = target_;
  target_->AddRef();
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto* s = static_cast<SurfaceImpl*>(surface);
  // Null is allowed and unbinds the depth surface. BuildPixelState then turns depth test and depth
  // writes off whatever the render states say.
  if (s && (!IsDepthFormat(s->Desc().Format) || s->OwnerDevice() != this)) return D3DERR_INVALIDCALL;
  BindTarget(target_, s);
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = depth_;
  // With nothing bound the caller gets both a null pointer and D3DERR_NOTFOUND.
  if (!depth_) return D3DERR_NOTFOUND;
  depth_->AddRef();
  return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** declaration) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!elements || !declaration) return D3DERR_INVALIDCALL;
  *declaration = nullptr;
  std::vector<D3DVERTEXELEMENT9> list;
  // The list ends at the element whose stream is 0xFF, which is not stored. The length test bounds
  // the walk if that end marker is absent.
  for (uint32_t i = 0; elements[i].Stream != 0xFF; ++i) {
    if (i >= MAXD3DDECLLENGTH) return D3DERR_INVALIDCALL;
    list.push_back(elements[i]);
  }
  if (!ValidDeclaration(list)) return D3DERR_INVALIDCALL;
  try {
    *declaration = new VertexDeclarationImpl(this, std::move(list));
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Makes a block of a predefined type: the keys are added first, and CaptureAll then copies the
// present value of each. Not allowed during a recording.
HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!block || type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE || recording_) return D3DERR_INVALIDCALL;
  try {
    auto* b = new StateBlockImpl(this);
    for (const StateKey& k : KeysOfBlockType(type)) b->Add(k);
    b->CaptureAll();
    *block = b;
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Device::BeginStateBlock() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (recording_) return D3DERR_INVALIDCALL;
  try {
    // From here on Writing sends the setters' values into this block and the live state stays as
    // it is, until EndStateBlock.
    recording_ = new StateBlockImpl(this);
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** block) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!block || !recording_) return D3DERR_INVALIDCALL;
  *block = recording_;
  // The reference from creation passes to the caller, so none is added. Clearing the member makes
  // the setters write to the live state again.
  recording_ = nullptr;
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (shader) *shader = nullptr;
  return E_NOTIMPL;
}

// Null selects the fixed-function pipeline, which is the only one here, so setting it succeeds and
// anything else is refused. Vertex shaders follow the same rule.
HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) { return shader ? D3DERR_INVALIDCALL : D3D_OK; }

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) {
  return E_NOTIMPL;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) { return shader ? D3DERR_INVALIDCALL : D3D_OK; }

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Palettes

uint32_t Device::PaletteColor(uint32_t palette, uint32_t index) const {
  // A palette that was never set reads as opaque black at every index. Only the low 8 bits of the
  // index count.
  auto it = palettes_.find(palette);
  return it == palettes_.end() ? 0xFF000000u : it->second[index & 255];
}

HRESULT Device::SetPaletteEntries(UINT paletteNumber, const PALETTEENTRY* entries) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!entries || paletteNumber > 0xFFFF || !profile_.palettes) return D3DERR_INVALIDCALL;
  // Pending drawing may sample through this palette.
  if (paletteNumber == currentPalette_) Flush();
  std::array<uint32_t, 256> colors;
  // Entries are packed as ARGB with the flags byte as alpha: flags 255, red 16, green 32 and blue
  // 48 give 0xFF102030.
  for (int i = 0; i < 256; ++i) {
    const PALETTEENTRY& e = entries[i];
    colors[static_cast<size_t>(i)] = (static_cast<uint32_t>(e.peFlags) << 24) | (static_cast<uint32_t>(e.peRed) << 16) |
                                     (static_cast<uint32_t>(e.peGreen) << 8) | e.peBlue;
  }
  palettes_[paletteNumber] = colors;
  // A fresh version with every change gives QueueTexture a new key, so texture data converted with
  // the old colours can be told apart from data made with the new ones.
  paletteVersions_[paletteNumber] = ++paletteCounter_;
  return D3D_OK;
}

HRESULT Device::GetPaletteEntries(UINT paletteNumber, PALETTEENTRY* entries) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = palettes_.find(paletteNumber);
  // Asking for a palette that was never set is an error, although sampling through it gives black.
  if (!entries || it == palettes_.end()) return D3DERR_INVALIDCALL;
  for (int i = 0; i < 256; ++i) {
    uint32_t c = it->second[static_cast<size_t>(i)];
    entries[i] = {static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c),
                  static_cast<BYTE>(c >> 24)};
  }
  return D3D_OK;
}

HRESULT Device::SetCurrentTexturePalette(UINT paletteNumber) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (paletteNumber > 0xFFFF || !profile_.palettes) return D3DERR_INVALIDCALL;
  currentPalette_ = paletteNumber;
  return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(UINT* paletteNumber) {
  if (!paletteNumber) return D3DERR_INVALIDCALL;
  *paletteNumber = currentPalette_;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Batch

void Device::HoldForBatch(Shared* s) {
  // Keeps an object alive until the next Flush. The application may release or unbind a texture
  // right after a draw, while the batch still points at its pixels.
  s->AddInner();
  batchHolds_.push_back(s);
}

void Device::Flush() { Flush(nullptr); }

// Registers a task that must be finished before the batch executes. Null and tasks already listed
// are ignored.
void Device::AddPendingWrite(ParallelTask* task) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (task && std::find(pendingWrites_.begin(), pendingWrites_.end(), task) == pendingWrites_.end())
    pendingWrites_.push_back(task);
}

// Flush waits on every pointer in the list and removes none of them, so a task has to be taken out
// here before it is destroyed.
void Device::RemovePendingWrite(ParallelTask* task) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pendingWrites_.erase(std::remove(pendingWrites_.begin(), pendingWrites_.end(), task), pendingWrites_.end());
}

// Executes what is queued and starts a new batch. Listed tasks are waited for first, and only when
// there is something to draw. With an empty batch it still releases the holds and moves the
// generation on. A held depth clear is not queued here: that is up to BindTarget, Clear and
// BuildPixelState.
void Device::Flush(const BandDone& band) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!batch_.Empty())
    for (ParallelTask* task : pendingWrites_) task->Wait();
  if (!batch_.Empty()) ExecuteBatch(batch_, band ? &band : nullptr);
  batch_.Reset();
  // The map holds indices into the batch's texture list, so it must be emptied together with it.
  batchTextures_.clear();
  std::vector<Shared*> holds;
  // The holds move to a local list first. A release may destroy a texture, and whatever that
  // reaches then finds the device with a clean, empty batch.
  holds.swap(batchHolds_);
  // Makes the queuedIn mark of every texture out of date in one step, without visiting them.
  ++generation_;
  for (Shared* s : holds) s->ReleaseInner();
}

// To be called before a texture's pixels change. The flush happens only if the texture was queued
// in the current generation, so updating an unused texture costs nothing.
void Device::FlushIfQueued(TextureImpl* texture) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (texture && texture->queuedIn == generation_ && !batch_.Empty()) Flush();
}

void Device::FlushIfTarget(SurfaceImpl* surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (surface && (surface == target_ || surface == depth_) && !batch_.Empty()) Flush();
}

// Records the target's memory and size when a batch starts. A batch that already has items keeps
// its view, so one batch draws to one target, and BindTarget has to flush before it changes the
// pointers. Without a target the view stays zeroed.
void Device::PrepareBatchTarget() {
  if (!batch_.Empty()) return;
  TargetView& t = batch_.target;
  t = TargetView{};
  batch_.threads = rasterThreads_;
  if (!target_) return;
  t.bits = target_->Bits();
  t.pitch = target_->Pitch();
  t.width = target_->Desc().Width;
  t.height = target_->Desc().Height;
  t.format = target_->Desc().Format;
  if (depth_) {
    t.depth = reinterpret_cast<uint16_t*>(depth_->Bits());
    // The pitch is in bytes but depth is addressed as 16-bit samples: 1280 bytes become 640.
    t.depthPitch = depth_->Pitch() / 2;
    t.depthWidth = depth_->Desc().Width;
    t.depthHeight = depth_->Desc().Height;
  }
}

// Puts the held depth clear into the batch at this point of the order, so it must run before the
// items that depend on it. Without a target or depth surface the clear is simply forgotten.
void Device::QueuePendingDepthClear() {
  if (!depthClearPending_) return;
  depthClearPending_ = false;
  if (!depth_ || !target_) return;
  PrepareBatchTarget();
  ClearOp c{};
  c.x1 = static_cast<int32_t>(depth_->Desc().Width);
  // The two surfaces may differ in height: a 480 row depth buffer under a 256 row target is
  // cleared for 256 rows.
  c.y1 = static_cast<int32_t>(std::min(depth_->Desc().Height, batch_.target.height));
  c.depth = true;
  c.depthValue = depthClearValue_;
  // The item stores the position the clear is about to take, so it must be pushed before the clear
  // itself. The other way round the index would be one too high.
  batch_.items.push_back({true, static_cast<uint32_t>(batch_.clears.size())});
  batch_.clears.push_back(c);
}

HRESULT Device::BeginScene() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!inScene_) return D3DERR_INVALIDCALL;
  // Ending the scene draws nothing yet. The batch stays queued until something needs the pixels,
  // such as a present, a lock or a change of target.
  inScene_ = false;
  return D3D_OK;
}

// Queues clears of colour and depth into the batch, so they keep their order with the draws around
// them. Rectangles are clipped to viewport, target and, if enabled, scissor. Stencil along with
// another flag is accepted without effect, but stencil alone fails.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if ((count && !rects) || !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
    return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_ZBUFFER) && !depth_) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && !(flags & ~D3DCLEAR_STENCIL)) return D3DERR_INVALIDCALL;  // no stencil bits
  // With no target or a lost device the call succeeds and does nothing, as Draw does.
  if (!target_ || coop_ != Coop::Ok) return D3D_OK;
  try {
    PrepareBatchTarget();
    const D3DVIEWPORT9& vp = state_.viewport;
    int32_t vx0 = static_cast<int32_t>(vp.X), vy0 = static_cast<int32_t>(vp.Y);
    int32_t vx1 = std::min<int32_t>(static_cast<int32_t>(vp.X + vp.Width), static_cast<int32_t>(batch_.target.width));
    int32_t vy1 = std::min<int32_t>(static_cast<int32_t>(vp.Y + vp.Height), static_cast<int32_t>(batch_.target.height));
    if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
      vx0 = std::max<int32_t>(vx0, state_.scissor.left);
      vy0 = std::max<int32_t>(vy0, state_.scissor.top);
      vx1 = std::min<int32_t>(vx1, state_.scissor.right);
      vy1 = std::min<int32_t>(vy1, state_.scissor.bottom);
    }
    // Cuts one rectangle to the clip area and queues it if anything is left. The lambda captures
    // flags by reference, so it sees the depth flag removed further down.
    auto add = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      ClearOp c;
      c.x0 = std::max(x0, vx0);
      c.y0 = std::max(y0, vy0);
      c.x1 = std::min(x1, vx1);
      c.y1 = std::min(y1, vy1);
      if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
      c.color = (flags & D3DCLEAR_TARGET) != 0;
      c.depth = (flags & D3DCLEAR_ZBUFFER) != 0;
      c.colorValue = color;
      float zc = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;  // NaN clears to 0
      // Scales to 16 bits with rounding: 0.5 gives 32768, and 1.0 gives 65535.5, which the cast
      // cuts to 65535.
      c.depthValue = static_cast<uint16_t>(zc * 65535.0f + 0.5f);
      batch_.items.push_back({true, static_cast<uint32_t>(batch_.clears.size())});
      batch_.clears.push_back(c);
    };
    // A clear of the whole depth buffer no one can lock is held back.
    const bool wholeDepth = !count && depth_ && !depth_->Lockable() && vx0 <= 0 && vy0 <= 0 &&
                            vx1 >= static_cast<int32_t>(depth_->Desc().Width) &&
                            vy1 >= static_cast<int32_t>(depth_->Desc().Height);
    // A full depth clear only stores its value. It replaces an earlier one that is still waiting,
    // and is queued when a draw uses depth, when a partial clear follows or when the bound
    // surfaces change. Frames that clear depth without using it thus skip the work.
    if (flags & D3DCLEAR_ZBUFFER) {
      if (wholeDepth) {
        float zc = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;  // NaN clears to 0
        depthClearValue_ = static_cast<uint16_t>(zc * 65535.0f + 0.5f);
        depthClearPending_ = true;
        // The depth part is taken care of, so only colour is left for add. If no colour clear was
        // asked for, the call is complete.
        flags &= ~static_cast<DWORD>(D3DCLEAR_ZBUFFER);
        if (!(flags & D3DCLEAR_TARGET)) return D3D_OK;
      } else {
        // A partial clear goes on top of the held full one, so that one has to enter the batch
        // first.
        QueuePendingDepthClear();
      }
    }
    if (!count) {
      // Without rectangles the whole clip area is cleared.
      add(vx0, vy0, vx1, vy1);
    } else {
      for (DWORD i = 0; i < count; ++i) add(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    }
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Returns the index of the texture in the current batch, adding it on first use. Later draws of
// the batch share the entry. The entry lasts until Flush, and code that changes the texture's
// pixels has to call FlushIfQueued before.
int32_t Device::QueueTexture(TextureImpl* texture) {
  auto it = batchTextures_.find(texture);
  if (it != batchTextures_.end()) return it->second;
  // Combines palette number and version into one key: palette 2 at version 5 gives (2 << 40) ^ 5.
  // The number has at most 16 bits, so it fits above bit 40. The count test comes first because
  // operator[] would add an entry for a palette that was never set.
  const uint64_t key = paletteVersions_.count(currentPalette_)
                           ? (static_cast<uint64_t>(currentPalette_) << 40) ^ paletteVersions_[currentPalette_]
                           : (static_cast<uint64_t>(currentPalette_) << 40);
  std::array<uint32_t, 256> palette;
  bool p8 = texture->Format() == D3DFMT_P8;
  if (p8)
    for (uint32_t i = 0; i < 256; ++i) palette[i] = PaletteColor(currentPalette_, i);
  TextureView v;
  v.levelCount = texture->GetLevelCount();
  // The X8 byte has no defined content, so it is forced to 255 and the texture samples as opaque.
  v.alphaOr = texture->Format() == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
  for (uint32_t i = 0; i < v.levelCount; ++i) v.levels[i] = texture->Level(i)->View(p8 ? palette.data() : nullptr, key);
  int32_t index = static_cast<int32_t>(batch_.textures.size());
  batch_.textures.push_back(v);
  batchTextures_[texture] = index;
  // The mark is what FlushIfQueued compares, and the hold below keeps the pixels in memory until
  // the batch has run.
  texture->queuedIn = generation_;
  HoldForBatch(texture);
  return index;
}

namespace {
// The mask removes modifier bits such as complement and alpha replicate, so a modified texture
// argument is still recognised.
bool ArgUsesTexture(uint32_t arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; }
// Only these two operations read the third argument, ARG0.
bool OpUsesArg0(uint32_t op) { return op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP; }
// Tells whether a stage needs its texture, so that unused ones are not queued. MODULATE of TEXTURE
// and CURRENT needs it. SELECTARG1 of DIFFUSE with TEXTURE in the second argument does not, as
// long as the alpha operation is off.
bool StageUsesTexture(const DWORD* t) {
  uint32_t cop = t[D3DTSS_COLOROP], aop = t[D3DTSS_ALPHAOP];
  // These operations blend by the texture's alpha, so they need the texture even when no argument
  // names it.
  if (cop == D3DTOP_BLENDTEXTUREALPHA || cop == D3DTOP_BLENDTEXTUREALPHAPM || aop == D3DTOP_BLENDTEXTUREALPHA ||
      aop == D3DTOP_BLENDTEXTUREALPHAPM)
    return true;
  if (ArgUsesTexture(t[D3DTSS_COLORARG1]) || (cop != D3DTOP_SELECTARG1 && ArgUsesTexture(t[D3DTSS_COLORARG2])))
    return true;
  if (OpUsesArg0(cop) && ArgUsesTexture(t[D3DTSS_COLORARG0])) return true;
  if (aop != D3DTOP_DISABLE) {
    if ((aop != D3DTOP_SELECTARG2 && ArgUsesTexture(t[D3DTSS_ALPHAARG1])) ||
        (aop != D3DTOP_SELECTARG1 && ArgUsesTexture(t[D3DTSS_ALPHAARG2])))
      return true;
    if (OpUsesArg0(aop) && ArgUsesTexture(t[D3DTSS_ALPHAARG0])) return true;
  }
  return false;
}
}  // namespace

// Translates render, stage and sampler states into the form the rasteriser takes. It also adds to
// the batch: textures in use are queued, and so is a held depth clear. It therefore needs the
// batch target prepared, and a fresh ps, since flags like usesTemp are only ever switched on here.
void Device::BuildPixelState(PixelState& ps, bool specularPossible) {
  const DWORD* rs = state_.renderStates;
  uint32_t maxStages = std::min<uint32_t>(profile_.maxTextureBlendStages, kMaxStages);
  ps.stageCount = 0;
  for (uint32_t s = 0; s < maxStages; ++s) {
    const DWORD* t = state_.stageStates[s];
    // The chain ends at the first disabled stage: with stages 0, 1 and 3 on and 2 off, stageCount
    // is 2.
    if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    StageSetup& st = ps.stages[s];
    st.colorOp = t[D3DTSS_COLOROP];
    st.alphaOp = t[D3DTSS_ALPHAOP];
    st.colorArg[0] = t[D3DTSS_COLORARG0];
    st.colorArg[1] = t[D3DTSS_COLORARG1];
    st.colorArg[2] = t[D3DTSS_COLORARG2];
    st.alphaArg[0] = t[D3DTSS_ALPHAARG0];
    st.alphaArg[1] = t[D3DTSS_ALPHAARG1];
    st.alphaArg[2] = t[D3DTSS_ALPHAARG2];
    st.resultTemp = (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
    if (s == 0) {
      // Stage 0's current colour is the diffuse colour; naming it so lets
      // equal colour and alpha operations run once.
      for (uint32_t* a : {&st.colorArg[0], &st.colorArg[1], &st.colorArg[2], &st.alphaArg[0], &st.alphaArg[1],
                          &st.alphaArg[2]})
        if ((*a & D3DTA_SELECTMASK) == D3DTA_CURRENT) *a = (*a & ~D3DTA_SELECTMASK) | D3DTA_DIFFUSE;
    }
    st.usesTexture = StageUsesTexture(t);
    // An index of -1 marks a stage without a texture, including one whose operation asks for a
    // texture while none is bound.
    st.texture = -1;
    if (st.usesTexture && state_.textures[s]) st.texture = QueueTexture(state_.textures[s]);
    const DWORD* sp = state_.samplerStates[s];
    st.sampler.addressU = sp[D3DSAMP_ADDRESSU];
    st.sampler.addressV = sp[D3DSAMP_ADDRESSV];
    st.sampler.magFilter = sp[D3DSAMP_MAGFILTER];
    st.sampler.minFilter = sp[D3DSAMP_MINFILTER];
    st.sampler.mipFilter = sp[D3DSAMP_MIPFILTER];
    st.sampler.maxMipLevel = sp[D3DSAMP_MAXMIPLEVEL];
    // The state is a DWORD carrying the bits of a float. Infinity and NaN are possible that way
    // and are replaced by 0 below.
    st.sampler.lodBias = D3dBitsFloat(sp[D3DSAMP_MIPMAPLODBIAS]);
    st.sampler.border = sp[D3DSAMP_BORDERCOLOR];
    if (!std::isfinite(st.sampler.lodBias)) st.sampler.lodBias = 0;
    ++ps.stageCount;
  }
  ps.tfactor = rs[D3DRS_TEXTUREFACTOR];
  ps.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
  ps.alphaFunc = rs[D3DRS_ALPHAFUNC];
  ps.alphaRef = rs[D3DRS_ALPHAREF] & 0xFF;
  // Depth takes part only with a surface bound and the test enabled. Turning the test off also
  // turns depth writes off.
  bool depth = depth_ && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  // The draw's own items are added after this call returns, so the clear comes before them. Draws
  // that ignore depth leave it waiting.
  if (depth) QueuePendingDepthClear();
  ps.zTest = depth;
  ps.zWrite = depth && rs[D3DRS_ZWRITEENABLE];
  ps.zFunc = rs[D3DRS_ZFUNC];
  ps.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  ps.srcBlend = rs[D3DRS_SRCBLEND];
  ps.dstBlend = rs[D3DRS_DESTBLEND];
  ps.blendOp = rs[D3DRS_BLENDOP];
  ps.separateAlpha = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
  ps.srcBlendAlpha = rs[D3DRS_SRCBLENDALPHA];
  ps.dstBlendAlpha = rs[D3DRS_DESTBLENDALPHA];
  ps.blendOpAlpha = rs[D3DRS_BLENDOPALPHA];
  ps.blendFactor = rs[D3DRS_BLENDFACTOR];
  DWORD cw = rs[D3DRS_COLORWRITEENABLE];
  // Spreads the four enable bits into a byte mask for ARGB pixels: all four give 0xFFFFFFFF, red
  // alone gives 0x00FF0000.
  ps.writeMask = ((cw & D3DCOLORWRITEENABLE_BLUE) ? 0xFFu : 0) | ((cw & D3DCOLORWRITEENABLE_GREEN) ? 0xFF00u : 0) |
                 ((cw & D3DCOLORWRITEENABLE_RED) ? 0xFF0000u : 0) | ((cw & D3DCOLORWRITEENABLE_ALPHA) ? 0xFF000000u : 0);
  // Without a specular colour in the vertices or lights to make one, the
  // specular sum is zero: skip it.
  ps.specularAdd = rs[D3DRS_SPECULARENABLE] != 0 && specularPossible;
  ps.usesSpecular = ps.specularAdd;
  // A stage argument can read the specular colour even when it is not added at the end, so
  // usesSpecular may be set without specularAdd. The temporary register counts as used when a
  // stage reads it or writes its result there.
  for (uint32_t s = 0; s < ps.stageCount; ++s) {
    const StageSetup& st = ps.stages[s];
    for (int k = 0; k < 3; ++k)
    {
      if ((st.colorArg[k] & D3DTA_SELECTMASK) == D3DTA_SPECULAR || (st.alphaArg[k] & D3DTA_SELECTMASK) == D3DTA_SPECULAR)
        ps.usesSpecular = true;
      if ((st.colorArg[k] & D3DTA_SELECTMASK) == D3DTA_TEMP || (st.alphaArg[k] & D3DTA_SELECTMASK) == D3DTA_TEMP)
        ps.usesTemp = true;
    }
    if (st.resultTemp) ps.usesTemp = true;

  }
}

// Common core of the four draw calls, which hold the lock and have checked their own sizes. A null
// `indices` means vertices in sequence, starting at indexBias. A non-null upData replaces the
// streams. It locates the vertex elements, copies the current states into the batch and lets
// DrawPrimitives add the triangles, so later state changes do not affect this draw.
HRESULT Device::Draw(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* indices, bool indices32,
                     int32_t indexBias, const uint8_t* upData, uint32_t upStride, uint32_t upSize) {
  if (!inScene_) return D3DERR_INVALIDCALL;
  if (type < D3DPT_TRIANGLELIST) return primitiveCount ? E_NOTIMPL : D3D_OK;  // points and lines are not drawn
  if (type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
  if (primitiveCount == 0) return D3D_OK;
  if (coop_ != Coop::Ok || !target_) return D3D_OK;  // a lost device drops drawing
  // The vertex layout.
  std::vector<D3DVERTEXELEMENT9> fvfElements;
  const std::vector<D3DVERTEXELEMENT9>* elements;
  uint32_t fvfStride = 0;
  // A declaration takes precedence over the FVF. The list made from an FVF lives in fvfElements,
  // which must outlast the loop below because `elements` only points to it.
  if (state_.declaration) {
    elements = &state_.declaration->Elements();
  } else {
    fvfElements = ElementsFromFvf(state_.fvf, &fvfStride);
    if (fvfElements.empty()) return D3DERR_INVALIDCALL;
    elements = &fvfElements;
  }
  VertexInput in;
  // Starts at the maximum and is lowered by each element, so it ends as the number of vertices
  // that every used element can supply.
  in.vertexCount = UINT32_MAX;
  for (const D3DVERTEXELEMENT9& e : *elements) {
    VertexAccessor* a = nullptr;
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
        if (e.UsageIndex == 0) a = &in.position;
        break;
      case D3DDECLUSAGE_POSITIONT:
        if (e.UsageIndex == 0) {
          a = &in.position;
          in.pretransformed = true;
        }
        break;
      case D3DDECLUSAGE_NORMAL:
        if (e.UsageIndex == 0) a = &in.normal;
        break;
      case D3DDECLUSAGE_COLOR:
        if (e.UsageIndex == 0) a = &in.diffuse;
        if (e.UsageIndex == 1) a = &in.specular;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (e.UsageIndex < 8) a = &in.tex[e.UsageIndex];
        break;
      default:
        break;
    }
    // Elements with a usage or index the pipeline does not know are skipped, and their streams
    // need not be bound.
    if (!a) continue;
    const uint8_t* base;
    uint32_t size, stride;
    if (upData) {
      // User memory supplies a single stream, so a declaration that needs another one cannot be
      // drawn this way.
      if (e.Stream != 0) return D3DERR_INVALIDCALL;
      base = upData;
      size = upSize;
      stride = upStride;
    } else {
      const StreamBinding& sb = state_.streams[e.Stream];
      if (!sb.buffer) return D3DERR_INVALIDCALL;
      if (sb.offset > sb.buffer->Size()) return D3DERR_INVALIDCALL;
      base = sb.buffer->Data() + sb.offset;
      size = sb.buffer->Size() - sb.offset;
      stride = sb.stride;
    }
    uint32_t end = e.Offset + DeclTypeSize(e.Type);
    if (end > size) return D3DERR_INVALIDCALL;
    // The last vertex only needs to reach the end of its element, not a full stride. With 240
    // bytes, stride 24 and an element ending at byte 16 this is (240 - 16) / 24 + 1 = 10. Stride 0
    // reads the same data for every vertex, so it sets no limit.
    uint32_t count = stride ? (size - end) / stride + 1 : UINT32_MAX;
    in.vertexCount = std::min(in.vertexCount, count);
    a->base = base + e.Offset;
    a->stride = stride;
    a->type = e.Type;
  }
  if (!in.position.base) return D3DERR_INVALIDCALL;
  try {
    // Must come before BuildPixelState, which may queue a clear: once the batch has an item, its
    // target view is no longer set.
    PrepareBatchTarget();
    uint32_t stateIndex = static_cast<uint32_t>(batch_.states.size());
    const DWORD* rs0 = state_.renderStates;
    batch_.states.emplace_back();
    // Vertices already in screen space are not lit, whatever the render state says.
    bool lit = rs0[D3DRS_LIGHTING] && !in.pretransformed;
    bool anyLight = false;
    for (uint32_t i = 0; i < kMaxLights; ++i) anyLight |= state_.lightEnabled[i];
    // Specular colour can come from the vertices or from lighting with at least one light enabled.
    // Otherwise the specular sum is left out.
    BuildPixelState(batch_.states.back(), in.specular.base != nullptr || (lit && anyLight));
    const PixelState& ps = batch_.states.back();
    VertexState vs;
    const DWORD* rs = state_.renderStates;
    vs.world = state_.world;
    vs.view = state_.view;
    vs.projection = state_.projection;
    for (uint32_t s = 0; s < kMaxStages; ++s) vs.texture[s] = state_.texture[s];
    vs.lighting = rs[D3DRS_LIGHTING] && !in.pretransformed;
    vs.normalizeNormals = rs[D3DRS_NORMALIZENORMALS] != 0;
    vs.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
    vs.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
    vs.specularEnable = rs[D3DRS_SPECULARENABLE] != 0;
    vs.diffuseSource = rs[D3DRS_DIFFUSEMATERIALSOURCE];
    vs.specularSource = rs[D3DRS_SPECULARMATERIALSOURCE];
    vs.ambientSource = rs[D3DRS_AMBIENTMATERIALSOURCE];
    vs.emissiveSource = rs[D3DRS_EMISSIVEMATERIALSOURCE];
    vs.ambient = rs[D3DRS_AMBIENT];
    vs.material = state_.material;
    // Takes the enabled lights in order of index and stops at eight. Further ones are ignored.
    for (uint32_t i = 0; i < kMaxLights && vs.lightCount < 8; ++i)
      if (state_.lightEnabled[i]) vs.lights[vs.lightCount++] = state_.lights[i];
    vs.stageCount = ps.stageCount;
    for (uint32_t s = 0; s < ps.stageCount; ++s) {
      vs.texCoordIndex[s] = state_.stageStates[s][D3DTSS_TEXCOORDINDEX];
      vs.transformFlags[s] = state_.stageStates[s][D3DTSS_TEXTURETRANSFORMFLAGS];
      vs.stageTextured[s] = ps.stages[s].usesTexture;
    }
    vs.viewport = state_.viewport;
    const TargetView& t = batch_.target;
    // The same clip area as in Clear: the viewport cut to the target, then to the scissor if
    // enabled. It may turn out empty.
    vs.clipX0 = static_cast<int32_t>(vs.viewport.X);
    vs.clipY0 = static_cast<int32_t>(vs.viewport.Y);
    vs.clipX1 = std::min<int32_t>(static_cast<int32_t>(vs.viewport.X + vs.viewport.Width), static_cast<int32_t>(t.width));
    vs.clipY1 = std::min<int32_t>(static_cast<int32_t>(vs.viewport.Y + vs.viewport.Height), static_cast<int32_t>(t.height));
    if (rs[D3DRS_SCISSORTESTENABLE]) {
      vs.clipX0 = std::max<int32_t>(vs.clipX0, state_.scissor.left);
      vs.clipY0 = std::max<int32_t>(vs.clipY0, state_.scissor.top);
      vs.clipX1 = std::min<int32_t>(vs.clipX1, state_.scissor.right);
      vs.clipY1 = std::min<int32_t>(vs.clipY1, state_.scissor.bottom);
    }
    vs.cull = rs[D3DRS_CULLMODE];
    vs.flatShade = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    // Taken after BuildPixelState, so if DrawPrimitives fails only the items it added are removed.
    // A depth clear queued for this draw stays, as it was due in any case.
    size_t itemsBefore = batch_.items.size();
    if (!DrawPrimitives(batch_, stateIndex, vs, in, type, primitiveCount, indices, indices32, indexBias)) {
      batch_.items.resize(itemsBefore);
      return D3DERR_INVALIDCALL;
    }
    // Keep batches bounded: draw when a great deal is pending.
    if (batch_.triangles.size() > 200000) Flush();
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The start vertex travels as the signed index bias, so it must fit in 31 bits.
  if (startVertex > INT32_MAX) return D3DERR_INVALIDCALL;
  return Draw(type, primitiveCount, nullptr, false, static_cast<int32_t>(startVertex), nullptr, 0, 0);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                     UINT numVertices, UINT startIndex, UINT primitiveCount) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  IndexBufferImpl* ib = state_.indices;
  if (!ib) return D3DERR_INVALIDCALL;
  uint32_t isize = ib->Is32() ? 4 : 2;
  // A list needs three indices per triangle, a strip or fan two more than it has triangles: 10
  // triangles take 30 or 12. The sums are 64-bit, so large counts cannot wrap past the size test
  // below.
  uint64_t needed = type == D3DPT_TRIANGLELIST ? 3ull * primitiveCount : primitiveCount + 2ull;
  if ((static_cast<uint64_t>(startIndex) + needed) * isize > ib->Size()) return D3DERR_INVALIDCALL;
  return Draw(type, primitiveCount, ib->Data() + static_cast<size_t>(startIndex) * isize, ib->Is32(), baseVertexIndex,
              nullptr, 0, 0);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                                UINT vertexStride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!vertexData || vertexStride == 0) return D3DERR_INVALIDCALL;
  // The call gives no buffer length, so it is worked out from the primitive count: 10 triangles of
  // a list with stride 24 read 720 bytes. Draw treats that as the size of the data. The 2 GB limit
  // keeps it within 32 bits.
  uint64_t vertices = type == D3DPT_TRIANGLELIST ? 3ull * primitiveCount : primitiveCount + 2ull;
  if (vertices * vertexStride > (1ull << 31)) return D3DERR_INVALIDCALL;
  return Draw(type, primitiveCount, nullptr, false, 0, static_cast<const uint8_t*>(vertexData), vertexStride,
              static_cast<uint32_t>(vertices * vertexStride));
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                       UINT primitiveCount, const void* indexData, D3DFORMAT indexFormat,
                                       const void* vertexData, UINT vertexStride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!vertexData || !indexData || vertexStride == 0 ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  // Vertex data is addressed from vertex 0, so the range below minVertexIndex counts too: 10 + 20
  // vertices of 32 bytes make 960 bytes.
  uint64_t bytes = (static_cast<uint64_t>(minVertexIndex) + numVertices) * vertexStride;
  if (bytes > (1ull << 31)) return D3DERR_INVALIDCALL;
  return Draw(type, primitiveCount, indexData, indexFormat == D3DFMT_INDEX32, 0,
              static_cast<const uint8_t*>(vertexData), vertexStride, static_cast<uint32_t>(bytes));
}

// ---------------------------------------------------------------------------
// State setters. While a state block records, they only record.

DeviceState& Device::Writing(StateKind kind, uint32_t a, uint32_t b) {
  // Gives a setter the state it should write to: the live one, or the values of the block being
  // recorded, with the key noted. Setters validate first, because the key is added even if nothing
  // is written afterwards. Getters read the live state, so they do not see recorded values.
  if (!recording_) return state_;
  recording_->Add({kind, a, b});
  return recording_->Values();
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!matrix) return D3DERR_INVALIDCALL;
  bool texture = state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7;
  if (state > D3DTS_WORLD && state < 512) return D3D_OK;  // further world matrices: vertex blending is off
  if (state != D3DTS_WORLD && state != D3DTS_VIEW && state != D3DTS_PROJECTION && !texture)
    return D3DERR_INVALIDCALL;
  DeviceState& s = Writing(StateKind::Transform, state, 0);
  // What remains after the tests above is a texture matrix, so the last branch can index without
  // another check.
  D3DMATRIX* slot = state == D3DTS_WORLD        ? &s.world
                    : state == D3DTS_VIEW       ? &s.view
                    : state == D3DTS_PROJECTION ? &s.projection
                                                : &s.texture[state - D3DTS_TEXTURE0];
  *slot = *matrix;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!matrix) return D3DERR_INVALIDCALL;
  if (state == D3DTS_WORLD) *matrix = state_.world;
  else if (state == D3DTS_VIEW) *matrix = state_.view;
  else if (state == D3DTS_PROJECTION) *matrix = state_.projection;
  else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) *matrix = state_.texture[state - D3DTS_TEXTURE0];
  else return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// The new matrix goes on the left, so it applies to vertices before the present one. The present
// one is read from the live state, also during a recording, where only the product is recorded.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!matrix) return D3DERR_INVALIDCALL;
  D3DMATRIX current;
  HRESULT hr = GetTransform(state, &current);
  if (FAILED(hr)) return hr;
  D3DMATRIX product = Mul(*matrix, current);
  return SetTransform(state, &product);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!viewport || viewport->Width == 0 || viewport->Height == 0) return D3DERR_INVALIDCALL;
  // The viewport must lie inside the bound target. The 64-bit sums keep a huge X or Y from
  // wrapping round to a small value that would pass.
  if (target_ && (static_cast<uint64_t>(viewport->X) + viewport->Width > target_->Desc().Width ||
                  static_cast<uint64_t>(viewport->Y) + viewport->Height > target_->Desc().Height))
    return D3DERR_INVALIDCALL;
  Writing(StateKind::Viewport, 0, 0).viewport = *viewport;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!viewport) return D3DERR_INVALIDCALL;
  *viewport = state_.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!material) return D3DERR_INVALIDCALL;
  Writing(StateKind::Material, 0, 0).material = *material;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!material) return D3DERR_INVALIDCALL;
  *material = state_.material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!light || index >= kMaxLights || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL ||
      light->Range < 0)
    return D3DERR_INVALIDCALL;
  // Storing a light does not switch it on. LightEnable has its own key, so a block can carry
  // either one without the other.
  Writing(StateKind::Light, index, 0).lights[index] = *light;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!light || index >= kMaxLights) return D3DERR_INVALIDCALL;
  *light = state_.lights[index];
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (index >= kMaxLights) return D3DERR_INVALIDCALL;
  Writing(StateKind::LightEnable, index, 0).lightEnabled[index] = enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!enable || index >= kMaxLights) return D3DERR_INVALIDCALL;
  *enable = state_.lightEnabled[index] ? TRUE : FALSE;
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state >= kD3dRenderStateCount) return D3DERR_INVALIDCALL;
  // The value is stored unchecked and nothing is flushed, because queued draws have their own
  // copies of the states. It counts from the next draw or clear.
  Writing(StateKind::Render, state, 0).renderStates[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!value || state >= kD3dRenderStateCount) return D3DERR_INVALIDCALL;
  *value = state_.renderStates[state];
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!texture || stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
  *texture = state_.textures[stage];
  if (*texture) (*texture)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
  // The interface can only be cast down step by step. This takes the object to be a TextureImpl,
  // which is what CreateTexture makes.
  auto* t = static_cast<TextureImpl*>(static_cast<IDirect3DTexture9*>(texture));
  if (t && t->Pool() == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;  // scratch textures cannot be sampled
  if (t && t->OwnerDevice() != this) return D3DERR_INVALIDCALL;
  DeviceState& s = Writing(StateKind::Texture, stage, 0);
  // The slot may belong to the live state or to a recorded block, and each keeps its own inner
  // reference.
  Hold(s.textures[stage], t);
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!value || stage >= kD3dMaxTextureStages || type >= kD3dStageStateCount) return D3DERR_INVALIDCALL;
  *value = state_.stageStates[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (stage >= kD3dMaxTextureStages || type >= kD3dStageStateCount) return D3DERR_INVALIDCALL;
  Writing(StateKind::Stage, stage, type).stageStates[stage][type] = value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!value || sampler >= kMaxSamplers || type >= kD3dSamplerStateCount) return D3DERR_INVALIDCALL;
  *value = state_.samplerStates[sampler][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (sampler >= kMaxSamplers || type >= kD3dSamplerStateCount) return D3DERR_INVALIDCALL;
  // Mirrored addressing depends on the profile. The W direction is not tested.
  if ((type == D3DSAMP_ADDRESSU || type == D3DSAMP_ADDRESSV) && value == D3DTADDRESS_MIRROR && profile_.mirror == 0)
    return D3DERR_INVALIDCALL;
  Writing(StateKind::Sampler, sampler, type).samplerStates[sampler][type] = value;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // An empty rectangle is allowed and makes the clip area empty, so nothing is drawn while the
  // scissor test is on. The target's size is not checked here, since Clear and Draw cut to it.
  if (!rect || rect->left > rect->right || rect->top > rect->bottom) return D3DERR_INVALIDCALL;
  Writing(StateKind::Scissor, 0, 0).scissor = *rect;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = state_.scissor;
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (declaration && static_cast<VertexDeclarationImpl*>(declaration)->OwnerDevice() != this)
    return D3DERR_INVALIDCALL;
  // The stored FVF is left alone, but Draw and GetFVF give a non-null declaration precedence.
  DeviceState& s = Writing(StateKind::Declaration, 0, 0);
  Hold(s.declaration, static_cast<VertexDeclarationImpl*>(declaration));
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!declaration) return D3DERR_INVALIDCALL;
  *declaration = state_.declaration;
  if (*declaration) (*declaration)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Called only to note the key during a recording. A block that sets an FVF must also carry the
  // declaration, or applying it would leave the device's old declaration in force.
  Writing(StateKind::Declaration, 0, 0);
  DeviceState& s = Writing(StateKind::Fvf, 0, 0);
  s.fvf = fvf;
  // Setting a vertex format replaces the declaration.
  if (fvf) Hold(s.declaration, static_cast<VertexDeclarationImpl*>(nullptr));
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = state_.declaration ? 0 : state_.fvf;
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The lower of the array size and the profile's limit counts.
  if (stream >= std::min<uint32_t>(kMaxStreams, profile_.maxStreams)) return D3DERR_INVALIDCALL;
  if (buffer && static_cast<VertexBufferImpl*>(buffer)->OwnerDevice() != this) return D3DERR_INVALIDCALL;
  DeviceState& s = Writing(StateKind::Stream, stream, 0);
  StreamBinding& b = s.streams[stream];
  Hold(b.buffer, static_cast<VertexBufferImpl*>(buffer));
  // Offset and stride are not compared with the buffer here. Draw does that, when the vertex
  // elements are known.
  b.offset = offset;
  b.stride = stride;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!buffer || !offset || !stride || stream >= kMaxStreams) return D3DERR_INVALIDCALL;
  const StreamBinding& b = state_.streams[stream];
  *buffer = b.buffer;
  if (b.buffer) b.buffer->AddRef();
  *offset = b.offset;
  *stride = b.stride;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* indices) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (indices && static_cast<IndexBufferImpl*>(indices)->OwnerDevice() != this) return D3DERR_INVALIDCALL;
  DeviceState& s = Writing(StateKind::Indices, 0, 0);
  Hold(s.indices, static_cast<IndexBufferImpl*>(indices));
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** indices) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!indices) return D3DERR_INVALIDCALL;
  *indices = state_.indices;
  if (*indices) (*indices)->AddRef();
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// State blocks

void Device::ApplyBlock(const std::vector<StateKey>& keys, const DeviceState& values) {
  // Applied while another block records: the recording takes the values.
  DeviceState& to = Recording() ? recording_->Values() : state_;
  // Copies each state and, during a recording, notes its key, so the block being recorded takes
  // over these states as if they had been set one by one. Bindings are counted by CopyStateKey, so
  // the applied block keeps its own references.
  for (const StateKey& k : keys) {
    CopyStateKey(k, values, to);
    if (Recording()) recording_->Add(k);
  }
}

// Copies the one state a key names, in either direction: from device to block for a capture, from
// block to device for an apply. Plain values are assigned. Textures, buffers and declarations must
// go through Hold, or the inner counts of the two states no longer match their pointers.
void CopyStateKey(const StateKey& k, const DeviceState& from, DeviceState& to) {
  switch (k.kind) {
    case StateKind::Render:
      to.renderStates[k.a] = from.renderStates[k.a];
      break;
    case StateKind::Stage:
      to.stageStates[k.a][k.b] = from.stageStates[k.a][k.b];
      break;
    case StateKind::Sampler:
      to.samplerStates[k.a][k.b] = from.samplerStates[k.a][k.b];
      break;
    case StateKind::Transform:
      // Other values are taken as texture matrices, so 23 goes to slot 7. Keys come from
      // KeysOfBlockType and SetTransform, which let no other value through.
      if (k.a == D3DTS_WORLD) to.world = from.world;
      else if (k.a == D3DTS_VIEW) to.view = from.view;
      else if (k.a == D3DTS_PROJECTION) to.projection = from.projection;
      else to.texture[k.a - D3DTS_TEXTURE0] = from.texture[k.a - D3DTS_TEXTURE0];
      break;
    case StateKind::Texture:
      Hold(to.textures[k.a], from.textures[k.a]);
      break;
    case StateKind::Material:
      to.material = from.material;
      break;
    case StateKind::Light:
      to.lights[k.a] = from.lights[k.a];
      break;
    case StateKind::LightEnable:
      to.lightEnabled[k.a] = from.lightEnabled[k.a];
      break;
    case StateKind::Viewport:
      to.viewport = from.viewport;
      break;
    case StateKind::Scissor:
      to.scissor = from.scissor;
      break;
    case StateKind::Stream:
      Hold(to.streams[k.a].buffer, from.streams[k.a].buffer);
      to.streams[k.a].offset = from.streams[k.a].offset;
      to.streams[k.a].stride = from.streams[k.a].stride;
      break;
    case StateKind::Indices:
      Hold(to.indices, from.indices);
      break;
    case StateKind::Declaration:
      Hold(to.declaration, from.declaration);
      break;
    case StateKind::Fvf:
      to.fvf = from.fvf;
      break;
  }
}

// Starts from a copy of the device's state, so plain values are defined even before anything is
// captured or recorded.
StateBlockImpl::StateBlockImpl(Device* device) : DeviceChild(device, true, true) {
  values_ = device->State();
  // The copy's bindings are not the block's until captured.
  std::fill(std::begin(values_.textures), std::end(values_.textures), nullptr);
  // The copied pointers were not counted for this block, so they are dropped without a release.
  // Leaving them would make the first Hold, or the destructor, release references that belong to
  // the device.
  for (auto& s : values_.streams) s = StreamBinding{};
  values_.indices = nullptr;
  values_.declaration = nullptr;
}

// Gives back the references taken by Hold during capture or recording. Slots the block never
// covered are null and are passed over.
StateBlockImpl::~StateBlockImpl() {
  for (auto& t : values_.textures) Hold(t, static_cast<TextureImpl*>(nullptr));
  for (auto& s : values_.streams) Hold(s.buffer, static_cast<VertexBufferImpl*>(nullptr));
  Hold(values_.indices, static_cast<IndexBufferImpl*>(nullptr));
  Hold(values_.declaration, static_cast<VertexDeclarationImpl*>(nullptr));
}

HRESULT StateBlockImpl::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDirect3DStateBlock9)) {
    *object = static_cast<IDirect3DStateBlock9*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT StateBlockImpl::GetDevice(IDirect3DDevice9** device) {
  return HandOutDevice(device);
}

// Keeps each key once. A state set twice during a recording therefore has one key, and the later
// value is the one left in values_.
void StateBlockImpl::Add(const StateKey& key) {
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
}

// Reads the live state for each key. It takes no lock, so the caller must hold the device's:
// CreateStateBlock and Capture both do.
void StateBlockImpl::CaptureAll() {
  for (const StateKey& k : keys_) CopyStateKey(k, device_->State(), values_);
}

// Renews the values of the states the block already covers. The set of keys stays the same.
HRESULT StateBlockImpl::Capture() {
  std::lock_guard<std::recursive_mutex> lock(device_->Mutex());
  CaptureAll();
  return D3D_OK;
}

HRESULT StateBlockImpl::Apply() {
  std::lock_guard<std::recursive_mutex> lock(device_->Mutex());
  // Goes through the device, which decides whether the values land in the live state or in a block
  // that is being recorded.
  device_->ApplyBlock(keys_, values_);
  return D3D_OK;
}

}  // namespace d3d9
