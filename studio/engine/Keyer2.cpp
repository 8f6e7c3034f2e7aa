// The second-generation keyer: a cleaned key-map picture of the backdrop,
// its quarter-resolution reference for the frame size, and three response
// curves built from the "CKS" record of its own property set.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/ImageFilters.h"
#include "studio/engine/ColorSpace.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/KeyMapProcessing.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/engine/KeyerKernels.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/RowConverters.h"

// Value-initialisation zeroes the enable byte, its padding and CalibrateCount, so the 36 bytes are
// fully defined when the record is copied as raw memory.
QBAVS_CKS DefaultCKS() {
  QBAVS_CKS c{};
  c.Tolerance = 0.1f;
  c.SpillSlope = 2.0f;
  c.TransparencySlope = 2.0f;
  c.LumaWeight = 0.0f;
  c.RedWeight = c.BlueWeight = c.GreenWeight = 1.0f;
  return c;
}

// AlphaStart, ColorStart, ChokeAmount, SoftenAmount and EdgeContrast stay at the 0 set by the
// value-initialisation. With both gammas at 0.5, BuildCurve applies no power, so the default
// colour and alpha curves are straight ramps.
QBAVS_CKS2 DefaultCKS2() {
  QBAVS_CKS2 c{};
  c.spare2 = 1.0f;
  c.ColorEnd = 0.5f;
  c.AlphaEnd = 0.5f;
  c.AlphaGamma = 0.5f;
  c.ColorGamma = 0.5f;
  c.SpillStrength = 0.25f;
  c.HighlightRetention = 0.5f;
  c.ShadowRetention = 0.5f;
  const float spare[10] = {1, 0, 1, 0, 1, 1, 1, 0, 0, 0};
  std::memcpy(c.spare13, spare, sizeof(spare));
  c.ProjectionCorrection = 0.5f;
  c.EdgePivot = 0.5f;
  return c;
}

// The cast goes sideways from the COM interface to the separate KeyerNamed base, so it relies on
// run-time type information. A null keyer, or an object without that base, gives the empty string.
const char* KeyerClassName(IUnknown* keyer) {
  auto* named = dynamic_cast<KeyerNamed*>(keyer);
  return named ? named->ClassName() : "";
}

