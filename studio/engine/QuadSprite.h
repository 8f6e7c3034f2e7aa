// A picture drawn as screen-space quads: one managed texture and a mesh of
// pre-transformed, pre-lit tiles (two triangles each). A plain class its
// owner creates, hands the device on each call that needs one, Releases
// and deletes; used on the owner's draw thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/Stream.h"
#include "platform/d3d9/D3d9.h"

class QBQuadSprite {
 public:
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
  };
  static_assert(sizeof(Vertex) == 28);
  static constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

  QBQuadSprite() = default;
  ~QBQuadSprite() { Release(); }
  QBQuadSprite(const QBQuadSprite&) = delete;
  QBQuadSprite& operator=(const QBQuadSprite&) = delete;

  HRESULT CreateTexture(IDirect3DDevice9* device, uint32_t width, uint32_t height, D3DFORMAT format);
  void BuildMesh(IDirect3DDevice9* device, float tileWidth, float tileHeight, uint32_t across, uint32_t down,
                 float uRight, float vBottom, float uLeft, float vTop);
  void Move(float x, float y, float width, float height, float uLeft, float vTop, float uOffset, float vOffset);
  // The picture file at `path` (read as `format`, halved to fit the card).
  HRESULT LoadImage(IDirect3DDevice9* device, const char* path, uint32_t format);
  // The same from a stream of encoded picture bytes (read from its position).
  HRESULT LoadImageStream(IDirect3DDevice9* device, IStream* stream, uint32_t format);
  // Rows of B, G, R bytes, bottom row first, with a transparent white border
  // row above and below; clipped to the texture.
  void UploadRgbRows(const uint8_t* rows, uint32_t pixels, uint32_t rowCount, uint32_t x, uint32_t y);
  bool IsTransparentAt(uint32_t x, uint32_t y);
  // flip: bit 1 mirrors left-right, bit 0 top-bottom.
  HRESULT Draw(IDirect3DDevice9* device, bool alphaBlend, bool useFactor, D3DCOLOR factor, uint32_t flip);
  HRESULT DrawBlended(IDirect3DDevice9* device, bool alphaBlend, DWORD colorOp, DWORD alphaOp, D3DCOLOR factor,
                      uint32_t flip);
  void Release();

  float UScale() const { return uScale_; }
  float VScale() const { return vScale_; }
  uint32_t TextureWidth() const { return realWidth_; }
  uint32_t TextureHeight() const { return realHeight_; }
  uint32_t PictureWidth() const { return pictureWidth_; }
  uint32_t PictureHeight() const { return pictureHeight_; }
  const std::vector<Vertex>& Vertices() const { return vertices_; }
  bool IsReady() const { return ready_; }

 private:
  HRESULT DrawTiles(IDirect3DDevice9* device, uint32_t flip);
  void Flip(uint32_t flip);

  IDirect3DTexture9* texture_ = nullptr;
  std::vector<Vertex> vertices_;
  uint32_t across_ = 0, down_ = 0, triangles_ = 0;
  D3DFORMAT format_ = D3DFMT_A8R8G8B8;
  uint32_t realWidth_ = 0, realHeight_ = 0, pictureWidth_ = 0, pictureHeight_ = 0;
  float uScale_ = 1, vScale_ = 1;
  float uOffset_ = 0, vOffset_ = 0;
  bool ready_ = false;
};
