// The chroma keyers: a keyer learns the empty backdrop (the key) and then
// gives every pixel of a frame line an alpha by how near its colour is to
// the key there, pulling the backdrop's colour out of the subject.
//
// First generation (IQBAVS1_Keyer): a grid of backdrop samples from one
// calibration frame, settings the 36-byte "CKS" record, its own lock taken
// in every operation. Second generation (IQBAVS2_Keyer): a cleaned key-map
// picture and its quarter-resolution reference, settings the 108-byte
// "CKS2" record in its own property set (under "CKS"), its lock held from
// BeginFrame to EndFrame. Both are made by the engine factory (count 1),
// with the processor variant fixed at creation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/Stream.h"
#include "platform/com/Unknown.h"
#include "studio/imaging/ImageBuffer.h"

struct IQBPropertySet;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are kept in host order");

// Settings of the first keyer ("CKS", 36 bytes).
struct QBAVS_CKS {
  uint8_t Enabled;
  uint8_t padding[3];
  int32_t CalibrateCount;
  float Tolerance;
  float SpillSlope;
  float TransparencySlope;
  float LumaWeight;
  float RedWeight;
  float BlueWeight;
  float GreenWeight;
};
static_assert(sizeof(QBAVS_CKS) == 36);

// Settings of the second keyer ("CKS2", 27 words).
struct QBAVS_CKS2 {
  uint8_t Enabled;
  uint8_t enabledRest[3];
  int32_t CaptureCount;
  float spare2;
  float AlphaStart;
  float ColorStart;
  float ColorEnd;
  float AlphaEnd;
  float ChokeAmount;
  float AlphaGamma;
  float ColorGamma;
  float SpillStrength;
  float HighlightRetention;
  float ShadowRetention;
  float spare13[10];
  float SoftenAmount;
  float ProjectionCorrection;
  float EdgeContrast;
  float EdgePivot;
};
static_assert(sizeof(QBAVS_CKS2) == 108 && offsetof(QBAVS_CKS2, SoftenAmount) == 92);

// The content defaults of both records.
QBAVS_CKS DefaultCKS();
QBAVS_CKS2 DefaultCKS2();

struct IQBAVS1_Keyer : IUnknown {
  virtual HRESULT Initialize() = 0;
  // The 20-byte header and the grid; E_FAIL when not calibrated.
  virtual HRESULT Save(IStream* stream) = 0;
  // A stream written by Save; E_FAIL (previous state kept) when it is short
  // or its header does not describe its grid.
  virtual HRESULT Load(IStream* stream) = 0;
  // The grid from one frame of the empty backdrop (32-bit B, G, R, x pixels).
  virtual HRESULT Calibrate(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride) = 0;
  virtual HRESULT SetSettings(const QBAVS_CKS* settings, uint32_t frameWidth, uint32_t frameHeight) = 0;
  // One line of 32-bit pixels; copied unchanged until calibrated.
  virtual HRESULT KeyLine(const uint8_t* src, uint8_t* dst, uint32_t pixelCount, uint32_t lineIndex) = 0;

 protected:
  ~IQBAVS1_Keyer() = default;
};

struct QBAVS_FrameSize {
  uint32_t width, height;
};

struct IQBAVS2_Keyer : IUnknown {
  virtual HRESULT Initialize() = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  virtual BOOL IsCalibrated() = 0;
  virtual HRESULT SetKeyMap(const ImageBuffer* frame, uint32_t reserved) = 0;
  virtual HRESULT SaveKeyMap(IStream* stream) = 0;
  // A key map saved by SaveKeyMap (any picture the image modules read), or
  // a first-generation calibration stream.
  virtual HRESULT LoadKeyMap(IStream* stream) = 0;
  // The quarter-resolution reference's descriptor (pixels not owned).
  virtual HRESULT GetReference(ImageBuffer* out) = 0;
  // E_FAIL when not calibrated; otherwise the keyer's lock is held until
  // EndFrame, which the same thread must call.
  virtual HRESULT BeginFrame(const QBAVS_FrameSize* size) = 0;
  virtual HRESULT KeyLine(const uint8_t* src, uint8_t* dst, uint32_t pixelCount, uint32_t lineIndex) = 0;
  virtual HRESULT EndFrame() = 0;

 protected:
  ~IQBAVS2_Keyer() = default;
};

// Processor variants of the per-line routine.
enum class KeyerVariant : int32_t { kPlain, kSSE, kSSE2, k3DNow };

// The variant the factory picks from the processor flags.
KeyerVariant PickKeyer1Variant();
KeyerVariant PickKeyer2Variant();

// New keyers of a given variant (count 1); null for a variant the
// generation lacks (SSE2 for the first, 3DNow! for the second).
IQBAVS1_Keyer* NewKeyer1(KeyerVariant variant);
IQBAVS2_Keyer* NewKeyer2(KeyerVariant variant);
// The class name ("QBAVS1_Keyer_SSE") of a keyer made here, or "".
const char* KeyerClassName(IUnknown* keyer);

// The 20-byte calibration header (also the stream's header).
struct QBAVS1_CalibrationHeader {
  int32_t width, height, columns, rows, gridBytes;
};
static_assert(sizeof(QBAVS1_CalibrationHeader) == 20);

// Grid columns for a calibration width (rows likewise for the height):
// 8 pixels, then blocks of 16, then the remainder (or one last pixel).
inline int64_t KeyerGridCells(int64_t size) { return size < 1 ? 0 : (size - 8 > 0 ? (size - 8) / 16 : 0) + 2; }
