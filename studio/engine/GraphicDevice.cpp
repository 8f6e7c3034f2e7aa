/*
 * Lists the display adapters and builds devices that draw through Direct3D 9. The manager owns the
 * IDirect3D9 object and hands it to each device, which keeps references to both. A device shares
 * its record members with its property set, so OnPropertyChanged can turn a change in the set into
 * a new Direct3D device, a reset, or fresh light or camera state. Initialize must precede
 * CreateDirect3DDevice, which notifies through the set made there. Resource holders are called
 * around creation and reset, last registered first, so they let go before Direct3D does its work
 * and rebuild afterwards.
 */
#include "studio/engine/EngineObject.h"
#include "studio/engine/GraphicDevice.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

#include "platform/d3d9/D3dxMath.h"
#include "platform/d3d9/TargetRows.h"
#include "platform/ipp/CpuFeatures.h"
#include "platform/win32/Sync.h"
#include "studio/engine/ColorConverter.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/RowConverters.h"

namespace {

QBAtom Atom(const char* name) { return AtomFromName(name); }


// ---------------------------------------------------------------------------

#pragma pack(push, 1)
struct MonitorRecord {
  // Both names are zero-terminated UTF-16: at most 127 characters are filled in and the rest stays
  // zero.
  char16_t adapterDescription[128];
  char16_t monitorDescription[128];
  uint32_t monitorToken;
  // Left, top, right and bottom in pixels, built from the adapter's current display mode.
  int32_t rect[4];
  int32_t adapter;
};
#pragma pack(pop)
static_assert(sizeof(MonitorRecord) == 536);

class QBGraphicDeviceManager;

class QBGraphicDevice final : public IQBGraphicDevice, public QBPropertyNotification, public EngineRefCounted<QBGraphicDevice> {
 public:
  // Takes a reference on the manager, and on d3d when there is one. A null d3d is accepted here
  // and makes CreateDirect3DDevice fail later. The values below are the defaults that the property
  // set shows once Initialize has run.
  QBGraphicDevice(IQBGraphicDeviceManager* manager, IDirect3D9* d3d) : manager_(manager), d3d_(d3d) {
    manager_->AddRef();
    if (d3d_) d3d_->AddRef();
    device_.adapter = 0;
    device_.softwareVertexProcessing = 1;
    device_.deviceType = D3DDEVTYPE_HAL;
    surface_ = {640, 480, 0, 0};
    light_ = {{-2, -4, -1}, {1, 1, 1, 1}};
    // The eye stands 0.5 / tan(22.5 degrees) = 1.207 units in front of the plane z = 0. With a 45
    // degree field of view that plane shows 1 unit from bottom to top and, at 4:3, 1.333 units
    // from side to side.
    camera_ = {{0, 0, static_cast<float>(-0.5 / std::tan(std::numbers::pi / 8))}, {0, 0, 1},
               std::numbers::pi_v<float> / 4, 4.0f / 3.0f};
  }
  ~QBGraphicDevice() {
    if (readConverter_) readConverter_->Release();
    if (d3dDevice_) d3dDevice_->Release();
    // The set was given pointers to this object's records, so it is dropped while those members
    // still exist.
    DropSet(set_, this);
    if (d3d_) d3d_->Release();
    manager_->Release();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object, {{&IID_IUnknown, this}, {&IID_IQBGraphicDevice, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  // Works once: a second call returns QBAVS_S_ALREADY_INITIALIZED and leaves the window as it was.
  // Both drawing and presenting start on this window; SetPresentWindow can later redirect the
  // presenting alone.
  HRESULT Initialize(HWND window) override {
    if (set_) return QBAVS_S_ALREADY_INITIALIZED;
    window_ = presentWindow_ = window;
    HRESULT hr = CreatePropertySet(&set_);
    if (hr < 0) return hr;
    // The set receives the address of each member, not a private buffer, which is why the rest of
    // the class reads and writes the members directly.
    set_->AssignProp(QBATOM_DATA, 0, Atom("device"), &device_, sizeof(device_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("setting"), &setting_, sizeof(setting_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("capabilities"), &caps_, sizeof(caps_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("renderSurface"), &surface_, sizeof(surface_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("light"), &light_, sizeof(light_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("camera"), &camera_, sizeof(camera_));
    // Registered last, so that the assignments above cannot come back through OnPropertyChanged
    // and start a reset or a device creation.
    set_->AddNotification(this, 0, 0, 0);
    return 0;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override { return HandOutHeld(set_, set); }
  HRESULT Unused1(void*) override { return E_FAIL; }
  HRESULT Unused2() override { return E_FAIL; }
  HRESULT Unused3() override { return E_FAIL; }

  // The list stores the bare pointer without AddRef, so a holder must call RemoveCallback before
  // it goes away. A holder that registers after the device was made gets it at once; the others
  // get it from CreateDirect3DDevice.
  HRESULT AddCallback(IQBGraphicDeviceCallback* callback) override {
    if (!callback) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    callbacks_.push_back(callback);
    if (d3dDevice_) callback->SetDevice(d3dDevice_);
    return 0;
  }

  // Takes out the first match only, so a holder added twice has to be removed twice. An unknown
  // pointer is ignored and still gives 0.
  HRESULT RemoveCallback(IQBGraphicDeviceCallback* callback) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (size_t i = 0; i < callbacks_.size(); ++i) {
      if (callbacks_[i] != callback) continue;
      // The holder gives up its resources and the device before it leaves the list, since no later
      // call from here would reach it.
      callback->SetDevice(nullptr);
      callbacks_.erase(callbacks_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    return 0;
  }

  // Meant for the start of a frame. A device that is lost but cannot be reset yet returns its
  // error, so the caller skips the frame and asks again; once Direct3D reports
  // D3DERR_DEVICENOTRESET, the reset happens here and success is reported as 0.
  HRESULT TestDevice() override {
    if (!d3dDevice_) return E_FAIL;
    HRESULT hr = d3dDevice_->TestCooperativeLevel();
    if (hr == D3DERR_DEVICENOTRESET) {
      // Forced, because after a loss the size and window mode are usually unchanged and an
      // unforced Reset would return early.
      HRESULT r = Reset(TRUE);
      return r < 0 ? r : 0;
    }
    return hr < 0 ? hr : 0;
  }
  HRESULT BeginScene() override { return d3dDevice_ ? d3dDevice_->BeginScene() : E_FAIL; }
  HRESULT EndScene() override { return d3dDevice_ ? d3dDevice_->EndScene() : E_FAIL; }
  HRESULT Clear() override {
    if (!d3dDevice_) return E_FAIL;
    // Opaque black, with depth 1.0, the far end of the range, so that whatever is drawn first
    // passes the depth test.
    return d3dDevice_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  }

  // Replaces any existing device with one made from the current records. The sequence is: holders
  // let go, the old device is released, format and parameters are chosen, the new device is
  // checked, states are set, and the holders get the new device. A failure before the new device
  // is stored leaves d3dDevice_ null, and calls that need it return E_FAIL.
  HRESULT CreateDirect3DDevice() override {
    if (!d3d_) return E_FAIL;
    std::vector<IQBGraphicDeviceCallback*> list = Callbacks();
    // Holders keep a reference to the device, so they must release it before the Release below can
    // end it.
    for (size_t i = list.size(); i-- > 0;) list[i]->SetDevice(nullptr);
    if (d3dDevice_) {
      d3dDevice_->Release();
      d3dDevice_ = nullptr;
    }
    D3DCAPS9 caps{};
    auto type = static_cast<D3DDEVTYPE>(device_.deviceType);
    if (d3d_->GetDeviceCaps(device_.adapter, type, &caps) < 0) return QBAVS_E_DEVICE_CAPS;
    D3DDISPLAYMODE mode{};
    if (d3d_->GetAdapterDisplayMode(device_.adapter, &mode) < 0) return E_FAIL;
    // Written straight into the record without a notification; a notice for "renderSurface" would
    // lead back into Reset.
    surface_.refreshRate = mode.RefreshRate;
    // A stored format of 0 means no wish, and the desktop's format is tried first.
    D3DFORMAT format = surface_.format ? static_cast<D3DFORMAT>(surface_.format) : mode.Format;
    if (!ChooseFormat(type, mode.Format, &format)) return QBAVS_E_NO_BACKBUFFER_FORMAT;
    surface_.format = format;
    FillPresentParameters(format);
    DWORD flags = D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
    IDirect3DDevice9* made = nullptr;
    // Starts as a failure so that, when software vertex processing is asked for, the hardware
    // attempt is skipped and the second call runs.
    HRESULT hr = E_FAIL;
    if (!device_.softwareVertexProcessing)
      hr = d3d_->CreateDevice(device_.adapter, type, window_, flags | D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp_, &made);
    // Also the fallback when the hardware attempt fails.
    if (hr < 0 || !made)
      hr = d3d_->CreateDevice(device_.adapter, type, window_, flags | D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp_, &made);
    if (hr < 0 || !made) return QBAVS_E_CREATE_DEVICE;
    D3DCAPS9 dc{};
    if (made->GetDeviceCaps(&dc) < 0) {
      made->Release();
      return E_FAIL;
    }
    // A device with fewer than four vertex streams is refused. It has not been stored yet, so it
    // is released here.
    if (dc.MaxStreams < 4) {
      made->Release();
      return QBAVS_E_FEW_STREAMS;
    }
    FillCapabilities(dc, type, format);
    // From here on the object owns the reference that CreateDevice returned.
    d3dDevice_ = made;
    if (SetDefaultStates() < 0) return QBAVS_E_RENDER_STATES;
    ApplyLight();
    ApplyCamera();
    // Tells a poller of GetDeviceResetFlag that the device state is new; the flag stays set until
    // SetDeviceResetFlag changes it.
    resetFlag_ = 1;
    list = Callbacks();
    for (size_t i = list.size(); i-- > 0;) list[i]->SetDevice(d3dDevice_);
    return 0;
  }

  // `count` goes in as the length of the list and comes out as the index found. With three formats
  // of which only the last is usable, 3 becomes 2. When none fits it keeps the length, so the
  // result code must be checked first.
  HRESULT FindTextureFormat(const D3DFORMAT* formats, uint32_t* count) override {
    if (!formats || !count) return E_POINTER;
    // Before a device exists the back-buffer format is 0, and X8R8G8B8 stands in for it.
    D3DFORMAT adapterFormat = pp_.BackBufferFormat ? pp_.BackBufferFormat : D3DFMT_X8R8G8B8;
    for (uint32_t i = 0; i < *count; ++i) {
      if (d3d_->CheckDeviceFormat(device_.adapter, static_cast<D3DDEVTYPE>(device_.deviceType), adapterFormat, 0,
                                  D3DRTYPE_TEXTURE, formats[i]) >= 0) {
        *count = i;
        return 0;
      }
    }
    return QBAVS_E_NO_TEXTURE_FORMAT;
  }

  // The caller owns the reference it gets. Without a device the output is set to null and E_FAIL
  // is returned.
  HRESULT GetDirect3DDevice(IDirect3DDevice9** device) override {
    if (!device) return E_POINTER;
    *device = d3dDevice_;
    if (!d3dDevice_) return E_FAIL;
    d3dDevice_->AddRef();
    return 0;
  }

  // Brings the existing device in line with surface_ and setting_. Unlike CreateDirect3DDevice it
  // keeps the device object, so holders release and restore only what a reset destroys.
  HRESULT Reset(BOOL force) override {
    if (!d3dDevice_) return E_FAIL;
    // Copy swapping counts only in a window; full screen uses the discard effect whatever the
    // setting says.
    D3DSWAPEFFECT swap = (setting_.copySwap && !setting_.fullScreen) ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
    // Unforced calls are cheap: if size, window mode and swap effect already match, nothing is
    // released. The format is not compared.
    if (!force && pp_.BackBufferWidth == surface_.width && pp_.BackBufferHeight == surface_.height &&
        (pp_.Windowed != 0) == (setting_.fullScreen == 0) && pp_.SwapEffect == swap)
      return 0;
    pp_.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    pp_.SwapEffect = swap;
    pp_.Windowed = setting_.fullScreen ? FALSE : TRUE;
    pp_.BackBufferCount = 2;
    pp_.BackBufferWidth = surface_.width;
    pp_.BackBufferHeight = surface_.height;
    std::vector<IQBGraphicDeviceCallback*> list = Callbacks();
    // Direct3D 9 refuses to reset a device while resources in the default pool are alive, so the
    // holders must free them first.
    for (size_t i = list.size(); i-- > 0;) list[i]->ReleaseDeviceObjects();
    D3DDISPLAYMODE mode{};
    if (d3d_->GetAdapterDisplayMode(device_.adapter, &mode) < 0) return E_FAIL;
    surface_.refreshRate = mode.RefreshRate;
    // The first choice is the desktop's current format, not the one stored in surface_, which is
    // overwritten below.
    D3DFORMAT format = mode.Format;
    if (!ChooseFormat(static_cast<D3DDEVTYPE>(device_.deviceType), mode.Format, &format))
      return QBAVS_E_NO_BACKBUFFER_FORMAT;
    surface_.format = format;
    pp_.BackBufferFormat = format;
    if (d3dDevice_->Reset(&pp_) < 0) return QBAVS_E_RESET_FAILED;
    // A reset puts render states, lights and transforms back to Direct3D's own defaults, so all
    // three groups are set again before the holders restore their resources.
    SetDefaultStates();
    ApplyLight();
    ApplyCamera();
    list = Callbacks();
    for (size_t i = list.size(); i-- > 0;) list[i]->RestoreDeviceObjects();
    resetFlag_ = 1;
    return 0;
  }

  HRESULT Present() override {
    if (!d3dDevice_) return E_FAIL;
    return d3dDevice_->Present(nullptr, nullptr, presentWindow_, nullptr);
  }
  // Null returns to the window given to Initialize.
  HRESULT SetPresentWindow(HWND window) override {
    presentWindow_ = window ? window : window_;
    return 0;
  }
  HRESULT SetDeviceResetFlag(uint8_t flag) override {
    resetFlag_ = flag;
    return 0;
  }
  uint8_t GetDeviceResetFlag() override { return resetFlag_; }

  // Replaces the picture's pixels and description with the back buffer's content. If the rows
  // cannot be read the picture ends up without pixels, never partly filled.
  HRESULT ReadBackBuffer(ImageBuffer* picture) override {
    if (!picture) return E_POINTER;
    // One read at a time, since the cached converter and its format are shared between calls.
    std::lock_guard<std::mutex> lock(readBackMutex_);
    if (!d3dDevice_) return E_FAIL;
    IDirect3DSurface9* back = nullptr;
    if (d3dDevice_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) < 0 || !back) return E_FAIL;
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    // 32-bit back buffers go through the colour converters' byte copy (the
    // vector variants); others through the imaging row converters.
    IQBAVS1_CST* cst = nullptr;
    if (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8) {
      // The converter is kept between reads and rebuilt only when the back-buffer format changes.
      if (!readConverter_ || readConverterFormat_ != desc.Format) {
        if (readConverter_) readConverter_->Release();
        readConverter_ = NewColorConverter(desc.Format, GetCpuFeatures());
        readConverterFormat_ = desc.Format;
      }
      cst = readConverter_;
    }
    RowConverter convert = cst ? nullptr : GetRowConverter(PixelFormat::R8G8B8, desc.Format);
    // Taken before FreePixels and written back after the allocation, with kNotOwned cleared
    // because the new pixels belong to the picture.
    uint16_t flags = picture->flags;
    picture->FreePixels();
    picture->width = desc.Width;
    picture->height = desc.Height;
    picture->format = PixelFormat::R8G8B8;
    picture->bytesPerPixel = 3;
    // Each row is rounded up to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16, a
    // width of 640 needs 1920 and keeps it.
    picture->stride[0] = static_cast<int32_t>((desc.Width * 3 + 3) & ~3u);
    // With neither converter nothing is allocated and the call fails below.
    HRESULT hr = cst || convert ? picture->AllocatePixels() : E_FAIL;
    picture->flags = static_cast<uint16_t>(flags & ~ImageBuffer::kNotOwned);
    // Converted straight from the back buffer (bottom row first), each band
    // as soon as it is drawn, on the thread that drew it.
    if (hr >= 0)
      hr = D3dReadTargetRows(d3dDevice_, back, [&](const uint8_t* first, int32_t pitch, uint32_t y0, uint32_t y1) {
        // Local to the band, so bands converted on different threads do not overwrite each other's
        // row pointers.
        QBAVS_CSTParams p{};
        p.count = static_cast<int32_t>(desc.Width);
        for (uint32_t y = y0; y < y1; ++y) {
          // `first` points at row y0, not at the top of the surface, so the offset counts from the
          // band's start.
          const uint8_t* row = first + static_cast<ptrdiff_t>(y - y0) * pitch;
          // Turns the picture over: with 480 rows, surface row 0 goes to memory row 479 and row
          // 479 to memory row 0.
          uint8_t* out = picture->MemoryRow(desc.Height - 1 - y);
          if (cst) {
            p.src = row;
            p.dest = out;
            cst->ToR8G8B8(&p);
          } else {
            convert(out, row, desc.Width);
          }
        }
      });
    back->Release();
    if (hr < 0) {
      picture->FreePixels();  // no half-read picture
      return E_FAIL;
    }
    return 0;
  }

  // The vector from the eye to the point looked at, in three floats and not normalized; the
  // default camera gives (0, 0, 2.207).
  HRESULT GetViewDirection(float* direction) override {
    if (!direction) return E_POINTER;
    for (int i = 0; i < 3; ++i) direction[i] = camera_.lookAt[i] - camera_.eye[i];
    return 0;
  }
  HRESULT CreateBackBuffer(IUnknown** backBuffer) override {
    if (!backBuffer) return E_POINTER;
    *backBuffer = nullptr;
    return E_NOTIMPL;
  }
  // No source means no shader: the code is null and the result is 1, a success that
  // CreatePixelShader repeats for null code. Real source text gets E_NOTIMPL.
  HRESULT CompilePixelShader(const char* source, const void*, const char*, void** code) override {
    if (!source) {
      if (code) *code = nullptr;
      return 1;
    }
    if (!code) return E_POINTER;
    *code = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CreatePixelShader(const void* code, IDirect3DPixelShader9** shader) override {
    if (!shader) return E_POINTER;
    *shader = nullptr;
    if (!code) return 1;
    if (!d3dDevice_) return E_FAIL;
    return d3dDevice_->CreatePixelShader(static_cast<const DWORD*>(code), shader);
  }
  HRESULT RunShaderChain(IDirect3DTexture9*, IDirect3DTexture9*, uint32_t, uint32_t, BOOL, void*, uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT SetDepthInUse(BOOL inUse) override {
    depthInUse_.store(inUse != FALSE);
    return 0;
  }
  BOOL GetDepthInUse() override { return depthInUse_.load() ? TRUE : FALSE; }

  // QBPropertyNotification
  HRESULT OnPropertyChanged(IQBPropertySet*, QBAtom atom, uint32_t) override {
    // Looked up once, on the first notification, and compared as atoms afterwards.
    static const QBAtom kCamera = Atom("camera"), kLight = Atom("light"), kSurface = Atom("renderSurface"),
                        kSetting = Atom("setting"), kDevice = Atom("device");
    if (atom == kCamera) {
      ApplyCamera();
    } else if (atom == kLight) {
      ApplyLight();
    } else if (atom == kSurface || atom == kSetting) {
      Reset(TRUE);
    } else if (atom == kDevice) {
      CreateDirect3DDevice();
    }
    return 0;
  }

 private:
  // Returns a copy, so that holders are called without the lock and may register or remove
  // themselves without disturbing the loop.
  std::vector<IQBGraphicDeviceCallback*> Callbacks() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return callbacks_;
  }

  // Tries the format passed in, then X8R8G8B8, and leaves the last one tried in `*format`.
  bool ChooseFormat(D3DDEVTYPE type, D3DFORMAT desktop, D3DFORMAT* format) {
    bool windowed = !setting_.fullScreen;
    auto ok = [&](D3DFORMAT f) {
      // In a window the display keeps the desktop format and the back buffer may differ from it;
      // full screen switches the display itself, so both are the same.
      return d3d_->CheckDeviceType(device_.adapter, type, windowed ? desktop : f, f, windowed ? TRUE : FALSE) >= 0;
    };
    if (ok(*format)) return true;
    *format = D3DFMT_X8R8G8B8;
    return ok(*format);
  }

  void FillPresentParameters(D3DFORMAT format) {
    pp_ = D3DPRESENT_PARAMETERS{};
    pp_.BackBufferWidth = surface_.width;
    pp_.BackBufferHeight = surface_.height;
    pp_.BackBufferFormat = format;
    pp_.BackBufferCount = 2;
    pp_.MultiSampleType = D3DMULTISAMPLE_NONE;
    bool windowed = !setting_.fullScreen;
    pp_.SwapEffect = (setting_.copySwap && windowed) ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
    // The device window stays the one from Initialize, even when SetPresentWindow has chosen
    // another target.
    pp_.hDeviceWindow = window_;
    pp_.Windowed = windowed ? TRUE : FALSE;
    pp_.EnableAutoDepthStencil = TRUE;
    pp_.AutoDepthStencilFormat = D3DFMT_D16;
    pp_.FullScreen_RefreshRateInHz = windowed ? 0 : 60;
    pp_.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  }

  // Rewrites the whole record from the new device's caps, then notifies the set, because direct
  // writes to caps_ announce nothing by themselves.
  void FillCapabilities(const D3DCAPS9& dc, D3DDEVTYPE type, D3DFORMAT format) {
    caps_ = QBAVS1_Capabilities{};
    // Palettes count only if the device offers both alpha palettes and P8 textures with this
    // back-buffer format.
    bool p8 = d3d_->CheckDeviceFormat(device_.adapter, type, format, 0, D3DRTYPE_TEXTURE, D3DFMT_P8) >= 0;
    caps_.palettes = (dc.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE) && p8 ? 1 : 0;
    caps_.multiplyAdd = (dc.TextureOpCaps & D3DTEXOPCAPS_MULTIPLYADD) ? 1 : 0;
    caps_.maxTextureWidth = dc.MaxTextureWidth;
    caps_.maxTextureHeight = dc.MaxTextureHeight;
    caps_.addSigned = (dc.TextureOpCaps & D3DTEXOPCAPS_ADDSIGNED) ? 1 : 0;
    caps_.maxTextureBlendStages = dc.MaxTextureBlendStages;
    // 1 when sizes that are not powers of two work at all, freely or under Direct3D's conditional
    // limits; 0 when powers of two are required.
    caps_.nonPow2Conditional =
        !(dc.TextureCaps & D3DPTEXTURECAPS_POW2) || (dc.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) ? 1 : 0;
    caps_.maxTextureAspectRatio = dc.MaxTextureAspectRatio;
    caps_.dynamicTextures = (dc.Caps2 & D3DCAPS2_DYNAMICTEXTURES) ? 1 : 0;
    // 2 means that U and V can have separate address modes, 1 that mirroring exists without this,
    // 0 neither.
    caps_.mirror = (dc.TextureAddressCaps & D3DPTADDRESSCAPS_INDEPENDENTUV) ? 2
                   : (dc.TextureAddressCaps & D3DPTADDRESSCAPS_MIRROR)      ? 1
                                                                            : 0;
    static const QBAtom kCaps = Atom("capabilities");
    set_->Notify(QBNOTIFY_CHANGED, kCaps);
  }

  // Each state is tried even after a failure, and the last error is returned. Alpha test with
  // reference 1 and greater-or-equal drops pixels of alpha 0 and keeps those from 1 to 255.
  HRESULT SetDefaultStates() {
    IDirect3DDevice9* d = d3dDevice_;
    HRESULT hr = 0;
    auto set = [&](D3DRENDERSTATETYPE s, DWORD v) {
      HRESULT r = d->SetRenderState(s, v);
      if (r < 0) hr = r;
    };
    set(D3DRS_CULLMODE, D3DCULL_NONE);
    set(D3DRS_DITHERENABLE, TRUE);
    set(D3DRS_CLIPPING, FALSE);
    set(D3DRS_ALPHABLENDENABLE, TRUE);
    set(D3DRS_ALPHAREF, 1);
    set(D3DRS_ALPHATESTENABLE, TRUE);
    set(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    return hr;
  }

  // Does nothing without a device; creation and reset call it again, so a light set earlier is not
  // lost.
  void ApplyLight() {
    if (!d3dDevice_) return;
    d3dDevice_->SetRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_POINT;
    light.Position = {light_.position[0], light_.position[1], light_.position[2]};
    light.Diffuse = {light_.color[0], light_.color[1], light_.color[2], light_.color[3]};
    light.Specular = light.Diffuse;
    light.Range = 1000;
    // The other two attenuation factors stay 0, so brightness does not fall with distance inside
    // the range.
    light.Attenuation0 = 1;
    d3dDevice_->SetLight(0, &light);
    d3dDevice_->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    d3dDevice_->SetRenderState(D3DRS_LIGHTING, TRUE);
  }

  // Like ApplyLight, returns quietly without a device and is repeated after creation and reset.
  void ApplyCamera() {
    if (!d3dDevice_) return;
    D3DXVECTOR3 eye{camera_.eye[0], camera_.eye[1], camera_.eye[2]};
    D3DXVECTOR3 at{camera_.lookAt[0], camera_.lookAt[1], camera_.lookAt[2]};
    // Up is fixed to +Y, so the line from eye to lookAt must not run parallel to it, or the view
    // matrix has no defined sideways axis.
    D3DXVECTOR3 up{0, 1, 0};
    D3DXMATRIX view, projection;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // Drawing nearer than 0.1 or farther than 100 units from the eye lies outside the view volume.
    D3DXMatrixPerspectiveFovLH(&projection, camera_.fieldOfView, camera_.aspect, 0.1f, 100.0f);
    d3dDevice_->SetTransform(D3DTS_VIEW, &view);
    d3dDevice_->SetTransform(D3DTS_PROJECTION, &projection);
  }

  // Guards callbacks_. It is recursive because AddCallback and RemoveCallback call the holder
  // while they hold it.
  std::recursive_mutex mutex_;
  IQBGraphicDeviceManager* manager_;
  IDirect3D9* d3d_;
  HWND window_ = nullptr;
  HWND presentWindow_ = nullptr;
  IDirect3DDevice9* d3dDevice_ = nullptr;
  // The parameters of the last creation or reset; Reset compares against them to see whether
  // anything changed.
  D3DPRESENT_PARAMETERS pp_{};
  std::mutex readBackMutex_;
  IQBAVS1_CST* readConverter_ = nullptr;
  uint32_t readConverterFormat_ = 0;
  uint8_t resetFlag_ = 0;
  std::atomic<bool> depthInUse_{false};
  std::vector<IQBGraphicDeviceCallback*> callbacks_;
  IQBPropertySet* set_ = nullptr;
  QBAVS1_DeviceRecord device_{};
  QBAVS1_DeviceSetting setting_{};
  QBAVS1_Capabilities caps_{};
  QBAVS1_RenderSurface surface_{};
  QBAVS1_Light light_{};
  QBAVS1_Camera camera_{};
};

// ---------------------------------------------------------------------------

class QBGraphicDeviceManager final : public IQBGraphicDeviceManager, public EngineRefCounted<QBGraphicDeviceManager> {
 public:
  ~QBGraphicDeviceManager() {
    if (set_) set_->Release();
    if (d3d_) d3d_->Release();
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object, {{&IID_IUnknown, this}, {&IID_IQBGraphicDeviceManager, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  // Can be called again: the IDirect3D9 object and the set are kept and the monitor records are
  // written anew under the same indexes.
  HRESULT Initialize() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!d3d_) d3d_ = Direct3DCreate9(31);
    if (!d3d_) return E_FAIL;
    // One display per adapter: its monitor token is its position + 1 (a
    // 32-bit token, never a pointer).
    std::vector<MonitorRecord> monitors;
    bool usable = false;
    // At most nine adapters are listed.
    UINT adapters = std::min<UINT>(d3d_->GetAdapterCount(), 9);
    for (UINT a = 0; a < adapters; ++a) {
      MonitorRecord m{};
      D3DADAPTER_IDENTIFIER9 id{};
      d3d_->GetAdapterIdentifier(a, 0, &id);
      // Stops at 127 characters so that the zeroed record keeps its terminator. The cast stops
      // bytes above 127 from turning into negative values and then into wrong UTF-16 units.
      for (size_t i = 0; i < 127 && id.Description[i]; ++i)
        m.adapterDescription[i] = static_cast<unsigned char>(id.Description[i]);
      const char16_t kMonitor[] = u"Default Monitor";
      std::memcpy(m.monitorDescription, kMonitor, sizeof(kMonitor));
      D3DDISPLAYMODE mode{};
      d3d_->GetAdapterDisplayMode(a, &mode);
      m.monitorToken = a + 1;
      // The left edge is the index times this adapter's own width: adapter 1 at 1920 x 1080 gets
      // the rectangle 1920, 0, 3840, 1080.
      int32_t left = static_cast<int32_t>(a) * static_cast<int32_t>(mode.Width);
      m.rect[0] = left;
      m.rect[1] = 0;
      m.rect[2] = left + static_cast<int32_t>(mode.Width);
      m.rect[3] = static_cast<int32_t>(mode.Height);
      m.adapter = static_cast<int32_t>(a);
      monitors.push_back(m);
      // One adapter with a full-screen mode in one of these formats is enough for the whole call
      // to succeed.
      for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_SW})
        for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5})
          if (d3d_->GetAdapterModeCount(a, f) > 0 && d3d_->CheckDeviceType(a, type, f, f, FALSE) >= 0) usable = true;
    }
    if (!usable) return E_FAIL;
    if (!set_ && CreatePropertySet(&set_) < 0) return E_FAIL;
    QBAtom monitorAtom = AtomFromName("monitor");
    for (size_t i = 0; i < monitors.size(); ++i)
      set_->SetProp(QBATOM_DATA, static_cast<uint32_t>(i), monitorAtom, &monitors[i], sizeof(MonitorRecord));
    return 0;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override { return HandOutHeld(set_, set); }

  // Works without Initialize, since the IDirect3D9 object is made here if needed. If that fails a
  // device is still returned, and its CreateDirect3DDevice reports the failure.
  HRESULT CreateDevice(IQBGraphicDevice** device) override {
    if (!device) return E_POINTER;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!d3d_) d3d_ = Direct3DCreate9(31);
    }
    *device = new QBGraphicDevice(this, d3d_);
    return 0;
  }

 private:
  std::mutex mutex_;
  IDirect3D9* d3d_ = nullptr;
  IQBPropertySet* set_ = nullptr;
};

}  // namespace

IQBGraphicDeviceManager* NewGraphicDeviceManager() { return new QBGraphicDeviceManager(); }