namespace {

QBAtom Atom(const char* name) { return AtomFromName(name); }

// NaN fails the first comparison and comes out as 0, so the result always lies in 0 to 1.
inline float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// The key map's descriptor as the "KeyMap" property holds it: the 32-bit
// layout, plane pointers as zero slots.
#pragma pack(push, 1)
struct KeyMapRecord {
  // The widths are fixed and the packing is 1, so the record is 84 bytes on 64-bit builds too,
  // where real pointers would enlarge it. Calibrated leaves planeSlots at zero, so no address is
  // published through the property.
  uint32_t width, height;
  int32_t stride[8];
  uint16_t bytesPerPixel, flags;
  uint32_t format;
  uint32_t planeSlots[8];
  float aspect;
};
#pragma pack(pop)
static_assert(sizeof(KeyMapRecord) == 84);

// One response curve over x = i / 511.
void BuildCurve(float* curve, float start2, float end, float gamma) {
  // Without this case, start and end at 0 would give a curve of 1 at entry 0 and 0 after it. The
  // early return makes entry 0 zero as well.
  if (start2 == 0 && end == 0) {
    std::memset(curve, 0, 512 * sizeof(float));
    return;
  }
  // The start setting counts at half its value. With start2 0, end 0.5 and gamma 0.5 the slope is
  // 2, so the curve falls from 1 at x = 0 through 0.5 at x = 0.25 to 0 from x = 0.5 onwards.
  float start = start2 / 2, width = end - start;
  // An end at or below the start would divide by zero or turn the ramp round. The steep slope
  // makes a step instead: with start2 1 and end 0.5, entry 255 is 1 and entry 256 is 0.
  float slope = width > 0 ? 1.0f / width : 10000.0f;
  for (int i = 0; i < 512; ++i) {
    float x = static_cast<float>(i) / 511.0f;
    float J = Clamp01((x - start) * slope);
    // Gamma above 0.5 bends the rising side, which keeps the curve near 1 for longer; below 0.5
    // the power is applied to the falling side, and the curve drops sooner. The exponent grows
    // from 1 at 0.5 to 17 at either end, for example 9 at 0.75.
    if (gamma > 0.5f) J = Clamp01(std::pow(J, (gamma - 0.5f) * 32 + 1));
    float K = 1 - J;
    if (gamma < 0.5f) K = Clamp01(std::pow(K, (0.5f - gamma) * 32 + 1));
    curve[i] = K;
  }
}

// Initialize must come first, since it creates the property set through which settings arrive and
// curves are published. SetKeyMap or LoadKeyMap then supplies the key map, and frames run as
// BeginFrame, KeyLine per line, EndFrame. mutex_ guards the key map, reference and curves, while
// the set's own Lock guards the memory shared with its readers, so code that touches both takes
// mutex_ first.
class QBAVS_Keyer : public IQBAVS2_Keyer,
                    public QBPropertyNotification,
                    public KeyerNamed,
                    public EngineRefCounted<QBAVS_Keyer> {
 public:
  // The settings start as zeros, not as DefaultCKS2, and the curves are not built until a "CKS"
  // change arrives.
  explicit QBAVS_Keyer(KeyerVariant variant) : variant_(variant) { std::memset(&settings_, 0, sizeof(settings_)); }
  ~QBAVS_Keyer() override {
    if (set_) {
      // The callback is withdrawn while set_ is still a counted reference; after Release the
      // pointer must not be used.
      set_->RemoveNotification(this, 0, 0);
      set_->Release();
    }
  }

  const char* ClassName() const override {
    switch (variant_) {
      case KeyerVariant::kSSE2: return "QBAVS_Keyer_SSE2";
      case KeyerVariant::kSSE: return "QBAVS_Keyer_SSE";
      default: return "QBAVS_Keyer";
    }
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object, {{&IID_IUnknown, this}, {&IID_IQBAVS2_Keyer, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Initialize() override {
    if (set_) return QBAVS_S_ALREADY_INITIALIZED;
    calibrated_ = false;
    HRESULT hr = CreatePropertySet(&set_);
    if (hr < 0) return hr;
    // The properties are tied to the members' own memory. That is why OnPropertyChanged can read
    // settings_ directly, and why writes to record_ are made under the set's Lock.
    set_->AssignProp(QBATOM_DATA, 0, Atom("CKS"), &settings_, sizeof(settings_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("KeyMap"), &record_, sizeof(record_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("ColorCurve"), curves_.color, sizeof(curves_.color));
    set_->AssignProp(QBATOM_DATA, 0, Atom("AlphaCurve"), curves_.alpha, sizeof(curves_.alpha));
    set_->AssignProp(QBATOM_DATA, 0, Atom("LightCurve"), curves_.light, sizeof(curves_.light));
    std::memset(&curves_, 0, sizeof(curves_));
    // Registration follows the assignments, so they cannot call back into OnPropertyChanged.
    set_->AddNotification(this, 0, 0, 2);
    return 0;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override { return HandOutHeld(set_, set); }

  // The flag is atomic and read without mutex_, so this call does not wait for a frame that is
  // open on another thread.
  BOOL IsCalibrated() override { return calibrated_ ? TRUE : FALSE; }

  HRESULT SetKeyMap(const ImageBuffer* frame, uint32_t reserved) override;
  HRESULT SaveKeyMap(IStream* stream) override;
  HRESULT LoadKeyMap(IStream* stream) override;

  // The descriptor points straight into reference_, and kNotOwned keeps the caller's buffer from
  // freeing it. The pointer holds until the reference is next rebuilt, by a new key map or by a
  // BeginFrame with another size.
  HRESULT GetReference(ImageBuffer* out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!calibrated_) return E_FAIL;
    out->Destroy();
    out->Init();
    out->width = refWidth_;
    out->height = refHeight_;
    out->format = PixelFormat::A8R8G8B8;
    out->bytesPerPixel = 4;
    out->stride[0] = static_cast<int32_t>(refWidth_ * 4);
    out->plane[0] = reference_.data();
    out->flags = ImageBuffer::kNotOwned;
    return 0;
  }

  HRESULT BeginFrame(const QBAVS_FrameSize* size) override {
    if (!size) return E_POINTER;
    // A scoped guard would release at return, but a successful call has to leave the mutex locked
    // for EndFrame. Each failure path therefore unlocks by hand.
    mutex_.lock();
    if (!calibrated_ || size->width == 0 || size->height == 0) {
      mutex_.unlock();
      return E_FAIL;
    }
    // Rebuilding is skipped while the frame size stays the same. Calibrated already builds for the
    // key map's own size, so frames of that size need no resize.
    if (size->width != frameWidth_ || size->height != frameHeight_) {
      if (!BuildReference(size->width, size->height)) {
        mutex_.unlock();
        return E_OUTOFMEMORY;
      }
    }
    try {
      // Sixteen floats per reference pixel, plus four spare floats (16 bytes) that leave room for
      // Aligned16 to move the start forward. A frame 1920 wide has a reference 480 wide and gets
      // 7684 floats.
      scratch_.assign(static_cast<size_t>(refWidth_) * 16 + 4, 0.0f);
    } catch (const std::bad_alloc&) {
      mutex_.unlock();
      return E_OUTOFMEMORY;
    }
    // A recursive mutex must be unlocked by the thread that locked it, so the owner is recorded
    // for KeyLine and EndFrame to check.
    frameOwner_ = std::this_thread::get_id();
    frameOpen_ = true;
    return 0;
  }

  HRESULT KeyLine(const uint8_t* src, uint8_t* dst, uint32_t pixelCount, uint32_t lineIndex) override {
    if (!src || !dst) return E_POINTER;
    if (!frameOpen_ || frameOwner_ != std::this_thread::get_id()) return E_FAIL;
    if (refWidth_ == 0 || refHeight_ == 0 || pixelCount == 0) return 0;
    uint32_t q = lineIndex / 4;
    if (q >= refHeight_) q = refHeight_ - 1;
    uint32_t q1 = q + 1 < refHeight_ ? q + 1 : q;
    Keyer2Line line;
    line.src = src;
    line.dst = dst;
    line.count = pixelCount;
    line.curves = &curves_;
    line.spillStrength = settings_.SpillStrength;
    line.projectionCorrection = settings_.ProjectionCorrection;
    line.upper = &reference_[static_cast<size_t>(q) * refWidth_ * 4];
    line.lower = &reference_[static_cast<size_t>(q1) * refWidth_ * 4];
    line.phase = lineIndex % 4;
    line.quarterWidth = refWidth_;
    line.scratch = Aligned16(scratch_.data());
    switch (variant_) {
      case KeyerVariant::kSSE2: Keyer2LineSse2(line); break;
      case KeyerVariant::kSSE: Keyer2LineSse(line); break;
      default: Keyer2LinePlain(line); break;
    }
    return 0;
  }

  HRESULT EndFrame() override {
    if (!frameOpen_ || frameOwner_ != std::this_thread::get_id()) return E_FAIL;
    // The frame's state is cleared before the unlock; afterwards another thread's BeginFrame could
    // already have set these fields, and they would be wiped.
    frameOpen_ = false;
    frameOwner_ = std::thread::id();
    // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
    std::vector<float>().swap(scratch_);
    mutex_.unlock();
    return 0;
  }

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override {
    static const QBAtom kCks = Atom("CKS");
    // The curve notifications sent below concern this same set, so the atom test also stops them
    // from starting another rebuild.
    if (set != set_ || atom != kCks) return 0;
    {
      // Taking the mutex makes a change from another thread wait for EndFrame, so the curves stay
      // the same throughout a frame.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      set_->Lock(true);
      // The record is copied under the set's Lock, so the three curves come from one consistent
      // state and the set is not locked during the calculation.
      QBAVS_CKS2 s = settings_;
      set_->Lock(false);
      BuildCurve(curves_.color, s.ColorStart, s.ColorEnd, s.ColorGamma);
      BuildCurve(curves_.alpha, s.AlphaStart, s.AlphaEnd, s.AlphaGamma);
      for (int i = 0; i < 256; ++i) {
        // The curve is 1 in the middle (entries 127 and 128) and falls towards both ends, more
        // steeply as the retention grows. With ShadowRetention 0.5, entry 96 is about 0.51 and
        // entry 0 is 0; a retention of 0 keeps its half at 1.
        float v = i < 128 ? (1 - static_cast<float>(i) / 127) * 4 * s.ShadowRetention
                          : (static_cast<float>(i - 128) / 127) * 4 * s.HighlightRetention;
        curves_.light[i] = 1 - Clamp01(v);
      }
    }
    // Listeners are told after the guard above has gone, so they see finished curves.
    set_->Notify(QBNOTIFY_CHANGED, Atom("ColorCurve"));
    set_->Notify(QBNOTIFY_CHANGED, Atom("AlphaCurve"));
    set_->Notify(QBNOTIFY_CHANGED, Atom("LightCurve"));
    return 0;
  }

 private:
  static float* Aligned16(float* p) {
    auto v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<float*>((v + 15) & ~uintptr_t{15});
  }

  // The key map resized to the frame size and halved twice.
  bool BuildReference(uint32_t width, uint32_t height) {
    try {
      std::vector<uint8_t> resized;
      const uint8_t* from = keyMap_.plane[0];
      int32_t stride = keyMap_.stride[0];
      // Without a resize the key map is read in place with its own stride, which may include
      // padding; the resized copy has tightly packed rows.
      if (width != keyMap_.width || height != keyMap_.height) {
        if (!ImageSizeAllowed(width, height, static_cast<uint64_t>(width) * 4)) return false;
        resized.resize(static_cast<size_t>(width) * height * 4);
        IppResizeLinear8u_C4(keyMap_.plane[0], static_cast<int32_t>(keyMap_.width),
                             static_cast<int32_t>(keyMap_.height), keyMap_.stride[0], resized.data(),
                             static_cast<int32_t>(width), static_cast<int32_t>(height), static_cast<int32_t>(width * 4));
        from = resized.data();
        stride = static_cast<int32_t>(width * 4);
      }
      std::vector<uint8_t> half;
      HalveKeyMap(from, width, height, stride, &half);
      // Sizes round up at each halving, so odd edges keep a pixel: 1920 x 1080 becomes 960 x 540
      // and then 480 x 270, and a width of 5 becomes 3 and then 2.
      uint32_t hw = (width + 1) / 2, hh = (height + 1) / 2;
      HalveKeyMap(half.data(), hw, hh, static_cast<int32_t>(hw * 4), &reference_);
      refWidth_ = (hw + 1) / 2;
      refHeight_ = (hh + 1) / 2;
    } catch (const std::bad_alloc&) {
      return false;
    }
    // The size is recorded last, so when a build for a new size fails, the next BeginFrame with
    // that size tries again.
    frameWidth_ = width;
    frameHeight_ = height;
    return true;
  }

  // After a new key map: the reference, the flag and the notification.
  HRESULT Calibrated() {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (!BuildReference(keyMap_.width, keyMap_.height)) return E_OUTOFMEMORY;
      // The record is filled in a local and copied in one step under the set's Lock, so a reader
      // that takes that Lock does not see a half-written descriptor.
      KeyMapRecord r{};
      r.width = keyMap_.width;
      r.height = keyMap_.height;
      r.stride[0] = keyMap_.stride[0];
      r.bytesPerPixel = keyMap_.bytesPerPixel;
      r.flags = keyMap_.flags;
      r.format = keyMap_.format;
      r.aspect = keyMap_.aspect;
      set_->Lock(true);
      record_ = r;
      set_->Lock(false);
      calibrated_ = true;
    }
    set_->Notify(QBNOTIFY_CHANGED, Atom("KeyMap"));
    return 0;
  }

  // A new, empty key map of w x h pixels (format 21, rows aligned to 16).
  static bool AllocateMap(ImageBuffer* map, uint32_t w, uint32_t h) {
    map->Destroy();
    map->Init();
    map->width = w;
    map->height = h;
    map->format = PixelFormat::A8R8G8B8;
    map->bytesPerPixel = 4;
    map->SetStrideAlignment(16);
    return map->AllocatePixels() >= 0;
  }

  HRESULT ReadLegacyGrid(IStream* stream, ImageBuffer* map);

  const KeyerVariant variant_;
  // Recursive because LoadKeyMap holds it while Calibrated takes it again, and because the thread
  // with an open frame may call methods that lock it.
  std::recursive_mutex mutex_;
  IQBPropertySet* set_ = nullptr;
  QBAVS_CKS2 settings_;
  KeyMapRecord record_{};
  Keyer2Curves curves_{};
  ImageBuffer keyMap_;
  std::vector<uint8_t> reference_;
  uint32_t refWidth_ = 0, refHeight_ = 0;
  // The frame size reference_ was built for, which BeginFrame compares with the new one.
  uint32_t frameWidth_ = 0, frameHeight_ = 0;
  std::vector<float> scratch_;
  std::atomic<bool> calibrated_{false};
  bool frameOpen_ = false;
  std::thread::id frameOwner_;
};

HRESULT QBAVS_Keyer::SetKeyMap(const ImageBuffer* frame, uint32_t) {
  if (!frame || !frame->plane[0] || frame->width == 0 || frame->height == 0) return E_POINTER;
  if (!set_) return E_FAIL;
  // A row size of 0 marks a format that cannot be converted. The width is capped for this test so
  // that the cast to a signed integer stays positive.
  if (CstSourceRowBytes(frame->format, static_cast<int32_t>(std::min<uint32_t>(frame->width, 1u << 30))) == 0)
    return E_FAIL;
  uint64_t rowBytes = CstSourceRowBytes(frame->format, static_cast<int32_t>(frame->width));
  // Widening before the negation matters, because the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  uint64_t strideBytes = frame->stride[0] < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(frame->stride[0]))
                                              : static_cast<uint64_t>(frame->stride[0]);
  if (strideBytes < rowBytes) return E_INVALIDARG;
  ImageBuffer map;
  if (!AllocateMap(&map, frame->width, frame->height)) return E_OUTOFMEMORY;
  map.flags &= static_cast<uint16_t>(~(ImageBuffer::kEvenField | ImageBuffer::kOddField));
  IQBAVS1_ColorSpace* space = nullptr;
  IQBAVS1_CST* cst = nullptr;
  HRESULT hr = CreateColorSpace(&space);
  if (hr >= 0) hr = space->Initialize();
  if (hr >= 0) hr = space->CreateConverter(frame->format, &cst);
  if (hr < 0 || !cst) {
    if (space) space->Release();
    return E_FAIL;
  }
  QBAVS_CSTParams params{};
  space->BuildParams(frame->format, &params);
  params.count = static_cast<int32_t>(frame->width);
  const uint8_t* src = frame->plane[0];
  ptrdiff_t step = frame->stride[0];
  // A bottom-up frame is read from its last row in memory backwards, so the map comes out
  // top-down. With 480 rows and a stride of 2560, reading starts at byte 1226240 and steps by
  // -2560.
  if (frame->flags & ImageBuffer::kBottomUp) {
    src += static_cast<ptrdiff_t>(frame->height - 1) * step;
    step = -step;
  }
  for (uint32_t y = 0; y < frame->height; ++y, src += step) {
    params.src = src;
    params.dest = map.MemoryRow(y);
    cst->ToA8R8G8B8(&params);
  }
  cst->Release();
  space->Release();

  // The request is served: one capture less.
  set_->Lock(true);
  QBAVS_CKS2 s = settings_;
  set_->Lock(false);
  // The count stops at 0. The edited copy goes back through SetProp, the same route any other
  // writer of "CKS" uses, and not straight into settings_.
  if (s.CaptureCount > 0) --s.CaptureCount;
  set_->SetProp(QBATOM_DATA, 0, Atom("CKS"), &s, sizeof(s));

  // Conversion and cleaning work on a local map before mutex_ is taken, so a frame being keyed on
  // another thread does not have to wait for them.
  CleanKeyMap(map.plane[0], map.width, map.height, map.stride[0], KeyMapCleaning());
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    keyMap_.Destroy();
    keyMap_.Init();
    // The swap moves ownership of the pixels without copying them; map is left with the pointer
    // keyMap_ had after Init.
    std::swap(keyMap_.plane[0], map.plane[0]);
    keyMap_.width = map.width;
    keyMap_.height = map.height;
    keyMap_.stride[0] = map.stride[0];
    keyMap_.bytesPerPixel = 4;
    keyMap_.format = PixelFormat::A8R8G8B8;
    keyMap_.flags = map.flags;
  }
  return Calibrated();
}

// Writes the cleaned map at its full size, not the quarter reference. The lock is held during the
// encoding so that the map cannot be replaced meanwhile. LoadKeyMap does not clean a picture
// again.
HRESULT QBAVS_Keyer::SaveKeyMap(IStream* stream) {
  if (!stream) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!calibrated_) return E_FAIL;
  IQBImageIOManager* io = nullptr;
  if (CQBImageIOManager::GetShared(&io) < 0 || !io) return E_FAIL;
  HRESULT hr = io->WriteImageByMime(stream, &keyMap_, nullptr, "image/png");
  io->Release();
  return hr;
}

// A first-generation calibration stream as a picture: the grid's colours,
// enlarged eight times.
HRESULT QBAVS_Keyer::ReadLegacyGrid(IStream* stream, ImageBuffer* map) {
  QBAVS1_CalibrationHeader h{};
  ULONG read = 0;
  if (stream->Read(&h, sizeof(h), &read) < 0 || read != sizeof(h)) return E_FAIL;
  if (h.width < 1 || h.height < 1 ||
      !ImageSizeAllowed(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height),
                        static_cast<uint64_t>(h.width) * 4))
    return E_FAIL;
  // The grid's shape is worked out again from the calibration size, and the header must agree
  // before its byte count is used for reading. For 640 x 480 that means 41 columns, 31 rows and
  // 20336 bytes, which gives a map of 328 x 248.
  const int64_t columns = KeyerGridCells(h.width), rows = KeyerGridCells(h.height);
  if (h.columns != columns || h.rows != rows || static_cast<int64_t>(h.gridBytes) != columns * rows * 16) return E_FAIL;
  // The enlarged picture gets a size check of its own, since it is allocated separately from the
  // grid.
  if (!ImageSizeAllowed(static_cast<uint64_t>(columns) * 8, static_cast<uint64_t>(rows) * 8,
                        static_cast<uint64_t>(columns) * 32))
    return E_FAIL;
  std::vector<float> grid;
  std::vector<uint8_t> small;
  try {
    grid.resize(static_cast<size_t>(columns * rows * 4));
    small.resize(static_cast<size_t>(columns * rows * 4));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  read = 0;
  if (stream->Read(grid.data(), static_cast<ULONG>(h.gridBytes), &read) < 0 || read != static_cast<ULONG>(h.gridBytes))
    return E_FAIL;
  // Clamping comes before the cast because converting an out-of-range float to a byte is
  // undefined; NaN becomes 0, and fractions are cut off.
  auto byte = [](float v) -> uint8_t { return v > 0 ? (v < 255 ? static_cast<uint8_t>(v) : 255) : 0; };
  for (size_t i = 0; i < static_cast<size_t>(columns * rows); ++i) {
    const float* e = &grid[i * 4];  // luma, red, blue, green ratio
    // Multiplying a ratio by the luma restores the channel, and the order changes to B, G, R in
    // memory. A cell of luma 100 with ratios 1.25, 0.5 and 1.5 gives blue 50, green 150 and red
    // 125.
    small[i * 4] = byte(e[0] * e[2]);
    small[i * 4 + 1] = byte(e[0] * e[3]);
    small[i * 4 + 2] = byte(e[0] * e[1]);
    small[i * 4 + 3] = 0;
  }
  if (!AllocateMap(map, static_cast<uint32_t>(columns * 8), static_cast<uint32_t>(rows * 8))) return E_OUTOFMEMORY;
  IppResizeLinear8u_C4(small.data(), static_cast<int32_t>(columns), static_cast<int32_t>(rows),
                       static_cast<int32_t>(columns * 4), map->plane[0], static_cast<int32_t>(map->width),
                       static_cast<int32_t>(map->height), map->stride[0]);
  return 0;
}

HRESULT QBAVS_Keyer::LoadKeyMap(IStream* stream) {
  if (!stream) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The old key map is dropped before anything is read, so after a failed load the keyer is
  // uncalibrated and BeginFrame returns E_FAIL until a later load or SetKeyMap succeeds.
  calibrated_ = false;
  keyMap_.Destroy();
  keyMap_.Init();
  LARGE_INTEGER zero{};
  ULARGE_INTEGER start{};
  // A move of zero from the current position reports where the data begins, which need not be the
  // start of the stream.
  if (stream->Seek(zero, 1, &start) < 0) return E_FAIL;
  ImageBuffer picture;
  IQBImageIOManager* io = nullptr;
  HRESULT hr = CQBImageIOManager::GetShared(&io) < 0 || !io ? E_FAIL : io->ReadImage(stream, &picture, nullptr, nullptr);
  if (io) io->Release();
  ImageBuffer map;
  if (hr >= 0 && picture.RowsFit()) {
    // Top-down, format 21, rows aligned to 16.
    RowConverter convert = nullptr;
    // The two 32-bit formats share one byte layout, so their rows are copied as they are. A
    // picture in another format needs a converter, and without one the load fails with no attempt
    // at the older grid format.
    if (picture.format != PixelFormat::A8R8G8B8 && picture.format != PixelFormat::X8R8G8B8) {
      convert = GetRowConverter(PixelFormat::A8R8G8B8, picture.format);
      if (!convert) return E_FAIL;
    }
    if (!AllocateMap(&map, picture.width, picture.height)) return E_OUTOFMEMORY;
    for (uint32_t y = 0; y < picture.height; ++y) {
      if (convert)
        convert(map.MemoryRow(y), picture.PictureRow(y), picture.width);
      else
        std::memcpy(map.MemoryRow(y), picture.PictureRow(y), static_cast<size_t>(picture.width) * 4);
    }
  } else {
    // The picture reader may have consumed part of the stream, so the grid reader must start again
    // from the remembered position.
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<int64_t>(start.QuadPart);
    if (stream->Seek(back, 0, nullptr) < 0) return E_FAIL;
    hr = ReadLegacyGrid(stream, &map);
    if (hr < 0) return hr;
  }
  std::swap(keyMap_.plane[0], map.plane[0]);
  keyMap_.width = map.width;
  keyMap_.height = map.height;
  keyMap_.stride[0] = map.stride[0];
  keyMap_.bytesPerPixel = 4;
  keyMap_.format = PixelFormat::A8R8G8B8;
  keyMap_.flags = 0;
  return Calibrated();
}

}  // namespace

IQBAVS2_Keyer* NewKeyer2(KeyerVariant variant) {
  // KeyLine has no 3DNow! branch; such a keyer would run the plain routine under the plain class
  // name, so none is made.
  if (variant == KeyerVariant::k3DNow) return nullptr;
  return new QBAVS_Keyer(variant);
}

KeyerVariant PickKeyer2Variant() {
  // The better set is tested first: processors with SSE2 also have SSE, so the reverse order would
  // never choose SSE2.
  if (CpuHasSSE2()) return KeyerVariant::kSSE2;
  if (CpuHasSSE()) return KeyerVariant::kSSE;
  return KeyerVariant::kPlain;
}
