/*
 * Puts a picture into a single-level Direct3D 9 texture, lays tiles over it and draws them with
 * the fixed-function pipeline. The texture comes first, from CreateTexture or one of the loaders,
 * because BuildMesh reads its size and its u and v scales. Move then edits the stored vertices in
 * place, and both draw calls set their blend stages before sharing DrawTiles. A new texture leaves
 * the old vertices standing, so build the mesh again when the scales change. ready_ gates drawing:
 * each load clears it, and only a successful CreateTexture sets it.
 */
#include "studio/engine/QuadSprite.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/Sync.h"
#include "studio/engine/FileStreams.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageOps.h"
#include "studio/imaging/RowConverters.h"

// Drops the old texture before trying the new one, so after a failure the sprite has none and
// stays not ready.
HRESULT QBQuadSprite::CreateTexture(IDirect3DDevice9* device, uint32_t width, uint32_t height, D3DFORMAT format) {
  if (!device) return E_POINTER;
  if (texture_) texture_->Release();
  texture_ = nullptr;
  ready_ = false;
  // In the managed pool Direct3D keeps a system-memory copy, so the texture can be locked later
  // and survives a device reset.
  HRESULT hr = device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture_, nullptr);
  if (hr < 0 || !texture_) {
    texture_ = nullptr;
    return hr < 0 ? hr : E_FAIL;
  }
  // The size is read back because the driver decides it. The scales are the requested share of the
  // real size, at most 1: asking for 100 and getting 128 gives 0.78.
  D3DSURFACE_DESC desc{};
  texture_->GetLevelDesc(0, &desc);
  realWidth_ = pictureWidth_ = desc.Width;
  realHeight_ = pictureHeight_ = desc.Height;
  uScale_ = std::min(1.0f, static_cast<float>(width) / static_cast<float>(desc.Width));
  vScale_ = std::min(1.0f, static_cast<float>(height) / static_cast<float>(desc.Height));
  format_ = format;
  ready_ = true;
  return hr;
}

// Gives every tile the same part of the texture. The u and v arguments are fractions of the
// picture, which the scales turn into fractions of the texture. A negative tile size means the
// full texture size.
void QBQuadSprite::BuildMesh(IDirect3DDevice9*, float tileWidth, float tileHeight, uint32_t across, uint32_t down,
                             float uRight, float vBottom, float uLeft, float vTop) {
  if (!texture_) return;
  if (tileWidth < 0) tileWidth = static_cast<float>(realWidth_);
  if (tileHeight < 0) tileHeight = static_cast<float>(realHeight_);
  vertices_.clear();
  across_ = across;
  down_ = down;
  triangles_ = across * down * 2;
  float ul = uLeft * uScale_, ur = uRight * uScale_, vt = vTop * vScale_, vb = vBottom * vScale_;
  for (uint32_t j = 0; j < down; ++j)
    for (uint32_t i = 0; i < across; ++i) {
      // Direct3D 9 puts pixel centres on whole coordinates, so the half-pixel shift lines texels
      // up with pixels. With 256 wide tiles, tile 1 runs from 255.5 to 511.5.
      float x0 = -0.5f + static_cast<float>(i) * tileWidth, y0 = -0.5f + static_cast<float>(j) * tileHeight;
      float x1 = x0 + tileWidth, y1 = y0 + tileHeight;
      Vertex tl{x0, y0, 0, 1, 0xFFFFFFFF, ul, vt}, tr{x1, y0, 0, 1, 0xFFFFFFFF, ur, vt};
      Vertex bl{x0, y1, 0, 1, 0xFFFFFFFF, ul, vb}, br{x1, y1, 0, 1, 0xFFFFFFFF, ur, vb};
      // Move and Flip address corners by their place in this group of six, so the order must stay
      // the same in all three.
      vertices_.insert(vertices_.end(), {tl, tr, bl, tr, br, bl});
    }
  uOffset_ = vOffset_ = 0;
}

