// Everything a device's Set* calls change, with Direct3D 9's defaults, and
// the keys a state block records.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/D3d9.h"

namespace d3d9 {

class TextureImpl;
class VertexBufferImpl;
class IndexBufferImpl;
class VertexDeclarationImpl;

constexpr uint32_t kMaxLights = 16;
constexpr uint32_t kMaxSamplers = 16;
constexpr uint32_t kMaxStreams = 16;

struct StreamBinding {
  VertexBufferImpl* buffer = nullptr;
  UINT offset = 0, stride = 0;
};

struct DeviceState {
  DWORD renderStates[kD3dRenderStateCount];
  DWORD stageStates[kD3dMaxTextureStages][kD3dStageStateCount];
  DWORD samplerStates[kMaxSamplers][kD3dSamplerStateCount];
  D3DMATRIX world, view, projection;
  D3DMATRIX texture[kD3dMaxTextureStages];
  D3DMATERIAL9 material;
  D3DLIGHT9 lights[kMaxLights];
  bool lightEnabled[kMaxLights];
  D3DVIEWPORT9 viewport;
  RECT scissor;
  TextureImpl* textures[kMaxSamplers];
  StreamBinding streams[kMaxStreams];
  IndexBufferImpl* indices;
  VertexDeclarationImpl* declaration;
  DWORD fvf;

  // Defaults; the viewport and scissor cover a target of the given size.
  void SetDefaults(UINT width, UINT height, bool depthBuffer);
};

// One state a block records.
enum class StateKind : uint8_t {
  Render,
  Stage,
  Sampler,
  Transform,
  Texture,
  Material,
  Light,
  LightEnable,
  Viewport,
  Scissor,
  Stream,
  Indices,
  Declaration,
  Fvf,
};

struct StateKey {
  StateKind kind;
  uint32_t a, b;
  bool operator==(const StateKey& o) const { return kind == o.kind && a == o.a && b == o.b; }
};

// Keys of every state of a kind of block (all, pixel or vertex states).
std::vector<StateKey> KeysOfBlockType(D3DSTATEBLOCKTYPE type);

}  // namespace d3d9
