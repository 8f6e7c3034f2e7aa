/*
 * Draws a video picture on a flat or shaped grid, a page peel, shattered pieces or an outside
 * geometry, with an optional mesh, overlay, wipe, reflection, drop shadow and wipe particles.
 * Properties land in bound fields; Render copies them once a frame, sets the transforms, advances
 * the wipe, updates the grid, draws from back to front and puts the transforms back. mutex_ guards
 * drawing and device objects, the set's lock the bound fields, and copiesMutex_ the records copied
 * from other objects. Initialize must come first, and drawing also needs a device from SetDevice.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d9/D3dxMath.h"
#include "platform/d3d9/D3dxMesh.h"
#include "platform/d3d9/D3dxTexture.h"
#include "platform/d3d9/PendingWrites.h"
#include "platform/win32/Sync.h"
#include "studio/core/DebugTrace.h"
#include "studio/engine/BoundChildSet.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/Matrix.h"
#include "studio/engine/SurfaceGeometry.h"
#include "studio/engine/SurfaceGrid.h"
#include "studio/engine/PagePeel.h"
#include "studio/engine/ParallelBlocks.h"
#include "studio/engine/ShatterEffects.h"
#include "studio/engine/SurfaceShapes.h"
#include "studio/engine/TriangleSort.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/engine/WipeParticles.h"

namespace {

QBAtom Atom(const char* name) { return AtomFromName(name); }

// Values that reach the device come from show files: NaN becomes the
// default and huge values are held to a range the arithmetic stands.
float Sane(float v, float fallback, float low, float high) {
  if (!std::isfinite(v)) return std::isnan(v) ? fallback : (v < 0 ? low : high);
  return std::clamp(v, low, high);
}

constexpr float kFarRange = 1.0e4f;

// The texture palette a palettised wipe loads into: alternates 0, 1, ...
// over every load of the process (devices on several threads share it).
std::atomic<uint32_t> g_wipePaletteNumber{0};

// Most simulation steps one wipe advance runs; the rest follow next frame.
constexpr uint32_t kMaxWipeStepsPerFrame = 256;

// Laid out in the fixed order kStripFvf describes, position, normal, diffuse, texture: 12 + 12 + 4
// + 8 = 36 bytes. A field moved or added here must be matched in the FVF, by which DrawPrimitiveUP
// reads the array.
struct StripVertex {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR color;
  float u, v;
};
static_assert(sizeof(StripVertex) == 36);
constexpr DWORD kStripFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The values of one frame, read from the bound storage under the set's lock.
struct FrameValues {
  float translation[3], position[3], scale[3];
  QBQuaternion orientation;
  float opacity, reflection, focus, fxTime;
  QBAVS1_RenderState state;
  QBAVS1_Shadow shadow;
};

// A source attached to the object, with the copies of its records.
struct AttachedSource {
  // Both pointers hold a reference until Detach. The records below are filled under copiesMutex_;
  // without a property set they stay zero.
  IQBAVS1_VideoSource* source = nullptr;
  IQBPropertySet* set = nullptr;
  QBAVS1_TextureDimension dimension{};
  QBAVS1_AlphaClip clip{};
};

// Render, the source setters and the device callbacks take mutex_, which is recursive because they
// call one another: SetDevice calls RestoreDeviceObjects, which calls ReleaseDeviceObjects, and
// each locks it. A shape notification takes it too, through SetShape; the other notifications make
// do with copiesMutex_ and atomics, so they need not wait for a whole frame.
class QBAVS1_VideoObject final : public IQBAVS1_VideoObject,
                                 public IQBGraphicDeviceCallback,
                                 public QBPropertyNotification, public EngineRefCounted<QBAVS1_VideoObject> {
 public:
  QBAVS1_VideoObject() {
    shadow_ = {0, 0.4f, 0.1f, 6.0f, {-0.2f, 0.2f, -1.0f}};
  }
  ~QBAVS1_VideoObject() {
    // The callback goes first so that the device no longer calls into an object being destroyed.
    // FinishWipeRefresh must come before the wipe source and texture are released, because its
    // task may still be reading one and writing the other. d3d_ goes last, after the objects made
    // from it.
    if (device_) {
      device_->RemoveCallback(static_cast<IQBGraphicDeviceCallback*>(this));
      device_->Release();
    }
    DropSet(deviceSet_, this);
    FreeMesh();
    DropSet(set_, this);
    FinishWipeRefresh();
    ReleaseDeviceObjects();
    Detach(&picture_);
    Detach(&overlay_);
    Detach(&wipe_);
    SafeRelease(wipeTexture_);
    // A plain pointer to a system handed to particleMgr_, so it is cleared along with the manager
    // and not deleted here.
    wipeSystem_ = nullptr;
    particleMgr_.reset();
    if (wipeParticleSet_) wipeParticleSet_->Release();
    if (pagePeelSet_) pagePeelSet_->Release();
    if (environment_) environment_->Release();
    if (geometry_) geometry_->Release();
    shatterEffects_.Clear();
    pagePeel_.reset();
    if (d3d_) d3d_->Release();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerWithCallback(iid, object, static_cast<IQBAVS1_VideoObject*>(this), IID_IQBAVS1_VideoObject,
                              static_cast<IQBGraphicDeviceCallback*>(this));
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Initialize(IQBGraphicDevice* device) override {
    if (set_) return QBAVS_S_ALREADY_INITIALIZED;
    if (!device) return E_POINTER;
    device->AddRef();
    device_ = device;
    if (device_->GetPropertySet(&deviceSet_) >= 0) {
      // Registered before the first read, so a change that falls between the two still brings a
      // notification and a second read.
      deviceSet_->AddNotification(this, 0, 0, 0);
      ReadDeviceRecords();
    }
    if (CreatePropertySet(&set_) < 0) {
      set_ = nullptr;
      return E_FAIL;
    }
    // The set is bound to the members' own storage: a property written from outside lands in the
    // field with no setter run. Hence the reads through Locked and the range checks in Values.
    set_->AssignProp(QBATOM_VECTOR3, 0, Atom("position"), position_, sizeof(position_));
    set_->AssignProp(QBATOM_VECTOR3, 0, Atom("translation"), translation_, sizeof(translation_));
    set_->AssignProp(QBATOM_QUATERNION, 0, Atom("orientation"), &orientation_, sizeof(orientation_));
    set_->AssignProp(QBATOM_VECTOR3, 0, Atom("scale"), scale_, sizeof(scale_));
    pagePeelSet_ = MakeChildSet("pagePeel", &pagePeelRecord_, sizeof(pagePeelRecord_));
    wipeParticleSet_ = MakeChildSet("wipeParticle", &wipeParticle_, sizeof(wipeParticle_));
    set_->AssignProp(QBATOM_FLOAT32, 0, Atom("resolution"), &resolution_, sizeof(resolution_));
    set_->AssignProp(QBATOM_FLOAT32, 0, Atom("FXTime"), &fxTime_, sizeof(fxTime_));
    set_->AssignProp(QBATOM_INT32, 0, Atom("shape"), &shape_, sizeof(shape_));
    set_->AssignProp(QBATOM_FLOAT32, 0, Atom("opacity"), &opacity_, sizeof(opacity_));
    set_->AssignProp(QBATOM_FLOAT32, 0, Atom("reflection"), &reflection_, sizeof(reflection_));
    set_->AssignProp(QBATOM_FLOAT32, 0, Atom("focus"), &focus_, sizeof(focus_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("wipeConfig"), &wipeConfig_, sizeof(wipeConfig_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("renderState"), &renderState_, sizeof(renderState_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("shatter"), shatter_, sizeof(shatter_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("page"), page_, sizeof(page_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("shadow"), &shadow_, sizeof(shadow_));
    set_->AddNotification(this, 0, 0, 0);
    device_->AddCallback(static_cast<IQBGraphicDeviceCallback*>(this));
    return 0;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override { return HandOutHeld(set_, set); }

  HRESULT SetSurfaceGeometry(IQBAVS1_SurfaceGeometry* geometry) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The new reference is taken before the old one is dropped, so setting the geometry already
    // held does not let its count reach zero.
    if (geometry) geometry->AddRef();
    if (geometry_) geometry_->Release();
    geometry_ = geometry;
    return 0;
  }

  HRESULT LoadMesh(const char* path) override;

  HRESULT SetVideoSource(IQBAVS1_VideoSource* source) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Attach(&picture_, source);
  }
  HRESULT SetOverlaySource(IQBAVS1_VideoSource* source) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Attach(&overlay_, source);
  }
  HRESULT AssignWipeSource(IQBAVS1_VideoSource* source) override;
  HRESULT SetEnvironmentSource(IQBAVS1_VideoSource* source) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (source) source->AddRef();
    if (environment_) environment_->Release();
    environment_ = source;
    return 0;
  }
  HRESULT SetWipeParticleImage(const char* path) override;

  void Render(int32_t pass) override;

  // Goes through the set, so it fails before Initialize has made one. The numbers are stored as
  // given; Values holds them to range for each frame, so GetPosition can return more than the
  // frame used.
  HRESULT SetPosition(float x, float y, float z) override {
    const float p[3] = {x, y, z};
    return set_ ? set_->SetProp(QBATOM_VECTOR3, 0, Atom("position"), p, sizeof(p)) : E_FAIL;
  }
  HRESULT GetPosition(float* xyz) override {
    if (!xyz) return E_POINTER;
    Locked([&] { std::memcpy(xyz, position_, sizeof(position_)); });
    return 0;
  }
  HRESULT SetOrientation(const float* q) override {
    if (!q) return E_POINTER;
    return set_ ? set_->SetProp(QBATOM_QUATERNION, 0, Atom("orientation"), q, 16) : E_FAIL;
  }
  HRESULT GetOrientation(float* q) override {
    if (!q) return E_POINTER;
    Locked([&] { std::memcpy(q, &orientation_, 16); });
    return 0;
  }

  // Codes 10 to 13 are page presets 1 to 4, 6 to 9 shatter presets 1 to 4, and 14 onwards shatter
  // presets from 5 up, except 256 (a six-point path shatter) and 512 (a page peel from the own
  // record). Other codes are left to GenerateGridShape, and -1 shows no surface. Preset codes
  // return before the grid is marked for a rebuild.
  HRESULT SetShape(int32_t code) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Also stops the round trip when a shape notification comes back with the code already in
    // effect.
    if (code == currentShape_) return 0;
    currentShape_ = code;
    Locked([&] { shape_ = code; });
    ChangePagePreset(-1);
    ChangeShatterPreset(-1);
    if (code >= 10 && code <= 13) return ChangePagePreset(code - 9), 0;
    if (code >= 6 && code <= 9) return ChangeShatterPreset(code - 5), 0;
    if (code >= 14 && code != 256 && code != 512) return ChangeShatterPreset(code - 9), 0;
    if (code == 256) MakeSixPointPathShatter(&shatterEffects_, d3d_);
    if (code == 512) MakeOwnPagePeel();
    geometryDirty_ = true;
    perFrameRefresh_ = true;
    return 0;
  }

  HRESULT SetGridSize(uint32_t columns, uint32_t rows) override {
    // Edge strips and cells divide by or multiply with columns - 1 and rows - 1, so each side
    // needs at least two points. The 64-bit product stops 65536 x 65536 from wrapping to 0 and
    // passing the limit.
    if (columns < 2 || rows < 2 || static_cast<uint64_t>(columns) * rows > kMaxGridVertices) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (columns == columns_ && rows == rows_) return 0;
    columns_ = columns;
    rows_ = rows;
    geometryDirty_ = true;
    return 0;
  }

  // The pointer is lent, with no reference added, so it holds only while the source stays
  // attached. Without a source the caller gets null and a failure.
  HRESULT GetVideoSource(IQBAVS1_VideoSource** source) override {
    if (!source) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *source = picture_.source;
    return picture_.source ? 0 : E_FAIL;
  }

  // IQBGraphicDeviceCallback
  HRESULT SetDevice(IDirect3DDevice9* device) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A new device gets its objects through RestoreDeviceObjects, which starts by releasing the
    // old ones. A null device releases the device objects and the mesh, and then the device
    // itself, in that order.
    if (device) {
      device->AddRef();
      if (d3d_) d3d_->Release();
      d3d_ = device;
      return RestoreDeviceObjects();
    }
    if (d3d_) {
      ReleaseDeviceObjects();
      FreeMesh();
      d3d_->Release();
      d3d_ = nullptr;
    }
    return 0;
  }
  // Lets go of the D3DPOOL_DEFAULT buffers, which Direct3D 9 requires before a device reset. The
  // wipe texture and the mesh are kept. With gridPositions_ null, UpdateGrid makes the grid
  // buffers anew.
  HRESULT ReleaseDeviceObjects() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (IDirect3DVertexDeclaration9*& d : declarations_) SafeRelease(d);
    SafeRelease(shadowPositions_);
    SafeRelease(shadowColors_);
    SafeRelease(shadowTexCoords_);
    SafeRelease(shadowIndices_);
    SafeRelease(gridPositions_);
    SafeRelease(gridNormals_);
    SafeRelease(gridTexCoords_);
    SafeRelease(gridIndices_);
    if (particleMgr_) particleMgr_->ReleaseDeviceObjects();
    if (pagePeel_) pagePeel_->ReleaseBuffers();  // made anew by the next frame
    return 0;
  }
  HRESULT RestoreDeviceObjects() override;

  // QBPropertyNotification
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override {
    static const QBAtom kShape = Atom("shape"), kResolution = Atom("resolution"), kClip = Atom("alphaClip"),
                        kDimension = Atom("textureDimension"), kCaps = Atom("capabilities"),
                        kSurface = Atom("renderSurface"), kWipeConfig = Atom("wipeConfig");
    if (set == set_) {
      if (atom == kShape) {
        int32_t code = 0;
        Locked([&] { code = shape_; });
        SetShape(code);
      } else if (atom == kResolution) {
        float r = 0;
        Locked([&] { r = resolution_; });
        std::lock_guard<std::mutex> lock(copiesMutex_);
        // A resolution of 60 gives a wipe step of 1/60; 0 or a non-finite one gives a step of 1
        // instead of a division by zero.
        reciprocal_ = (r != 0 && std::isfinite(r)) ? 1.0f / r : 1.0f;
      } else if (atom == kWipeConfig) {
        float value = 1;
        Locked([&] { value = wipeConfig_.value; });
        clockLimit_ = 1 - value;
        wipeDirty_ = true;
      }
    } else if (set == deviceSet_) {
      if (atom == kCaps || atom == kSurface) ReadDeviceRecords();
    } else if (picture_.set && set == picture_.set) {
      if (atom == kClip || atom == kDimension) {
        ReadSourceRecords(&picture_);
        // The clip decides the crop the grid is built from, so the points must be generated again.
        if (atom == kClip) geometryDirty_ = true;
      }
    } else if (overlay_.set && set == overlay_.set) {
      if (atom == kDimension) ReadSourceRecords(&overlay_);
    }
    return 0;
  }

 private:
  template <typename F>
  void Locked(F f) {
    if (set_) set_->Lock(true);
    f();
    if (set_) set_->Lock(false);
  }

  // Copies one frame's settings together, so that a change in mid-frame cannot mix old and new,
  // then holds them to ranges the drawing relies on: opacity and reflection within 0 to 1 make
  // value x 255 fit a byte of the texture factor. A NaN scale becomes 1, not 0, so the picture
  // does not vanish.
  FrameValues Values() {
    FrameValues v{};
    Locked([&] {
      std::memcpy(v.translation, translation_, sizeof(v.translation));
      std::memcpy(v.position, position_, sizeof(v.position));
      std::memcpy(v.scale, scale_, sizeof(v.scale));
      v.orientation = orientation_;
      v.opacity = opacity_;
      v.reflection = reflection_;
      v.focus = focus_;
      v.fxTime = fxTime_;
      v.state = renderState_;
      v.shadow = shadow_;
    });
    for (int i = 0; i < 3; ++i) {
      v.translation[i] = Sane(v.translation[i], 0, -kFarRange, kFarRange);
      v.position[i] = Sane(v.position[i], 0, -kFarRange, kFarRange);
      v.scale[i] = Sane(v.scale[i], 1, -kFarRange, kFarRange);
    }
    // Reads x, y, z and w as four floats in a row, so it depends on QBQuaternion's layout. One
    // component out of range discards the whole rotation, as the other three alone would describe
    // a different turn.
    float* q = &v.orientation.x;
    bool finite = true;
    for (int i = 0; i < 4; ++i) finite = finite && std::isfinite(q[i]) && std::fabs(q[i]) <= kFarRange;
    if (!finite) v.orientation = QBQuaternion{};
    v.opacity = Sane(v.opacity, 1, 0, 1);
    v.reflection = Sane(v.reflection, 1, 0, 1);
    v.focus = Sane(v.focus, 0, -16, 16);
    v.shadow.opacity = Sane(v.shadow.opacity, 0.4f, 0, 1);
    v.shadow.softness = Sane(v.shadow.softness, 0.1f, -kFarRange, kFarRange);
    v.shadow.depth = Sane(v.shadow.depth, 6, -kFarRange, kFarRange);
    for (int i = 0; i < 3; ++i) v.shadow.light[i] = Sane(v.shadow.light[i], 0, -kFarRange, kFarRange);
    return v;
  }

  // GetProp takes type and length by address, so both are set anew before the second call. The
  // reads go into locals before copiesMutex_ is taken, so no call into a set is made while it is
  // held. A record that cannot be read leaves its old copy in place.
  void ReadDeviceRecords() {
    QBAVS1_Capabilities c{};
    QBAVS1_RenderSurface s{};
    int32_t type = QBATOM_DATA;
    uint32_t length = sizeof(c);
    bool haveCaps = deviceSet_->GetProp(&type, 0, Atom("capabilities"), &c, &length) >= 0;
    length = sizeof(s);
    type = QBATOM_DATA;
    bool haveSurface = deviceSet_->GetProp(&type, 0, Atom("renderSurface"), &s, &length) >= 0;
    std::lock_guard<std::mutex> lock(copiesMutex_);
    if (haveCaps) caps_ = c;
    if (haveSurface) surface_ = s;
  }

  // Both records are stored under one lock, so PictureCrop does not meet a new dimension with an
  // old clip. Unlike the device records, one that GetProp does not fill is stored as zeros.
  void ReadSourceRecords(AttachedSource* a) {
    QBAVS1_TextureDimension d{};
    QBAVS1_AlphaClip clip{};
    int32_t type = QBATOM_DATA;
    uint32_t length = sizeof(d);
    a->set->GetProp(&type, 0, Atom("textureDimension"), &d, &length);
    type = QBATOM_DATA;
    length = sizeof(clip);
    a->set->GetProp(&type, 0, Atom("alphaClip"), &clip, &length);
    std::lock_guard<std::mutex> lock(copiesMutex_);
    a->dimension = d;
    a->clip = clip;
  }

  // A null source only detaches. A source that gives no property set is still attached, with zero
  // records and no notifications. The grid is marked because the new crop may differ.
  HRESULT Attach(AttachedSource* a, IQBAVS1_VideoSource* source) {
    Detach(a);
    if (!source) return 0;
    source->AddRef();
    a->source = source;
    if (source->GetPropertySet(&a->set) >= 0 && a->set) {
      ReadSourceRecords(a);
      a->set->AddNotification(this, 0, 0, 0);
    }
    geometryDirty_ = true;
    return 0;
  }
  // The notification is removed while the set is still held. Resetting the struct at the end makes
  // a second call do nothing.
  void Detach(AttachedSource* a) {
    if (a->set) {
      a->set->RemoveNotification(this, 0, 0);
      a->set->Release();
    }
    if (a->source) a->source->Release();
    *a = AttachedSource{};
  }

  void FreeMesh() {
    for (IDirect3DTexture9*& t : meshTextures_) SafeRelease(t);
    meshTextures_.clear();
    meshMaterials_.clear();
    SafeRelease(mesh_);
  }

  uint32_t SetupStages(const FrameValues& v, DWORD factor);
  void ClearStages();
  void UpdateGrid(const FrameValues& v, const float key[3]);
  void DrawGrid(const FrameValues& v);
  void DrawShadow(const FrameValues& v);
  void DrawEdgeStrips(const FrameValues& v);
  void DrawMesh(const FrameValues& v, DWORD factor);
  void DrawGeometry(const FrameValues& v, DWORD factor, const float key[3]);
  HRESULT MakeGridBuffers();
  IQBPropertySet* MakeChildSet(const char* name, void* record, size_t size);
  void MakeOwnPagePeel();
  void AdvanceWipe(const FrameValues& v);
  void LoadWipePalette(const QBAVS1_WipeConfig& config, float progress, bool invert);
  void RefreshWipe();
  void FinishWipeRefresh();
  uint32_t SetupWipeStage(uint32_t s, const QBAVS1_Capabilities& caps);
  void DrawWipeParticles(bool front);
  void ChangeShatterPreset(int32_t preset);
  void ChangePagePreset(int32_t preset);
  void DrawPagePeel(const FrameValues& v, DWORD factor);
  GridCrop PictureCrop() {
    std::lock_guard<std::mutex> lock(copiesMutex_);
    return ComputeGridCrop(picture_.dimension, picture_.clip);
  }
  void DrawShatter(const FrameValues& v, DWORD factor, const float key[3]);

  std::recursive_mutex mutex_;
  IQBGraphicDevice* device_ = nullptr;
  IDirect3DDevice9* d3d_ = nullptr;
  IQBPropertySet* set_ = nullptr;
  IQBPropertySet* deviceSet_ = nullptr;

  // Bound to the own set.
  float translation_[3] = {0, 0, 0};
  float position_[3] = {0, 0, 0};
  float scale_[3] = {1, 1, 1};
  QBQuaternion orientation_{};
  float resolution_ = 60;
  float fxTime_ = 0;
  int32_t shape_ = 0;
  float opacity_ = 1;
  float reflection_ = 1;
  float focus_ = 0;
  QBAVS1_WipeConfig wipeConfig_{};
  QBAVS1_RenderState renderState_{};
  uint8_t shatter_[16] = {};
  uint8_t page_[16] = {};
  QBAVS1_Shadow shadow_{};

  // Copies of other objects' records, written by their notifications.
  std::mutex copiesMutex_;
  QBAVS1_Capabilities caps_{};
  QBAVS1_RenderSurface surface_{640, 480, 0, 0};
  float reciprocal_ = 1.0f / 60.0f;
  AttachedSource picture_, overlay_;

  IQBAVS1_VideoSource* environment_ = nullptr;
  IQBAVS1_SurfaceGeometry* geometry_ = nullptr;

  // Wipe.
  AttachedSource wipe_;
  // Either a reference to the source's own palettised texture or a texture made here and written
  // by RefreshWipe; wipeFormat_ tells which. Both are released the same way.
  IDirect3DTexture9* wipeTexture_ = nullptr;
  D3DFORMAT wipeFormat_ = D3DFMT_UNKNOWN;
  std::atomic<bool> wipeDirty_{true};
  std::atomic<float> clockLimit_{0};
  // The palette of the current wipe step and that of the step before; Emit is given both.
  WipePalette palette_{}, savedPalette_{};
  // The wipe texture's refresh running on the raster threads while the
  // frame's drawing is queued; both textures stay locked until it ends.
  struct WipeRefreshRun;
  std::unique_ptr<WipeRefreshRun> wipeRefresh_;
  QBAVS1_WipeParticle wipeParticle_{};
  IQBPropertySet* wipeParticleSet_ = nullptr;
  std::unique_ptr<ParticleMgr> particleMgr_;
  SP_ManualSystem* wipeSystem_ = nullptr;
  WipeParticleField field_;
  WipeFrame firstFrame_{0, 0, 1, 1};
  int32_t currentShape_ = 0;
  int32_t shatterPreset_ = 0;
  std::unique_ptr<Qb_PagePeel> pagePeel_;
  // Bound to the "pagePeel" child set (all zero at start), and the copy the
  // page peel of shape 512 was made from.
  QBAVS1_PagePeel pagePeelRecord_ = ZeroPagePeel(), appliedPagePeel_ = ZeroPagePeel();
  IQBPropertySet* pagePeelSet_ = nullptr;
  ShatterEffectSet shatterEffects_;
  std::vector<uint16_t> triangleLinks_;
  // Asks for new grid buffers and points. DrawGrid clears it only after drawing, so a frame that
  // could not draw the grid tries again.
  std::atomic<bool> geometryDirty_{true};
  bool perFrameRefresh_ = false;

  // Device objects.
  IDirect3DVertexDeclaration9* declarations_[4] = {};
  IDirect3DVertexBuffer9* shadowPositions_ = nullptr;
  IDirect3DVertexBuffer9* shadowColors_ = nullptr;
  IDirect3DVertexBuffer9* shadowTexCoords_ = nullptr;
  IDirect3DIndexBuffer9* shadowIndices_ = nullptr;
  // The size asked for, and the size the buffers were made with; UpdateGrid remakes them when the
  // two differ.
  uint32_t columns_ = 2, rows_ = 2, madeColumns_ = 0, madeRows_ = 0;
  IDirect3DVertexBuffer9* gridPositions_ = nullptr;
  IDirect3DVertexBuffer9* gridNormals_ = nullptr;
  IDirect3DVertexBuffer9* gridTexCoords_ = nullptr;
  IDirect3DIndexBuffer9* gridIndices_ = nullptr;
  // System memory copies of the grid. The sort, the shadow's corners and the particle emission
  // read positions_, so the vertex buffer only has to be written.
  std::vector<float> positions_, normals_;
  std::vector<uint16_t> links_, sorted_;
  bool cropVisible_ = true;
  bool closed_ = false;

  ID3DXMesh* mesh_ = nullptr;
  std::vector<D3DMATERIAL9> meshMaterials_;
  std::vector<IDirect3DTexture9*> meshTextures_;
};

// ---------------------------------------------------------------------------

D3DVERTEXELEMENT9 Element(WORD stream, BYTE type, BYTE usage) { return {stream, 0, type, 0, usage, 0}; }

HRESULT QBAVS1_VideoObject::RestoreDeviceObjects() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Releasing first means a second call, or one after a partly failed run, leaks nothing.
  ReleaseDeviceObjects();
  geometryDirty_ = true;
  if (!d3d_) return 0;
  const D3DVERTEXELEMENT9 end = D3DDECL_END();
  // Four layouts with one stream per element: 0 has position, normal and texture for the grid,
  // page peel and outside geometries; 1 adds a colour for shatter pieces; 2 is position and colour
  // for the plain shadow; 3 adds the texture coordinates by which a wipe masks the shadow.
  const D3DVERTEXELEMENT9 a[] = {Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
                                 Element(1, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL),
                                 Element(2, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD), end};
  const D3DVERTEXELEMENT9 b[] = {Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
                                 Element(1, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL),
                                 Element(2, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD),
                                 Element(3, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR), end};
  const D3DVERTEXELEMENT9 c[] = {Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
                                 Element(1, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR), end};
  const D3DVERTEXELEMENT9 d[] = {Element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
                                 Element(1, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR),
                                 Element(2, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD), end};
  const D3DVERTEXELEMENT9* all[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i)
    if (d3d_->CreateVertexDeclaration(all[i], &declarations_[i]) < 0) return E_FAIL;
  const DWORD dyn = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  // 16 shadow vertices: the four picture corners, then three around each corner for the soft
  // border. 54 indices make 18 triangles: two for the middle and two for each of the four edges
  // and four corners.
  if (d3d_->CreateVertexBuffer(16 * 12, dyn, 0, D3DPOOL_DEFAULT, &shadowPositions_, nullptr) < 0 ||
      d3d_->CreateVertexBuffer(192, dyn, 0, D3DPOOL_DEFAULT, &shadowColors_, nullptr) < 0 ||
      d3d_->CreateVertexBuffer(16 * 8, dyn, 0, D3DPOOL_DEFAULT, &shadowTexCoords_, nullptr) < 0 ||
      d3d_->CreateIndexBuffer(54 * 2, dyn, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &shadowIndices_, nullptr) < 0)
    return E_FAIL;
  void* data = nullptr;
  if (shadowColors_->Lock(0, 0, &data, D3DLOCK_DISCARD) >= 0) {
    auto* colors = static_cast<D3DCOLOR*>(data);
    for (int i = 0; i < 48; ++i) colors[i] = i < 4 ? 0x80000000u : 0u;
    shadowColors_->Unlock();
  }
  if (shadowTexCoords_->Lock(0, 0, &data, D3DLOCK_DISCARD) >= 0) {
    // Same vertex order as the positions in DrawShadow: 0 to 3 are the corners clockwise from the
    // top left, 4 to 6 lie around the first corner, 7 to 9 around the second and so on. The border
    // lies 0.04 outside the picture's 0..1. Changing one order without the other would twist the
    // wipe's mask on the shadow.
    const float t[32] = {0,     0,     1,     0,     1,    1,     0,    1,    -0.04f, 0,    -0.04f,
                         -0.04f, 0,    -0.04f, 1,    -0.04f, 1.04f, -0.04f, 1.04f, 0,    1.04f, 1,
                         1.04f, 1.04f, 1,     1.04f, 0,    1.04f, -0.04f, 1.04f, -0.04f, 1};
    std::memcpy(data, t, sizeof(t));
    shadowTexCoords_->Unlock();
  }
  if (shadowIndices_->Lock(0, 0, &data, D3DLOCK_DISCARD) >= 0) {
    // Works round the border from the top-left corner; the last six indices fill the middle.
    // Vertices 0 to 3 carry the shadow's alpha and 4 to 15 alpha 0, so the border fades outwards.
    const uint16_t idx[54] = {5, 6,  0,  5, 0,  4,  6, 7,  1,  6,  1,  0, 7,  8,  1, 8, 9,  1,
                              1, 9,  10, 1, 10, 2,  2, 10, 11, 2,  11, 12, 3, 2,  12, 3, 12, 13,
                              15, 3, 14, 3, 13, 14, 4, 0,  3,  4,  3,  15, 0, 1,  2,  0, 2,  3};
    std::memcpy(data, idx, sizeof(idx));
    shadowIndices_->Unlock();
  }
  if (particleMgr_) particleMgr_->RestoreDeviceObjects();
  wipeDirty_ = true;
  return 0;
}

HRESULT QBAVS1_VideoObject::MakeGridBuffers() {
  SafeRelease(gridPositions_);
  SafeRelease(gridNormals_);
  SafeRelease(gridTexCoords_);
  SafeRelease(gridIndices_);
  uint32_t vertices = columns_ * rows_, cells = (columns_ - 1) * (rows_ - 1);
  const DWORD dyn = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  // Positions are in a managed buffer without the dynamic usage, which is why UpdateGrid locks
  // them with flags 0; D3DLOCK_DISCARD is for dynamic buffers only. A cell takes six 16-bit
  // indices, hence cells * 12 bytes.
  if (d3d_->CreateVertexBuffer(vertices * 12, 0, 0, D3DPOOL_MANAGED, &gridPositions_, nullptr) < 0 ||
      d3d_->CreateVertexBuffer(vertices * 12, dyn, 0, D3DPOOL_DEFAULT, &gridNormals_, nullptr) < 0 ||
      d3d_->CreateVertexBuffer(vertices * 8, dyn, 0, D3DPOOL_DEFAULT, &gridTexCoords_, nullptr) < 0 ||
      d3d_->CreateIndexBuffer(cells * 12, dyn, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &gridIndices_, nullptr) < 0)
    return E_FAIL;
  positions_.assign(static_cast<size_t>(vertices) * 3, 0.0f);
  // Shapes without a generator show the flat picture until one runs.
  GenerateFlatGrid(positions_.data(), columns_, rows_, PictureCrop());
  normals_.assign(static_cast<size_t>(vertices) * 3, 0.0f);
  links_.assign(cells, 0);
  sorted_.assign(static_cast<size_t>(cells) * 6, 0);
  std::vector<float> uv(static_cast<size_t>(vertices) * 2);
  FillGridTexCoords(uv.data(), columns_, rows_);
  void* data = nullptr;
  if (gridTexCoords_->Lock(0, 0, &data, D3DLOCK_DISCARD) >= 0) {
    std::memcpy(data, uv.data(), uv.size() * sizeof(float));
    gridTexCoords_->Unlock();
  }
  madeColumns_ = columns_;
  madeRows_ = rows_;
  return 0;
}

// Brings points, normals and draw order up to date before DrawGrid. Points are generated when
// something changed or the shape moves with time; when GenerateGridShape has nothing for the
// shape, the earlier points stay, which after MakeGridBuffers are the flat picture. The cells are
// sorted afresh each frame, since the view can turn while the points stand still.
void QBAVS1_VideoObject::UpdateGrid(const FrameValues& v, const float key[3]) {
  bool dirty = geometryDirty_ || !gridPositions_ || madeColumns_ != columns_ || madeRows_ != rows_;
  if (dirty && MakeGridBuffers() < 0) return;
  bool generated = false;
  if (dirty || perFrameRefresh_) {
    GridCrop crop = PictureCrop();
    GridShapeResult shaped = GenerateGridShape(currentShape_, positions_.data(), columns_, rows_, crop, v.fxTime);
    if (shaped.generated) {
      cropVisible_ = crop.visible;
      closed_ = shaped.closed;
      perFrameRefresh_ = shaped.perFrame;
      generated = true;
    }
  }
  void* data = nullptr;
  if ((generated || dirty) && gridPositions_->Lock(0, 0, &data, 0) >= 0) {
    std::memcpy(data, positions_.data(), positions_.size() * sizeof(float));
    gridPositions_->Unlock();
  }
  // The shadow needs this frame's corners in positions_, and must be drawn before the picture,
  // which DrawGrid lays over it afterwards.
  if (currentShape_ == 0 && v.state.shadow) DrawShadow(v);
  if (dirty || generated) {
    ComputeGridNormals(normals_.data(), positions_.data(), columns_, rows_, closed_);
    if (gridNormals_->Lock(0, 0, &data, D3DLOCK_DISCARD) < 0) return;
    std::memcpy(data, normals_.data(), normals_.size() * sizeof(float));
    gridNormals_->Unlock();
  }
  uint32_t n = SortGridCells(sorted_.data(), positions_.data(), columns_, rows_, key, links_.data());
  if (gridIndices_->Lock(0, 0, &data, D3DLOCK_DISCARD) < 0) return;
  std::memcpy(data, sorted_.data(), static_cast<size_t>(n) * 2);
  gridIndices_->Unlock();
}

// Gives each texture that is present the next free stage, in the order picture, overlay, wipe,
// environment, and returns how many were taken. A missing texture leaves no gap: without an
// overlay the wipe takes stage 1. Stages at or beyond caps.maxTextureBlendStages still get their
// texture and transform but no blend operations. factor carries the opacity in its alpha and the
// reflection in its red, green and blue.
uint32_t QBAVS1_VideoObject::SetupStages(const FrameValues& v, DWORD factor) {
  QBAVS1_Capabilities caps;
  QBAVS1_TextureDimension pd{}, od{};
  {
    std::lock_guard<std::mutex> lock(copiesMutex_);
    caps = caps_;
    pd = picture_.dimension;
    od = overlay_.dimension;
  }
  d3d_->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  uint32_t s = 0;
  auto sampling = [&](uint32_t stage) {
    d3d_->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d3d_->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d3d_->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d3d_->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d3d_->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  };
  // Scales the grid's 0..1 coordinates to the part of the texture that the picture fills: with u
  // 0.625 the right edge samples at 0.625, not at the texture's end.
  auto scaling = [&](uint32_t stage, float u, float w) {
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, u, w, 1);
    d3d_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &m);
    d3d_->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  };
  auto ops = [&](uint32_t stage) { return stage < caps.maxTextureBlendStages; };
  IDirect3DTexture9* t = nullptr;
  if (picture_.source && picture_.source->GetTexture(&t) >= 0 && t) {
    d3d_->SetTexture(s, t);
    // SetTexture keeps its own reference, so the one from GetTexture is given back at once.
    t->Release();
    if (ops(s)) {
      d3d_->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      d3d_->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      // Alpha is the picture's own times the factor's, which is how the opacity reaches the blend.
      d3d_->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      d3d_->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      d3d_->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    }
    d3d_->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
    sampling(s);
    float bias = v.focus;
    DWORD biasBits = 0;
    // D3DSAMP_MIPMAPLODBIAS takes the bits of a float in a DWORD, so the value is copied, not
    // converted. A positive focus picks smaller mip levels and blurs the picture.
    std::memcpy(&biasBits, &bias, sizeof(biasBits));
    d3d_->SetSamplerState(s, D3DSAMP_MIPMAPLODBIAS, biasBits);
    scaling(s, pd.uScale, pd.vScale);
    ++s;
  }
  if (overlay_.source && overlay_.source->GetTexture(&t) >= 0 && t) {
    d3d_->SetTexture(s, t);
    t->Release();
    if (ops(s)) {
      // The overlay covers the colour so far by its own alpha but passes the old alpha on, so the
      // picture's transparency and opacity still apply.
      d3d_->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
      d3d_->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d3d_->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
      d3d_->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      d3d_->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    }
    d3d_->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
    sampling(s);
    scaling(s, od.uScale, od.vScale);
    ++s;
  }
  if (wipeTexture_) s = SetupWipeStage(s, caps);
  if (v.state.reflection && environment_ && v.reflection != 0 && environment_->GetTexture(&t) >= 0 && t) {
    d3d_->SetTexture(s, t);
    t->Release();
    if (ops(s)) {
      // MULTIPLYADD computes ARG0 + ARG1 * ARG2: the colour so far plus the environment times the
      // factor's reflection level. At full strength the product changes nothing, so a plain add is
      // used, as it is on a device without the operation.
      bool weighted = v.reflection != 1 && caps.multiplyAdd;
      d3d_->SetTextureStageState(s, D3DTSS_COLOROP, weighted ? D3DTOP_MULTIPLYADD : D3DTOP_ADD);
      d3d_->SetTextureStageState(s, D3DTSS_COLORARG0, D3DTA_CURRENT);
      d3d_->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d3d_->SetTextureStageState(s, D3DTSS_COLORARG2, weighted ? D3DTA_TFACTOR : D3DTA_CURRENT);
      d3d_->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      d3d_->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    }
    d3d_->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    sampling(s);
    D3DXMATRIX scale, shift, m;
    // Maps the reflection vector's x and y from -1..1 to texture space 0..1 with y turned over: x
    // = -1 gives 0 and x = 1 gives 1, while y = 1 gives 0.
    D3DXMatrixScaling(&scale, 0.5f, -0.5f, 1);
    D3DXMatrixTranslation(&shift, 0.5f, 0.5f, 0);
    D3DXMatrixMultiply(&m, &scale, &shift);
    d3d_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + s), &m);
    d3d_->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    ++s;
  }
  // Ends the chain, as a stage left enabled by an earlier draw would otherwise go on blending.
  // Direct3D 9's fixed function has stages 0 to 7.
  if (s < 8) {
    d3d_->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d3d_->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  return s;
}

// Puts back Direct3D's default stage set-up at the end of Render, so later drawing does not
// inherit textures, generated coordinates or matrices. Four stages are enough: one each for
// picture, overlay, wipe and environment.
void QBAVS1_VideoObject::ClearStages() {
  for (DWORD s = 0; s < 4; ++s) {
    d3d_->SetTexture(s, nullptr);
    d3d_->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    d3d_->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
  }
  d3d_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d3d_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  for (DWORD s = 1; s < 4; ++s) {
    d3d_->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d3d_->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
}

// Draws the picture's outline in black, projected from the light onto the plane z = shadow.depth.
// It uses only the four corner points of the grid, so it fits the flat shape, the one UpdateGrid
// calls it for.
void QBAVS1_VideoObject::DrawShadow(const FrameValues& v) {
  if (!shadowPositions_ || !shadowColors_ || !shadowIndices_ || !declarations_[2]) return;
  const float* p = positions_.data();
  uint32_t c = columns_, r = rows_;
  // Clockwise from the first point: with 3 columns and 2 rows these are points 0, 2, 5 and 3.
  const float* corner[4] = {p, p + (c - 1) * 3, p + (static_cast<size_t>(r) * c - 1) * 3,
                            p + static_cast<size_t>(r - 1) * c * 3};
  float d = v.shadow.softness;
  // Three offsets for each corner: straight out on one side, diagonal, and straight out on the
  // other, softness wide. i / 3 below picks the corner, so entries 3 to 5 belong to corner 1.
  const float ring[12][2] = {{-d, 0}, {-d, d}, {0, d},  {0, d},   {d, d},  {d, 0},
                             {d, 0},  {d, -d}, {0, -d}, {0, -d}, {-d, -d}, {-d, 0}};
  float verts[16][3];
  for (int i = 0; i < 4; ++i) std::memcpy(verts[i], corner[i], 12);
  for (int i = 0; i < 12; ++i) {
    const float* base = corner[i / 3];
    verts[4 + i][0] = base[0] + ring[i][0];
    verts[4 + i][1] = base[1] + ring[i][1];
    verts[4 + i][2] = base[2];
  }
  void* data = nullptr;
  if (shadowPositions_->Lock(0, 0, &data, D3DLOCK_DISCARD) < 0) return;
  std::memcpy(data, verts, sizeof(verts));
  shadowPositions_->Unlock();
  if (shadowColors_->Lock(0, 0, &data, D3DLOCK_DISCARD) < 0) return;
  auto* colors = static_cast<D3DCOLOR*>(data);
  // Black, with the shadow's opacity scaled by the picture's so that both fade together: 0.4 at
  // full picture opacity gives an alpha of 102.
  D3DCOLOR alpha = static_cast<D3DCOLOR>(static_cast<uint32_t>(v.shadow.opacity * 255 * v.opacity) & 0xFF) << 24;
  for (int i = 0; i < 16; ++i) colors[i] = i < 4 ? alpha : 0;
  shadowColors_->Unlock();
  D3DXMATRIX world, shadowMatrix, combined;
  d3d_->GetTransform(D3DTS_WORLD, &world);
  // The w of 1 makes the light a point at this position; 0 would make it a direction.
  D3DXVECTOR4 light{v.shadow.light[0], v.shadow.light[1], v.shadow.light[2], 1};
  // The plane's normal faces the light, so projected points keep a positive
  // w and are not clipped away as if behind the eye.
  D3DXPLANE plane = v.shadow.light[2] <= v.shadow.depth ? D3DXPLANE{0, 0, -1, v.shadow.depth}
                                                        : D3DXPLANE{0, 0, 1, -v.shadow.depth};
  D3DXMatrixShadow(&shadowMatrix, &light, &plane);
  // The shadow matrix works in world space, so it comes after the world matrix. The old world is
  // set again at the end, since the picture is drawn with it.
  D3DXMatrixMultiply(&combined, &world, &shadowMatrix);
  d3d_->SetTransform(D3DTS_WORLD, &combined);
  d3d_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d3d_->SetRenderState(D3DRS_ZENABLE, FALSE);
  d3d_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  d3d_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d3d_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d3d_->SetRenderState(D3DRS_LIGHTING, FALSE);
  d3d_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d3d_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  bool masked = wipeTexture_ && shadowTexCoords_ && declarations_[3];
  if (masked) {
    // The wipe hides the shadow where it hides the picture.
    d3d_->SetTexture(0, wipeTexture_);
    d3d_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d3d_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d3d_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
    d3d_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    d3d_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  } else {
    d3d_->SetTexture(0, nullptr);
    d3d_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d3d_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
  d3d_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d3d_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  d3d_->SetVertexDeclaration(declarations_[masked ? 3 : 2]);
  d3d_->SetVertexShader(nullptr);
  d3d_->SetStreamSource(0, shadowPositions_, 0, 12);
  d3d_->SetStreamSource(1, shadowColors_, 0, 4);
  d3d_->SetStreamSource(2, masked ? shadowTexCoords_ : nullptr, 0, masked ? 8 : 0);
  d3d_->SetIndices(shadowIndices_);
  d3d_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 16, 0, 18);
  d3d_->SetTransform(D3DTS_WORLD, &world);
}

// The device's alpha test (alpha >= 1) only drops pixels of alpha 0, which
// source-alpha blending leaves as they are; while no depth is tested or
// written it changes no byte, so it is switched off around such draws (the
// rasteriser then takes its direct path) and restored afterwards.
class RedundantAlphaTestOff {
 public:
  // restore_ is set on the one path that switched the test off, so the destructor undoes nothing
  // else. The object has to live until the draw is done; in DrawGrid it also covers the edge
  // strips.
  RedundantAlphaTestOff(IDirect3DDevice9* d3d, bool depth) : d3d_(d3d) {
    DWORD test = 0, func = 0, ref = 0, blend = 0, src = 0, dst = 0, op = 0, separate = 0;
    if (depth || d3d->GetRenderState(D3DRS_ALPHATESTENABLE, &test) < 0 || !test) return;
    d3d->GetRenderState(D3DRS_ALPHAFUNC, &func);
    d3d->GetRenderState(D3DRS_ALPHAREF, &ref);
    d3d->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
    d3d->GetRenderState(D3DRS_SRCBLEND, &src);
    d3d->GetRenderState(D3DRS_DESTBLEND, &dst);
    d3d->GetRenderState(D3DRS_BLENDOP, &op);
    d3d->GetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, &separate);
    // GREATEREQUAL with 1 or GREATER with 0 rejects alpha 0 alone; GREATEREQUAL with 0 and ALWAYS
    // reject nothing. The reference counts as a byte, hence the mask.
    bool dropsOnlyZero = (func == D3DCMP_GREATEREQUAL && (ref & 0xFF) <= 1) || (func == D3DCMP_GREATER && (ref & 0xFF) == 0) ||
                         func == D3DCMP_ALWAYS;
    // With SRCALPHA and INVSRCALPHA added, alpha 0 gives 0 x source + 1 x destination, the
    // destination unchanged. Other factors, or a separate rule for the alpha channel, could write
    // something for such a pixel, so the test then stays on.
    if (!dropsOnlyZero || !blend || src != D3DBLEND_SRCALPHA || dst != D3DBLEND_INVSRCALPHA || op != D3DBLENDOP_ADD ||
        separate)
      return;
    d3d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    restore_ = true;
  }
  ~RedundantAlphaTestOff() {
    if (restore_) d3d_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  }
  RedundantAlphaTestOff(const RedundantAlphaTestOff&) = delete;
  RedundantAlphaTestOff& operator=(const RedundantAlphaTestOff&) = delete;

 private:
  IDirect3DDevice9* d3d_;
  bool restore_ = false;
};


void QBAVS1_VideoObject::DrawGrid(const FrameValues& v) {
  if (!gridPositions_ || !gridNormals_ || !gridTexCoords_ || !gridIndices_ || !declarations_[0] || !cropVisible_)
    return;
  // Depth is tested only when the device reports it in use and either the settings ask for it or a
  // mesh shares the scene.
  bool depth = device_->GetDepthInUse() && (v.state.zbuffer || mesh_);
  d3d_->SetRenderState(D3DRS_ZENABLE, depth ? D3DZB_TRUE : D3DZB_FALSE);
  d3d_->LightEnable(0, FALSE);
  d3d_->SetRenderState(D3DRS_LIGHTING, FALSE);
  d3d_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  d3d_->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  d3d_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d3d_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d3d_->SetRenderState(D3DRS_WRAP0, 0);
  d3d_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Opacity goes in the top byte, and the 0x010101 product repeats the reflection in the lower
  // three: opacity 1 and reflection 0.5 give 0xFF7F7F7F.
  DWORD factor = static_cast<DWORD>(static_cast<uint32_t>(v.opacity * 255) << 24) |
                 (static_cast<uint32_t>(v.reflection * 255) & 0xFF) * 0x010101u;
  SetupStages(v, factor);
  d3d_->SetVertexDeclaration(declarations_[0]);
  d3d_->SetVertexShader(nullptr);
  d3d_->SetStreamSource(0, gridPositions_, 0, 12);
  d3d_->SetStreamSource(1, gridNormals_, 0, 12);
  d3d_->SetStreamSource(2, gridTexCoords_, 0, 8);
  d3d_->SetIndices(gridIndices_);
  RedundantAlphaTestOff plainBlend(d3d_, depth);
  d3d_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, columns_ * rows_, 0, 2 * (columns_ - 1) * (rows_ - 1));
  if (currentShape_ == 0) DrawEdgeStrips(v);
  geometryDirty_ = false;
}

// Softens the flat picture's outline with four thin triangle strips, at the picture's opacity on
// its edge and alpha 0 outside. Each strip takes in one corner, so no corner is blended twice: the
// bottom has the bottom left, the top the top right, the left side the top left and the right side
// the bottom right. Runs after SetupStages, whose textures it goes on using.
void QBAVS1_VideoObject::DrawEdgeStrips(const FrameValues& v) {
  QBAVS1_RenderSurface surface;
  {
    std::lock_guard<std::mutex> lock(copiesMutex_);
    surface = surface_;
  }
  if (surface.width == 0 || surface.height == 0) return;
  float ex = 1.5f / static_cast<float>(surface.width), ey = 1.5f / static_cast<float>(surface.height);
  D3DXMATRIX world;
  d3d_->GetTransform(D3DTS_WORLD, &world);
  D3DCOLOR inner = static_cast<D3DCOLOR>(static_cast<uint32_t>(v.opacity * 255) & 0xFF) << 24 | 0x00FFFFFFu;
  D3DCOLOR outer = 0x00FFFFFFu;
  // a runs left to right and b bottom to top, both 0..1, so the texture's v is 1 - b. k widens the
  // strip with distance to offset the perspective: it is 1 at world z 0 and 2 at z 1.2071.
  auto make = [&](float a, float b, float ox, float oy, bool isInner) {
    D3DXVECTOR3 p{4.0f / 3.0f * (a - 0.5f), b - 0.5f, 0};
    D3DXVECTOR3 w;
    D3DXVec3TransformCoord(&w, &p, &world);
    float k = (w.z + 1.2071f) / 1.2071f;
    return StripVertex{p.x + ox * k, p.y + oy * k, 0, 0, 0, 1, isInner ? inner : outer, a, 1 - b};
  };
  uint32_t c = columns_, r = rows_;
  std::vector<StripVertex> strip;
  strip.reserve(2 * std::max(c, r) + 2);
  d3d_->SetFVF(kStripFvf);
  d3d_->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  // With lighting on, light 0 off and white ambient on a white material, the lit colour is white,
  // while the alpha comes from the vertex colour. Stage 0 then multiplies the texture's alpha by
  // it in place of the texture factor.
  D3DMATERIAL9 material{};
  material.Ambient = {1, 1, 1, 1};
  d3d_->SetMaterial(&material);
  d3d_->LightEnable(0, FALSE);
  d3d_->SetRenderState(D3DRS_LIGHTING, TRUE);
  d3d_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  d3d_->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  d3d_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d3d_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d3d_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d3d_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d3d_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d3d_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  auto draw = [&] {
    if (strip.size() >= 3)
      d3d_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, static_cast<UINT>(strip.size() - 2), strip.data(),
                            sizeof(StripVertex));
    strip.clear();
  };
  // Bottom.
  strip.push_back(make(0, 0, -ex, 0, false));
  strip.push_back(make(0, 0, -ex, -ey, false));
  for (uint32_t i = 0; i < c; ++i) {
    float a = static_cast<float>(i) / static_cast<float>(c - 1);
    strip.push_back(make(a, 0, 0, 0, true));
    strip.push_back(make(a, 0, 0, -ey, false));
  }
  draw();
  // Top.
  for (uint32_t i = 0; i < c; ++i) {
    float a = static_cast<float>(i) / static_cast<float>(c - 1);
    strip.push_back(make(a, 1, 0, ey, false));
    strip.push_back(make(a, 1, 0, 0, true));
  }
  strip.push_back(make(1, 1, ex, ey, false));
  strip.push_back(make(1, 1, ex, 0, false));
  draw();
  // Left.
  for (uint32_t j = 0; j < r; ++j) {
    float b = static_cast<float>(j) / static_cast<float>(r - 1);
    strip.push_back(make(0, b, -ex, 0, false));
    strip.push_back(make(0, b, 0, 0, true));
  }
  strip.push_back(make(0, 1, -ex, ey, false));
  strip.push_back(make(0, 1, 0, ey, false));
  draw();
  // Right.
  strip.push_back(make(1, 0, 0, -ey, false));
  strip.push_back(make(1, 0, ex, -ey, false));
  for (uint32_t j = 0; j < r; ++j) {
    float b = static_cast<float>(j) / static_cast<float>(r - 1);
    strip.push_back(make(1, b, 0, 0, true));
    strip.push_back(make(1, b, ex, 0, false));
  }
  draw();
  d3d_->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Draws the mesh at a hundredth of its size, lit by light 0 and with depth on. SetDepthInUse tells
// the later draws of the frame, so that DrawGrid, DrawShatter and the front particles test their
// depth against the mesh. Lighting, culling and the world matrix are set again at the end.
void QBAVS1_VideoObject::DrawMesh(const FrameValues& v, DWORD factor) {
  D3DXMATRIX world, scaled, s;
  d3d_->GetTransform(D3DTS_WORLD, &world);
  D3DXMatrixScaling(&s, 0.01f, 0.01f, 0.01f);
  D3DXMatrixMultiply(&scaled, &s, &world);
  d3d_->SetTransform(D3DTS_WORLD, &scaled);
  d3d_->LightEnable(0, TRUE);
  d3d_->SetRenderState(D3DRS_AMBIENT, 0x00808080);
  d3d_->SetRenderState(D3DRS_LIGHTING, TRUE);
  d3d_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  d3d_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device_->SetDepthInUse(TRUE);
  for (DWORD st = 1; st < 4; ++st) {
    d3d_->SetTextureStageState(st, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d3d_->SetTextureStageState(st, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  d3d_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  d3d_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  d3d_->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  d3d_->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  d3d_->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  IDirect3DTexture9* env = nullptr;
  if (environment_) environment_->GetTexture(&env);
  // Material i, texture i and subset i belong together; LoadMesh fills both lists in step.
  for (size_t i = 0; i < meshMaterials_.size(); ++i) {
    d3d_->SetMaterial(&meshMaterials_[i]);
    d3d_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d3d_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d3d_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d3d_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d3d_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d3d_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    d3d_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    // An environment texture takes the place of the material's own and is added to the lit colour
    // through reflection coordinates.
    if (env) {
      d3d_->SetTexture(0, env);
      d3d_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
      d3d_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
      d3d_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
      D3DXMATRIX a, b, m;
      D3DXMatrixScaling(&a, 0.5f, -0.5f, 1);
      D3DXMatrixTranslation(&b, 0.5f, 0.5f, 0);
      D3DXMatrixMultiply(&m, &a, &b);
      d3d_->SetTransform(D3DTS_TEXTURE0, &m);
      d3d_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    } else {
      d3d_->SetTexture(0, meshTextures_[i]);
      if (!meshTextures_[i]) d3d_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    }
    mesh_->DrawSubset(static_cast<DWORD>(i));
  }
  if (env) env->Release();
  d3d_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d3d_->SetRenderState(D3DRS_LIGHTING, FALSE);
  d3d_->LightEnable(0, FALSE);
  d3d_->SetTransform(D3DTS_WORLD, &world);
  (void)v;
}

// Draws an outside geometry in place of the grid, page peel, shatter, mesh and particles. It is
// given the view key before its buffers are asked for, so that it can order them by the view. The
// buffers must match declaration 0: 12 bytes of position, 12 of normal and 8 of texture
// coordinates a vertex. If one is missing or empty, nothing is drawn.
void QBAVS1_VideoObject::DrawGeometry(const FrameValues& v, DWORD factor, const float key[3]) {
  d3d_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  d3d_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device_->SetDepthInUse(TRUE);
  d3d_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  d3d_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d3d_->LightEnable(0, FALSE);
  d3d_->SetRenderState(D3DRS_LIGHTING, FALSE);
  d3d_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d3d_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  SetupStages(v, factor);
  geometry_->SetViewKey(key);
  IDirect3DVertexBuffer9 *p = nullptr, *n = nullptr, *t = nullptr;
  IDirect3DIndexBuffer9* idx = nullptr;
  uint32_t vertices = 0, triangles = 0;
  if (geometry_->GetVertexBuffers(&p, &n, &t) < 0) return;
  geometry_->GetIndexBuffer(&idx, &vertices, &triangles);
  if (!p || !n || !t || !idx || !vertices || !triangles || !declarations_[0]) return;
  d3d_->SetVertexDeclaration(declarations_[0]);
  d3d_->SetVertexShader(nullptr);
  d3d_->SetStreamSource(0, p, 0, 12);
  d3d_->SetStreamSource(1, n, 0, 12);
  d3d_->SetStreamSource(2, t, 0, 8);
  d3d_->SetIndices(idx);
  d3d_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles);
}

// A preset equal to the current one changes nothing; any other destroys the
// effects and makes the preset's (none for -1 and unknown presets).
void QBAVS1_VideoObject::ChangeShatterPreset(int32_t preset) {
  if (preset == shatterPreset_) return;
  shatterPreset_ = preset;
  Locked([&] { std::memcpy(shatter_, &preset, sizeof(preset)); });
  shatterEffects_.Clear();
  if (preset < 1) return;
  GridCrop crop = PictureCrop();
  if (!crop.visible) return;
  MakeShatterPreset(&shatterEffects_, preset, crop.gx * 4 / 3, crop.gy, d3d_);
}

// Every page preset change rebuilds; numbers other than 1 to 4 leave none.
void QBAVS1_VideoObject::ChangePagePreset(int32_t preset) {
  Locked([&] { std::memcpy(page_, &preset, sizeof(preset)); });
  pagePeel_.reset();
  QBAVS1_PagePeel record;
  if (!PagePresetRecord(preset, &record)) return;
  pagePeel_ = std::make_unique<Qb_PagePeel>();
  if (pagePeel_->Configure(4.0f / 3, 1, record) < 0) pagePeel_.reset();
}

// Shape 512: a page peel from the applied copy of the own record (none when
// the record gives no geometry; the grid draws then).
void QBAVS1_VideoObject::MakeOwnPagePeel() {
  pagePeel_ = std::make_unique<Qb_PagePeel>();
  if (pagePeel_->Configure(4.0f / 3, 1, appliedPagePeel_) < 0) pagePeel_.reset();
}

// Update makes the peel's vertices for fxTime on each draw, which also brings back buffers let go
// by ReleaseDeviceObjects. A failed update draws nothing; Render clears the stages set up before
// it.
void QBAVS1_VideoObject::DrawPagePeel(const FrameValues& v, DWORD factor) {
  d3d_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  d3d_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d3d_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d3d_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d3d_->SetRenderState(D3DRS_LIGHTING, FALSE);
  d3d_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  d3d_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device_->SetDepthInUse(TRUE);
  d3d_->LightEnable(0, FALSE);
  SetupStages(v, factor);
  if (pagePeel_->Update(d3d_, v.fxTime) < 0 || !declarations_[0]) return;
  d3d_->SetVertexDeclaration(declarations_[0]);
  d3d_->SetVertexShader(nullptr);
  d3d_->SetStreamSource(0, pagePeel_->Positions(), 0, 12);
  d3d_->SetStreamSource(1, pagePeel_->Normals(), 0, 12);
  d3d_->SetStreamSource(2, pagePeel_->TexCoords(), 0, 8);
  d3d_->SetIndices(pagePeel_->Indices());
  d3d_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, pagePeel_->VertexCount(), 0, pagePeel_->IndexCount() / 3);
}

// Draws the pieces blended and without depth writes, which looks right only from the farthest to
// the nearest, so they are sorted each frame into an index buffer made for that frame. The pieces
// share no vertices: three in a row are one triangle, hence vertices / 3 and one index per vertex.
void QBAVS1_VideoObject::DrawShatter(const FrameValues& v, DWORD factor, const float key[3]) {
  d3d_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  d3d_->SetRenderState(D3DRS_ZENABLE, device_->GetDepthInUse() ? D3DZB_TRUE : D3DZB_FALSE);
  d3d_->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
  d3d_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d3d_->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  d3d_->LightEnable(0, FALSE);
  d3d_->SetRenderState(D3DRS_LIGHTING, FALSE);
  d3d_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d3d_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  SetupStages(v, factor);
  Qb_Shatter* shatter = shatterEffects_.Update(v.fxTime);
  if (!shatter || !declarations_[1]) return;
  ShatterBuffers b = shatter->GetBuffers();
  uint32_t triangles = b.vertices / 3;
  IDirect3DIndexBuffer9* indices = nullptr;
  if (d3d_->CreateIndexBuffer(b.vertices * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices,
                              nullptr) < 0)
    return;
  triangleLinks_.resize(triangles);
  // Render builds the key at length 250 for the grid cells; 200 / 250 = 0.8 brings it to the
  // length the triangle keys use.
  const float scale = kTriangleKeyLength / 250;
  const float k[3] = {key[0] * scale, key[1] * scale, key[2] * scale};
  void *p = nullptr, *out = nullptr;
  bool sorted = false;
  if (b.positions->Lock(0, 0, &p, D3DLOCK_READONLY) >= 0) {
    if (indices->Lock(0, 0, &out, 0) >= 0) {
      SortTriangles(static_cast<uint16_t*>(out), static_cast<const float*>(p), triangles, k, triangleLinks_.data());
      indices->Unlock();
      sorted = true;
    }
    b.positions->Unlock();
  }
  // Drawn only when both locks worked, as the new index buffer holds nothing usable until it is
  // filled.
  if (sorted) {
    d3d_->SetVertexDeclaration(declarations_[1]);
    d3d_->SetVertexShader(nullptr);
    d3d_->SetStreamSource(0, b.positions, 0, 12);
    d3d_->SetStreamSource(1, b.normals, 0, 12);
    d3d_->SetStreamSource(2, b.texCoords, 0, 8);
    d3d_->SetStreamSource(3, b.colours, 0, 4);
    d3d_->SetIndices(indices);
    d3d_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, b.vertices, 0, triangles);
    d3d_->SetIndices(nullptr);
    d3d_->SetStreamSource(3, nullptr, 0, 0);
  }
  indices->Release();
}

// Pass bit 1 asks for opaque objects and bit 2 for blended ones, so pass 3 draws the object in
// either state. The order is fixed: settings, transforms, view key, wipe, grid with its shadow,
// then the parts from back to front. The caller's transforms are saved first and set again at the
// end; the early returns come before one of them is changed.
void QBAVS1_VideoObject::Render(int32_t pass) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!d3d_ || !device_) return;
  FrameValues v = Values();
  if (v.state.disabled) return;
  if (v.state.opaque) {
    if (!(pass & 1)) return;
    d3d_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device_->SetDepthInUse(TRUE);
  } else {
    if (!(pass & 2)) return;
    d3d_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  }
  QBAVS1_RenderSurface surface;
  {
    std::lock_guard<std::mutex> copies(copiesMutex_);
    surface = surface_;
  }
  float sw = surface.width ? static_cast<float>(surface.width) : 640.0f;
  float sh = surface.height ? static_cast<float>(surface.height) : 480.0f;
  D3DXMATRIX world, view, projection;
  d3d_->GetTransform(D3DTS_WORLD, &world);
  d3d_->GetTransform(D3DTS_VIEW, &view);
  d3d_->GetTransform(D3DTS_PROJECTION, &projection);
  QBMatrix m;
  std::memcpy(m.m, &world, sizeof(m.m));
  QBMatrix s, rotation, t;
  s.SetDiagonal(1);
  s(0, 0) = v.scale[0];
  s(1, 1) = v.scale[1];
  s(2, 2) = v.scale[2];
  rotation.SetRotationQuaternion(v.orientation, true);
  t.SetTranslation(v.position[0], v.position[1], v.position[2], true);
  m.Multiply(s);
  m.Multiply(rotation);
  m.Multiply(t);
  d3d_->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(m.m));
  D3DXMATRIX shift, shifted;
  // The shift follows the projection, in units where the screen is 2 wide: a translation of 0.5
  // moves by 1, half the screen. 1 / sw is half a pixel, the offset Direct3D 9 needs for texels to
  // fall on pixel centres.
  D3DXMatrixTranslation(&shift, 2 * v.translation[0] - 1 / sw, 2 * v.translation[1] + 1 / sh, 2 * v.translation[2]);
  D3DXMatrixMultiply(&shifted, &projection, &shift);
  d3d_->SetTransform(D3DTS_PROJECTION, &shifted);

  // View key: the viewing direction at length 250, less the position,
  // turned into the object's frame.
  float dir[3] = {0, 0, 1};
  device_->GetViewDirection(dir);
  float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  // Written so that a NaN length also fails the test; a zero or bad direction becomes straight
  // along z.
  if (!(len > 0)) len = 1, dir[0] = 0, dir[1] = 0, dir[2] = 1;
  float k[3];
  for (int i = 0; i < 3; ++i) k[i] = dir[i] * 250 / len - v.position[i];
  // For a unit quaternion the conjugate is the inverse rotation. Turning the one key into the
  // object's frame lets the sorts use the points as stored, without transforming each of them.
  QBQuaternion inverse{-v.orientation.x, -v.orientation.y, -v.orientation.z, v.orientation.w};
  QBMatrix inv;
  inv.SetRotationQuaternion(inverse, true);
  float key[3];
  inv.TransformCoords(key, k, 1);

  DWORD factor = static_cast<DWORD>(static_cast<uint32_t>(v.opacity * 255) << 24) |
                 (static_cast<uint32_t>(v.reflection * 255) & 0xFF) * 0x010101u;
  // The wipe first: the drop shadow drawn by the grid update is masked by
  // this frame's wipe.
  if (wipeTexture_ && wipeDirty_) AdvanceWipe(v);
  if (currentShape_ == 512) {
    QBAVS1_PagePeel record;
    // The child set writes straight into pagePeelRecord_, so each frame compares its bytes with
    // the copy in use and rebuilds the peel only on a difference.
    Locked([&] { record = pagePeelRecord_; });
    if (std::memcmp(&record, &appliedPagePeel_, sizeof(record)) != 0) {
      appliedPagePeel_ = record;
      MakeOwnPagePeel();
    }
  }
  // Shape -1 shows no surface, and an outside geometry does not use the grid. Page peels and
  // shatters still update it, as the wipe particles are emitted with positions_ and the grid is
  // their fallback.
  if (currentShape_ != -1 && !geometry_) UpdateGrid(v, key);
  if (geometry_) {
    DrawGeometry(v, factor, key);
  } else {
    // Particles behind the picture come first and those before it last, since blending needs what
    // lies behind to be drawn already.
    if (particleMgr_) DrawWipeParticles(false);
    if (mesh_) DrawMesh(v, factor);
    if (pagePeel_) {
      DrawPagePeel(v, factor);
    } else if (!shatterEffects_.Empty()) {
      // The pieces are drawn blended and without depth writes, so an opaque object shows none.
      if (!v.state.opaque) DrawShatter(v, factor, key);
    } else if (currentShape_ != -1) {
      DrawGrid(v);
    }
    if (particleMgr_) DrawWipeParticles(true);
  }
  // Waits for the wipe's row tasks and unlocks both textures, so neither stays locked once Render
  // returns.
  FinishWipeRefresh();
  ClearStages();
  d3d_->SetTransform(D3DTS_WORLD, &world);
  d3d_->SetTransform(D3DTS_VIEW, &view);
  d3d_->SetTransform(D3DTS_PROJECTION, &projection);
}

// ---------------------------------------------------------------------------
// Wipe

// A grey picture read from a wipe source's texture while it stays locked.
class LockedGrey {
 public:
  LockedGrey(IQBAVS1_VideoSource* source, uint32_t width, uint32_t height) {
    if (!source || source->GetTexture(&texture_) < 0 || !texture_) return;
    D3DSURFACE_DESC desc{};
    if (texture_->GetLevelDesc(0, &desc) < 0) return;
    uint32_t step = 0, offset = 0;
    switch (desc.Format) {
      case D3DFMT_L8:
      case D3DFMT_P8:
      case D3DFMT_A8: step = 1; break;
      case D3DFMT_A8R8G8B8:
      case D3DFMT_X8R8G8B8: step = 4, offset = 1; break;  // the green level
      default: return;
    }
    D3DLOCKED_RECT rect{};
    if (texture_->LockRect(0, &rect, nullptr, D3DLOCK_READONLY) < 0 || !rect.pBits) return;
    locked_ = true;
    picture.bytes = static_cast<const uint8_t*>(rect.pBits) + offset;
    picture.stride = rect.Pitch;
    picture.step = step;
    // The size passed in can exceed the texture's; the smaller one keeps the reads inside it.
    picture.width = std::min(width, desc.Width);
    picture.height = std::min(height, desc.Height);
  }
  ~LockedGrey() {
    if (locked_) texture_->UnlockRect(0);
    if (texture_) texture_->Release();
  }
  LockedGrey(const LockedGrey&) = delete;
  LockedGrey& operator=(const LockedGrey&) = delete;
  bool Ok() const { return picture.bytes && picture.width && picture.height; }

  WipeGreyPicture picture;

 private:
  IDirect3DTexture9* texture_ = nullptr;
  bool locked_ = false;
};

// Outside values of the wipe made safe for the arithmetic.
QBAVS1_WipeConfig SaneWipe(QBAVS1_WipeConfig c) {
  // NaN and plus infinity become 1 and minus infinity 0; a finite value outside 0 to 1 is passed
  // on as it is.
  if (!std::isfinite(c.value)) c.value = std::isnan(c.value) ? 1.0f : (c.value < 0 ? 0.0f : 1.0f);
  c.count = std::clamp(c.count, 0, 255);
  bool finite = true;
  for (float f : c.transform) finite = finite && std::isfinite(f);
  // One bad entry replaces the whole matrix by the identity, since a partly repaired one would
  // still distort the wipe.
  if (!finite) c = QBAVS1_WipeConfig{c.value, c.color, c.softness, c.reverse, {}, c.mirror, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, c.count};
  return c;
}

// 1 - clock / (1 - LifetimeMax); a life of a whole wipe or more leaves the
// progress unstretched.
float ParticleProgress(float clock, float lifetimeMax) {
  // Runs the progress out early so that the last particles can live to the end: with lifetimeMax
  // 0.2 the span is 0.8, clock 0.4 gives 0.5 and clock 0.8 gives 0. The negated test also catches
  // a NaN lifetime.
  float span = 1 - lifetimeMax;
  if (!(span > 0)) return 1 - clock;
  return 1 - clock / span;
}

// A child set named after a record type, one property per field bound to
// `record`, added to the own set under that name.
IQBPropertySet* QBAVS1_VideoObject::MakeChildSet(const char* name, void* record, size_t size) {
  return MakeBoundChildSet(set_, name, record, size);
}

// A palettised source is drawn from its own texture, with the wipe done in the palette. Another
// kind gets a second texture here, which RefreshWipe fills from the source's grey levels. When a
// step after Attach fails, the source stays attached but wipeTexture_ is null, so frames are drawn
// without a wipe.
HRESULT QBAVS1_VideoObject::AssignWipeSource(IQBAVS1_VideoSource* source) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A running task still reads the old source and writes the old texture, so it has to end before
  // either is released.
  FinishWipeRefresh();
  Detach(&wipe_);
  SafeRelease(wipeTexture_);
  wipeFormat_ = D3DFMT_UNKNOWN;
  if (!source) return 0;
  Attach(&wipe_, source);
  IDirect3DTexture9* texture = nullptr;
  if (source->GetTexture(&texture) < 0 || !texture) return E_FAIL;
  D3DSURFACE_DESC desc{};
  if (texture->GetLevelDesc(0, &desc) < 0) {
    texture->Release();
    return E_FAIL;
  }
  if (desc.Format == D3DFMT_P8) {
    wipeTexture_ = texture;  // the source's own texture, through the palette
    wipeFormat_ = D3DFMT_P8;
    wipeDirty_ = true;
    return 0;
  }
  texture->Release();
  const D3DFORMAT formats[2] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4};
  // Goes in as the number of formats and comes back as the index of the one found; 2 or more means
  // none.
  uint32_t chosen = 2;
  if (!device_ || device_->FindTextureFormat(formats, &chosen) < 0 || chosen >= 2) {
    DebugTrace("QBAVS1_VideoObject::AssignWipeSource - No compatible format available");
    return QBAVS_E_NO_COMPATIBLE_FORMAT;
  }
  QBAVS1_TextureDimension d;
  {
    std::lock_guard<std::mutex> copies(copiesMutex_);
    d = wipe_.dimension;
  }
  uint32_t w = d.textureWidth ? d.textureWidth : desc.Width, h = d.textureHeight ? d.textureHeight : desc.Height;
  if (!d3d_ || d3d_->CreateTexture(w, h, 1, 0, formats[chosen], D3DPOOL_MANAGED, &wipeTexture_, nullptr) < 0) {
    wipeTexture_ = nullptr;
    DebugTrace("QBAVS1_VideoObject::AssignWipeSource - Cant create Wipe Texture");
    return QBAVS_E_CANT_CREATE_WIPE_TEXTURE;
  }
  wipeFormat_ = formats[chosen];
  wipeDirty_ = true;
  return 0;
}

// Builds the particle system for the image at path; null only removes the old one. The new manager
// is kept in a local until the steps that can fail have worked, so a failure leaves no particles
// rather than half a system.
HRESULT QBAVS1_VideoObject::SetWipeParticleImage(const char* path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  wipeSystem_ = nullptr;
  particleMgr_.reset();
  if (!path) return 0;
  if (!d3d_) return E_FAIL;
  IDirect3D9* d3d = nullptr;
  d3d_->GetDirect3D(&d3d);
  auto manager = std::make_unique<ParticleMgr>();
  bool ok = manager->Init({640, 480, d3d, d3d_});
  if (d3d) d3d->Release();
  ParticleTexture* texture = ok ? manager->GetTexture(path, false) : nullptr;
  if (!texture) return E_FAIL;
  SP_ManualDescriptor descriptor;
  descriptor.count = kWipeParticleSlots;
  descriptor.texture = texture;
  auto* system = new SP_ManualSystem(manager.get(), &descriptor);
  system->SetSort(true);
  system->SetSplit(true);
  manager->AddSystem(system);
  std::vector<WipeFrame> frames = WipeFrameTable(texture->width, texture->height);
  firstFrame_ = frames.front();
  field_.SetFrames(std::move(frames));
  field_.Reset(system->Particles(), firstFrame_);
  field_.clock = 0;
  particleMgr_ = std::move(manager);
  wipeSystem_ = system;
  particleMgr_->Update(0);
  QBAVS1_WipeConfig config;
  QBAVS1_WipeParticle record;
  Locked([&] {
    config = wipeConfig_;
    record = wipeParticle_;
  });
  config = SaneWipe(config);
  if (wipeTexture_) {
    // The first palette goes into both copies, so the first step is compared with the present
    // state of the wipe and not with an empty palette.
    LoadWipePalette(config, ParticleProgress(1 - config.value, record.LifetimeMax), record.invert != 0);
    savedPalette_ = palette_;
  }
  return 0;
}

// Computes palette_, which the emission and RefreshWipe use. Only a P8 texture also needs it in
// the device, because its pixels are looked up there when drawn.
void QBAVS1_VideoObject::LoadWipePalette(const QBAVS1_WipeConfig& config, float progress, bool invert) {
  bool p8 = wipeFormat_ == D3DFMT_P8;
  ComputeWipePalette(config, progress, invert, p8, &palette_);
  if (!p8) return;
  uint32_t number = g_wipePaletteNumber.fetch_xor(1);
  d3d_->SetPaletteEntries(number, reinterpret_cast<const PALETTEENTRY*>(palette_.entry));
  d3d_->SetCurrentTexturePalette(number);
}

// Owns what a running refresh touches. The destructor's order matters: the device forgets the
// task, the task is waited for, the target is unlocked, and only then do the members go, with grey
// last because it is declared first, which unlocks the source. The run must not move in memory, as
// the task reads palette through a pointer.
struct QBAVS1_VideoObject::WipeRefreshRun {
  WipeRefreshRun(IQBAVS1_VideoSource* source, uint32_t width, uint32_t height) : grey(source, width, height) {}
  ~WipeRefreshRun() {
    if (device) D3dRemovePendingWrite(device, &task);
    task.Wait();
    if (texture) texture->UnlockRect(0);
  }
  LockedGrey grey;
  IDirect3DTexture9* texture = nullptr;  // locked while set
  IDirect3DDevice9* device = nullptr;    // waits for the task before it draws, while set
  WipePalette palette;
  d3d9::ParallelTask task;
};

// A8R8G8B8 textures are drawn from their own bytes, read only when the
// queued drawing runs: their refresh goes on while the frame is queued (the
// device waits for it before drawing) and ends before this object's drawing
// is done. Others are read as they are queued: refreshed at once.
void QBAVS1_VideoObject::RefreshWipe() {
  FinishWipeRefresh();
  if (wipeFormat_ == D3DFMT_P8 || !wipeTexture_) return;
  QBAVS1_TextureDimension d;
  {
    std::lock_guard<std::mutex> copies(copiesMutex_);
    d = wipe_.dimension;
  }
  // From here each early return destroys run and so unlocks whatever is locked by then.
  auto run = std::make_unique<WipeRefreshRun>(wipe_.source, d.pictureWidth, d.pictureHeight);
  if (!run->grey.Ok()) return;
  D3DSURFACE_DESC desc{};
  if (wipeTexture_->GetLevelDesc(0, &desc) < 0) return;
  const WipeGreyPicture& g = run->grey.picture;
  const uint32_t w = std::min(g.width, desc.Width), h = std::min(g.height, desc.Height);
  D3DLOCKED_RECT rect{};
  if (wipeTexture_->LockRect(0, &rect, nullptr, 0) < 0) return;
  run->texture = wipeTexture_;
  run->palette = palette_;
  auto* out = static_cast<uint8_t*>(rect.pBits);
  const ptrdiff_t pitch = rect.Pitch;
  const bool argb32 = wipeFormat_ == D3DFMT_A8R8G8B8;
  const WipePalette* palette = &run->palette;
  // Captured by value because the task outlives this call; palette points into the heap-allocated
  // run, which stays put when its unique_ptr is moved. The blocks cover separate rows, so they
  // need no lock between them.
  auto rows = [g, w, out, pitch, argb32, palette](uint32_t y0, uint32_t y1) {
    const uint8_t* in = g.bytes + static_cast<ptrdiff_t>(y0) * g.stride;
    uint8_t* to = out + static_cast<ptrdiff_t>(y0) * pitch;
    if (argb32)
      RefreshWipeArgb32(in, g.stride, g.step, w, y1 - y0, *palette, to, pitch);
    else
      RefreshWipeArgb16(in, g.stride, g.step, w, y1 - y0, *palette, to, pitch);
  };
  if (!argb32) {
    ForRowBlocks(w, h, rows);
    return;  // unlocked with run
  }
  // The device learns of the task before this frame queues drawing that uses the texture, so it
  // waits for the rows first.
  StartRowBlocks(run->task, w, h, rows);
  run->device = d3d_;
  D3dAddPendingWrite(d3d_, &run->task);
  wipeRefresh_ = std::move(run);
}

void QBAVS1_VideoObject::FinishWipeRefresh() { wipeRefresh_.reset(); }

// Brings the wipe to the settings' value. Without particles the value gives the palette directly.
// With them a clock has to reach 1 - value in steps of 1 / resolution, because each step emits
// particles from its own change of palette; a jump in the value is therefore played through, not
// skipped.
void QBAVS1_VideoObject::AdvanceWipe(const FrameValues& v) {
  // Cleared before the settings are read, so a change that comes in during the work is kept for
  // the next frame.
  wipeDirty_ = false;
  QBAVS1_WipeConfig config;
  QBAVS1_WipeParticle record;
  float resolution = 60, reciprocal = 1;
  Locked([&] {
    config = wipeConfig_;
    record = wipeParticle_;
    resolution = resolution_;
  });
  {
    std::lock_guard<std::mutex> copies(copiesMutex_);
    reciprocal = reciprocal_;
  }
  config = SaneWipe(config);
  if (!particleMgr_ || !wipeSystem_) {
    LoadWipePalette(config, config.value, record.invert != 0);
    RefreshWipe();
    return;
  }
  bool invert = record.invert != 0;
  wipeSystem_->SetBlendModes(static_cast<DWORD>(record.srcBlendMode), static_cast<DWORD>(record.dstBlendMode));
  std::vector<SP_Particle*>& particles = wipeSystem_->Particles();
  float limit = 1 - config.value;
  // The value went back. The steps only run forwards, so the field is reset and starts from the
  // palette of progress 1.
  if (limit < field_.clock) {
    field_.Reset(particles, firstFrame_);
    LoadWipePalette(config, 1, invert);
    savedPalette_ = palette_;
  }
  // With value 0.5, clock 0.25 and resolution 60 this is 0.25 x 60 = 15 steps. A fraction of a
  // step is cut off and stays in the difference for a later advance.
  double wanted = (static_cast<double>(limit) - field_.clock) * resolution;
  uint32_t steps = 0;
  if (wanted > 0 && std::isfinite(resolution) && resolution > 0) {
    steps = wanted >= kMaxWipeStepsPerFrame ? kMaxWipeStepsPerFrame : static_cast<uint32_t>(wanted);
    // From 257 on at least one whole step is left over; between 256 and 257 only a fraction is,
    // which needs no further frame.
    if (wanted >= kMaxWipeStepsPerFrame + 1) wipeDirty_ = true;  // the rest next frame
  }
  if (steps) {
    QBAVS1_TextureDimension d;
    {
      std::lock_guard<std::mutex> copies(copiesMutex_);
      d = wipe_.dimension;
    }
    // Held for the whole run of steps and unlocked at the end of this block, before RefreshWipe
    // locks the same texture again.
    LockedGrey grey(wipe_.source, d.pictureWidth, d.pictureHeight);
    WipeGrid grid{positions_.empty() ? nullptr : positions_.data(), columns_, rows_};
    // positions_ still has the size of the last UpdateGrid, which runs after this; if the grid
    // size changed since, the old points must not be read by the new one.
    if (positions_.size() != static_cast<size_t>(columns_) * rows_ * 3) grid.positions = nullptr;
    for (uint32_t k = 0; k < steps; ++k) {
      // The order within a step matters: the clock moves, the palette follows it, Emit gets it
      // beside the one before, and only then does it become the saved one.
      field_.clock += reciprocal;
      LoadWipePalette(config, ParticleProgress(field_.clock, record.LifetimeMax), invert);
      if (grey.Ok()) field_.Emit(field_.clock, record, palette_, savedPalette_, grey.picture, grid, particles);
      savedPalette_ = palette_;
      field_.Update(field_.clock, record, particles);
    }
  }
  RefreshWipe();
  (void)v;
}

// Adds the wipe as stage s. Its alpha multiplies the alpha so far, which hides the wiped part. Its
// colour is added signed, so mid grey changes nothing and a colour shows only where the texture
// departs from grey. Without ADDSIGNED the colour is passed through and only the alpha works.
uint32_t QBAVS1_VideoObject::SetupWipeStage(uint32_t s, const QBAVS1_Capabilities& caps) {
  QBAVS1_WipeConfig config;
  Locked([&] { config = wipeConfig_; });
  config = SaneWipe(config);
  d3d_->SetTexture(s, wipeTexture_);
  if (s < caps.maxTextureBlendStages) {
    if (caps.addSigned) {
      d3d_->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_ADDSIGNED);
      d3d_->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      d3d_->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
    } else {
      d3d_->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      d3d_->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
    }
    d3d_->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d3d_->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d3d_->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  }
  d3d_->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
  // Two-component coordinates take the translation from the third row.
  D3DXMATRIX m;
  std::memcpy(&m, config.transform, sizeof(m));
  m._31 = m._41;
  m._32 = m._42;
  d3d_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + s), &m);
  d3d_->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  // With a mirror capability of 1 a nonzero setting mirrors both directions; from 2 on, bit 1 of
  // the setting mirrors u and bit 2 mirrors v.
  DWORD u = D3DTADDRESS_WRAP, w = D3DTADDRESS_WRAP;
  if (caps.mirror == 1 && config.mirror != 0) u = w = D3DTADDRESS_MIRROR;
  if (caps.mirror >= 2) {
    if (config.mirror & 1) u = D3DTADDRESS_MIRROR;
    if (config.mirror & 2) w = D3DTADDRESS_MIRROR;
  }
  d3d_->SetSamplerState(s, D3DSAMP_ADDRESSU, u);
  d3d_->SetSamplerState(s, D3DSAMP_ADDRESSV, w);
  d3d_->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d3d_->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d3d_->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  return s + 1;
}

// Render calls it for the back half first and the front half after the picture. The first call
// sets the split plane and moves the particles on, the second only draws, so the two must keep
// this order.
void QBAVS1_VideoObject::DrawWipeParticles(bool front) {
  if (!wipeSystem_) return;
  d3d_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  d3d_->SetRenderState(D3DRS_ZENABLE, device_->GetDepthInUse() ? D3DZB_TRUE : D3DZB_FALSE);
  D3DXMATRIX world, view, m;
  d3d_->GetTransform(D3DTS_WORLD, &world);
  d3d_->GetTransform(D3DTS_VIEW, &view);
  D3DXMatrixMultiply(&m, &world, &view);
  if (!front) {
    // The world plane z = 0 facing the camera, in the object's own space.
    const float plane[4] = {-world._13, -world._23, -world._33, -world._43};
    wipeSystem_->SetSplitPlane(plane);
    particleMgr_->Update(0.01f);
    particleMgr_->RenderBack(m);
  } else {
    particleMgr_->RenderFront(m);
  }
}

// A texture name from a mesh file, resolved inside the mesh's folder: an
// absolute name or one that climbs out of the folder is refused.
bool MeshTexturePath(const std::filesystem::path& folder, const char* name, std::string* out) {
  if (!name || !*name) return false;
  std::string text = name;
  // Turned into slashes first, so that a step up written with a backslash is split into parts and
  // refused also where only the slash separates.
  std::replace(text.begin(), text.end(), '\\', '/');
  std::filesystem::path relative(text);
  // The colon test catches drive names such as C:wood.png where the path type does not know them.
  if (relative.is_absolute() || relative.has_root_name() || text.find(':') != std::string::npos) return false;
  // Compared part by part, so a..b.png is accepted while a step up anywhere in the path is not.
  for (const auto& part : relative)
    if (part == "..") return false;
  *out = (folder / relative).string();
  return true;
}

// The old mesh goes first, so a failed load leaves none, and a null path just removes it.
// Materials and textures are stored in pairs, one for each subset DrawMesh draws; a texture that
// is refused or does not load is stored as null to keep the two lists the same length.
HRESULT QBAVS1_VideoObject::LoadMesh(const char* path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FreeMesh();
  if (!path) return 0;
  if (!d3d_) return E_FAIL;
  ID3DXBuffer* materials = nullptr;
  DWORD count = 0;
  if (D3DXLoadMeshFromXA(path, D3DXMESH_VB_MANAGED | D3DXMESH_IB_MANAGED, d3d_, nullptr, &materials, nullptr, &count,
                         &mesh_) < 0 ||
      !mesh_) {
    SafeRelease(mesh_);
    if (materials) materials->Release();
    return E_FAIL;
  }
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const auto* list = materials ? static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer()) : nullptr;
  for (DWORD i = 0; i < count && list; ++i) {
    D3DMATERIAL9 m = list[i].MatD3D;
    // Mesh files of this kind carry no ambient colour; without this copy the ambient light set by
    // DrawMesh would have no effect.
    m.Ambient = m.Diffuse;
    meshMaterials_.push_back(m);
    IDirect3DTexture9* texture = nullptr;
    std::string file;
    if (MeshTexturePath(folder, list[i].pTextureFilename, &file) &&
        D3DXCreateTextureFromFileA(d3d_, file.c_str(), &texture) < 0)
      texture = nullptr;
    meshTextures_.push_back(texture);
  }
  if (materials) materials->Release();
  return 0;
}

}  // namespace

// The object needs Initialize before use: until then SetPosition and SetOrientation fail and
// Render returns without drawing.
IQBAVS1_VideoObject* NewVideoObject() { return new QBAVS1_VideoObject(); }
