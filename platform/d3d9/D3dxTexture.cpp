/*
 * Moves pictures into Direct3D 9 surfaces by way of a plain A8R8G8B8 buffer. Sources are decoded
 * to 32-bit pixels, optionally colour-keyed, scaled to the destination size, then encoded into the
 * surface's own format; P8 destinations bypass this and copy indices. The file-based texture calls
 * funnel down to one in-memory call, which decodes the image, creates the texture, fills level 0
 * and then builds the smaller levels from it. Surface access happens under the owning device's
 * mutex, after flushing device work that involves the surface. Allocation failures in the loading
 * and filtering calls come back as E_OUTOFMEMORY.
 */
#include "platform/d3d9/D3dxTexture.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/d3d9/Device.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PixelFormat.h"
#include "platform/d3d9/PathText.h"

namespace {

using d3d9::SurfaceImpl;

// Gives the smallest power of two not below v: 5 gives 8, 64 stays 64 and 0 gives 1. The loop
// stops at 0x80000000 because one more shift would wrap p to 0 and never end; larger inputs
// therefore return 0x80000000.
uint32_t NextPow2(uint32_t v) {
  uint32_t p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Averages n pixels one 8-bit channel at a time, so no carry leaks into a neighbouring channel.
// Adding n / 2 rounds to nearest: channel values 0, 0, 0, 255 give (255 + 2) / 4 = 64. n must be
// at least 1.
uint32_t Avg(const uint32_t* px, int n) {
  uint32_t out = 0;
  for (int c = 0; c < 32; c += 8) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) sum += (px[i] >> c) & 0xFF;
    out |= ((sum + static_cast<uint32_t>(n) / 2) / static_cast<uint32_t>(n)) << c;
  }
  return out;
}

