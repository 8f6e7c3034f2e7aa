// Rectangle operations between work channels: clipping, overlap-safe walks,
// plane and pixel copies, fills, 8-bit import and export, coverage.
#include <algorithm>
#include <cstring>

#include "titleengine/graphics/WorkChannels.h"

namespace {

// Chan_Get gives a const view; the functions here write pixels through it. A null result passes
// through, and the callers test for it.
WorkChannel* LiveChannel(int32_t number) { return const_cast<WorkChannel*>(Chan_Get(number)); }

struct Clipped {
  int32_t sx, sy, dx, dy, w, h;
};

// The part of a w × h transfer from (sx, sy) in a to (dx, dy) in b that lies
// inside both; false when nothing is left.
bool Clip(const WorkChannel* a, const WorkChannel* b, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx,
          int64_t dy, Clipped* out) {
  // Cutting the source on the left or top moves the destination by the same amount, so pixels keep
  // their partners: sx = -3, w = 10, dx = 5 becomes sx = 0, w = 7, dx = 8. The sums are 64-bit, so
  // extreme 32-bit arguments cannot overflow.
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  w = std::min(w, a->width - sx);
  h = std::min(h, a->height - sy);
  // Cutting the destination raises sx and lowers w equally. The right edge sx + w stays where the
  // source limit put it, so that limit need not be applied again.
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  w = std::min(w, b->width - dx);
  h = std::min(h, b->height - dy);
  // Past this test every value lies inside a channel, which makes the narrowing to 32 bits
  // lossless. On false, out is left untouched.
  if (w <= 0 || h <= 0 || sx >= a->width || sy >= a->height) return false;
  *out = Clipped{static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(dx),
                 static_cast<int32_t>(dy), static_cast<int32_t>(w), static_cast<int32_t>(h)};
  return true;
}

// Calls op(source pixel, destination pixel, destination row) over the clipped
// block in an order that is safe for any overlap inside one channel.
template <typename Op>
void Walk(int32_t src, int64_t sx, int64_t sy, int64_t w, int64_t h, int32_t dst, int64_t dx, int64_t dy, Op op) {
  WorkChannel* a = LiveChannel(src);
  WorkChannel* b = LiveChannel(dst);
  Clipped c;
  if (!a || !b || !Clip(a, b, sx, sy, w, h, dx, dy, &c)) return;
  // A block moving down is walked from its last row and one moving right from its last pixel, so a
  // source pixel is read before it is overwritten. Copying three pixels from x = 0 to x = 1
  // forwards would smear pixel 0 over all of them. The horizontal direction matters only within
  // one channel.
  const bool upward = c.sy < c.dy;
  const bool backward = src == dst && c.sx < c.dx;
  for (int32_t j = 0; j < c.h; ++j) {
    const int32_t r = upward ? c.h - 1 - j : j;
    uint8_t* s = a->pixels + (static_cast<int64_t>(c.sy + r) * a->width + c.sx) * 4;
    uint8_t* d = b->pixels + (static_cast<int64_t>(c.dy + r) * b->width + c.dx) * 4;
    for (int32_t i = 0; i < c.w; ++i) {
      const int32_t k = backward ? c.w - 1 - i : i;
      // The row passed on is the destination channel's own, not the one inside the block, so field
      // parity does not depend on where the block starts.
      op(s + k * 4, d + k * 4, c.dy + r);
    }
  }
}

bool PlaneOk(int32_t p) { return p >= 0 && p <= 3; }
// Keeps the low 16 bits as a signed number: 65535 becomes -1, and a width of 40000 becomes -25536,
// which Clip then rejects as empty.
int32_t S16(int32_t v) { return static_cast<int16_t>(v); }

}  // namespace

void Chan_CopyPlaneRect(int32_t src, int32_t sp, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst, int32_t dp,
                        int32_t dx, int32_t dy) {
  if (!PlaneOk(sp) || !PlaneOk(dp)) return;
  // Coordinates go in at full 32-bit width here, unlike the pixel copies below. With the same
  // channel and rectangle on both sides this moves one plane onto another within each pixel.
  Walk(src, sx, sy, w, h, dst, dx, dy, [&](uint8_t* s, uint8_t* d, int32_t) { d[dp] = s[sp]; });
}

void Chan_CopyPlaneBetween(int32_t src, int32_t dst, int32_t sp, int32_t dp, int32_t sx, int32_t sy, int32_t w,
                           int32_t h, int32_t dx, int32_t dy) {
  Chan_CopyPlaneRect(src, sp, sx, sy, w, h, dst, dp, dx, dy);
}

void Chan_CopyRect(int32_t src, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst, int32_t dx, int32_t dy) {
  Walk(src, S16(sx), S16(sy), S16(w), S16(h), dst, S16(dx), S16(dy),
       [](uint8_t* s, uint8_t* d, int32_t) { std::memcpy(d, s, 4); });
}

