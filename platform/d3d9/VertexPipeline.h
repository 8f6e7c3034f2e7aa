// The fixed-function vertex pipeline: vertex fetch, transform, lighting,
// texture-coordinate generation and transforms, primitive assembly,
// clipping, viewport mapping and triangle set-up into a batch.
#pragma once

#include <cstdint>

#include "platform/d3d9/D3dStructs.h"
#include "platform/d3d9/D3dVertexFormat.h"
#include "platform/d3d9/RasterTypes.h"

namespace d3d9 {

struct VertexAccessor {
  const uint8_t* base = nullptr;  // first byte of the element in vertex 0
  uint32_t stride = 0;
  uint32_t type = D3DDECLTYPE_UNUSED;
};

struct VertexInput {
  VertexAccessor position, normal, diffuse, specular;
  VertexAccessor tex[8];
  bool pretransformed = false;  // XYZRHW / POSITIONT: screen position and 1/w
  uint32_t vertexCount = 0;     // vertices that may be read
};

struct VertexState {
  D3DMATRIX world, view, projection;
  D3DMATRIX texture[kMaxStages];
  bool lighting = false, normalizeNormals = false, colorVertex = true, localViewer = true;
  bool specularEnable = false;
  uint32_t diffuseSource = 1, specularSource = 2, ambientSource = 0, emissiveSource = 0;
  uint32_t ambient = 0;
  D3DMATERIAL9 material{};
  D3DLIGHT9 lights[8];
  uint32_t lightCount = 0;
  uint32_t stageCount = 0;
  uint32_t texCoordIndex[kMaxStages] = {};
  uint32_t transformFlags[kMaxStages] = {};
  bool stageTextured[kMaxStages] = {};
  D3DVIEWPORT9 viewport{};
  int32_t clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;  // pixels that may be drawn, half-open
  uint32_t cull = 3;
  bool flatShade = false;
};

// Draws primitives of vertices [0, input.vertexCount) through the indices
// (null: consecutive vertices from 0) into the batch with pixel state
// `state`. Returns false when an index points outside the vertices.
bool DrawPrimitives(Batch& batch, uint32_t state, const VertexState& vs, const VertexInput& input,
                    D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* indices, bool indices32,
                    int32_t indexBias);

}  // namespace d3d9
