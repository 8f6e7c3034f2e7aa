// The wipe's records and its grey-level palette: each grey level of the
// wipe picture becomes an alpha (and an edge tint) for a progress x, and
// the refresh writes a picture of grey bytes through that palette.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct QBAVS1_WipeConfig {
  float value = 1.0f;
  uint32_t color = 0xFF000000u;  // ARGB
  float softness = 8.0f;
  uint8_t reverse = 0;
  uint8_t reserved[3] = {};
  uint32_t mirror = 0;  // bit 0 horizontal, bit 1 vertical
  float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int32_t count = 0;  // posterisation: 0 smooth, n gives n + 1 bands
};
static_assert(sizeof(QBAVS1_WipeConfig) == 88);

struct QBAVS1_WipeParticle {
  int32_t colorType = 0;
  uint32_t colorMin = 0xFFFFFFFFu;
  uint32_t colorMax = 0xFFFF0000u;
  float gravity[3] = {0, 0, 0};
  float friction = 0.99f;
  int32_t srcBlendMode = 5;
  int32_t dstBlendMode = 6;
  float emiterDirection[4] = {0, 0, -0.70710678f, 0.70710678f};
  float emiterVelocityMin = 0.01f;
  float emiterVelocityMaxF = 1.5305731e-7f;
  float emiterSpreadMin = 0.7f;
  float emiterSpreadMaxF = 0;
  float emiterRate = 1.0f;
  int32_t count = 1024;
  float active = 1.0f;
  int32_t elementWidth = 0;
  int32_t elementHeight = 0;
  int32_t animType = 3;
  int32_t animCount = 1;
  float LifetimeMin = 0.02f;
  float LifetimeMax = 0.1f;
  float sizeMin = 0.1f;
  float sizeMaxF = 0;
  int32_t invert = 0;
};
static_assert(sizeof(QBAVS1_WipeParticle) == 116);
#pragma pack(pop)

// 256 entries of 4 bytes: R, G, B, A for a palettised texture, else B, G, R, A.
struct WipePalette {
  uint8_t entry[256][4];
};

// The grey map of the posterisation and reverse settings (count held to 0..255).
void WipeGreyMap(const QBAVS1_WipeConfig& config, uint8_t map[256]);

// The palette for progress x (after the particle record's invert). A
// softness of 0, below or NaN makes a hard edge (255).
void ComputeWipePalette(const QBAVS1_WipeConfig& config, float x, bool invert, bool paletteOrder, WipePalette* out);

// Grey bytes (stride bytes apart per row, `step` bytes per pixel) through a
// B, G, R, A palette into A8R8G8B8 or A4R4G4B4 rows.
void RefreshWipeArgb32(const uint8_t* grey, ptrdiff_t greyStride, uint32_t step, uint32_t width, uint32_t height,
                       const WipePalette& palette, uint8_t* out, ptrdiff_t outStride);
void RefreshWipeArgb16(const uint8_t* grey, ptrdiff_t greyStride, uint32_t step, uint32_t width, uint32_t height,
                       const WipePalette& palette, uint8_t* out, ptrdiff_t outStride);
