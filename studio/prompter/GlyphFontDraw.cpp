// The glyph font's device side: texture pages of glyph ink, and text drawn
// as batches of point-sampled, pre-transformed quads.
#include <algorithm>
#include <cstring>

#include "studio/prompter/TeleprompterGlyphFont.h"

namespace Quelbrook {
namespace {

// Packs glyph coverage into texture pages and draws text from them through one dynamic vertex
// buffer. PlaceGlyph fills the last page row by row and calls OpenPage when it runs out of height.
// Drawing runs BeginText, DrawText as often as needed, then EndText; between them the buffer stays
// locked and write_ points into it. Flush draws the waiting quads whenever the page changes or the
// buffer is nearly full. Background bars and underlines are quads in the same batch, left open
// until their right edge is known.
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr int32_t kQuads = 100;
// A quad is two triangles, so a flush comes at 98 waiting quads (196 > 195). One character adds at
// most a bar and a glyph, so 97 waiting quads grow to 99 and stay within kQuads.
constexpr int32_t kFlushTriangles = 195;

int32_t BytesPerTexel(D3DFORMAT f) { return f == D3DFMT_A8 || f == D3DFMT_A4L4 ? 1 : 2; }

}  // namespace

// Releases the old buffers first, so it can be called repeatedly. Both buffers are in the default
// pool and must be released before a device reset and created again after it.
HRESULT TeleprompterGlyphFont::RestoreDeviceObjects() {
  if (!device_) return E_FAIL;
  InvalidateDeviceObjects();
  HRESULT hr = device_->CreateIndexBuffer(kQuads * 6 * sizeof(uint16_t), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                          D3DPOOL_DEFAULT, &indices_, nullptr);
  if (hr) return hr;
  void* data = nullptr;
  if ((hr = indices_->Lock(0, 0, &data, 0)) != 0) return hr;
  auto* idx = static_cast<uint16_t*>(data);
  for (int32_t q = 0; q < kQuads; ++q) {
    const uint16_t b = static_cast<uint16_t>(4 * q);
    // Corners run top left, top right, bottom left, bottom right, the order Quad writes them. Quad
    // 1 gets the indices 4, 5, 6 and 5, 7, 6.
    const uint16_t tri[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                             static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 3), static_cast<uint16_t>(b + 2)};
    std::memcpy(idx + 6 * q, tri, sizeof tri);
  }
  indices_->Unlock();
  return device_->CreateVertexBuffer(kQuads * 4 * sizeof(Vertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvf,
                                     D3DPOOL_DEFAULT, &vertices_, nullptr);
}

// Ends an open lock before releasing the buffers. The pages stay, since managed textures survive a
// device reset.
void TeleprompterGlyphFont::InvalidateDeviceObjects() {
  if (write_ && vertices_) vertices_->Unlock();
  write_ = nullptr;
  if (indices_) indices_->Release();
  if (vertices_) vertices_->Release();
  indices_ = nullptr;
  vertices_ = nullptr;
}

bool TeleprompterGlyphFont::OpenPage() {
  // Only reaching the page limit sets pagesFull_; a failed texture creation returns false without
  // it.
  if (static_cast<int32_t>(pages_.size()) >= kMaxPages) {
    pagesFull_ = true;
    return false;
  }
  IDirect3DTexture9* page = nullptr;
  if (device_->CreateTexture(static_cast<UINT>(pageWidth_), static_cast<UINT>(pageHeight_), 1, 0, format_,
                             D3DPOOL_MANAGED, &page, nullptr) != 0)
    return false;
  D3DLOCKED_RECT lr{};
  if (page->LockRect(0, &lr, nullptr, 0) != 0) {
    page->Release();
    return false;
  }
  const int32_t bpp = BytesPerTexel(format_);
  for (int32_t y = 0; y < pageHeight_; ++y) {
    auto* row = static_cast<uint8_t*>(lr.pBits) + static_cast<ptrdiff_t>(y) * lr.Pitch;
    // Cleared texels matter: glyph quads also sample a one-texel border that PlaceGlyph never
    // writes.
    std::memset(row, 0, static_cast<size_t>(pageWidth_ * bpp));
    // The solid block that bars and rectangles sample.
    if (y < lineHeight_) std::memset(row, 0xFF, static_cast<size_t>(std::min(3, pageWidth_) * bpp));
  }
  page->UnlockRect(0);
  pages_.push_back(page);
  return true;
}

// Coverage goes into alpha and the colour bits are all set wherever it is not zero, so the vertex
// colour decides the tint. Coverage 127 becomes 0x7F in A4L4 and 0x7FFF in the 16-bit formats.
void TeleprompterGlyphFont::WriteTexel(uint8_t* row, int32_t x, uint32_t a) const {
  switch (format_) {
    case D3DFMT_A8:
      row[x] = static_cast<uint8_t>(a);
      return;
    case D3DFMT_A4L4:
      row[x] = static_cast<uint8_t>(a ? (a & 0xF0) | 0x0F : 0);
      return;
    case D3DFMT_A4R4G4B4: {
      const uint16_t v = static_cast<uint16_t>(a ? ((a / 16) << 12) | 0x0FFF : 0);
      std::memcpy(row + 2 * x, &v, 2);
      return;
    }
    default: {  // A8L8, A8R3G3B2
      const uint16_t v = static_cast<uint16_t>(a ? a * 256 + 255 : 0);
      std::memcpy(row + 2 * x, &v, 2);
      return;
    }
  }
}

// Glyphs sit in rows of lineHeight_ + 1 texels, and a new page starts when the next row would not
// fit. On false the glyph's page and texture coordinates are left unchanged.
bool TeleprompterGlyphFont::PlaceGlyph(Glyph& g, const std::vector<uint8_t>& bits) {
  if (penX_ + g.boxW + 1 >= pageWidth_) {
    penY_ += lineHeight_ + 1;
    penX_ = 1;
  }
  if (penY_ + lineHeight_ > pageHeight_) {
    if (!OpenPage()) return false;
    // Skips the three-texel solid block and leaves texel 3 as the glyph's clear left border.
    penX_ = 4;
    penY_ = 1;
  }
  // A glyph that cannot fit a page stays undrawn (it still measures).
  if (penX_ + g.boxW + 1 > pageWidth_ || penY_ + g.boxH + 1 > pageHeight_) return false;
  IDirect3DTexture9* page = pages_.back();
  // Source rows are padded to four bytes: a box 5 wide has a pitch of 8.
  const size_t pitch = (static_cast<size_t>(g.boxW) + 3) & ~size_t{3};
  if (!bits.empty() && bits.size() >= pitch * static_cast<size_t>(g.boxH)) {
    RECT r = {penX_, penY_, penX_ + g.boxW, penY_ + g.boxH};
    D3DLOCKED_RECT lr{};
    if (page->LockRect(0, &lr, &r, 0) != 0) return false;
    for (int32_t y = 0; y < g.boxH; ++y) {
      auto* row = static_cast<uint8_t*>(lr.pBits) + static_cast<ptrdiff_t>(y) * lr.Pitch;
      const uint8_t* src = bits.data() + static_cast<size_t>(y) * pitch;
      for (int32_t x = 0; x < g.boxW; ++x) {
        // Coverage comes in levels 0 to 64 and is spread over a byte: 0 stays 0, 1 gives 3, 64
        // gives 255.
        const uint32_t level = std::min<uint32_t>(src[x], 64);
        WriteTexel(row, x, level ? 4 * level - 1 : 0);
      }
    }
    page->UnlockRect(0);
  }
  // The rectangle is in texels and includes the border: pen 4 and width 6 give 3 to 11, and the
  // next glyph's pen moves to 12. DrawText scales it to texture coordinates.
  g.u0 = static_cast<float>(penX_ - 1);
  g.v0 = static_cast<float>(penY_ - 1);
  g.u1 = static_cast<float>(penX_ + g.boxW + 1);
  g.v1 = static_cast<float>(penY_ + g.boxH + 1);
  g.page = static_cast<int16_t>(pages_.size() - 1);
  penX_ += g.boxW + 2;
  return true;
}

void TeleprompterGlyphFont::ApplyStates(bool linear) {
  IDirect3DDevice9* d = device_;
  d->SetRenderState(D3DRS_ZENABLE, (flags_ & 4) ? TRUE : FALSE);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // With the reference of 1 below, fully transparent pixels are dropped, so they do not touch the
  // depth buffer when depth is enabled.
  d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  d->SetRenderState(D3DRS_ALPHAREF, 1);
  d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  d->SetRenderState(D3DRS_CLIPPING, FALSE);
  d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  d->SetRenderState(D3DRS_VERTEXBLEND, 0);
  d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
  d->SetRenderState(D3DRS_FOGENABLE, FALSE);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  // A8 pages hold no colour, so the vertex colour is taken alone; other formats multiply it by the
  // texture.
  if (format_ == D3DFMT_A8) {
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  } else {
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  }
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  d->SetVertexShader(nullptr);
  d->SetPixelShader(nullptr);
  d->SetFVF(kFvf);
}

// Starts an empty batch. If buffers are missing or the lock fails, write_ stays null and DrawText
// draws nothing.
void TeleprompterGlyphFont::BeginText() {
  quads_ = 0;
  batchPage_ = -1;
  barOpen_ = false;
  barQuad_ = -1;
  lastPenX_ = lastY_ = 0;
  write_ = nullptr;
  if (!device_ || !vertices_ || !indices_) return;
  ApplyStates(false);
  device_->SetIndices(indices_);
  device_->SetStreamSource(0, vertices_, 0, sizeof(Vertex));
  void* data = nullptr;
  if (vertices_->Lock(0, 0, &data, D3DLOCK_DISCARD) == 0) write_ = static_cast<Vertex*>(data);
}

// Fills the slot at quads_ without advancing it; the caller increments the count. Positions are
// already in screen space.
void TeleprompterGlyphFont::Quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                                 D3DCOLOR c) {
  Vertex* v = write_ + 4 * quads_;
  v[0] = {x0, y0, 0, 1, c, u0, v0};
  v[1] = {x1, y0, 0, 1, c, u1, v0};
  v[2] = {x0, y1, 0, 1, c, u0, v1};
  v[3] = {x1, y1, 0, 1, c, u1, v1};
}

