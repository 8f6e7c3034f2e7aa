/*
 * Answers what the software adapter can do and creates devices, with a capability profile as the
 * source of the answers. One process-wide profile sits behind a mutex; Direct3DCreate9 copies it
 * into the new Direct3D9Impl, so a later SetD3dCapsProfile affects only objects created
 * afterwards. Methods that take an adapter number check it before using it. CreateDevice tests the
 * requested flags against the same profile fields that GetDeviceCaps reports, so the two must
 * change together, then passes the caps and profile to a Device and runs its Init.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/d3d9/Device.h"
#include "platform/d3d9/Direct3D9Impl.h"
#include "platform/d3d9/PixelFormat.h"

namespace {

// A static inside a function is built on first use, under the language's own thread guard, so the
// profile can be set even from another file's static initialisation.
std::mutex& ProfileMutex() {
  static std::mutex m;
  return m;
}
// Returns a bare reference, so the caller must hold ProfileMutex for as long as it uses it.
D3dCapsProfile& CurrentProfile() {
  static D3dCapsProfile p;
  return p;
}

}  // namespace

void SetD3dCapsProfile(const D3dCapsProfile& profile) {
  std::lock_guard<std::mutex> lock(ProfileMutex());
  CurrentProfile() = profile;
}

// Returns a copy, which is complete before the lock guard is destroyed; the caller never sees a
// half-written profile.
D3dCapsProfile GetD3dCapsProfile() {
  std::lock_guard<std::mutex> lock(ProfileMutex());
  return CurrentProfile();
}

// Null is the sole failure signal, both for an SDK version other than the two accepted and for
// lack of memory, hence the nothrow new.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION_31 && sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new (std::nothrow) d3d9::Direct3D9Impl(GetD3dCapsProfile());
}

namespace d3d9 {

namespace {

struct ModeSize {
  UINT w, h;
};
constexpr ModeSize kModes[] = {{640, 400}, {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};

// Both the mode count and the enumeration use this list, so its order must stay stable for mode
// numbers to agree. A 1366 by 768 desktop gets the first five fixed sizes, since 1280 by 1024 is
// too tall and 1920 by 1080 too large, and then itself as mode 5: six in all.
std::vector<D3DDISPLAYMODE> ModesOf(const D3dCapsProfile& p, D3DFORMAT format) {
  std::vector<D3DDISPLAYMODE> modes;
  if (!IsDisplayFormat(format)) return modes;
  for (const ModeSize& m : kModes)
    if (m.w <= p.desktopWidth && m.h <= p.desktopHeight) modes.push_back({m.w, m.h, p.refreshRate, format});
  // Keeps the desktop size from appearing twice: 1024 by 768 is already in the fixed sizes and is
  // not added again, while an unusual size goes last.
  bool desktopListed = std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) {
    return m.Width == p.desktopWidth && m.Height == p.desktopHeight;
  });
  if (!desktopListed) modes.push_back({p.desktopWidth, p.desktopHeight, p.refreshRate, format});
  return modes;
}

}  // namespace

Direct3D9Impl::Direct3D9Impl(const D3dCapsProfile& profile) : profile_(profile) {
  // An adapter count of 0 is raised to 1, so adapter 0 exists whatever the profile says.
  if (profile_.adapterCount == 0) profile_.adapterCount = 1;
}

HRESULT Direct3D9Impl::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDirect3D9)) {
    *object = static_cast<IDirect3D9*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Direct3D9Impl::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG Direct3D9Impl::Release() {
  // The result is kept in a local because the object, refs_ included, may be gone by the return.
  uint32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

UINT Direct3D9Impl::GetAdapterCount() { return profile_.adapterCount; }

HRESULT Direct3D9Impl::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) {
  if (!id || !AdapterOk(adapter)) return D3DERR_INVALIDCALL;
  std::memset(id, 0, sizeof(*id));
  std::snprintf(id->Driver, sizeof(id->Driver), "plvd3d9");
  std::snprintf(id->Description, sizeof(id->Description), "Plovora Software Rasterizer");
  // Adapters count from 0 but display names from 1, so adapter 0 is DISPLAY1.
  std::snprintf(id->DeviceName, sizeof(id->DeviceName), "\\\\.\\DISPLAY%u", adapter + 1);
  // The version is four 16-bit parts, highest first: 9 shifted by 48 fills the top part and 1 the
  // lowest, giving 9.0.0.1.
  id->DriverVersion.QuadPart = (9ll << 48) | 1;
  id->VendorId = 0x1414;  // a software vendor, not a hardware maker the system treats specially
  id->DeviceId = 0x008C;
  // Adding the adapter number to the first field gives each adapter a different identifier.
  id->DeviceIdentifier = {0x7D3B1000u + adapter, 0x51A2, 0x4C9E, {0x9E, 0x31, 0x70, 0x0D, 0x3D, 0x09, 0x10, 0x00}};
  id->WHQLLevel = 1;
  return D3D_OK;
}

UINT Direct3D9Impl::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (!AdapterOk(adapter)) return 0;
  return static_cast<UINT>(ModesOf(profile_, format).size());
}

HRESULT Direct3D9Impl::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  if (!out || !AdapterOk(adapter)) return D3DERR_INVALIDCALL;
  std::vector<D3DDISPLAYMODE> modes = ModesOf(profile_, format);
  if (mode >= modes.size()) return D3DERR_INVALIDCALL;
  *out = modes[mode];
  return D3D_OK;
}

HRESULT Direct3D9Impl::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (!mode || !AdapterOk(adapter)) return D3DERR_INVALIDCALL;
  *mode = {profile_.desktopWidth, profile_.desktopHeight, profile_.refreshRate, profile_.desktopFormat};
  return D3D_OK;
}

HRESULT Direct3D9Impl::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                       D3DFORMAT backBufferFormat, BOOL windowed) {
  if (!AdapterOk(adapter)) return D3DERR_INVALIDCALL;
  if (!TypeOk(type)) return D3DERR_NOTAVAILABLE;
  if (!IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  // A window shares the screen with the desktop, so it cannot run in another display format.
  if (windowed && adapterFormat != profile_.desktopFormat) return D3DERR_NOTAVAILABLE;
  // Unknown means "use the display's format", which makes sense only in a window; full screen has
  // to name one.
  if (backBufferFormat == D3DFMT_UNKNOWN) return windowed ? D3D_OK : D3DERR_INVALIDCALL;
  if (!IsRenderTargetFormat(backBufferFormat)) return D3DERR_NOTAVAILABLE;
  // Full screen needs the same pixel layout, though the back buffer may use the X bits as alpha:
  // A8R8G8B8 on an X8R8G8B8 display passes, A8R8G8B8 on R5G6B5 does not. Windowed mode skips this
  // test.
  if (!windowed) {
    bool match = backBufferFormat == adapterFormat ||
                 (adapterFormat == D3DFMT_X8R8G8B8 && backBufferFormat == D3DFMT_A8R8G8B8) ||
                 (adapterFormat == D3DFMT_X1R5G5B5 && backBufferFormat == D3DFMT_A1R5G5B5);
    if (!match) return D3DERR_NOTAVAILABLE;
  }
  return D3D_OK;
}

// The profile's refusals come first and override everything below, render targets included.
// Palettised P8 depends on the profile as well.
bool Direct3D9Impl::TextureFormatAllowed(D3DFORMAT format, DWORD usage) const {
  if (std::find(profile_.refusedTextureFormats.begin(), profile_.refusedTextureFormats.end(), format) !=
      profile_.refusedTextureFormats.end())
    return false;
  if (usage & D3DUSAGE_RENDERTARGET) return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
  if (usage & D3DUSAGE_DEPTHSTENCIL) return false;
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_R3G3B2:
    case D3DFMT_L8:
    case D3DFMT_A8L8:
    case D3DFMT_A4L4:
      return true;
    case D3DFMT_P8:
      return profile_.palettes;
    default:
      return false;
  }
}

HRESULT Direct3D9Impl::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                         D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
  if (!AdapterOk(adapter)) return D3DERR_INVALIDCALL;
  if (!TypeOk(type) || !IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  // Depth usage is settled before the resource type is looked at, so a depth texture is refused
  // here and does not reach the texture rules.
  if (usage & D3DUSAGE_DEPTHSTENCIL)
    return resourceType == D3DRTYPE_SURFACE && IsDepthFormat(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
  if (resourceType == D3DRTYPE_SURFACE && (usage & D3DUSAGE_RENDERTARGET))
    return IsRenderTargetFormat(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
  if (resourceType == D3DRTYPE_SURFACE) return BytesPerPixel(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
  if (resourceType != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_DYNAMIC) && !profile_.dynamicTextures) return D3DERR_NOTAVAILABLE;
  return TextureFormatAllowed(checkFormat, usage) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9Impl::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                              D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) {
  if (!AdapterOk(adapter)) return D3DERR_INVALIDCALL;
  if (!TypeOk(type)) return D3DERR_NOTAVAILABLE;
  // Any accepted colour format goes with any accepted depth format; adapterFormat plays no part.
  return IsRenderTargetFormat(renderTargetFormat) && IsDepthFormat(depthStencilFormat) ? D3D_OK
                                                                                        : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9Impl::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  if (!caps || !AdapterOk(adapter)) return D3DERR_INVALIDCALL;
  if (!TypeOk(type)) return D3DERR_NOTAVAILABLE;
  const D3dCapsProfile& p = profile_;
  // Zeroing first makes every capability not set below read as unsupported.
  std::memset(caps, 0, sizeof(*caps));
  caps->DeviceType = type;
  caps->AdapterOrdinal = adapter;
  caps->Caps2 = (p.dynamicTextures ? D3DCAPS2_DYNAMICTEXTURES : 0);
  caps->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_IMMEDIATE;
  // Pure device is reported only together with hardware transform, the same condition CreateDevice
  // applies to its flag.
  caps->DevCaps = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
                  D3DDEVCAPS_HWRASTERIZATION | (p.hardwareTnL ? D3DDEVCAPS_HWTRANSFORMANDLIGHT : 0) |
                  (p.hardwareTnL && p.pureDevice ? D3DDEVCAPS_PUREDEVICE : 0);
  caps->PrimitiveMiscCaps = D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_BLENDOP;
  caps->RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS |
                     D3DPRASTERCAPS_SCISSORTEST;
  caps->ZCmpCaps = caps->AlphaCmpCaps = 0xFF;
  caps->SrcBlendCaps = caps->DestBlendCaps = 0x7FFF;
  caps->ShadeCaps = 0xFFFF;
  caps->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                      D3DPTEXTURECAPS_MIPMAP | (p.palettes ? D3DPTEXTURECAPS_ALPHAPALETTE : 0) |
                      (p.pow2Only ? D3DPTEXTURECAPS_POW2 : 0) |
                      (p.pow2Only && p.nonPow2Conditional ? D3DPTEXTURECAPS_NONPOW2CONDITIONAL : 0);
  caps->TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                            D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  // The mirror level is cumulative: 0 offers neither flag, 1 adds mirroring, and 2 adds
  // independent modes for U and V on top.
  caps->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER |
                             D3DPTADDRESSCAPS_MIRRORONCE | (p.mirror >= 1 ? D3DPTADDRESSCAPS_MIRROR : 0) |
                             (p.mirror >= 2 ? D3DPTADDRESSCAPS_INDEPENDENTUV : 0);
  caps->MaxTextureWidth = p.maxTextureWidth;
  caps->MaxTextureHeight = p.maxTextureHeight;
  caps->MaxTextureRepeat = 8192;
  caps->MaxTextureAspectRatio = p.maxTextureAspectRatio;
  // Starts with the low 26 operation bits set and clears those the profile lacks; a supported
  // operation contributes 0 to the mask and so leaves its bit alone.
  caps->TextureOpCaps = 0x03FFFFFF & ~(p.multiplyAdd ? 0u : D3DTEXOPCAPS_MULTIPLYADD) &
                        ~(p.addSigned ? 0u : D3DTEXOPCAPS_ADDSIGNED);
  // The profile can lower the limit but not raise it past 8: 4 stays 4, and 12 becomes 8.
  caps->MaxTextureBlendStages = std::min<uint32_t>(p.maxTextureBlendStages, 8);
  caps->MaxSimultaneousTextures = caps->MaxTextureBlendStages;
  caps->FVFCaps = 8;
  caps->MaxActiveLights = 8;
  caps->MaxPrimitiveCount = 0xFFFFF;
  caps->MaxVertexIndex = 0xFFFFFF;
  // Capped at 16, the number of stream slots in DeviceState.
  caps->MaxStreams = std::min<uint32_t>(p.maxStreams, 16);
  caps->MaxStreamStride = 255;
  caps->VertexShaderVersion = D3DVS_VERSION(0, 0);
  caps->PixelShaderVersion = D3DPS_VERSION(0, 0);
  return D3D_OK;
}

HMONITOR Direct3D9Impl::GetAdapterMonitor(UINT adapter) {
  if (!AdapterOk(adapter)) return nullptr;
  // The handle is computed, not obtained from the window system: adapter 1 gives 0x10001. The base
  // keeps adapter 0 from yielding null, which stands for a bad adapter.
  return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x10000 + adapter));
}

HRESULT Direct3D9Impl::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                    D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (!AdapterOk(adapter) || !pp) return D3DERR_INVALIDCALL;
  if (!TypeOk(type)) return D3DERR_NOTAVAILABLE;
  DWORD vp = behaviorFlags &
             (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
  // Exactly one of the three flags must be set; none, or two together, matches no comparison and
  // fails.
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  if ((vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING) && !profile_.hardwareTnL) return D3DERR_NOTAVAILABLE;
  if ((behaviorFlags & D3DCREATE_PUREDEVICE) && !(profile_.hardwareTnL && profile_.pureDevice))
    return D3DERR_NOTAVAILABLE;
  if (!pp->Windowed && !focusWindow) return D3DERR_INVALIDCALL;
  D3DCAPS9 caps;
  // The result can be ignored because the adapter, type and pointer have already met the
  // conditions under which it fails.
  GetDeviceCaps(adapter, type, &caps);
  auto* d = new (std::nothrow) Device(this, adapter, type, focusWindow, behaviorFlags, caps, profile_);
  if (!d) return E_OUTOFMEMORY;
  HRESULT hr = d->Init(pp);
  if (FAILED(hr)) {
    // The device still has its initial count of 1, so this gives it up; the caller's pointer stays
    // null.
    d->Release();
    return hr;
  }
  *device = d;
  return D3D_OK;
}

}  // namespace d3d9
