// Life, addressing, clipping, copies and fills of CGBitmap.
#include "titleengine/graphics/CGBitmap.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/win32/Printf.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {
// Shared by all bitmaps and never lowered; Bitmap_FailedAllocations reports it.
int64_t g_failedPixelAllocations = 0;

inline int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }
}  // namespace

int64_t Bitmap_FailedAllocations() { return g_failedPixelAllocations; }

// Returns an object even when the pixels could not be allocated, so callers test pixels and not
// the pointer. Release it with Delete.
CGBitmap* CGBitmap::Create(int32_t w, int32_t h, int32_t bits, const char* name) {
  auto* b = new CGBitmap;
  b->Init(w, h, bits, name);
  return b;
}

// Drops the save table and picon pointers without freeing them, so it belongs on a new or
// destroyed object. Size and pixels are left for the caller to set.
void CGBitmap::Reset() {
  callerOwned = 0;
  std::memset(colorBox, 0, sizeof colorBox);
  std::memset(work, 0, sizeof work);
  saveCount = saveCapacity = 0;
  saveTable = nullptr;
  dirty = 0;
  picon = nullptr;
  guard1 = kBitmapGuard1;
  guard2 = kBitmapGuard2;
}

// Rows carry no padding, so pitch equals width times bytes per pixel; methods here address pixels
// by either and rely on the two agreeing.
void CGBitmap::SetSize(int32_t w, int32_t h, int32_t bits) {
  width = w;
  height = h;
  bitsPerPixel = bits;
  bytesPerPixel = bits / 8;
  pitch = w * bytesPerPixel;
  byteSize = static_cast<int64_t>(w) * h * bytesPerPixel;
  header = BITMAPINFOHEADER{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  // The header describes 32-bit pixels at either depth, so an 8-bit row is counted in groups of
  // four bytes: width 10 gives 3.
  header.biWidth = bits == 8 ? std::max(1, (w + 3) / 4) : w;
  header.biHeight = -h;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(byteSize);
}

// Overwrites pixels without freeing, so any earlier buffer must be released first.
void CGBitmap::Allocate(int32_t w, int32_t h, int32_t bits, uint32_t fill) {
  pixels = nullptr;
  const bool depthOk = bits == 8 || bits == 32;
  if (w < 0 || h < 0 || !depthOk) {
    // A negative size or unsupported depth leaves an empty 0 x 0 bitmap. A size that is merely too
    // large or cannot be allocated keeps its dimensions with null pixels, so a positive width does
    // not prove that there is memory.
    SetSize(0, 0, depthOk ? bits : 32);
  } else {
    SetSize(w, h, bits);
  }
  const int64_t count = static_cast<int64_t>(w) * h;
  if (depthOk && w >= 0 && h >= 0 && count <= kBitmapMaxPixels)
    pixels = static_cast<uint8_t*>(Mem_AllocGraphics(static_cast<int32_t>(byteSize)));
  if (!pixels) {
    ++g_failedPixelAllocations;
    char text[96];
    FormatA(text, sizeof text, "CG can't AllocBitmap[%I64d] (%d %d %d)\n",
            static_cast<long long>(g_failedPixelAllocations), w, h, bits);
    (void)text;  // described, not shown
    return;
  }
  FillAll(fill);
}

// Starts with the origin at the bottom left and a clip rectangle covering the whole bitmap. The
// clip corners are inclusive: 640 x 480 gives 639 and 479.
void CGBitmap::Init(int32_t w, int32_t h, int32_t bits, const char*) {
  Reset();
  Allocate(w, h, bits, 0);
  originX = 0;
  originY = height;
  clipX0 = 0;
  clipY0 = 0;
  clipX1 = width - 1;
  clipY1 = height - 1;
}

// The source must hold byteSize bytes in rows without padding; it is copied and remains the
// caller's.
void CGBitmap::InitCopy(const void* source, int32_t w, int32_t h, int32_t bits, const char* name) {
  Init(w, h, bits, name);
  if (source && pixels) CopyBytes(source, pixels, byteSize);
}

void CGBitmap::InitFilled(int32_t w, int32_t h, int32_t bits, uint32_t fill, const char* name) {
  Init(w, h, bits, name);
  if (pixels) FillAll(fill);
}

// Works directly on the caller's memory, which is neither cleared nor freed here. It must hold
// width times height pixels and outlive the bitmap's use of it.
void CGBitmap::InitOnBuffer(int32_t w, int32_t h, int32_t bits, void* memory) {
  Reset();
  if (w < 0 || h < 0 || (bits != 8 && bits != 32)) {
    SetSize(0, 0, 32);
  } else {
    SetSize(w, h, bits);
  }
  // Set after Reset, which clears the flag; without it FreePixels would free the caller's buffer.
  callerOwned = 1;
  pixels = static_cast<uint8_t*>(memory);
  originX = 0;
  originY = height;
  clipX0 = clipY0 = 0;
  clipX1 = width - 1;
  clipY1 = height - 1;
}

void CGBitmap::FreePixels() {
  if (!callerOwned) Mem_Free(pixels);
  pixels = nullptr;
}

// Pointers and save counts are cleared as their memory goes, so nothing released here can be
// reached again through the object. The dimensions stay as they were.
void CGBitmap::Destroy() {
  Mem_Free(saveTable);
  saveTable = nullptr;
  saveCount = saveCapacity = 0;
  Mem_Free(picon);
  picon = nullptr;
  FreePixels();
}

// Ends in delete this, so it suits only objects made with new, such as those from Create and
// Clone.
void CGBitmap::Delete() {
  Destroy();
  delete this;
}

// Takes ownership: Destroy later frees the block with Mem_Free. Passing the pointer already held
// must not free it, hence the comparison.
void CGBitmap::SetPiconInfo(CGPiconInfo* info) {
  if (picon && picon != info) Mem_Free(picon);
  picon = info;
}

// Replaces the table and forgets its saved pixels without restoring them. Until a table exists,
// DrawLine draws without remembering.
void CGBitmap::AllocSaveTable(int32_t pairs) {
  Mem_Free(saveTable);
  saveTable = nullptr;
  saveCount = 0;
  saveCapacity = 0;
  // A pair takes two 32-bit entries, 8 bytes; the limit keeps the byte count at 2^29, within
  // int32_t.
  if (pairs < 0 || pairs > (1 << 26)) return;
  saveTable = static_cast<uint32_t*>(Mem_AllocGraphics(pairs * 8));
  // Capacity counts entries and not pairs, to match saveCount.
  if (saveTable) saveCapacity = 2 * pairs;
}

// Treats the two sides differently: negative coordinates give nullptr, while those past the right
// or bottom edge are moved to the last column or row. SetPixel inherits this.
uint8_t* CGBitmap::PixelAddress(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || !pixels || width <= 0 || height <= 0) return nullptr;
  x = std::min(x, width - 1);
  y = std::min(y, height - 1);
  return pixels + (static_cast<int64_t>(x) + static_cast<int64_t>(y) * width) * bytesPerPixel;
}

