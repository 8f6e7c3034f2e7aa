// Two outside surface geometries: a grid of tiles that all turn about
// their own centres ("GridGeometry"), and venetian blinds whose slats turn
// one after another ("BlindsGeometry"). The vertex arithmetic is kept in
// plain functions so it can be checked without a device.
#pragma once

#include <cstdint>

#include "studio/engine/Matrix.h"
#include "studio/engine/SurfaceGeometry.h"
#include "studio/engine/SurfaceGrid.h"

// Vertices of `pieces` quads, or 0 when they do not fit 16-bit indices.
uint32_t QuadVertexCount(int32_t pieces);
// Indices c+3, c, c+1, c+1, c+2, c+3 per quad (c = 4 x quad).
void FillQuadIndices(uint16_t* indices, uint32_t quads);

// Tiles in rows from the top: texture coordinates (4 x 2 floats per tile)
// and positions (4 x 3 floats per tile) turned by `orientation`.
void GridTileTexCoords(float* uv, uint32_t countX, uint32_t countY);
void GridTilePositions(float* xyz, uint32_t countX, uint32_t countY, const QBQuaternion& orientation);

struct BlindsParams {
  int32_t count = 0;
  float angle0 = 0, angle1 = 0, angleDirection = 1;
  float deltaX0 = 0, deltaX1 = 0, deltaY0 = 0, deltaY1 = 0;
  float deltaTime = 0, center = 0, fxTime = 0;
  int32_t vertical = 0;
};

// Progress 0..1 of slat e (0-based) of n.
float BlindProgress(const BlindsParams& p, uint32_t e);
void BlindsTexCoords(float* uv, uint32_t count, bool vertical);
void BlindsPositions(float* xyz, const BlindsParams& p);

class GridGeometry final : public BaseGeometry {
 public:
  uint32_t VertexCount() override;
  uint32_t IndexCount() override;
  HRESULT BindProperties(IQBPropertySet* set) override;
  HRESULT Build() override;

 private:
  QBQuaternion orientation_{1, 0, 0, 0};
  int32_t countX_ = 0, countY_ = 0;
  float fxTime_ = 0;
  int32_t madeX_ = 0, madeY_ = 0;
};

class BlindsGeometry final : public BaseGeometry {
 public:
  uint32_t VertexCount() override;
  uint32_t IndexCount() override;
  HRESULT BindProperties(IQBPropertySet* set) override;
  HRESULT Build() override;

 private:
  BlindsParams bound_;
  int32_t madeCount_ = 0, madeVertical_ = 0;
};
