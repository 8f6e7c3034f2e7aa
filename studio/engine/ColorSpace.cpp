/*
 * Turns a pixel format and a set of correction values into one matrix from source pixels to
 * corrected RGB. Writes to the property set reach OnPropertyChanged, which only marks the matrix
 * stale; the next BuildParams or GetColorMatrix call has Rebuild compute it again. Both then put
 * the format matrix on the left, so conversion to RGB happens before correction. BuildParams
 * delivers fixed-point values and input offsets, GetColorMatrix floats, while CreateConverter
 * depends on the format and processor alone.
 */
#include "studio/engine/ColorSpace.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "studio/core/ClassRegistry.h"
#include "studio/engine/ColorMatrix.h"
#include "studio/properties/PropertySet.h"
#include "studio/imaging/PixelFormats.h"

namespace {

namespace CM = QBColorMatrix;

constexpr uint32_t kY411 = MakeFourCC('Y', '4', '1', '1');
constexpr uint32_t kIYUV = MakeFourCC('I', 'Y', 'U', 'V');

// Format matrices, rows Y, U, V, 1; columns blue, green, red, alpha.
constexpr float kBt601[16] = {1.1689497f, 1.1689497f, 1.1689497f, 0, 2.0251417f, -0.3932979f, 0, 0,
                              0, -0.7984156f, 1.6022861f, 0, 0, 0, 0, 1};
constexpr float kBt709[16] = {1.16895f, 1.16895f, 1.16895f, 0, 2.121111f, -0.21401f, 0.000817f, 0,
                              0.002141f, -0.53494f, 1.800188f, 0, 0, 0, 0, 1};
// kBt601 with its second and third rows exchanged, for the formats handled here with V ahead of U.
constexpr float kBt601VU[16] = {1.1689497f, 1.1689497f, 1.1689497f, 0, 0, -0.7984156f, 1.6022861f, 0,
                                2.0251417f, -0.3932979f, 0, 0, 0, 0, 0, 1};
constexpr float kFullRange[16] = {1, 1, 1, 0, 1.772f, -0.344136f, 0, 0, 0, -0.714136f, 1.402f, 0, 0, 0, 0, 1};
constexpr float kSwapRB[16] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};

// NaN gives the default; values beyond +-16 are held there.
float Sane(float v, float fallback) {
  if (std::isnan(v)) return fallback;
  return v < -16.0f ? -16.0f : (v > 16.0f ? 16.0f : v);
}