// Moves coordinates into range on all sides, unlike PixelAddress. The channel is added unchecked,
// so it must lie below bytesPerPixel.
uint8_t* CGBitmap::ChannelAddress(int32_t x, int32_t y, int32_t channel) const {
  if (!pixels || width <= 0 || height <= 0) return nullptr;
  x = std::clamp(x, 0, width - 1);
  y = std::clamp(y, 0, height - 1);
  return pixels + static_cast<int64_t>(y) * pitch + static_cast<int64_t>(x) * bytesPerPixel + channel;
}

// Returns 0 outside the bitmap, which cannot be told from a stored 0.
uint32_t CGBitmap::GetPixel(int32_t x, int32_t y) const {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return 0;
  const uint8_t* p = pixels + (static_cast<int64_t>(y) * width + x) * bytesPerPixel;
  if (bytesPerPixel == 1) return *p;
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void CGBitmap::SetPixel(int32_t x, int32_t y, uint32_t value) {
  uint8_t* p = PixelAddress(x, y);
  if (!p) return;
  if (bytesPerPixel == 1) *p = static_cast<uint8_t>(value);
  else std::memcpy(p, &value, 4);
}

// Inclusive corners, stored as given; ClipBlit intersects them with the bitmap, so they may reach
// outside it.
void CGBitmap::SetClipRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  clipX0 = x0;
  clipY0 = y0;
  clipX1 = x1;
  clipY1 = y1;
}