// Scales an A8R8G8B8 picture. Shrinking averages each destination pixel's
// source area; enlarging interpolates between texel centres; no filter
// copies the overlap unscaled.
void Resample(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* dst, uint32_t dw, uint32_t dh, DWORD filter) {
  // The low byte selects the filter; the mirror and dither flags sit above it and are ignored
  // here. Any type other than none or point reaches the averaging or interpolating paths below, so
  // linear, triangle and box give the same result.
  DWORD f = filter & 0xFF;
  // Equal sizes need no filtering, so the pixels stay exact whichever filter was asked for.
  if (sw == dw && sh == dh) {
    std::copy(src, src + static_cast<size_t>(sw) * sh, dst);
    return;
  }
  if (f == D3DX_FILTER_NONE) {
    // Where the destination is larger than the source, the part outside the overlap stays
    // transparent black.
    std::fill(dst, dst + static_cast<size_t>(dw) * dh, 0u);
    for (uint32_t y = 0; y < std::min(sh, dh); ++y)
      std::copy(src + static_cast<size_t>(y) * sw, src + static_cast<size_t>(y) * sw + std::min(sw, dw),
                dst + static_cast<size_t>(y) * dw);
    return;
  }
  if (f == D3DX_FILTER_POINT) {
    for (uint32_t y = 0; y < dh; ++y) {
      // Picks the source row under the centre of the destination row, in integers: with sh = 4 and
      // dh = 2, row 0 reads 1 * 4 / 4 = 1 and row 1 reads 3 * 4 / 4 = 3. The 64-bit product avoids
      // overflow, and the result stays below sh.
      uint32_t sy = static_cast<uint32_t>((static_cast<uint64_t>(2 * y + 1) * sh) / (2ull * dh));
      for (uint32_t x = 0; x < dw; ++x) {
        uint32_t sx = static_cast<uint32_t>((static_cast<uint64_t>(2 * x + 1) * sw) / (2ull * dw));
        dst[static_cast<size_t>(y) * dw + x] = src[static_cast<size_t>(sy) * sw + sx];
      }
    }
    return;
  }
  // Averaging is used only when neither side grows. A picture that shrinks on one axis and grows
  // on the other takes the interpolating path on both.
  if (dw <= sw && dh <= sh) {
    std::vector<uint32_t> area;
    for (uint32_t y = 0; y < dh; ++y) {
      // Destination rows split the source into adjoining ranges without gaps or overlap: 5 source
      // rows into 2 give rows 0-1 and 2-4. As the source is at least as large, every range holds a
      // row and a column, so the divisor n is never zero.
      uint32_t y0 = static_cast<uint32_t>(static_cast<uint64_t>(y) * sh / dh);
      uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(static_cast<uint64_t>(y + 1) * sh / dh));
      for (uint32_t x = 0; x < dw; ++x) {
        uint32_t x0 = static_cast<uint32_t>(static_cast<uint64_t>(x) * sw / dw);
        uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(static_cast<uint64_t>(x + 1) * sw / dw));
        uint64_t sum[4] = {0, 0, 0, 0};
        uint64_t n = static_cast<uint64_t>(x1 - x0) * (y1 - y0);
        for (uint32_t yy = y0; yy < y1; ++yy)
          for (uint32_t xx = x0; xx < x1; ++xx) {
            uint32_t p = src[static_cast<size_t>(yy) * sw + xx];
            for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
          }
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) out |= static_cast<uint32_t>((sum[c] + n / 2) / n) << (8 * c);
        dst[static_cast<size_t>(y) * dw + x] = out;
      }
    }
    return;
  }
  for (uint32_t y = 0; y < dh; ++y) {
    // Maps the destination texel centre back into source space. With sh = 2 and dh = 4, the rows
    // land at -0.25, 0.25, 0.75 and 1.25; clamping turns the outer two into 0 and 1, so edge
    // texels are repeated instead of read from outside the picture.
    float fy = (static_cast<float>(y) + 0.5f) * static_cast<float>(sh) / static_cast<float>(dh) - 0.5f;
    fy = std::clamp(fy, 0.0f, static_cast<float>(sh - 1));
    uint32_t y0 = static_cast<uint32_t>(fy), y1 = std::min(y0 + 1, sh - 1);
    // The fraction becomes a weight in 256ths: 0.25 gives 64. On the last source row y1 equals y0,
    // so both samples are the same row.
    uint32_t wy = static_cast<uint32_t>((fy - static_cast<float>(y0)) * 256.0f);
    for (uint32_t x = 0; x < dw; ++x) {
      float fx = (static_cast<float>(x) + 0.5f) * static_cast<float>(sw) / static_cast<float>(dw) - 0.5f;
      fx = std::clamp(fx, 0.0f, static_cast<float>(sw - 1));
      uint32_t x0 = static_cast<uint32_t>(fx), x1 = std::min(x0 + 1, sw - 1);
      uint32_t wx = static_cast<uint32_t>((fx - static_cast<float>(x0)) * 256.0f);
      uint32_t a = src[static_cast<size_t>(y0) * sw + x0], b = src[static_cast<size_t>(y0) * sw + x1];
      uint32_t c = src[static_cast<size_t>(y1) * sw + x0], d = src[static_cast<size_t>(y1) * sw + x1];
      uint32_t out = 0;
      for (int k = 0; k < 32; k += 8) {
        // Blends horizontally on the upper and lower rows, then vertically. The weights total 256
        // * 256 = 65536, so adding 32768 before the shift by 16 rounds to nearest, and the largest
        // sum, 255 * 65536 + 32768, still fits in 32 bits.
        uint32_t t = ((a >> k) & 0xFF) * (256 - wx) + ((b >> k) & 0xFF) * wx;
        uint32_t u = ((c >> k) & 0xFF) * (256 - wx) + ((d >> k) & 0xFF) * wx;
        out |= ((t * (256 - wy) + u * wy + 32768) >> 16) << k;
      }
      dst[static_cast<size_t>(y) * dw + x] = out;
    }
  }
}