// Works by differences from the first tile and adds them to every tile. A width or height of 0 or
// less keeps the present size. The offsets are insets in texels that pull opposite edges of the
// texture range together.
void QBQuadSprite::Move(float x, float y, float width, float height, float uLeft, float vTop, float uOffset,
                        float vOffset) {
  if (vertices_.empty() || realWidth_ == 0 || realHeight_ == 0) return;
  const Vertex& first = vertices_[0];
  float dx = (x - 0.5f) - first.x, dy = (y - 0.5f) - first.y;
  float dw = width > 0 ? width - (vertices_[1].x - first.x) : 0;
  float dh = height > 0 ? height - (vertices_[2].y - first.y) : 0;
  // The first vertex already contains the previous inset, so adding it back compares uLeft with
  // the edge as it was before the inset.
  float du = uLeft - first.u + uOffset_ / static_cast<float>(realWidth_);
  float dv = vTop - first.v + vOffset_ / static_cast<float>(realHeight_);
  float ou = 0, ov = 0;
  if (uOffset != uOffset_) {
    // Only the change of inset is applied. Going from 0 to 8 on a 256 wide texture gives 0.03125,
    // so left edges move from 0 to 0.03125 and right edges from 1 to 0.96875.
    ou = (uOffset - uOffset_) / static_cast<float>(realWidth_);
    uOffset_ = uOffset;
  }
  if (vOffset != vOffset_) {
    ov = (vOffset - vOffset_) / static_cast<float>(realHeight_);
    vOffset_ = vOffset;
  }
  // All differences must be final before the loop, since `first` refers to the vertex the loop
  // changes first.
  if (dx == 0 && dy == 0 && dw == 0 && dh == 0 && du == 0 && dv == 0 && ou == 0 && ov == 0) return;
  // Tile corners in vertex order: TL, TR, BL, TR, BR, BL.
  static constexpr bool kRight[6] = {false, true, false, true, true, false};
  static constexpr bool kBottom[6] = {false, false, true, false, true, true};
  for (size_t n = 0; n < vertices_.size(); ++n) {
    Vertex& v = vertices_[n];
    bool right = kRight[n % 6], bottom = kBottom[n % 6];
    v.x += right ? dx + dw : dx;
    v.y += bottom ? dy + dh : dy;
    v.u += right ? du - ou : du + ou;
    v.v += bottom ? dv - ov : dv + ov;
  }
}

// The old picture is given up before the file is opened, so a failed load leaves nothing to draw.
// Opening is tried a second time before giving up with -1.
HRESULT QBQuadSprite::LoadImage(IDirect3DDevice9* device, const char* path, uint32_t format) {
  ready_ = false;
  if (texture_) texture_->Release();
  texture_ = nullptr;
  if (!device) return E_POINTER;
  IStream* stream = nullptr;
  if (OpenFileAsStream(path, &stream) < 0 && OpenFileAsStream(path, &stream) < 0) return -1;
  const HRESULT hr = LoadImageStream(device, stream, format);
  stream->Release();
  return hr;
}