// Grows one bounding rectangle whose right and bottom edges are exclusive: (10,10,20,20) and
// (30,5,40,15) give (10,5,40,20).
void CGBitmap::AddDirtyRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (dirty) {
    dirtyX0 = std::min(dirtyX0, x0);
    dirtyY0 = std::min(dirtyY0, y0);
    dirtyX1 = std::max(dirtyX1, x1);
    dirtyY1 = std::max(dirtyY1, y1);
  } else {
    dirtyX0 = x0;
    dirtyY0 = y0;
    dirtyX1 = x1;
    dirtyY1 = y1;
  }
  // A rectangle wholly outside comes out empty or inverted here; TakeDirtyRect then returns false
  // for it.
  dirtyX0 = std::max(dirtyX0, 0);
  dirtyY0 = std::max(dirtyY0, 0);
  dirtyX1 = std::min(dirtyX1, width);
  dirtyY1 = std::min(dirtyY1, height);
  dirty = 1;
}

// Reading also clears the mark, so each accumulated area is handed out once. Without one, all four
// outputs are 0.
bool CGBitmap::TakeDirtyRect(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  const bool had = dirty != 0;
  *x0 = had ? dirtyX0 : 0;
  *y0 = had ? dirtyY0 : 0;
  *x1 = had ? dirtyX1 : 0;
  *y1 = had ? dirtyY1 : 0;
  dirty = 0;
  return had && *x0 < *x1 && *y0 < *y1;
}

// Finds the offsets within the block, from ilo up to but excluding ihi, that are valid in source
// and target together. The outputs are written only when true is returned.
bool CGBitmap::ClipBlit(const CGBitmap* src, int32_t sx, int32_t sy, const CGBitmap* dst, int32_t dx, int32_t dy,
                        int32_t w, int32_t h, bool useClip, int32_t* osx, int32_t* osy, int32_t* odx, int32_t* ody,
                        int32_t* ow, int32_t* oh) {
  if (!src || !dst) return false;
  // With sx -5 and dx 0, ilo is 5: the copy starts at source column 0 and target column 5. Working
  // in 64 bits keeps sums of extreme coordinates from overflowing.
  int64_t ilo = Max64(0, Max64(-static_cast<int64_t>(sx), -static_cast<int64_t>(dx)));
  int64_t ihi = Min64(w, Min64(static_cast<int64_t>(src->width) - sx, static_cast<int64_t>(dst->width) - dx));
  int64_t jlo = Max64(0, Max64(-static_cast<int64_t>(sy), -static_cast<int64_t>(dy)));
  int64_t jhi = Min64(h, Min64(static_cast<int64_t>(src->height) - sy, static_cast<int64_t>(dst->height) - dy));
  if (useClip) {
    ilo = Max64(ilo, static_cast<int64_t>(dst->clipX0) - dx);
    // The clip corners are inclusive, hence the + 1 for an exclusive end. Only the target's clip
    // rectangle counts.
    ihi = Min64(ihi, static_cast<int64_t>(dst->clipX1) - dx + 1);
    jlo = Max64(jlo, static_cast<int64_t>(dst->clipY0) - dy);
    jhi = Min64(jhi, static_cast<int64_t>(dst->clipY1) - dy + 1);
  }
  if (ihi <= ilo || jhi <= jlo) return false;
  *osx = static_cast<int32_t>(sx + ilo);
  *osy = static_cast<int32_t>(sy + jlo);
  *odx = static_cast<int32_t>(dx + ilo);
  *ody = static_cast<int32_t>(dy + jlo);
  *ow = static_cast<int32_t>(ihi - ilo);
  *oh = static_cast<int32_t>(jhi - jlo);
  return true;
}

int CGBitmap::Blit(const CGBitmap* src, int32_t sx, int32_t sy, int32_t w, int32_t h, CGBitmap* dst, int32_t dx,
                   int32_t dy) {
  if (!src || !dst || !src->pixels || !dst->pixels || src->bytesPerPixel != dst->bytesPerPixel) return 0;
  int32_t csx, csy, cdx, cdy, cw, ch;
  if (!ClipBlit(src, sx, sy, dst, dx, dy, w, h, true, &csx, &csy, &cdx, &cdy, &cw, &ch)) return 0;
  const int bpp = src->bytesPerPixel;
  const size_t rowBytes = static_cast<size_t>(cw) * bpp;
  // When content moves down within one bitmap, the rows go from last to first; otherwise a source
  // row would be overwritten before it is read. Between different bitmaps the order makes no
  // difference.
  const bool upward = csy < cdy;
  for (int32_t j = 0; j < ch; ++j) {
    const int32_t r = upward ? ch - 1 - j : j;
    const uint8_t* s = src->pixels + (static_cast<int64_t>(csy + r) * src->width + csx) * bpp;
    uint8_t* d = dst->pixels + (static_cast<int64_t>(cdy + r) * dst->width + cdx) * bpp;
    // Source and target may overlap within a row when scrolling sideways, which memcpy does not
    // allow.
    std::memmove(d, s, rowBytes);
  }
  return 1;
}

