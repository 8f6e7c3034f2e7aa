// The stand-in's Direct3D object: adapters, modes, format checks and caps
// from the caps profile it was made with.
#pragma once

#include <atomic>

#include "platform/d3d9/CapsProfile.h"
#include "platform/d3d9/D3d9.h"

namespace d3d9 {

// Describes display adapters, their modes, formats and capabilities to a Direct3D 9 caller, and is
// the factory for devices. The profile is taken at construction and has no setter, so it is the
// fixed basis for the queries, with two small guards for the adapter index and device type.
// Lifetime follows COM rules through a shared atomic count.
class Direct3D9Impl final : public IDirect3D9 {
 public:
  explicit Direct3D9Impl(const D3dCapsProfile& profile);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  UINT GetAdapterCount() override;
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                 D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HMONITOR GetAdapterMonitor(UINT adapter) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* presentationParameters, IDirect3DDevice9** device) override;

  // Refers into this object, so it is valid only while the object lives.
  const D3dCapsProfile& Profile() const { return profile_; }
  bool TextureFormatAllowed(D3DFORMAT format, DWORD usage) const;

 private:
  // Private, so outside code can neither delete the object nor put it on the stack.
  ~Direct3D9Impl() = default;
  // With adapterCount = 2, adapters 0 and 1 pass and 2 is refused.
  bool AdapterOk(UINT adapter) const { return adapter < profile_.adapterCount; }
  bool TypeOk(D3DDEVTYPE type) const { return type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_SW; }

  // Starts at 1: the creator already holds one reference.
  std::atomic<uint32_t> refs_{1};
  D3dCapsProfile profile_;
};

}  // namespace d3d9