// Decodes the stream, halves the picture until the card can take it, then copies it row by row
// into an A8R8G8B8 texture that may be larger than the picture.
HRESULT QBQuadSprite::LoadImageStream(IDirect3DDevice9* device, IStream* stream, uint32_t format) {
  ready_ = false;
  if (texture_) texture_->Release();
  texture_ = nullptr;
  if (!device || !stream) return E_POINTER;
  ImageBuffer picture;
  picture.format = format;
  IQBImageIOManager* io = nullptr;
  HRESULT hr = CQBImageIOManager::GetShared(&io);
  if (hr >= 0) hr = io->ReadImage(stream, &picture, nullptr, nullptr);
  if (io) io->Release();
  if (hr < 0) return hr;
  if (!picture.RowsFit()) return E_FAIL;
  D3DCAPS9 caps{};
  // If the caps cannot be read, 256 by 256 is the limit; a ratio of 0 means no limit on the shape.
  uint32_t maxW = 256, maxH = 256, ratio = 0;
  if (device->GetDeviceCaps(&caps) >= 0) {
    maxW = caps.MaxTextureWidth;
    maxH = caps.MaxTextureHeight;
    ratio = caps.MaxTextureAspectRatio;
  }
  float sx = picture.width > maxW ? static_cast<float>(picture.width) / static_cast<float>(maxW) : 0;
  float sy = picture.height > maxH ? static_cast<float>(picture.height) / static_cast<float>(maxH) : 0;
  // Each factor is how far the side exceeds the limit, or 0 if it fits. A width of 5000 against
  // 2048 gives 2.44, then 1.22, then 0.61, so two halvings. Both sides are halved in one step
  // while both are too large.
  while (sx > 1) {
    sx /= 2;
    if (sy > 1) {
      ImageBuffer_HalveBoth(&picture);
      sy /= 2;
    } else {
      ImageBuffer_HalveWidth(&picture);
    }
  }
  while (sy > 1) {
    ImageBuffer_HalveHeight(&picture);
    sy /= 2;
  }
  uint32_t tw = NextPowerOfTwo(picture.width), th = NextPowerOfTwo(picture.height);
  // A texture too wide for its height gets more rows: 2048 by 64 with a ratio of 8 becomes 2048 by
  // 256.
  if (ratio && th && tw / th >= ratio) th = tw / ratio;
  hr = CreateTexture(device, tw, th, D3DFMT_A8R8G8B8);
  if (hr < 0) return hr;
  // Narrows the scales to the part the picture fills, so 300 pixels in a 512 wide texture give
  // 0.586. CreateTexture has set the picture size to the texture size, so it is corrected here
  // too.
  uScale_ *= static_cast<float>(picture.width) / static_cast<float>(tw);
  vScale_ *= static_cast<float>(picture.height) / static_cast<float>(th);
  pictureWidth_ = picture.width;
  pictureHeight_ = picture.height;
  RowConverter convert = GetRowConverter(PixelFormat::A8R8G8B8, picture.format);
  D3DLOCKED_RECT locked{};
  if (!convert || texture_->LockRect(0, &locked, nullptr, 0) < 0) {
    // CreateTexture has already set ready_, so it must be taken back when no pixels can be
    // written.
    ready_ = false;
    return E_FAIL;
  }
  uint32_t rows = std::min(picture.height, realHeight_), width = std::min(picture.width, realWidth_);
  for (uint32_t y = 0; y < rows; ++y)
    convert(static_cast<uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch, picture.PictureRow(y),
            width);
  texture_->UnlockRect(0);
  return 0;
}

void QBQuadSprite::UploadRgbRows(const uint8_t* rows, uint32_t n, uint32_t m, uint32_t x, uint32_t y) {
  if (!texture_ || !rows || n == 0) return;
  // Every line written (y .. y + m + 1) and every column (x .. x + n) is
  // kept inside the texture.
  if (x >= realWidth_ || y >= realHeight_) return;
  uint32_t columns = std::min(n, realWidth_ - x);
  D3DLOCKED_RECT locked{};
  if (texture_->LockRect(0, &locked, nullptr, 0) < 0) return;
  auto* bits = static_cast<uint8_t*>(locked.pBits);
  bool small = format_ == D3DFMT_A4R4G4B4;
  // Takes 64-bit line numbers so that y + m + 1 cannot wrap round, and gives null below the
  // texture, which callers skip. Any format but A4R4G4B4 is treated as four bytes per pixel.
  auto line = [&](uint64_t l) -> uint8_t* {
    if (l >= realHeight_) return nullptr;
    return bits + static_cast<ptrdiff_t>(l) * locked.Pitch + static_cast<ptrdiff_t>(x) * (small ? 2 : 4);
  };
  auto border = [&](uint8_t* d) {
    if (!d) return;
    for (uint32_t i = 0; i < columns; ++i) {
      if (small) {
        // White with zero alpha, so that linear filtering at the edge fades the alpha without
        // darkening the colour.
        const uint16_t v = 0x0FFF;
        std::memcpy(d + i * 2, &v, 2);
      } else {
        const uint32_t v = 0x00FFFFFF;
        std::memcpy(d + i * 4, &v, 4);
      }
    }
  };
  border(line(static_cast<uint64_t>(y) + m + 1));
  for (uint32_t r = 0; r < m; ++r) {
    uint8_t* d = line(static_cast<uint64_t>(y) + m - r);
    if (!d) continue;
    // The source step uses the full n even when fewer columns are written, otherwise clipped rows
    // would drift.
    const uint8_t* s = rows + static_cast<size_t>(r) * n * 3;
    for (uint32_t i = 0; i < columns; ++i) {
      uint8_t b = s[i * 3], g = s[i * 3 + 1], red = s[i * 3 + 2];
      if (small) {
        // Keeps the top four bits of each channel under full alpha: red 0x80, green 0x40, blue
        // 0xFF become 0xF84F.
        uint16_t v = static_cast<uint16_t>(0xF000 | (red >> 4) << 8 | (g >> 4) << 4 | b >> 4);
        std::memcpy(d + i * 2, &v, 2);
      } else {
        d[i * 4] = b;
        d[i * 4 + 1] = g;
        d[i * 4 + 2] = red;
        d[i * 4 + 3] = 255;
      }
    }
  }
  border(line(y));
  texture_->UnlockRect(0);
}