// Writes A8R8G8B8 pixels into a rectangle of a surface, whatever its pool.
HRESULT WritePixels(SurfaceImpl* s, const RECT& r, const uint32_t* pixels, bool dither) {
  // The rectangle must already lie inside the surface, and pixels must hold its width times height
  // entries, tightly packed. Depth formats, P8, formats without a byte size and a surface that is
  // currently locked are refused before anything is written.
  const D3DSURFACE_DESC& d = s->Desc();
  if (d3d9::BytesPerPixel(d.Format) == 0 || d3d9::IsDepthFormat(d.Format) || d.Format == D3DFMT_P8 || s->Locked())
    return D3DERR_INVALIDCALL;
  d3d9::Device* dev = s->OwnerDevice();
  std::lock_guard<std::recursive_mutex> lock(dev->Mutex());
  // Flushing has to come before the bytes change: work already queued that draws to this surface
  // or samples its texture must see the old contents.
  dev->FlushIfTarget(s);
  if (s->Texture()) dev->FlushIfQueued(s->Texture());
  uint32_t bpp = d3d9::BytesPerPixel(d.Format);
  uint32_t w = static_cast<uint32_t>(r.right - r.left);
  for (LONG y = r.top; y < r.bottom; ++y) {
    uint8_t* row = s->Bits() + static_cast<ptrdiff_t>(y) * s->Pitch() + static_cast<ptrdiff_t>(r.left) * bpp;
    const uint32_t* src = pixels + static_cast<size_t>(y - r.top) * w;
    // The ditherer gets the surface's own row and column, not offsets within the rectangle.
    if (dither)
      d3d9::EncodeRowDithered(d.Format, src, row, w, static_cast<uint32_t>(y), static_cast<uint32_t>(r.left));
    else
      d3d9::EncodeRow(d.Format, src, row, w);
  }
  s->Touch();
  return D3D_OK;
}

// Decodes a rectangle into a tightly packed buffer, resizing it to fit. Unlike WritePixels it
// accepts P8. The rectangle must already be valid, as FullRect makes sure for callers that take
// one from outside.
HRESULT ReadPixels(SurfaceImpl* s, const RECT& r, std::vector<uint32_t>* out, const PALETTEENTRY* palette) {
  const D3DSURFACE_DESC& d = s->Desc();
  if (d3d9::BytesPerPixel(d.Format) == 0 || d3d9::IsDepthFormat(d.Format)) return D3DERR_INVALIDCALL;
  d3d9::Device* dev = s->OwnerDevice();
  std::lock_guard<std::recursive_mutex> lock(dev->Mutex());
  // Draws still queued for this surface must land first, or the copy would miss them.
  dev->FlushIfTarget(s);
  uint32_t table[256];
  // Palette entries become A8R8G8B8 with peFlags as alpha. Without a palette, index i turns into
  // an opaque grey of that level, so 0x7F becomes 0xFF7F7F7F.
  for (int i = 0; i < 256; ++i)
    table[i] = palette ? (static_cast<uint32_t>(palette[i].peFlags) << 24) | (static_cast<uint32_t>(palette[i].peRed) << 16) |
                             (static_cast<uint32_t>(palette[i].peGreen) << 8) | palette[i].peBlue
                       : 0xFF000000u | static_cast<uint32_t>(i) * 0x010101u;
  uint32_t w = static_cast<uint32_t>(r.right - r.left), bpp = d3d9::BytesPerPixel(d.Format);
  out->resize(static_cast<size_t>(w) * static_cast<uint32_t>(r.bottom - r.top));
  for (LONG y = r.top; y < r.bottom; ++y)
    d3d9::DecodeRow(d.Format, s->Bits() + static_cast<ptrdiff_t>(y) * s->Pitch() + static_cast<ptrdiff_t>(r.left) * bpp,
                    out->data() + static_cast<size_t>(y - r.top) * w, w, table);
  return D3D_OK;
}

// Resolves an optional rectangle: null means the whole surface. One that is empty, inverted or
// reaches outside is rejected, not clipped, and out is then left unwritten, so callers must test
// the result.
bool FullRect(const D3DSURFACE_DESC& d, const RECT* in, RECT* out) {
  RECT full{0, 0, static_cast<LONG>(d.Width), static_cast<LONG>(d.Height)};
  if (!in) {
    *out = full;
    return true;
  }
  if (in->left < 0 || in->top < 0 || in->right > full.right || in->bottom > full.bottom || in->left >= in->right ||
      in->top >= in->bottom)
    return false;
  *out = *in;
  return true;
}

// Only the exact value D3DX_DEFAULT is replaced. It has to be resolved before flags are tested,
// because its all-ones pattern would read as having every flag set.
DWORD ResolveFilter(DWORD filter, DWORD fallback) { return filter == D3DX_DEFAULT ? fallback : filter; }

// A key of 0 switches keying off. The comparison covers all 32 bits, alpha included, so 0xFF000000
// removes opaque black but not black with another alpha. It runs before scaling, since blended
// edge pixels would no longer equal the key.
void ApplyColorKey(std::vector<uint32_t>& px, D3DCOLOR key) {
  if (!key) return;
  for (uint32_t& p : px)
    if (p == key) p = 0;
}

}  // namespace

HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* base, const PALETTEENTRY* palette, UINT srcLevel, DWORD filter) {
  // The cast is unchecked, so base must be a two-dimensional texture made by this implementation.
  // A null pointer stays null through both casts, which is why it can be tested afterwards.
  auto* t = static_cast<d3d9::TextureImpl*>(static_cast<IDirect3DTexture9*>(base));
  if (!t) return D3DERR_INVALIDCALL;
  UINT levels = t->GetLevelCount();
  if (srcLevel == D3DX_DEFAULT) srcLevel = 0;
  if (srcLevel >= levels) return D3DERR_INVALIDCALL;
  try {
    // Levels must be built in ascending order, because each reads the one written just before it.
    // A failure part way leaves the earlier levels already updated; a texture with nothing below
    // srcLevel succeeds unchanged.
    for (UINT l = srcLevel + 1; l < levels; ++l) {
      SurfaceImpl* src = t->Level(l - 1);
      SurfaceImpl* dst = t->Level(l);
      const D3DSURFACE_DESC &sd = src->Desc(), &dd = dst->Desc();
      if (sd.Format == D3DFMT_P8) {
        // Palette indices cannot be averaged: take the top-left index of each block.
        std::lock_guard<std::recursive_mutex> lock(t->OwnerDevice()->Mutex());
        // Draws queued with this texture must be flushed before its indices are overwritten.
        t->OwnerDevice()->FlushIfQueued(t);
        for (UINT y = 0; y < dd.Height; ++y)
          for (UINT x = 0; x < dd.Width; ++x)
            dst->Bits()[static_cast<ptrdiff_t>(y) * dst->Pitch() + x] =
                src->Bits()[static_cast<ptrdiff_t>(std::min(2 * y, sd.Height - 1)) * src->Pitch() + std::min(2 * x, sd.Width - 1)];
        dst->Touch();
        continue;
      }
      std::vector<uint32_t> in, out(static_cast<size_t>(dd.Width) * dd.Height);
      RECT all{0, 0, static_cast<LONG>(sd.Width), static_cast<LONG>(sd.Height)};
      HRESULT hr = ReadPixels(src, all, &in, palette);
      if (FAILED(hr)) return hr;
      for (UINT y = 0; y < dd.Height; ++y)
        for (UINT x = 0; x < dd.Width; ++x) {
          // Clamping handles levels that are already one texel wide or high: from 4 x 1 to 2 x 1,
          // y0 and y1 are both 0, so each texel of the pair counts twice and the average stays
          // right.
          UINT x0 = std::min(2 * x, sd.Width - 1), x1 = std::min(2 * x + 1, sd.Width - 1);
          UINT y0 = std::min(2 * y, sd.Height - 1), y1 = std::min(2 * y + 1, sd.Height - 1);
          uint32_t q[4] = {in[y0 * sd.Width + x0], in[y0 * sd.Width + x1], in[y1 * sd.Width + x0], in[y1 * sd.Width + x1]};
          out[static_cast<size_t>(y) * dd.Width + x] = Avg(q, 4);
        }
      RECT dall{0, 0, static_cast<LONG>(dd.Width), static_cast<LONG>(dd.Height)};
      // Only the dither flag of the filter matters here. A raw D3DX_DEFAULT has that bit set and
      // so dithers.
      hr = WritePixels(dst, dall, out.data(), (filter & D3DX_FILTER_DITHER) != 0);
      if (FAILED(hr)) return hr;
    }
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette, const RECT* destRect,
                                  const void* srcMemory, D3DFORMAT srcFormat, UINT srcPitch,
                                  const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                  D3DCOLOR colorKey) {
  auto* d = static_cast<SurfaceImpl*>(dest);
  // Unlike the destination rectangle, the source rectangle is required, since bare memory carries
  // no size to fall back on.
  if (!d || !srcMemory || !srcRect || d3d9::BytesPerPixel(srcFormat) == 0 || d3d9::IsDepthFormat(srcFormat))
    return D3DERR_INVALIDCALL;
  RECT dr;
  if (!FullRect(d->Desc(), destRect, &dr)) return D3DERR_INVALIDCALL;
  if (srcRect->left < 0 || srcRect->top < 0 || srcRect->left >= srcRect->right || srcRect->top >= srcRect->bottom)
    return D3DERR_INVALIDCALL;
  uint32_t sw = static_cast<uint32_t>(srcRect->right - srcRect->left);
  uint32_t sh = static_cast<uint32_t>(srcRect->bottom - srcRect->top);
  uint32_t bpp = d3d9::BytesPerPixel(srcFormat);
  // The right edge of the rectangle must fit in one row: right = 100 at 4 bytes per pixel needs a
  // pitch of at least 400. The product is 64-bit so that it cannot wrap. The height cannot be
  // checked, so the caller must supply memory for every row up to bottom.
  if (static_cast<uint64_t>(srcRect->right) * bpp > srcPitch) return D3DERR_INVALIDCALL;
  const uint8_t* base = static_cast<const uint8_t*>(srcMemory);
  try {
    if (d->Desc().Format == D3DFMT_P8) {
      // Indices go across unchanged, unscaled.
      if (srcFormat != D3DFMT_P8) return D3DERR_INVALIDCALL;
      std::lock_guard<std::recursive_mutex> lock(d->OwnerDevice()->Mutex());
      if (d->Texture()) d->OwnerDevice()->FlushIfQueued(d->Texture());
      // Only the overlap of the two rectangles is copied. The rest of a larger destination keeps
      // its old indices, and the filter and colour key play no part.
      uint32_t w = std::min<uint32_t>(sw, static_cast<uint32_t>(dr.right - dr.left));
      uint32_t h = std::min<uint32_t>(sh, static_cast<uint32_t>(dr.bottom - dr.top));
      for (uint32_t y = 0; y < h; ++y)
        std::copy(base + static_cast<size_t>(srcRect->top + static_cast<LONG>(y)) * srcPitch + srcRect->left,
                  base + static_cast<size_t>(srcRect->top + static_cast<LONG>(y)) * srcPitch + srcRect->left + w,
                  d->Bits() + static_cast<ptrdiff_t>(dr.top + static_cast<LONG>(y)) * d->Pitch() + dr.left);
      d->Touch();
      return D3D_OK;
    }
    // The table is built for every format and handed to the decoder, so the row loop needs no
    // special case for palettes.
    uint32_t table[256];
    for (int i = 0; i < 256; ++i)
      table[i] = srcPalette ? (static_cast<uint32_t>(srcPalette[i].peFlags) << 24) |
                                  (static_cast<uint32_t>(srcPalette[i].peRed) << 16) |
                                  (static_cast<uint32_t>(srcPalette[i].peGreen) << 8) | srcPalette[i].peBlue
                            : 0xFF000000u;
    std::vector<uint32_t> in(static_cast<size_t>(sw) * sh);
    for (uint32_t y = 0; y < sh; ++y)
      d3d9::DecodeRow(srcFormat,
                      base + static_cast<size_t>(srcRect->top + static_cast<LONG>(y)) * srcPitch +
                          static_cast<size_t>(srcRect->left) * bpp,
                      in.data() + static_cast<size_t>(y) * sw, sw, table);
    ApplyColorKey(in, colorKey);
    uint32_t dw = static_cast<uint32_t>(dr.right - dr.left), dh = static_cast<uint32_t>(dr.bottom - dr.top);
    std::vector<uint32_t> out(static_cast<size_t>(dw) * dh);
    // The default filter includes dithering. Scaling and writing both use the resolved value, so
    // they agree on what was asked.
    DWORD f = ResolveFilter(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
    Resample(in.data(), sw, sh, out.data(), dw, dh, f);
    return WritePixels(d, dr, out.data(), (f & D3DX_FILTER_DITHER) != 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette, const RECT* destRect,
                                   IDirect3DSurface9* src, const PALETTEENTRY* srcPalette, const RECT* srcRect,
                                   DWORD filter, D3DCOLOR colorKey) {
  auto* s = static_cast<SurfaceImpl*>(src);
  auto* d = static_cast<SurfaceImpl*>(dest);
  if (!s || !d) return D3DERR_INVALIDCALL;
  RECT sr, dr;
  if (!FullRect(s->Desc(), srcRect, &sr) || !FullRect(d->Desc(), destRect, &dr)) return D3DERR_INVALIDCALL;
  try {
    std::vector<uint32_t> in;
    // The source is copied out in full before anything is written, so both arguments may name the
    // same surface, even with overlapping rectangles. A P8 source arrives here as colours, from
    // its palette or the grey ramp; a P8 destination is refused by WritePixels.
    HRESULT hr = ReadPixels(s, sr, &in, srcPalette);
    if (FAILED(hr)) return hr;
    ApplyColorKey(in, colorKey);
    uint32_t dw = static_cast<uint32_t>(dr.right - dr.left), dh = static_cast<uint32_t>(dr.bottom - dr.top);
    std::vector<uint32_t> out(static_cast<size_t>(dw) * dh);
    DWORD f = ResolveFilter(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
    Resample(in.data(), static_cast<uint32_t>(sr.right - sr.left), static_cast<uint32_t>(sr.bottom - sr.top), out.data(),
             dw, dh, f);
    return WritePixels(d, dr, out.data(), (f & D3DX_FILTER_DITHER) != 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT D3DXGetImageInfoFromFileA(const char* path, D3DXIMAGE_INFO* info) {
  if (!path || !info) return D3DERR_INVALIDCALL;
  d3d9::Image image;
  // A file that cannot be read and one that cannot be decoded give the same error here, and info
  // is written only on success.
  if (!d3d9::ReadImageFile(d3d9::NormalisePath(path), &image)) return D3DXERR_INVALIDDATA;
  *info = {image.width, image.height, 1, 1, image.hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE,
           D3DXIFF_PNG};
  return D3D_OK;
}

HRESULT D3DXGetImageInfoFromFileW(const WCHAR* path, D3DXIMAGE_INFO* info) {
  if (!path) return D3DERR_INVALIDCALL;
  return D3DXGetImageInfoFromFileA(d3d9::Utf16ToUtf8Path(path).c_str(), info);
}

namespace {

// Turns a decoded picture into a texture: settle size, format and level count, create it, fill
// level 0, then derive the other levels. *texture and srcInfo are written only once all of that
// has succeeded. It can throw std::bad_alloc, which its caller turns into an error code.
HRESULT CreateFromImage(IDirect3DDevice9* device, const d3d9::Image& image, D3DXIMAGE_FILEFORMAT kind, UINT width,
                        UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                        DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, IDirect3DTexture9** texture) {
  D3DCAPS9 caps;
  device->GetDeviceCaps(&caps);
  bool pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
  // Settles one side: a 300-pixel picture gives 512 for D3DX_DEFAULT or 0 and 300 for
  // D3DX_FROM_FILE, while an explicit number is taken as it is. Power-of-two devices then round
  // up, unless they allow other sizes conditionally and exactly one level was requested. The
  // device limit comes last, so 512 under a limit of 256 becomes 256; a limit of 0 counts as none.
  auto side = [&](UINT asked, uint32_t own, uint32_t limit) {
    uint32_t v = asked == D3DX_DEFAULT || asked == 0 ? NextPow2(own)
                 : asked == D3DX_DEFAULT_NONPOW2 || asked == D3DX_FROM_FILE ? own
                                                                            : asked;
    if (pow2 && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL && mipLevels == 1)) v = NextPow2(v);
    if (limit) v = std::min(v, limit);
    return std::max<uint32_t>(1, v);
  };
  uint32_t tw = side(width, image.width, caps.MaxTextureWidth);
  uint32_t th = side(height, image.height, caps.MaxTextureHeight);
  // A colour key forces a format with alpha even for an opaque picture, because keyed pixels are
  // marked by alpha 0, which X8R8G8B8 could not keep.
  if (format == D3DFMT_UNKNOWN || format == static_cast<D3DFORMAT>(D3DX_FROM_FILE))
    format = image.hasAlpha || colorKey ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  // CreateTexture takes 0 as a request for the full chain down to 1 x 1.
  UINT levels = mipLevels == D3DX_DEFAULT ? 0 : (mipLevels == D3DX_FROM_FILE ? 1 : mipLevels);
  IDirect3DTexture9* t = nullptr;
  HRESULT hr = device->CreateTexture(tw, th, levels, usage, format, pool, &t, nullptr);
  if (FAILED(hr)) return hr;
  D3DSURFACE_DESC desc;
  // The size is read back from the texture, so the buffer and rectangle match the level that
  // really exists.
  t->GetLevelDesc(0, &desc);
  // The picture is const, so keying works on a copy.
  std::vector<uint32_t> px = image.pixels;
  ApplyColorKey(px, colorKey);
  std::vector<uint32_t> scaled(static_cast<size_t>(desc.Width) * desc.Height);
  DWORD f = ResolveFilter(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
  Resample(px.data(), image.width, image.height, scaled.data(), desc.Width, desc.Height, f);
  IDirect3DSurface9* level0 = nullptr;
  // GetSurfaceLevel adds a reference, which is dropped right after the write; the texture itself
  // keeps the level alive.
  t->GetSurfaceLevel(0, &level0);
  RECT all{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
  hr = WritePixels(static_cast<SurfaceImpl*>(level0), all, scaled.data(), (f & D3DX_FILTER_DITHER) != 0);
  level0->Release();
  // The mip filter defaults to box without dithering, unlike the level 0 filter.
  if (SUCCEEDED(hr) && t->GetLevelCount() > 1)
    hr = D3DXFilterTexture(t, nullptr, 0, ResolveFilter(mipFilter, D3DX_FILTER_BOX));
  if (FAILED(hr)) {
    t->Release();
    return hr;
  }
  // Describes the picture, not the texture, so the size is the one before rounding and scaling.
  if (srcInfo)
    *srcInfo = {image.width, image.height, 1, 1, image.hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE,
                kind};
  *texture = t;
  return D3D_OK;
}

// Tells the kind from the first two bytes, checking the size before reading them. Anything else
// counts as PNG, so it is meaningful only for data that DecodeImage has already accepted.
D3DXIMAGE_FILEFORMAT KindOf(const uint8_t* data, size_t size) {
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return D3DXIFF_JPG;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return D3DXIFF_BMP;
  return D3DXIFF_PNG;
}

}  // namespace

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                            IDirect3DTexture9** texture) {
  // After this check *texture is nulled at once, so later failures leave the caller with null;
  // when the check itself fails, *texture is not touched.
  if (!device || !data || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  try {
    d3d9::Image image;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!d3d9::DecodeImage(bytes, size, &image)) return D3DXERR_INVALIDDATA;
    return CreateFromImage(device, image, KindOf(bytes, size), width, height, mipLevels, usage, format, pool, filter,
                           mipFilter, colorKey, srcInfo, texture);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, const char* path, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                     DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                     PALETTEENTRY* palette, IDirect3DTexture9** texture) {
  if (!device || !path || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  try {
    std::vector<uint8_t> bytes;
    if (!d3d9::ReadWholeFile(d3d9::NormalisePath(path), &bytes)) return D3DERR_NOTFOUND;
    // The in-memory call takes a 32-bit size, so a larger file is refused instead of having its
    // length cut short by the cast.
    if (bytes.size() > 0xFFFFFFFFu) return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), static_cast<UINT>(bytes.size()), width, height,
                                               mipLevels, usage, format, pool, filter, mipFilter, colorKey, srcInfo,
                                               palette, texture);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9* device, const WCHAR* path, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                     DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                     PALETTEENTRY* palette, IDirect3DTexture9** texture) {
  if (!path) return D3DERR_INVALIDCALL;
  // The temporary string lives until the whole call returns, so the pointer from c_str() stays
  // valid throughout. Device and texture are checked by the narrow form.
  return D3DXCreateTextureFromFileExA(device, d3d9::Utf16ToUtf8Path(path).c_str(), width, height, mipLevels, usage,
                                      format, pool, filter, mipFilter, colorKey, srcInfo, palette, texture);
}

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture) {
  // D3DFMT_UNKNOWN lets the picture's alpha choose the format, and the colour key of 0 leaves
  // keying off.
  return D3DXCreateTextureFromFileExA(device, path, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, texture);
}

HRESULT D3DXCreateTextureFromFileW(IDirect3DDevice9* device, const WCHAR* path, IDirect3DTexture9** texture) {
  // Null has to be caught before the path is converted.
  if (!path) return D3DERR_INVALIDCALL;
  return D3DXCreateTextureFromFileA(device, d3d9::Utf16ToUtf8Path(path).c_str(), texture);
}