void Chan_CopyRectField(int32_t src, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst, int32_t dx, int32_t dy,
                        int32_t parity) {
  Walk(src, S16(sx), S16(sy), S16(w), S16(h), dst, S16(dx), S16(dy), [&](uint8_t* s, uint8_t* d, int32_t row) {
    // Parity is compared with the destination row, so an even value writes the even rows of dst
    // wherever the source rows lie. Rows of the other field keep their pixels.
    if ((row & 1) == (parity & 1)) std::memcpy(d, s, 4);
  });
}

void Chan_CopyColourRect(int32_t src, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst, int32_t dx,
                         int32_t dy) {
  Walk(src, S16(sx), S16(sy), S16(w), S16(h), dst, S16(dx), S16(dy),
       [](uint8_t* s, uint8_t* d, int32_t) { std::memcpy(d, s, 3); });
}

void Chan_MaxPlaneRect(int32_t src, int32_t sp, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst, int32_t dp,
                       int32_t dx, int32_t dy) {
  if (!PlaneOk(sp) || !PlaneOk(dp)) return;
  // The larger value stays, so drawing the same shape twice changes nothing and overlapping shapes
  // merge without a seam.
  Walk(src, S16(sx), S16(sy), S16(w), S16(h), dst, S16(dx), S16(dy),
       [&](uint8_t* s, uint8_t* d, int32_t) { d[dp] = std::max(d[dp], s[sp]); });
}

void Chan_ComplementOverlap(int32_t src, int32_t sp, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst,
                            int32_t dp, int32_t dx, int32_t dy) {
  if (!PlaneOk(sp) || !PlaneOk(dp)) return;
  Walk(src, S16(sx), S16(sy), S16(w), S16(h), dst, S16(dx), S16(dy), [&](uint8_t* s, uint8_t* d, int32_t) {
    // Pixels where either side is 0 are left alone. Elsewhere the destination becomes 255 minus
    // the source: 200 gives 55, and a full 255 gives 0.
    if (s[sp] && d[dp]) d[dp] = static_cast<uint8_t>(~s[sp]);
  });
}

void Chan_FillPlaneRect(int32_t number, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value) {
  if (!PlaneOk(plane)) return;
  // The rectangle is its own source, which borrows the clipping of Walk; the operation ignores the
  // source pointer.
  Walk(number, S16(x), S16(y), S16(w), S16(h), number, S16(x), S16(y),
       [&](uint8_t*, uint8_t* d, int32_t) { d[plane] = value; });
}

void Chan_FillRect(int32_t number, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value) {
  Walk(number, S16(x), S16(y), S16(w), S16(h), number, S16(x), S16(y),
       [&](uint8_t*, uint8_t* d, int32_t) { std::memcpy(d, &value, 4); });
}

bool Chan_ClipRect(int32_t a, int32_t b, int32_t x, int32_t y, int32_t* sxOffset, int32_t* syOffset, int32_t* dx,
                   int32_t* dy, int32_t* w, int32_t* h) {
  WorkChannel* ca = LiveChannel(a);
  WorkChannel* cb = LiveChannel(b);
  Clipped c{};
  // Places the whole of channel a at (x, y) in b. With a 100 wide, b 50 wide and x = -10, the
  // source offset is 10, dx is 0 and w is 50. Since c starts zeroed, the outputs are all 0 when
  // nothing is left. Null output pointers are skipped.
  const bool left = ca && cb && Clip(ca, cb, 0, 0, ca->width, ca->height, x, y, &c);
  if (sxOffset) *sxOffset = c.sx;
  if (syOffset) *syOffset = c.sy;
  if (dx) *dx = c.dx;
  if (dy) *dy = c.dy;
  if (w) *w = left ? c.w : 0;
  if (h) *h = left ? c.h : 0;
  return left;
}

bool Chan_ClipRectPair(int32_t a, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t b, int32_t dx, int32_t dy,
                       int32_t* ow, int32_t* oh) {
  WorkChannel* ca = LiveChannel(a);
  WorkChannel* cb = LiveChannel(b);
  Clipped c{};
  const bool left = ca && cb && Clip(ca, cb, S16(sx), S16(sy), S16(w), S16(h), S16(dx), S16(dy), &c);
  if (ow) *ow = left ? c.w : 0;
  if (oh) *oh = left ? c.h : 0;
  return left;
}

