// The graphic device: one Direct3D 9 device made from the settings in its
// property set, reset after a loss or a settings change, with the default
// render states, light and camera; it reads the rendered picture back and
// tells every registered resource holder (IQBGraphicDeviceCallback) when the
// Direct3D device is made, released or reset.
//
// Lifecycle: CreateDevice of the manager -> Initialize(window) -> settings
// written -> CreateDirect3DDevice -> per frame TestDevice, BeginScene, Clear,
// EndScene, Present -> Reset on settings changes and after a loss -> Release.
#pragma once

#include "platform/d3d9/D3d9.h"
#include "platform/win32/Window.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/GraphicDeviceRecords.h"
#include "studio/properties/PropertySet.h"

struct ImageBuffer;

// Implemented by every object that holds Direct3D resources.
struct IQBGraphicDeviceCallback : IUnknown {
  // The new device (held with a reference; resources made) or null (resources
  // and the device released).
  virtual HRESULT SetDevice(IDirect3DDevice9* device) = 0;
  // Resources that do not survive a reset.
  virtual HRESULT ReleaseDeviceObjects() = 0;
  virtual HRESULT RestoreDeviceObjects() = 0;

 protected:
  ~IQBGraphicDeviceCallback() = default;
};

struct IQBGraphicDevice : IUnknown {
  virtual HRESULT Initialize(HWND window) = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  virtual HRESULT Unused1(void* argument) = 0;  // E_FAIL
  virtual HRESULT Unused2() = 0;                // E_FAIL
  virtual HRESULT AddCallback(IQBGraphicDeviceCallback* callback) = 0;
  virtual HRESULT RemoveCallback(IQBGraphicDeviceCallback* callback) = 0;
  virtual HRESULT TestDevice() = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT CreateDirect3DDevice() = 0;
  virtual HRESULT Unused3() = 0;  // E_FAIL
  // Writes the index of the first format of the list usable as a texture
  // with the back-buffer format into *count; 0xC6700010 when none is.
  virtual HRESULT FindTextureFormat(const D3DFORMAT* formats, uint32_t* count) = 0;
  virtual HRESULT GetDirect3DDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT Reset(BOOL force) = 0;
  virtual HRESULT Present() = 0;
  virtual HRESULT SetPresentWindow(HWND window) = 0;
  virtual HRESULT SetDeviceResetFlag(uint8_t flag) = 0;
  virtual uint8_t GetDeviceResetFlag() = 0;
  // Back buffer 0 as a new bottom-up R8G8B8 picture (the caller frees it).
  virtual HRESULT ReadBackBuffer(ImageBuffer* picture) = 0;
  virtual HRESULT GetViewDirection(float* direction) = 0;
  virtual HRESULT CreateBackBuffer(IUnknown** backBuffer) = 0;
  virtual HRESULT CompilePixelShader(const char* source, const void* macros, const char* entry, void** code) = 0;
  virtual HRESULT CreatePixelShader(const void* code, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT RunShaderChain(IDirect3DTexture9* target, IDirect3DTexture9* source, uint32_t width,
                                 uint32_t height, BOOL mipmap, void* stages, uint32_t stageCount) = 0;
  // Whether something drew with depth writes in the frame in progress; the
  // scene's Render clears it at the start of every frame.
  virtual HRESULT SetDepthInUse(BOOL inUse) = 0;
  virtual BOOL GetDepthInUse() = 0;

 protected:
  ~IQBGraphicDevice() = default;
};

// Operation numbers of IQBGraphicDevice.
enum IQBGraphicDeviceOperation : int32_t {
  kGdQueryInterface, kGdAddRef, kGdRelease, kGdInitialize, kGdGetPropertySet, kGdUnused1, kGdUnused2,
  kGdAddCallback, kGdRemoveCallback, kGdTestDevice, kGdBeginScene, kGdEndScene, kGdClear,
  kGdCreateDirect3DDevice, kGdUnused3, kGdFindTextureFormat, kGdGetDirect3DDevice, kGdReset, kGdPresent,
  kGdSetPresentWindow, kGdSetDeviceResetFlag, kGdGetDeviceResetFlag, kGdReadBackBuffer, kGdGetViewDirection,
  kGdCreateBackBuffer, kGdCompilePixelShader, kGdCreatePixelShader, kGdRunShaderChain, kGdSetDepthInUse,
  kGdGetDepthInUse,
};

struct IQBGraphicDeviceManager : IUnknown {
  virtual HRESULT Initialize() = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  virtual HRESULT CreateDevice(IQBGraphicDevice** device) = 0;

 protected:
  ~IQBGraphicDeviceManager() = default;
};

// The process-wide manager's class (shared through the engine factory).
IQBGraphicDeviceManager* NewGraphicDeviceManager();