// A bar is opened with no real width, and its right corners are set here from the last pen
// position. This needs the buffer still locked, so Flush calls it before unlocking.
void TeleprompterGlyphFont::CloseBar() {
  if (!barOpen_ || !write_) return;
  float right = lastPenX_;
  if (lastRightBearing_ < 0) right += lastRightBearing_;
  Vertex* v = write_ + 4 * barQuad_;
  v[1].x = v[3].x = std::max(v[0].x, right - 0.5f + overhang_);
  barOpen_ = false;
}

void TeleprompterGlyphFont::Flush() {
  CloseBar();
  if (!write_) return;
  vertices_->Unlock();
  write_ = nullptr;
  if (quads_ > 0 && batchPage_ >= 0 && batchPage_ < static_cast<int32_t>(pages_.size())) {
    device_->SetTexture(0, pages_[static_cast<size_t>(batchPage_)]);
    device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(quads_ * 4), 0,
                                  static_cast<UINT>(quads_ * 2));
  }
  quads_ = 0;
  void* data = nullptr;
  // Discarding gives fresh memory while the device may still read the drawn batch. If the lock
  // fails, write_ stays null and DrawText stops with E_FAIL.
  if (vertices_->Lock(0, 0, &data, D3DLOCK_DISCARD) == 0) write_ = static_cast<Vertex*>(data);
}