namespace {
// One row of distinct single-channel bitmaps, for the plain case of a walk.
using PlainRow = void (*)(const uint8_t* s, uint8_t* d, int32_t n);

void MaxRow(const uint8_t* s, uint8_t* d, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time with unaligned access; the loop after it finishes the remainder, or
  // the whole row without SSE2.
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_max_epu8(a, b));
  }
#endif
  for (; i < n; ++i) d[i] = std::max(s[i], d[i]);
}

// Walks the clipped block of a channel operation in overlap-safe order;
// `plain` (when given) does whole rows of two distinct 8-bit bitmaps.
template <typename Op>
int ChannelWalk(const CGBitmap* src, int32_t sc, int32_t sx, int32_t sy, int32_t w, int32_t h, CGBitmap* dst,
                int32_t dc, int32_t dx, int32_t dy, Op op, PlainRow plain = nullptr) {
  if (!src || !dst || !src->pixels || !dst->pixels) return 0;
  // Channels are byte positions within a pixel, so an 8-bit bitmap has only channel 0.
  if (sc < 0 || sc >= src->bytesPerPixel || dc < 0 || dc >= dst->bytesPerPixel) return 0;
  int32_t csx, csy, cdx, cdy, cw, ch;
  if (!CGBitmap::ClipBlit(src, sx, sy, dst, dx, dy, w, h, true, &csx, &csy, &cdx, &cdy, &cw, &ch)) return 0;
  const bool upward = csy < cdy;
  // Within one bitmap a move to the right has to run right to left, or the loop would read bytes
  // it has just written.
  const bool backward = src == dst && csx < cdx;
  // Each side steps by its own pixel size, so a channel of a 32-bit bitmap can be combined with an
  // 8-bit mask.
  const int sb = src->bytesPerPixel, db = dst->bytesPerPixel;
  for (int32_t j = 0; j < ch; ++j) {
    const int32_t r = upward ? ch - 1 - j : j;
    const uint8_t* s = src->pixels + (static_cast<int64_t>(csy + r) * src->width + csx) * sb + sc;
    uint8_t* d = dst->pixels + (static_cast<int64_t>(cdy + r) * dst->width + cdx) * db + dc;
    if (plain && src != dst && sb == 1 && db == 1) {
      plain(s, d, cw);
      continue;
    }
    for (int32_t i = 0; i < cw; ++i) {
      const int32_t c = backward ? cw - 1 - i : i;
      op(s[static_cast<int64_t>(c) * sb], d[static_cast<int64_t>(c) * db]);
    }
  }
  return 1;
}
}  // namespace

int CGBitmap::CopyChannel(const CGBitmap* src, int32_t sc, int32_t sx, int32_t sy, int32_t w, int32_t h,
                          CGBitmap* dst, int32_t dc, int32_t dx, int32_t dy) {
  return ChannelWalk(src, sc, sx, sy, w, h, dst, dc, dx, dy, [](uint8_t s, uint8_t& d) { d = s; });
}

int CGBitmap::MaxChannel(const CGBitmap* src, int32_t sc, int32_t sx, int32_t sy, int32_t w, int32_t h,
                         CGBitmap* dst, int32_t dc, int32_t dx, int32_t dy) {
  return ChannelWalk(
      src, sc, sx, sy, w, h, dst, dc, dx, dy, [](uint8_t s, uint8_t& d) { d = std::max(s, d); }, &MaxRow);
}

int CGBitmap::KnockOutChannel(const CGBitmap* src, int32_t sc, int32_t sx, int32_t sy, int32_t w, int32_t h,
                              CGBitmap* dst, int32_t dc, int32_t dx, int32_t dy) {
  return ChannelWalk(src, sc, sx, sy, w, h, dst, dc, dx, dy, [](uint8_t s, uint8_t& d) {
    // 255 clears the target, and 128 takes 200 to 200 * 127 >> 8 = 99. Zero is skipped because the
    // shift would still lower the value, 200 to 199.
    if (s && d) d = static_cast<uint8_t>((d * (255 - s)) >> 8);
  });
}