// Points outside the texture, or no texture at all, count as transparent, but a failed lock counts
// as solid.
bool QBQuadSprite::IsTransparentAt(uint32_t x, uint32_t y) {
  if (!texture_ || x >= realWidth_ || y >= realHeight_) return true;
  D3DLOCKED_RECT locked{};
  if (texture_->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) < 0) return false;
  const auto* row = static_cast<const uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch;
  // The high byte of a 16-bit pixel holds alpha in its upper four bits, so below 0x10 means alpha
  // 0 whatever the red.
  bool transparent = format_ == D3DFMT_A4R4G4B4 ? row[x * 2 + 1] < 0x10 : row[x * 4 + 3] == 0;
  texture_->UnlockRect(0);
  return transparent;
}

// Swaps texture coordinates and leaves positions alone. It is its own inverse, which DrawTiles
// relies on to restore the mesh.
void QBQuadSprite::Flip(uint32_t flip) {
  for (size_t t = 0; t + 6 <= vertices_.size(); t += 6) {
    Vertex* v = &vertices_[t];
    if (flip & 2) {
      float l = v[0].u, r = v[1].u;
      v[0].u = v[2].u = v[5].u = r;
      v[1].u = v[3].u = v[4].u = l;
    }
    if (flip & 1) {
      float top = v[0].v, bottom = v[2].v;
      v[0].v = v[1].v = v[3].v = bottom;
      v[2].v = v[4].v = v[5].v = top;
    }
  }
}

// Needs a device already checked by the caller, and the colour and alpha stages already set.
HRESULT QBQuadSprite::DrawTiles(IDirect3DDevice9* device, uint32_t flip) {
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  device->SetTexture(0, texture_);
  device->SetVertexShader(nullptr);
  device->SetFVF(kFvf);
  Flip(flip);
  HRESULT hr = vertices_.empty() ? 0
                                 : device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles_, vertices_.data(),
                                                           sizeof(Vertex));
  // Undoes the mirroring even when the draw failed, so the stored mesh is always unflipped between
  // draws.
  Flip(flip);
  return hr;
}

// Colour comes from the texture alone; of the factor only the alpha counts, multiplied with the
// texture's. A factor alpha of 0x80 shows the picture at about half strength when blending is on.
HRESULT QBQuadSprite::Draw(IDirect3DDevice9* device, bool alphaBlend, bool useFactor, D3DCOLOR factor,
                           uint32_t flip) {
  if (!ready_ || !device) return E_FAIL;
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend ? TRUE : FALSE);
  if (useFactor) device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP,
                               useFactor ? D3DTOP_MODULATE : alphaBlend ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
  return DrawTiles(device, flip);
}

// Leaves both operations to the caller, with the texture as first argument and the factor as
// second for colour and alpha alike.
HRESULT QBQuadSprite::DrawBlended(IDirect3DDevice9* device, bool alphaBlend, DWORD colorOp, DWORD alphaOp,
                                  D3DCOLOR factor, uint32_t flip) {
  if (!ready_ || !device) return E_FAIL;
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend ? TRUE : FALSE);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  device->SetTextureStageState(0, D3DTSS_COLOROP, colorOp);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  return DrawTiles(device, flip);
}

// Can be called repeatedly, and the destructor calls it too. Sizes and scales keep their last
// values.
void QBQuadSprite::Release() {
  if (texture_) texture_->Release();
  texture_ = nullptr;
  vertices_.clear();
  ready_ = false;
}
