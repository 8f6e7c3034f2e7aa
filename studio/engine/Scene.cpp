/*
 * Draws a frame as a stack of layers: the scene walks its effect layers in list order twice, for
 * pass 1 and then pass 2, and calls the overlay at the end of each pass. A layer hands the call on
 * to its objects while the projection is shifted by the layer's position. That position arrives
 * through the layer's property set, whose change notification copies it into atomics for Render to
 * read. The scene needs Initialize before Render, and a layer also needs the Direct3D device that
 * reaches it through SetDevice.
 */
#include <atomic>
#include <cstring>

#include "platform/d3d9/D3dxMath.h"
#include "platform/win32/Sync.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/ItemList.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"

namespace {

class QBAVS1 final : public IQBAVS1, public EngineRefCounted<QBAVS1> {
 public:
  ~QBAVS1() {
    if (device_) device_->Release();
    effects_.Clear();
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object, {{&IID_IUnknown, this}, {&IID_IQBAVS1, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Initialize(IQBGraphicDevice* device) override {
    // A second call keeps the first device and takes no further reference.
    if (device_) return QBAVS_S_ALREADY_INITIALIZED;
    if (!device) return E_POINTER;
    device->AddRef();
    device_ = device;
    return 0;
  }

  HRESULT Render() override {
    if (!device_) return E_FAIL;
    // A failed test returns before BeginScene, so no EndScene is owed and nothing has been drawn.
    HRESULT hr = device_->TestDevice();
    if (hr < 0) return hr;
    device_->SetDepthInUse(FALSE);
    device_->BeginScene();
    device_->Clear();
    // Every layer finishes pass 1 before any layer gets pass 2. Results are ignored, so a failing
    // layer does not stop the later ones and EndScene is still reached.
    for (int32_t pass = 1; pass <= 2; ++pass) {
      for (uint32_t i = 0; i < effects_.Count(); ++i) effects_.At(i)->Render(pass);
      if (overlay_) overlay_->DrawOverlay(pass);
    }
    device_->EndScene();
    return 0;
  }

  HRESULT SetOverlay(IQBAVS1_Overlay* overlay) override {
    // Held as a plain pointer, since an overlay has no reference count: it must stay alive until
    // it is cleared or replaced.
    overlay_ = overlay;
    return 0;
  }
  HRESULT ClearOverlay(IQBAVS1_Overlay*) override {
    overlay_ = nullptr;
    return 0;
  }
  HRESULT AddEffect(IQBAVS1_VideoFX* layer) override { return effects_.Add(layer); }
  HRESULT RemoveEffect(IQBAVS1_VideoFX* layer) override { return effects_.Remove(layer); }
  HRESULT MoveEffectBefore(IQBAVS1_VideoFX* reference, IQBAVS1_VideoFX* item) override {
    return effects_.Move(reference, item, false);
  }
  HRESULT MoveEffectAfter(IQBAVS1_VideoFX* reference, IQBAVS1_VideoFX* item) override {
    return effects_.Move(reference, item, true);
  }
  HRESULT GetLastEffect(IQBAVS1_VideoFX** layer) override { return effects_.Last(layer); }
  HRESULT GetFirstEffect(IQBAVS1_VideoFX** layer) override { return effects_.First(layer); }

 private:
  IQBGraphicDevice* device_ = nullptr;
  ItemList<IQBAVS1_VideoFX> effects_;
  IQBAVS1_Overlay* overlay_ = nullptr;
};

class QBVideoFX final : public IQBAVS1_VideoFX, public IQBGraphicDeviceCallback, public QBPropertyNotification, public EngineRefCounted<QBVideoFX> {
 public:
  ~QBVideoFX() {
    if (device_) {
      // The callback is removed while the device reference is still held, because the Release
      // after it may be the last one.
      device_->RemoveCallback(this);
      device_->Release();
    }
    objects_.Clear();
    DropSet(set_, this);
    if (d3d_) d3d_->Release();
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerWithCallback(iid, object, static_cast<IQBAVS1_VideoFX*>(this), IID_IQBAVS1_VideoFX,
                              static_cast<IQBGraphicDeviceCallback*>(this));
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Initialize(IQBGraphicDevice* device) override {
    if (set_) return QBAVS_S_ALREADY_INITIALIZED;
    if (!device) return E_POINTER;
    device->AddRef();
    device_ = device;
    device_->AddCallback(this);
    HRESULT hr = CreatePropertySet(&set_);
    if (hr < 0) return hr;
    const float zero[3] = {0, 0, 0};
    // The start value is written before the notification is added, so this write does not come
    // back through OnPropertyChanged; position_ already starts at zero.
    set_->SetProp(QBATOM_DATA, 0, PositionAtom(), zero, sizeof(zero));
    set_->AddNotification(this, 0, 0, 0);
    return 0;
  }
  HRESULT GetPropertySet(IQBPropertySet** set) override { return HandOutHeld(set_, set); }
  HRESULT SetCallback(void* callback) override {
    callback_ = callback;
    return 0;
  }
  HRESULT SetUserValue(uint32_t value) override {
    userValue_ = value;
    return 0;
  }

  HRESULT Render(int32_t pass) override {
    if (!d3d_) return E_FAIL;
    D3DXMATRIX saved, projection, translation, shifted;
    d3d_->GetTransform(D3DTS_PROJECTION, &saved);
    d3d_->GetTransform(D3DTS_PROJECTION, &projection);
    D3DXMatrixTranslation(&translation, position_[0].load(), position_[1].load(), position_[2].load());
    // With row vectors the translation acts after the projection, giving x + tx * w. After the
    // divide by w the picture has moved by tx in normalised units, whatever its depth: 0.5 is a
    // quarter of the viewport's width.
    D3DXMatrixMultiply(&shifted, &projection, &translation);
    d3d_->SetTransform(D3DTS_PROJECTION, &shifted);
    for (uint32_t i = 0; i < objects_.Count(); ++i) objects_.At(i)->Render(pass);
    // Without the restore the offsets would add up from layer to layer: two layers at 0.5 would
    // put the second at 1.0.
    return d3d_->SetTransform(D3DTS_PROJECTION, &saved);
  }

  HRESULT AddObject(IQBAVS1_VideoObject* object) override { return objects_.Add(object); }
  HRESULT RemoveObject(IQBAVS1_VideoObject* object) override { return objects_.Remove(object); }
  HRESULT ReplaceObject(IQBAVS1_VideoObject* old, IQBAVS1_VideoObject* replacement) override {
    return objects_.Replace(old, replacement);
  }
  HRESULT MoveObjectBefore(IQBAVS1_VideoObject* reference, IQBAVS1_VideoObject* item) override {
    return objects_.Move(reference, item, false);
  }
  HRESULT MoveObjectAfter(IQBAVS1_VideoObject* reference, IQBAVS1_VideoObject* item) override {
    return objects_.Move(reference, item, true);
  }
  HRESULT GetLastObject(IQBAVS1_VideoObject** object) override { return objects_.Last(object); }
  HRESULT GetFirstObject(IQBAVS1_VideoObject** object) override { return objects_.First(object); }

  // IQBGraphicDeviceCallback
  HRESULT SetDevice(IDirect3DDevice9* device) override {
    // A null device means the current one is going away: the reference is dropped and Render
    // returns E_FAIL until another device arrives.
    if (device) {
      KeepReference(d3d_, device);
    } else if (d3d_) {
      ReleaseDeviceObjects();
      d3d_->Release();
      d3d_ = nullptr;
    }
    return 0;
  }
  HRESULT ReleaseDeviceObjects() override { return 0; }
  HRESULT RestoreDeviceObjects() override { return 0; }

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override {
    if (set != set_ || atom != PositionAtom()) return 0;
    float p[3] = {};
    int32_t type = QBATOM_DATA;
    uint32_t length = sizeof(p);
    // The value is read back from the set and must be exactly three floats (12 bytes); anything
    // else leaves the old position in place.
    if (set_->GetProp(&type, 0, atom, p, &length) >= 0 && length == sizeof(p))
      for (int i = 0; i < 3; ++i) position_[i] = SaneOffset(p[i]);
    return 0;
  }

 private:
  static QBAtom PositionAtom() {
    static const QBAtom atom = AtomFromName("position");
    return atom;
  }
  // A NaN or huge offset would move every object out of reach of the
  // rasteriser's arithmetic: kept within +-1024 normalised units.
  static float SaneOffset(float v) {
    // NaN is the one value that differs from itself. It becomes 0, while 5000 or infinity becomes
    // 1024.
    if (!(v == v)) return 0;
    return v < -1024 ? -1024 : v > 1024 ? 1024 : v;
  }

  IQBGraphicDevice* device_ = nullptr;
  IDirect3DDevice9* d3d_ = nullptr;
  IQBPropertySet* set_ = nullptr;
  // Atomic one by one, so Render never reads a half-written float when a property changes on
  // another thread.
  std::atomic<float> position_[3] = {0.0f, 0.0f, 0.0f};
  ItemList<IQBAVS1_VideoObject> objects_;
  void* callback_ = nullptr;
  uint32_t userValue_ = 0;
};

}  // namespace

IQBAVS1* NewScene() { return new QBAVS1(); }
IQBAVS1_VideoFX* NewVideoFX() { return new QBVideoFX(); }