// The clipping of Clip is repeated by hand because the source is a bare buffer. Its size is not
// passed in, so only the channel limits the block: the caller must provide every source row and
// column the rectangle names.
void Chan_ImportPlaneRect(const uint8_t* bytes, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t stride,
                          int32_t number, int32_t plane, int32_t dx, int32_t dy) {
  WorkChannel* c = LiveChannel(number);
  if (!c || !bytes || !PlaneOk(plane) || stride < 0) return;
  int64_t x0 = S16(sx), y0 = S16(sy), cw = S16(w), ch = S16(h), tx = S16(dx), ty = S16(dy);
  if (x0 < 0) { tx -= x0; cw += x0; x0 = 0; }
  if (y0 < 0) { ty -= y0; ch += y0; y0 = 0; }
  if (tx < 0) { x0 -= tx; cw += tx; tx = 0; }
  if (ty < 0) { y0 -= ty; ch += ty; ty = 0; }
  cw = std::min<int64_t>(cw, c->width - tx);
  ch = std::min<int64_t>(ch, c->height - ty);
  // A size clipped to 0 or below simply runs no loop.
  for (int64_t j = 0; j < ch; ++j)
    for (int64_t i = 0; i < cw; ++i)
      c->pixels[((ty + j) * c->width + tx + i) * 4 + plane] = bytes[(y0 + j) * stride + x0 + i];
}

int32_t Chan_ExportPlaneRect(int32_t number, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* bytes,
                             int32_t dx, int32_t dy, int32_t bufferWidth, int32_t bufferHeight, int32_t stride) {
  WorkChannel* c = LiveChannel(number);
  // A stride shorter than the buffer width would make rows overlap in the buffer, so it is
  // refused.
  if (!c || !bytes || !PlaneOk(plane) || stride < bufferWidth) return 0;
  int64_t x0 = S16(x), y0 = S16(y), cw = S16(w), ch = S16(h), tx = S16(dx), ty = S16(dy);
  if (x0 < 0) { tx -= x0; cw += x0; x0 = 0; }
  if (y0 < 0) { ty -= y0; ch += y0; y0 = 0; }
  if (tx < 0) { x0 -= tx; cw += tx; tx = 0; }
  if (ty < 0) { y0 -= ty; ch += ty; ty = 0; }
  // Each side is held to three limits at once: the request, what remains of the channel, and what
  // remains of the buffer.
  cw = std::min<int64_t>({cw, c->width - x0, bufferWidth - tx});
  ch = std::min<int64_t>({ch, c->height - y0, bufferHeight - ty});
  if (cw <= 0 || ch <= 0) return 0;
  for (int64_t j = 0; j < ch; ++j)
    for (int64_t i = 0; i < cw; ++i)
      bytes[(ty + j) * stride + tx + i] = c->pixels[((y0 + j) * c->width + x0 + i) * 4 + plane];
  // Returns the number of rows written, which can be less than h after clipping; 0 covers both bad
  // arguments and an empty block.
  return static_cast<int32_t>(ch);
}

void Chan_ImportRow(const uint8_t* bytes, int32_t number, int32_t plane, int32_t row, int32_t step, int32_t count) {
  WorkChannel* c = LiveChannel(number);
  if (!c || !bytes || !PlaneOk(plane) || row < 0 || row >= c->height) return;
  count = std::min(count, c->width);
  // step is the distance between source bytes, so 4 picks one plane out of packed 32-bit pixels
  // and 1 reads a plain 8-bit row.
  for (int32_t i = 0; i < count; ++i)
    c->pixels[(static_cast<int64_t>(row) * c->width + i) * 4 + plane] = bytes[static_cast<int64_t>(i) * step];
}

void Chan_CopyPixels(uint32_t* destination, const uint32_t* source, int32_t count) {
  if (!destination || !source || count <= 0) return;
  // memmove permits the two runs to overlap.
  std::memmove(destination, source, static_cast<size_t>(count) * 4);
}

// Each output pixel stands for a block of 8 x 8 samples, given as eight counts of 0 to 8 stacked
// vertically, with width / 8 counts to a row. Remainders are dropped: a width of 20 gives 2
// pixels. The caller owns the new channel; -1 means refused input or no channel.
int32_t Chan_FromCoverage(const uint8_t* counts, int32_t width, int32_t height, int32_t flip) {
  if (!counts || width < 8 || height < 8) return -1;
  const int32_t ow = width / 8, oh = height / 8;
  int32_t n = -1;
  if (!Chan_Alloc(ow, oh, 0, &n, 0, " 1b232")) return -1;
  WorkChannel* c = LiveChannel(n);
  uint8_t table[65];
  float acc = 0;
  // Maps 0 .. 64 covered samples to alpha in steps of 3.984375, truncated: 32 samples give 127.
  // The last entry is set directly after the loop.
  for (int i = 0; i < 64; ++i) {
    table[i] = static_cast<uint8_t>(acc);
    acc += 255.0f / 64.0f;
  }
  table[64] = 255;
  for (int32_t by = 0; by < oh; ++by) {
    const int32_t outRow = flip ? c->height - 1 - by : by;
    for (int32_t bx = 0; bx < ow; ++bx) {
      int sum = 0;
      // Limiting each count to 8 keeps the sum within 64, the last index of the table.
      for (int k = 0; k < 8; ++k) sum += std::min<int>(counts[static_cast<int64_t>(by * 8 + k) * ow + bx], 8);
      c->pixels[(static_cast<int64_t>(outRow) * c->width + bx) * 4 + 3] = table[sum];
    }
  }
  return n;
}
