// TeleprompterGlyphFont: a Windows font drawn through Direct3D 9 as a glyph
// atlas. Glyphs are read as 8-bit grey bitmaps on first use; their metrics
// serve measuring at once, their ink goes into a texture page once a device
// is attached. Lifecycle: construct (face, points, flags) -> Build (GDI font,
// ranges, glyph table; a null device measures only) -> RestoreDeviceObjects /
// InvalidateDeviceObjects around resets -> DeleteDeviceObjects -> destroy.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/D3d9.h"
#include "platform/gdi/Gdi.h"

namespace Quelbrook {

class TeleprompterGlyphFont {
 public:
  static constexpr int kMaxPages = 64;
  // flags: bit 0 bold, bit 1 italic, bit 2 depth test while drawing.
  TeleprompterGlyphFont(std::u16string face, int points, uint32_t flags);
  ~TeleprompterGlyphFont();
  TeleprompterGlyphFont(const TeleprompterGlyphFont&) = delete;
  TeleprompterGlyphFont& operator=(const TeleprompterGlyphFont&) = delete;

  // The GDI font, range and glyph tables; device may be null (measuring only).
  HRESULT Build(IDirect3DDevice9* device, D3DFORMAT format);
  // Index and vertex buffers (default pool) around device resets.
  HRESULT RestoreDeviceObjects();
  void InvalidateDeviceObjects();
  // Releases the pages and forgets the device.
  void DeleteDeviceObjects();

  // Glyph table index of a code (LF as space), -1 when not covered or not
  // readable; reads the glyph's metrics (and ink, with a device) on first use.
  int32_t GlyphIndex(char16_t code);
  bool IsCharCovered(char16_t code) const;
  // The pen advance of one code at pen x (tabs go to the next stop).
  float Advance(char16_t code, float penX);
  // E_FAIL without text; else width (truncated advance) and line height; x advanced.
  HRESULT MeasureText(float* x, const char16_t* text, int32_t count, SIZE* size);

  // One batch of text: quads go into the locked vertex buffer, flushed per page.
  void BeginText();
  // flags: 4 linear filtering for the rest of the batch, 8 underline.
  HRESULT DrawText(float* penX, float y, D3DCOLOR colour, D3DCOLOR barColour, const char16_t* text, int32_t count,
                   uint32_t flags);
  void EndText();
  HRESULT FillRect(float x, float y, float width, D3DCOLOR colour);

  float GetItalicOverhang() const;
  void GetLogFont(LOGFONTW* out) const;
  int32_t LineHeight() const { return lineHeight_; }
  float Ascent() const { return ascent_; }
  bool IsBuilt() const { return font_ != nullptr; }
  int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
  int32_t PageWidth() const { return pageWidth_; }
  int32_t PageHeight() const { return pageHeight_; }
  const std::u16string& Face() const { return face_; }
  int32_t Points() const { return points_; }
  uint32_t Flags() const { return flags_; }

  struct Glyph {
    char16_t code = 0;
    int16_t page = -1;  // -1: ink not in a page
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float leftBearing = 0, width = 0, rightBearing = 0;
    int32_t boxW = 0, boxH = 0, originX = 0, originY = 0;
    bool measured = false;
  };
  struct Range {
    int32_t firstGlyph;
    uint32_t first;
    uint32_t end;  // exclusive
  };
  const Glyph* GlyphAt(int32_t index) const {
    return index >= 0 && index < static_cast<int32_t>(glyphs_.size()) ? &glyphs_[index] : nullptr;
  }

 private:
  void Release();
  bool ReadGlyph(Glyph& g, bool withInk);
  float NextTabStop(float penX) const;
  bool PlaceGlyph(Glyph& g, const std::vector<uint8_t>& bits);
  bool OpenPage();
  void WriteTexel(uint8_t* row, int32_t x, uint32_t alpha) const;
  void ApplyStates(bool linear);
  void Flush();
  void CloseBar();
  void Quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, D3DCOLOR c);

  std::u16string face_;
  int32_t points_;
  uint32_t flags_;
  IDirect3DDevice9* device_ = nullptr;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  int32_t pageWidth_ = 256, pageHeight_ = 256;
  float texelW_ = 1.0f / 256, texelH_ = 1.0f / 256;
  std::vector<IDirect3DTexture9*> pages_;
  int32_t penX_ = 0, penY_ = 0;
  bool pagesFull_ = false;
  HFONT font_ = nullptr;
  bool wide_ = false;
  std::vector<Range> ranges_;
  std::vector<Glyph> glyphs_;
  int32_t lineHeight_ = 0;
  float ascent_ = 0;
  float slopeRise_ = 1, slopeRun_ = 0;
  float tabWidth_ = 4.0f, tabOrigin_ = 8.0f;
  int32_t dpiY_ = 96;

  IDirect3DIndexBuffer9* indices_ = nullptr;
  IDirect3DVertexBuffer9* vertices_ = nullptr;
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
  };
  static_assert(sizeof(Vertex) == 28);
  Vertex* write_ = nullptr;
  int32_t quads_ = 0;
  int32_t batchPage_ = -1;
  float lastPenX_ = 0, lastY_ = 0;
  bool barOpen_ = false, barIsUnderline_ = false;
  int32_t barQuad_ = -1;
  D3DCOLOR barColour_ = 0;
  float lastRightBearing_ = 0;
  float overhang_ = 0;
};

}  // namespace Quelbrook
