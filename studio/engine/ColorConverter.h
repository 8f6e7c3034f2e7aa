// Row converters: one row of a source pixel format into one row of a texture
// or output format, through the 4 x 4 fixed-point colour matrix and the input
// offsets that the colour space put into the parameter block. A converter is
// reference counted (count 1 at creation), keeps no state between calls and
// serves any number of rows and frames; the colour space creates it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/Unknown.h"
#include "platform/ipp/CpuFeatures.h"

// {00000014-BC42-4698-8E58-2C9ECDB6A729}: what converters and the colour
// space answer in QueryInterface besides IUnknown.
inline constexpr IID IID_IQBAVS1_CST = {0x00000014, 0xBC42, 0x4698, {0x8E, 0x58, 0x2C, 0x9E, 0xCD, 0xB6, 0xA7, 0x29}};

// One call's parameters. The first 128 bytes are the colour space's
// coefficient area (BuildParams); the caller fills the pointers and count.
struct QBAVS_CSTParams {
  // 1/1024 units, row-major: rows = input components 0-2 and the
  // translation; columns = output bytes blue, green, red, alpha.
  int16_t matrix[16];
  int16_t offsets[4];  // added to bytes 0-3 of a source group (YUV formats)
  uint8_t extra[88];   // the rest of the area; "AY64" rearranges all 128 bytes
  // Dithering carry: four planes (blue, green, red, alpha) of `count` signed
  // 16-bit errors, 8 bytes per source pixel, zero at the start of a frame.
  int16_t* errors;
  uint8_t* dest;
  uint32_t destReserved[7];
  const uint8_t* src;
  uint32_t srcReserved[7];
  int32_t count;  // source pixels in the row; half-width operations write count / 2
};
static_assert(offsetof(QBAVS_CSTParams, errors) == 128);

// Operations in slot order. Every row operation takes the block and returns
// nothing; an operation a converter does not implement leaves the row alone.
struct IQBAVS1_CST : IUnknown {
  virtual void ToR5G6B5Out(QBAVS_CSTParams* p) = 0;  // straight copy for R5G6B5 sources
  virtual void ToR5G6B5(QBAVS_CSTParams* p) = 0;
  virtual void ToR5G6B5Half(QBAVS_CSTParams* p) = 0;
  virtual void ToR5G6B5Dither(QBAVS_CSTParams* p) = 0;
  virtual void ToR5G6B5HalfDither(QBAVS_CSTParams* p) = 0;
  virtual void ToX8R8G8B8Raw(QBAVS_CSTParams* p) = 0;  // without the matrix: 24-bit and grey sources
  virtual void ToA8R8G8B8(QBAVS_CSTParams* p) = 0;
  virtual void ToA8R8G8B8Half(QBAVS_CSTParams* p) = 0;
  virtual void Unused11(QBAVS_CSTParams* p) = 0;
  virtual void Unused12(QBAVS_CSTParams* p) = 0;
  virtual void ToA4R4G4B4Raw(QBAVS_CSTParams* p) = 0;  // without the matrix: A8R8G8B8 sources
  virtual void ToA4R4G4B4RawHalf(QBAVS_CSTParams* p) = 0;
  virtual void ToA4R4G4B4RawDither(QBAVS_CSTParams* p) = 0;
  virtual void ToA4R4G4B4RawHalfDither(QBAVS_CSTParams* p) = 0;
  virtual void ToA4R4G4B4(QBAVS_CSTParams* p) = 0;
  virtual void ToA4R4G4B4Half(QBAVS_CSTParams* p) = 0;
  virtual void ToA4R4G4B4Dither(QBAVS_CSTParams* p) = 0;
  virtual void ToA4R4G4B4HalfDither(QBAVS_CSTParams* p) = 0;
  virtual void ToR8G8B8(QBAVS_CSTParams* p) = 0;        // B, G, R without the matrix: 32-bit and R5G6B5 sources
  virtual void ToX8R8G8B8Copy(QBAVS_CSTParams* p) = 0;  // X8R8G8B8 sources
  virtual void ToL8(QBAVS_CSTParams* p) = 0;
  virtual void ToL8Half(QBAVS_CSTParams* p) = 0;

 protected:
  ~IQBAVS1_CST() = default;
};

enum IQBAVS1_CSTOperation : int32_t {
  kCstQueryInterface, kCstAddRef, kCstRelease, kCstToR5G6B5Out, kCstToR5G6B5, kCstToR5G6B5Half,
  kCstToR5G6B5Dither, kCstToR5G6B5HalfDither, kCstToX8R8G8B8Raw, kCstToA8R8G8B8, kCstToA8R8G8B8Half,
  kCstUnused11, kCstUnused12, kCstToA4R4G4B4Raw, kCstToA4R4G4B4RawHalf, kCstToA4R4G4B4RawDither,
  kCstToA4R4G4B4RawHalfDither, kCstToA4R4G4B4, kCstToA4R4G4B4Half, kCstToA4R4G4B4Dither,
  kCstToA4R4G4B4HalfDither, kCstToR8G8B8, kCstToX8R8G8B8Copy, kCstToL8, kCstToL8Half,
};

// Processor variants of a converter class, plainest first.
enum class CstVariant : int32_t { kPlain, kMMX, kSSE, kSSE2 };

// The converter class for a source format at the best of its variants that
// the flags allow. Null for a format without a converter (or no memory).
// Count 1.
IQBAVS1_CST* NewColorConverter(uint32_t format, const CpuFeatureFlags& cpu);
// The class name ("QBAVS_CST_YUY2_SSE") of a converter made here.
const char* ColorConverterClassName(IQBAVS1_CST* converter);

// Bytes of a source row of `count` pixels that the converters read; 0 for a
// format without a converter.
size_t CstSourceRowBytes(uint32_t format, int32_t count);

// 2304 bytes: 1024 zeros, 0..255, 1024 times 255; index 1024 + v limits v.
const uint8_t* CstClampTable();
