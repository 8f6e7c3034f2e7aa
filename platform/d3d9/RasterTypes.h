// What the rasteriser works on: frozen pixel state, set-up triangles with
// their attribute planes, clears, and the batch that holds a frame's work
// until it is drawn band by band.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/d3d9/D3dFormats.h"
#include "platform/win32/UninitializedAllocator.h"

namespace d3d9 {

constexpr uint32_t kMaxStages = 8;
constexpr uint32_t kMaxLevels = 14;

// A texture level as the sampler reads it: 32-bit A8R8G8B8 texels.
struct TextureLevelView {
  const uint32_t* texels = nullptr;
  int32_t pitch = 0;  // in texels
  uint32_t width = 0, height = 0;
};

struct TextureView {
  TextureLevelView levels[kMaxLevels];
  uint32_t levelCount = 0;
  uint32_t alphaOr = 0;  // 0xFF000000 for formats whose alpha byte is not stored
};

struct SamplerSetup {
  uint32_t addressU = 1, addressV = 1;  // D3DTADDRESS_*
  uint32_t magFilter = 1, minFilter = 1, mipFilter = 0;
  uint32_t maxMipLevel = 0;
  float lodBias = 0;
  uint32_t border = 0;
};

struct StageSetup {
  uint32_t colorOp = 1, alphaOp = 1;
  uint32_t colorArg[3] = {1, 2, 1};  // arg0, arg1, arg2
  uint32_t alphaArg[3] = {1, 2, 1};
  bool resultTemp = false;
  int32_t texture = -1;  // index into Batch::textures; -1 samples as opaque white
  SamplerSetup sampler;
  bool usesTexture = false;
};

struct PixelState {
  StageSetup stages[kMaxStages];
  uint32_t stageCount = 0;  // stages that run (colour op not DISABLE)
  uint32_t tfactor = 0xFFFFFFFF;
  bool alphaTest = false;
  uint32_t alphaFunc = 8;
  uint32_t alphaRef = 0;
  bool zTest = false, zWrite = false;
  uint32_t zFunc = 4;
  bool blend = false;
  uint32_t srcBlend = 2, dstBlend = 1, blendOp = 1;
  bool separateAlpha = false;
  uint32_t srcBlendAlpha = 2, dstBlendAlpha = 1, blendOpAlpha = 1;
  uint32_t blendFactor = 0xFFFFFFFF;
  uint32_t writeMask = 0xFFFFFFFF;  // per byte of an A8R8G8B8 pixel
  bool specularAdd = false;
  bool usesSpecular = false;
  bool usesTemp = false;
};

// Attribute plane indices of a triangle.
enum : uint32_t {
  kPlaneZ = 0,
  kPlaneRhw = 1,
  kPlaneDiffuse = 2,   // r, g, b, a (0..255)
  kPlaneSpecular = 6,  // r, g, b
  kPlaneTex = 9,       // u, v per stage
  kPlaneCount = kPlaneTex + 2 * kMaxStages,
};

struct Plane {
  float a, dx, dy;  // value at the reference point and its steps per pixel
};

struct Triangle {
  int32_t minY, maxY;  // rows covered, inclusive, already clipped to the target
  int32_t minX, maxX;  // columns allowed, inclusive
  int64_t ea[3], eb[3], ec[3];  // inside when ea*x + eb*y + ec >= 0 for every edge
  float refX, refY;
  uint32_t state;
  uint32_t planes;  // index of the first of kPlaneCount planes
  bool perspective;
  bool constDiffuse;
};

struct ClearOp {
  int32_t x0, y0, x1, y1;  // half-open
  bool color, depth;
  uint32_t colorValue;
  uint16_t depthValue;
};

struct TargetView {
  uint8_t* bits = nullptr;
  int32_t pitch = 0;
  uint32_t width = 0, height = 0;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  uint16_t* depth = nullptr;
  int32_t depthPitch = 0;  // in elements
  uint32_t depthWidth = 0, depthHeight = 0;
};

struct BatchItem {
  bool clear;
  uint32_t index;
};

template <typename T>
using RasterList = std::vector<T, UninitializedAllocator<T>>;

// A number no other batch content has had in this process.
uint64_t NextBatchSerial();

struct Batch {
  uint64_t serial = NextBatchSerial();  // new with every Reset: names this content
  TargetView target;
  std::vector<PixelState> states;
  RasterList<Triangle> triangles;
  RasterList<Plane> planes;
  std::vector<ClearOp> clears;
  RasterList<BatchItem> items;
  std::vector<TextureView> textures;  // referenced by the stages through their indices
  uint64_t pixelEstimate = 0;
  uint32_t threads = 1;  // the device's rasteriser threads, the caller included

  bool Empty() const { return items.empty(); }
  void Reset() {
    serial = NextBatchSerial();
    states.clear();
    triangles.clear();
    planes.clear();
    clears.clear();
    items.clear();
    textures.clear();
    pixelEstimate = 0;
  }
};

// Draws everything in the batch into its target, in order, spread over the
// thread pool in bands of rows. The result does not depend on the number of
// threads.
void ExecuteBatch(const Batch& batch);

// Called with the rows [y0, y1) of the target once every item is drawn on
// them, on the thread that drew them; bands do not overlap.
using BandDone = std::function<void(int32_t y0, int32_t y1)>;
void ExecuteBatch(const Batch& batch, const BandDone* done);

// Turns the SIMD paths of the pixel pipeline off (tests compare both).
void SetSimdEnabled(bool on);

// Draws one row span of a triangle (used by ExecuteBatch; exposed for tests
// of the pixel pipeline).
void ShadeSpan(const Batch& batch, const Triangle& tri, int32_t y, int32_t x0, int32_t x1);

// Consecutive row spans of one triangle, as ShadeSpan draws them one by one.
struct SpanRow {
  int32_t y, x0, x1;
};
void ShadeSpans(const Batch& batch, const Triangle& tri, const SpanRow* spans, int count);

// Asks the cache for the texels a triangle's first-stage texture gives its
// row y across its columns (a hint ahead of drawing it; draws nothing).
void PrefetchTriangleRow(const Batch& batch, const Triangle& tri, int32_t y);

}  // namespace d3d9