HRESULT TeleprompterGlyphFont::DrawText(float* penX, float y, D3DCOLOR colour, D3DCOLOR barColour,
                                        const char16_t* text, int32_t count, uint32_t flags) {
  if (!device_ || !penX) return E_FAIL;
  if (!text || !write_) return 0;
  // True when the bar colour has any alpha: 0x01000000 counts, 0x00FFFFFF does not.
  const bool barWanted = barColour > 0x00FFFFFF;
  const bool underline = (flags & 8) != 0;
  // The filter applies when the batch is drawn, so it also affects quads already waiting, and it
  // lasts until ApplyStates runs again.
  if (flags & 4) {
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  }
  // A bar carries on across calls while its kind and y stay the same, so adjoining runs share one
  // quad.
  if (barOpen_ && (!(barWanted || underline) || underline != barIsUnderline_ || y != lastY_)) CloseBar();
  overhang_ = GetItalicOverhang();
  float x = *penX;
  const float lh = static_cast<float>(lineHeight_);
  for (int32_t i = 0; i < count && text[i]; ++i) {
    const char16_t code = text[i];
    const Glyph* g = nullptr;
    Glyph tab;
    if (code == 9) {
      const int32_t s = GlyphIndex(32);
      if (s < 0) continue;
      tab = glyphs_[static_cast<size_t>(s)];
      // With the bearings zeroed, the advance ends exactly on the stop: from x 30 to a stop at 48
      // the width is 18.
      tab.leftBearing = tab.rightBearing = 0;
      tab.width = NextTabStop(x) - x;
      g = &tab;
    } else {
      const int32_t index = GlyphIndex(code);
      if (index < 0) continue;
      g = &glyphs_[static_cast<size_t>(index)];
    }
    const bool ink = code != 32 && code != 9 && code != 10 && g->page >= 0;
    // Characters without ink keep the current page and so cause no page change; before any batch
    // they take page 0. Any page can serve a bar, because OpenPage puts the solid block on each.
    // With no pages, -1 means that only the pen moves.
    const int32_t page = ink ? g->page : (batchPage_ >= 0 ? batchPage_ : (pages_.empty() ? -1 : 0));
    if (page >= 0 && (quads_ * 2 > kFlushTriangles || quads_ + 2 > kQuads || (batchPage_ >= 0 && page != batchPage_)))
      Flush();
    if (!write_) return E_FAIL;
    if (page >= 0) batchPage_ = page;
    // The bar goes in before the glyph so that ink is drawn over it. After a flush in mid-run, a
    // new bar opens at the current pen.
    if ((barWanted || underline) && !barOpen_ && batchPage_ >= 0) {
      barQuad_ = quads_;
      barIsUnderline_ = underline;
      // With y 10 and line height 20, an underline spans 28.5 to 30.5 and a bar 9.5 to 30.5.
      const float top = underline ? y + lh - 1.5f : y - 0.5f;
      const float bottom = underline ? y + lh + 0.5f : y + lh + 1 - 0.5f;
      const float su = 1.5f * texelW_, sv = 1.5f * texelH_;
      Quad(x - 0.5f, top, x - 0.5f + overhang_, bottom, su, sv, su, sv, underline ? colour : barColour);
      ++quads_;
      barOpen_ = true;
    }
    if (ink) {
      // Steps back one texel for the border and half a pixel to line texels up with Direct3D 9
      // pixel centres: x 100 and originX 2 give 100.5.
      const float x0 = x + static_cast<float>(g->originX - 1) - 0.5f;
      const float y0 = y + (ascent_ - static_cast<float>(g->originY) - 1) - 0.5f;
      Quad(x0, y0, x0 + static_cast<float>(g->boxW + 2), y0 + static_cast<float>(g->boxH + 2), g->u0 * texelW_,
           g->v0 * texelH_, g->u1 * texelW_, g->v1 * texelH_, colour);
      ++quads_;
    }
    x += g->leftBearing + g->width + g->rightBearing;
    lastRightBearing_ = g->rightBearing;
    lastPenX_ = x;
  }
  lastY_ = y;
  *penX = x;
  return 0;
}

void TeleprompterGlyphFont::EndText() {
  if (!write_) return;
  Flush();
  // Flush locks the buffer again after drawing, so that last lock must be released here.
  if (write_) vertices_->Unlock();
  write_ = nullptr;
}

// Draws at once, outside the batch. DrawPrimitiveUP clears the stream 0 binding that BeginText
// sets, so call this outside a BeginText and EndText pair.
HRESULT TeleprompterGlyphFont::FillRect(float x, float y, float width, D3DCOLOR colour) {
  if (!device_ || pages_.empty()) return E_FAIL;
  ApplyStates(false);
  const float lh = static_cast<float>(lineHeight_);
  const float su = 1.5f * texelW_, sv = 1.5f * texelH_;  // inside the solid block
  Vertex v[4] = {{x - 0.5f, y - 0.5f, 0, 1, colour, su, sv},
                 {x + width - 0.5f, y - 0.5f, 0, 1, colour, su, sv},
                 {x - 0.5f, y + lh + 1 - 0.5f, 0, 1, colour, su, sv},
                 {x + width - 0.5f, y + lh + 1 - 0.5f, 0, 1, colour, su, sv}};
  device_->SetTexture(0, pages_[0]);
  return device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
}

}  // namespace Quelbrook
