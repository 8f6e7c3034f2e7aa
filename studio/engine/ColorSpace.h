// The colour-space object: for a pixel format it builds the fixed-point
// parameter block of the row converters (the format's YUV-to-RGB matrix
// times the colour correction, and the input offsets), creates the
// converter class at the processor's best variant, and hands out the same
// matrix in floats. The colour correction is the "BCCS" record of its own
// property set. Lifecycle: CreateColorSpace (count 1) -> Initialize (makes
// and binds the set) -> any number of BuildParams / CreateConverter calls
// from one thread at a time -> last Release.
#pragma once

#include "studio/engine/ColorConverter.h"
#include "studio/engine/EngineIds.h"

struct IQBPropertySet;

// IID_IQBAVS1_ColorSpace (EngineIds.h) is the id the engine factory makes a
// colour space for.

// The "BCCS" record (40 bytes): defaults 1, 0, 1, 0, 1, 1, 1, 0, 0, 0.
struct QBAVS_BCCS {
  float luma;
  float hue;  // degrees
  float saturation;
  float contrast;
  float redscale;
  float greenscale;
  float bluescale;
  float redoffset;
  float greenoffset;
  float blueoffset;
};
static_assert(sizeof(QBAVS_BCCS) == 40);

inline constexpr QBAVS_BCCS kDefaultBCCS = {1, 0, 1, 0, 1, 1, 1, 0, 0, 0};

struct IQBAVS1_ColorSpace : IUnknown {
  // 0x467000CA when already initialised.
  virtual HRESULT Initialize() = 0;
  // The own set with a reference.
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  // Fills the 128-byte coefficient area of `block` for the format. The
  // format's matrix product replaces the stored colour matrix, so a second
  // call without a "BCCS" write in between multiplies again.
  virtual void BuildParams(uint32_t format, QBAVS_CSTParams* block) = 0;
  // E_FAIL for a format without a converter; E_OUTOFMEMORY (out null) when
  // the converter cannot be made.
  virtual HRESULT CreateConverter(uint32_t format, IQBAVS1_CST** converter) = 0;
  // out = format matrix x M (alpha column zero for formats with alpha),
  // then x post when given.
  virtual void GetColorMatrix(uint32_t format, float out[16], const float* post) = 0;

 protected:
  ~IQBAVS1_ColorSpace() = default;
};

enum IQBAVS1_ColorSpaceOperation : int32_t {
  kCsQueryInterface, kCsAddRef, kCsRelease, kCsInitialize, kCsGetPropertySet, kCsBuildParams,
  kCsCreateConverter, kCsGetColorMatrix,
};

// A second Initialize answers QBAVS_S_ALREADY_INITIALIZED (EngineIds.h).

// A new, uninitialised colour space with one reference.
HRESULT CreateColorSpace(IQBAVS1_ColorSpace** out);