class QBColorSpace final : public IQBAVS1_ColorSpace, public QBPropertyNotification {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IQBAVS1_CST) {
      AddRef();
      *object = static_cast<IQBAVS1_ColorSpace*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // Kept in a local because the member no longer exists once the object is deleted.
    ULONG count = --refs_;
    if (count == 0) {
      if (set_) {
        // The set can outlive this object, since GetPropertySet hands out references, so the
        // callback is withdrawn before the deletion.
        set_->RemoveNotification(this, 0, 0);
        set_->Release();
        set_ = nullptr;
      }
      delete this;
    }
    return count;
  }

  HRESULT Initialize() override {
    if (set_) return QBAVS_S_ALREADY_INITIALIZED;
    bccs_ = kDefaultBCCS;
    dirty_ = true;
    IQBPropertySet* set = nullptr;
    HRESULT hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&set));
    if (FAILED(hr) || !set) return FAILED(hr) ? hr : E_FAIL;
    // Must be known before the notification is registered, because OnPropertyChanged compares
    // against it.
    bccsAtom_ = AtomFromName("BCCS");
    // Binds the record itself by address, so Rebuild can read bccs_ directly instead of querying
    // the set.
    hr = set->AssignProp(QBATOM_DATA, 0, bccsAtom_, &bccs_, sizeof(bccs_));
    if (SUCCEEDED(hr)) hr = set->AddNotification(this, 0, 0, 0);
    if (FAILED(hr)) {
      set->Release();
      return hr;
    }
    // Stored only after both registrations succeed. A failed Initialize therefore leaves set_ null
    // and can be called again.
    set_ = set;
    return S_OK;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override {
    if (!set) return E_POINTER;
    *set = set_;
    // Before Initialize the caller receives S_OK with a null set.
    if (set_) set_->AddRef();
    return S_OK;
  }

  void BuildParams(uint32_t format, QBAVS_CSTParams* block) override {
    using namespace PixelFormat;
    if (!block) return;
    // Has to come first: the copy below and the product further down both start from the current
    // m_.
    Rebuild(format);
    float p[16];
    std::memcpy(p, m_, sizeof(p));
    const float* f = nullptr;
    const int16_t* offsets = nullptr;
    static constexpr int16_t kYuy2[4] = {-16, -128, -16, -128};
    static constexpr int16_t kUyvy[4] = {-128, -16, -128, -16};
    static constexpr int16_t kPbpr[4] = {0, -128, 0, -128};
    static constexpr int16_t kY444[4] = {0, -128, -128, 0};
    static constexpr int16_t kPlanar[4] = {-16, -16, -128, -128};
    static constexpr int16_t kAy64[4] = {0, -128, -128, 0};
    switch (format) {
      case A8R8G8B8:
        // Clears the alpha column in the local copy only, so the stored matrix keeps it for other
        // formats.
        for (int i = 0; i < 4; ++i) p[i * 4 + 3] = 0;
        break;
      case YUY2: f = kBt601; offsets = kYuy2; break;
      case UYVY: case kY411: f = kBt601; offsets = kUyvy; break;
      case YVYU: f = kBt601VU; offsets = kYuy2; break;
      case PBPR: f = kFullRange; offsets = kPbpr; break;
      case Y444: f = kFullRange; offsets = kY444; break;
      case YV12: f = kBt601VU; offsets = kPlanar; break;
      case kIYUV: f = kBt601; offsets = kPlanar; break;
      case AY64: f = kFullRange; offsets = kAy64; break;
      default: break;
    }
    // Formats without a format matrix skip this and use the correction matrix as it stands.
    if (f) {
      CM::Multiply(m_, f, m_);
      std::memcpy(p, m_, sizeof(p));
    }
    CM::ToFixed(p, block->matrix);
    // For formats without offsets the block's offsets field is left as the caller had it.
    if (offsets) std::memcpy(block->offsets, offsets, sizeof(block->offsets));
    // Comes last because it reads the matrix and offsets just written and then overwrites them
    // with its own layout.
    if (format == AY64) ArrangeAy64(block);
  }

  HRESULT CreateConverter(uint32_t format, IQBAVS1_CST** converter) override {
    if (!converter) return E_POINTER;
    // A row size of 0 marks a format without a converter. Ruling that out here lets a null result
    // below be reported as out of memory. On this path *converter is not written.
    if (CstSourceRowBytes(format, 1) == 0) return E_FAIL;
    *converter = NewColorConverter(format, GetCpuFeatures());
    return *converter ? S_OK : E_OUTOFMEMORY;
  }

  void GetColorMatrix(uint32_t format, float out[16], const float* post) override {
    using namespace PixelFormat;
    if (!out) return;
    Rebuild(format);
    const float* f = nullptr;
    switch (format) {
      case AY64: case Y444: case PBPR: f = kFullRange; break;
      case QB40: case QB41: case kY411: case YUY2: case kIYUV: case UYVY: f = kBt601; break;
      case QB50: case U709: f = kBt709; break;
      case YV12: case YVYU: f = kBt601VU; break;
      // M already holds the exchange when it was rebuilt for "BGR8"; a second
      // one would undo it.
      case BGR8: f = swapped_ ? nullptr : kSwapRB; break;
      default: break;
    }
    // The product goes to out and m_ stays unchanged, so repeated calls give the same result.
    if (f)
      CM::Multiply(out, f, m_);
    else
      std::memcpy(out, m_, sizeof(m_));
    if (ImageFormatHasAlpha(format))
      for (int i = 0; i < 4; ++i) out[i * 4 + 3] = 0;
    // Applied after the alpha column is cleared, so post can fill that column again.
    if (post) CM::Multiply(out, out, post);
  }

  HRESULT OnPropertyChanged(IQBPropertySet*, QBAtom atom, uint32_t) override {
    // Only marks the matrix stale; several writes in a row cost a single rebuild.
    if (atom == bccsAtom_) dirty_ = true;
    return 0;
  }

 private:
  ~QBColorSpace() override = default;

  void Rebuild(uint32_t format) {
    // While the record is unchanged, m_ is kept even if the format differs from the one it was
    // built for. swapped_ records which start was used.
    if (!dirty_) return;
    dirty_ = false;
    swapped_ = format == PixelFormat::BGR8;
    // The exchange goes in first, so every correction after it sees the channels in B, G, R order.
    if (swapped_)
      CM::SetSwapRB(m_);
    else
      CM::SetIdentity(m_);
    const QBAVS_BCCS& d = kDefaultBCCS;
    const QBAVS_BCCS& b = bccs_;
    // Whole turns are removed, so 450 becomes 90 and -30 stays; NaN and infinity count as no
    // rotation.
    float hue = std::isfinite(b.hue) ? std::fmod(b.hue, 360.0f) : 0.0f;
    // Hue 0 leaves the rotations' rounding out, so the defaults give the
    // identity exactly.
    if (hue != 0.0f) {
      const float r2 = 1.0f / std::sqrt(2.0f), r3 = 1.0f / std::sqrt(3.0f), s23 = std::sqrt(2.0f) / std::sqrt(3.0f);
      float h[16];
      CM::SetIdentity(h);
      // These two rotations turn the grey axis onto channel 2: (1, 1, 1) becomes (0, 0, 1.732).
      // Turning about that axis then changes hue and leaves greys alone.
      CM::RotateX(h, r2, r2);
      CM::RotateY(h, -r3, s23);
      const float lum[4] = {0.114f, 0.587f, 0.299f, 1.0f};
      float x = 0, y = 0, z = 0;
      // Carries the luminance weights through the same rotations. The fourth row of h has no
      // translation yet, so the last pass adds zero.
      for (int i = 0; i < 4; ++i) {
        x += lum[i] * h[i * 4];
        y += lum[i] * h[i * 4 + 1];
        z += lum[i] * h[i * 4 + 2];
      }
      const float dx = x / z, dy = y / z;
      // After this shear channel 2 is proportional to luminance. RotateZ does not touch channel 2,
      // so the hue turn preserves brightness.
      CM::Shear(h, dx, dy);
      const float angle = hue * 3.1415927f / 180.0f;
      CM::RotateZ(h, std::sin(angle), std::cos(angle));
      // Undoes the shear and then both rotations in reverse order; any other order would leave a
      // colour cast.
      CM::Shear(h, -dx, -dy);
      CM::RotateY(h, r3, s23);
      CM::RotateX(h, -r2, r2);
      CM::Multiply(m_, m_, h);
    }
    CM::Saturate(m_, Sane(b.saturation, d.saturation));
    const float k = 1.0f + Sane(b.contrast, d.contrast);
    // Moves mid-grey to zero so that contrast pivots on 0.5. With contrast 0.25, k is 1.25: 0.5
    // stays and 0.9 becomes 1.0.
    CM::Offset(m_, -0.5f, -0.5f, -0.5f, 1.0f);
    CM::Scale(m_, k, k, k);
    CM::Offset(m_, 0.5f, 0.5f, 0.5f, 1.0f);
    const float luma = Sane(b.luma, d.luma);
    CM::Scale(m_, luma * Sane(b.redscale, d.redscale), luma * Sane(b.greenscale, d.greenscale),
              luma * Sane(b.bluescale, d.bluescale));
    // Added after scaling, so luma and the channel scales do not alter the offsets.
    CM::Offset(m_, Sane(b.redoffset, d.redoffset), Sane(b.greenoffset, d.greenoffset),
               Sane(b.blueoffset, d.blueoffset), 1.0f);
  }

  // The 8-pixel-group layout: Y offset x4 (16-bit), V and U offsets x4
  // (8-bit), the nine coefficients (Y, U, V to red, green, blue) x4, the
  // red, green and blue translations / 4 x4.
  static void ArrangeAy64(QBAVS_CSTParams* block) {
    // Works from a copy because the block is both source and destination.
    int16_t m[16];
    std::memcpy(m, block->matrix, sizeof(m));
    uint8_t area[128] = {};
    auto put4 = [&area](size_t at, int16_t v) {
      for (int i = 0; i < 4; ++i) std::memcpy(area + at + 2 * i, &v, 2);
    };
    put4(0, block->offsets[0]);
    // The offsets are narrowed to signed bytes; the -128 used for this format just fits.
    for (int i = 0; i < 4; ++i) {
      area[8 + i] = static_cast<uint8_t>(static_cast<int8_t>(block->offsets[2]));
      area[12 + i] = static_cast<uint8_t>(static_cast<int8_t>(block->offsets[1]));
    }
    // Each coefficient fills 8 bytes. U to red (out 0, in 1) takes m[6] and lands at byte 24.
    for (int out = 0; out < 3; ++out)  // red, green, blue = columns 2, 1, 0
      for (int in = 0; in < 3; ++in) put4(16 + static_cast<size_t>(out * 3 + in) * 8, m[in * 4 + (2 - out)]);
    // A translation of 0.5 is 512 in fixed point and is stored as 128. Bytes 112 to 127 stay zero.
    for (int out = 0; out < 3; ++out) put4(88 + static_cast<size_t>(out) * 8, static_cast<int16_t>(m[12 + (2 - out)] >> 2));
    std::memcpy(block, area, sizeof(area));
  }

  // Starts at 1: the creator owns the first reference.
  std::atomic<ULONG> refs_{1};
  IQBPropertySet* set_ = nullptr;
  float m_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  QBAVS_BCCS bccs_ = kDefaultBCCS;
  // Starts true so that the first use builds m_.
  bool dirty_ = true;
  bool swapped_ = false;
  QBAtom bccsAtom_ = 0;
};

}  // namespace

HRESULT CreateColorSpace(IQBAVS1_ColorSpace** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) QBColorSpace();
  return *out ? S_OK : E_OUTOFMEMORY;
}