// Copies only the bits set in mask: 0x00FFFFFF brings over the colours and keeps the target's top
// byte. Rows and columns are ordered for overlap as in ChannelWalk.
int CGBitmap::BlitMasked(const CGBitmap* src, int32_t sx, int32_t sy, int32_t w, int32_t h, CGBitmap* dst,
                         int32_t dx, int32_t dy, uint32_t mask) {
  if (!src || !dst || !src->pixels || !dst->pixels || src->bytesPerPixel != 4 || dst->bytesPerPixel != 4) return 0;
  int32_t csx, csy, cdx, cdy, cw, ch;
  if (!ClipBlit(src, sx, sy, dst, dx, dy, w, h, true, &csx, &csy, &cdx, &cdy, &cw, &ch)) return 0;
  const bool upward = csy < cdy;
  const bool backward = src == dst && csx < cdx;
  for (int32_t j = 0; j < ch; ++j) {
    const int32_t r = upward ? ch - 1 - j : j;
    const auto* s = reinterpret_cast<const uint32_t*>(src->pixels) + static_cast<int64_t>(csy + r) * src->width + csx;
    auto* d = reinterpret_cast<uint32_t*>(dst->pixels) + static_cast<int64_t>(cdy + r) * dst->width + cdx;
    for (int32_t i = 0; i < cw; ++i) {
      const int32_t c = backward ? cw - 1 - i : i;
      d[c] = (s[c] & mask) | (d[c] & ~mask);
    }
  }
  return 1;
}

// Besides copying the pixels, this bitmap takes over the target's origin, even if clipping left
// nothing to copy.
void CGBitmap::CopyTo(CGBitmap* target) {
  if (!target) return;
  Blit(this, 0, 0, width, height, target, 0, 0);
  originX = target->originX;
  originY = target->originY;
}

// Carries over pixels, origin, quad and colorBox. The copy starts with a full clip rectangle and
// without dirty area, save table or picon. The caller releases it with Delete.
CGBitmap* CGBitmap::Clone() const {
  auto* b = new CGBitmap;
  b->Init(width, height, bitsPerPixel == 8 ? 8 : 32, "Clon");
  if (b->pixels && pixels) CopyBytes(pixels, b->pixels, byteSize);
  b->originX = originX;
  b->originY = originY;
  b->quad = quad;
  std::memcpy(b->colorBox, colorBox, sizeof colorBox);
  return b;
}

// Every row that Clone copied is overwritten from the opposite end, row 0 from height - 1. The
// origin is not mirrored.
CGBitmap* CGBitmap::CloneFlipped() const {
  CGBitmap* b = Clone();
  if (!b->pixels || !pixels) return b;
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(b->pixels + static_cast<int64_t>(y) * pitch,
                pixels + static_cast<int64_t>(height - 1 - y) * pitch, static_cast<size_t>(pitch));
  return b;
}

// The source comes first, the reverse of memcpy; overlapping ranges are allowed.
void CGBitmap::CopyBytes(const void* source, void* destination, int64_t n) {
  if (n <= 0 || !source || !destination) return;
  std::memmove(destination, source, static_cast<size_t>(n));
}

// Positive n moves the content down. With height 10 and n 3, rows 0 to 6 go to 3 to 9, and rows 0
// to 2 keep their old content for the caller to repaint. A shift of the full height or more does
// nothing.
void CGBitmap::ScrollRows(int32_t n) {
  if (n > 0) Blit(this, 0, 0, width, height - n, this, 0, n);
  else if (n < 0) Blit(this, 0, -n, width, height + n, this, 0, 0);
}

void CGBitmap::ScrollColumns(int32_t n) {
  if (n > 0) Blit(this, 0, 0, width - n, height, this, n, 0);
  else if (n < 0) Blit(this, -n, 0, width + n, height, this, 0, 0);
}

// Ignores the clip rectangle, unlike Fill, so Allocate can use it before Init has set one. The
// value is written as a four-byte pattern: an even level in an 8-bit bitmap needs it repeated, as
// in 0x80808080.
void CGBitmap::FillAll(uint32_t value) {
  if (!pixels || byteSize <= 0) return;
  const int64_t words = byteSize / 4;
  auto* w = reinterpret_cast<uint32_t*>(pixels);
  if (value == 0) {
    std::memset(pixels, 0, static_cast<size_t>(byteSize));
    return;
  }
  std::fill(w, w + words, value);
  // An 8-bit bitmap may leave up to three bytes after the last whole word.
  for (int64_t i = words * 4; i < byteSize; ++i) pixels[i] = static_cast<uint8_t>(value);
}

void CGBitmap::Fill(uint32_t value) { FillRect(0, 0, width, height, value); }

int CGBitmap::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value) {
  int32_t sx, sy, dx, dy, cw, ch;
  // Passing the bitmap as both source and target reduces ClipBlit to limiting one rectangle by
  // size and clip. An 8-bit bitmap takes the low byte of value.
  if (!pixels || !ClipBlit(this, x, y, this, x, y, w, h, true, &sx, &sy, &dx, &dy, &cw, &ch)) return 0;
  for (int32_t j = 0; j < ch; ++j) {
    uint8_t* row = pixels + (static_cast<int64_t>(dy + j) * width + dx) * bytesPerPixel;
    if (bytesPerPixel == 1) std::memset(row, static_cast<uint8_t>(value), static_cast<size_t>(cw));
    else std::fill(reinterpret_cast<uint32_t*>(row), reinterpret_cast<uint32_t*>(row) + cw, value);
  }
  return 1;
}

// Searches only the part inside the clip rectangle, so a match outside it is not reported. At 32
// bits all four bytes must match, alpha included.
int CGBitmap::ContainsValue(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value) const {
  int32_t sx, sy, dx, dy, cw, ch;
  if (!pixels || !ClipBlit(this, x, y, this, x, y, w, h, true, &sx, &sy, &dx, &dy, &cw, &ch)) return 0;
  for (int32_t j = 0; j < ch; ++j) {
    const uint8_t* row = pixels + (static_cast<int64_t>(dy + j) * width + dx) * bytesPerPixel;
    for (int32_t i = 0; i < cw; ++i) {
      if (bytesPerPixel == 1) {
        if (row[i] == static_cast<uint8_t>(value)) return 1;
      } else if (reinterpret_cast<const uint32_t*>(row)[i] == value) {
        return 1;
      }
    }
  }
  return 0;
}

int CGBitmap::SetMaskedBits(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value, uint32_t mask) {
  if (bytesPerPixel != 4) return 0;
  int32_t sx, sy, dx, dy, cw, ch;
  if (!pixels || !ClipBlit(this, x, y, this, x, y, w, h, true, &sx, &sy, &dx, &dy, &cw, &ch)) return 0;
  for (int32_t j = 0; j < ch; ++j) {
    auto* row = reinterpret_cast<uint32_t*>(pixels) + static_cast<int64_t>(dy + j) * width + dx;
    // Bits outside mask survive: value 0x80000000 with mask 0xFF000000 sets the top byte to 0x80
    // and keeps the colours.
    for (int32_t i = 0; i < cw; ++i) row[i] = (row[i] & ~mask) | (value & mask);
  }
  return 1;
}

// The components come in the order blue, green, red and the result is opaque. A cell size of zero
// or less leaves a plain fill in the first colour.
void CGBitmap::FillCheckerboard(int b1, int g1, int r1, int b2, int g2, int r2, int32_t cw, int32_t ch) {
  auto colour = [](int b, int g, int r) {
    return 0xFF000000u | (static_cast<uint32_t>(r & 0xFF) << 16) | (static_cast<uint32_t>(g & 0xFF) << 8) |
           static_cast<uint32_t>(b & 0xFF);
  };
  Fill(colour(b1, g1, r1));
  if (cw <= 0 || ch <= 0) return;
  const uint32_t second = colour(b2, g2, r2);
  for (int64_t k = 0; k * ch < height; ++k) {
    // Even rows start one cell in and odd rows at the edge, each skipping every other cell. The
    // 64-bit counters cannot overflow with large cells, and FillRect trims cells at the border.
    for (int64_t x = (k % 2 == 0) ? cw : 0; x < width; x += 2 * static_cast<int64_t>(cw))
      FillRect(static_cast<int32_t>(x), static_cast<int32_t>(k * ch), cw, ch, second);
  }
}
