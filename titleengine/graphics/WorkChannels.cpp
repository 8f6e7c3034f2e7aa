// The work-channel table, addressing and whole-channel operations.
#include "titleengine/graphics/WorkChannels.h"

#include <algorithm>
#include <cstring>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/MessageBox.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

// Keeps a fixed table of numbered images and hands out the numbers from a stack of free ones.
// Chan_Alloc takes the number at stack[open] and Chan_Free puts one back there, so entries from
// open upwards are the free numbers and those below have no meaning. The operations reach a
// channel through Live, which gives null for a number out of range or not in use. Pixels belong to
// the channel's bitmap and lie row after row without padding, four bytes each. The table is shared
// state without a lock, so calls must not overlap between threads.
struct ChannelTable {
  WorkChannel records[kChanSlots];
  int32_t stack[kChanSlots];
  bool built = false;
  int32_t open = 0;
  uint8_t inUse[kChanSlots];
  int64_t totalBytes = 0;
};
ChannelTable g_chan{};

WorkChannel* Live(int32_t number) {
  if (number < 0 || number >= kChanSlots || !g_chan.inUse[number]) return nullptr;
  WorkChannel* c = &g_chan.records[number];
  return c->pixels ? c : nullptr;
}


}  // namespace

// Open count and in-use marks are kept, so this must run while no channel is open. Otherwise the
// rebuilt stack could hand out a number still in use.
int Chan_Init() {
  g_chan.built = false;
  g_chan.totalBytes = 0;
  return 1;
}

void Chan_Shutdown() { Chan_FreeAll(); }

int Chan_Alloc(int32_t width, int32_t height, int32_t, int32_t* number, int32_t, const char* name) {
  if (number) *number = -1;
  if (!name) name = "";
  // The stack is filled on the first allocation after start or Chan_Init, giving numbers 0, 1, 2
  // and so on.
  if (!g_chan.built) {
    for (int32_t i = 0; i < kChanSlots; ++i) g_chan.stack[i] = i;
    g_chan.built = true;
  }
  // A size below 1 is reported but not refused; the channel is still made, with that side raised
  // to 2.
  if (width < 1 || height < 1) {
    Engine_Log("zero chan w %d h %d <%s>\n", width, height, name);
    Sys_MessageBoxF("ZERO CHAN (w %d  h %d <%s> )", width, height, name);
  }
  width = std::max(width, 2);
  height = std::max(height, 2);
  if (g_chan.open >= kChanSlots) {
    Sys_MessageBox("ERROR NO FREE WB");
    return 0;
  }
  // The number freed last is reused first: with 0, 1 and 2 open, freeing 1 sets open to 2 and
  // stack[2] to 1, so the next channel is 1 again.
  const int32_t n = g_chan.stack[g_chan.open];
  WorkChannel& c = g_chan.records[n];
  c.width = width;
  c.height = height;
  // Widened before multiplying, since 40,000 × 30,000 × 4 bytes does not fit in 32 bits.
  c.size = static_cast<int64_t>(width) * height * 4;
  c.pixels = nullptr;
  c.bitmap = CGBitmap::Create(width, height, 32, name);
  c.pixels = c.bitmap->pixels;
  if (!c.pixels) {
    Sys_MessageBoxF("ALLOC CHAN FAIL w %ld  h %ld alloc %I64d open %d\n<%s>\n)", width, height,
                    static_cast<long long>(g_chan.totalBytes), g_chan.open, name);
    c.bitmap->Delete();
    c = WorkChannel{};
    return 0;
  }
  // Total, mark and count change only once the pixels exist, so a failed allocation leaves the
  // number free.
  g_chan.totalBytes += c.size;
  g_chan.inUse[n] = 1;
  ++g_chan.open;
  if (number) *number = n;
  return 1;
}

void Chan_Free(int32_t number) {
  // The in-use test also stops a second free from putting the same number on the stack twice.
  if (number < 0 || number >= kChanSlots || !g_chan.inUse[number]) return;
  WorkChannel& c = g_chan.records[number];
  if (c.pixels) {
    c.bitmap->Delete();
    g_chan.totalBytes -= c.size;
  }
  c = WorkChannel{};
  // The count drops first, so that stack[open] is the entry the next allocation reads.
  --g_chan.open;
  g_chan.stack[g_chan.open] = number;
  g_chan.inUse[number] = 0;
}

void Chan_FreeAll() {
  for (int32_t i = 0; i < kChanSlots; ++i) Chan_Free(i);
}

void Chan_Report(const char* name) {
  Engine_Log("<%s> wb open %d alloc %I64d\n", name ? name : "", g_chan.open, static_cast<long long>(g_chan.totalBytes));
}

// The pointer leads into the table itself: after Chan_Free it shows an emptied record, and later
// perhaps another channel.
const WorkChannel* Chan_Get(int32_t number) { return Live(number); }
int32_t Chan_OpenCount() { return g_chan.open; }
int64_t Chan_TotalBytes() { return g_chan.totalBytes; }

uint8_t* Chan_PlaneBase(int32_t number, int32_t plane) {
  if (number < 0 || number >= kChanSlots || !g_chan.inUse[number] || plane < 0 || plane > 3) return nullptr;
  WorkChannel* c = Live(number);
  if (!c) {
    Sys_MessageBoxF("USING NULL CHANNEL (alloc %I64d)", static_cast<long long>(g_chan.totalBytes));
    return nullptr;
  }
  return c->pixels + plane;
}

uint8_t* Chan_PixelAddress(int32_t number, int32_t plane, int32_t x, int32_t y) {
  uint8_t* base = Chan_PlaneBase(number, plane);
  if (!base) return nullptr;
  const WorkChannel* c = Live(number);
  // Values wrap at 16 bits before clamping: 40,000 becomes -25,536 and so column 0, not the last
  // column.
  int32_t xs = static_cast<int16_t>(x), ys = static_cast<int16_t>(y);
  xs = std::clamp(xs, 0, c->width - 1);
  ys = std::clamp(ys, 0, c->height - 1);
  // The base already includes the plane. In a channel 100 wide, x 5 and y 2 lie (200 + 5) × 4 =
  // 820 bytes further on.
  return base + (static_cast<int64_t>(ys) * c->width + xs) * 4;
}

void Chan_FreeBlock(void* block) {
  if (block) Mem_Free(block);
}

void Chan_FillPlane(int32_t number, int32_t plane, uint8_t value) {
  WorkChannel* c = Live(number);
  if (!c || plane < 0 || plane > 3) return;
  const int64_t n = static_cast<int64_t>(c->width) * c->height;
  for (int64_t i = 0; i < n; ++i) c->pixels[i * 4 + plane] = value;
}

void Chan_InvertPlane(int32_t number, int32_t plane) {
  WorkChannel* c = Live(number);
  if (!c || plane < 0 || plane > 3) return;
  const int64_t n = static_cast<int64_t>(c->width) * c->height;
  for (int64_t i = 0; i < n; ++i) c->pixels[i * 4 + plane] = static_cast<uint8_t>(~c->pixels[i * 4 + plane]);
}

void Chan_CopyAlpha(int32_t source, int32_t destination) {
  WorkChannel* s = Live(source);
  WorkChannel* d = Live(destination);
  if (!s || !d) return;
  // Pixels are paired by running index, not by row and column, so alpha keeps its place only
  // between channels of equal width.
  const int64_t n = std::min(static_cast<int64_t>(d->width) * d->height, static_cast<int64_t>(s->width) * s->height);
  for (int64_t i = 0; i < n; ++i) d->pixels[i * 4 + 3] = s->pixels[i * 4 + 3];
}

int Chan_IsOpaque(int32_t number) {
  WorkChannel* c = Live(number);
  if (!c) return 0;
  const int64_t n = static_cast<int64_t>(c->width) * c->height;
  for (int64_t i = 0; i < n; ++i)
    if (c->pixels[i * 4 + 3] != 255) return 0;
  return 1;
}

uint8_t* Chan_CopyAllPixels(int32_t source, int32_t destination) {
  WorkChannel* s = Live(source);
  WorkChannel* d = Live(destination);
  // With no source the destination is left as it is, but its pixels are still returned.
  if (!s || !d) return d ? d->pixels : nullptr;
  std::memmove(d->pixels, s->pixels, static_cast<size_t>(std::min(s->size, d->size)));
  return d->pixels;
}

int Chan_Duplicate(int32_t number, int32_t* newNumber) {
  if (newNumber) *newNumber = -1;
  WorkChannel* c = Live(number);
  int32_t n = -1;
  // Allocation never moves the table, so c stays valid across it.
  if (!c || !Chan_Alloc(c->width, c->height, 0, &n, 0, "dup w")) return 0;
  Chan_CopyAllPixels(number, n);
  if (newNumber) *newNumber = n;
  return 1;
}

int Chan_FlipVertical(int32_t number, int32_t* newNumber) {
  if (newNumber) *newNumber = -1;
  WorkChannel* c = Live(number);
  int32_t n = -1;
  if (!c || !Chan_Alloc(c->width, c->height, 0, &n, 0, "inv w")) return 0;
  WorkChannel* d = Live(n);
  const size_t row = static_cast<size_t>(c->width) * 4;
  for (int32_t y = 0; y < c->height; ++y)
    std::memcpy(d->pixels + static_cast<int64_t>(c->height - 1 - y) * row, c->pixels + static_cast<int64_t>(y) * row,
                row);
  if (newNumber) *newNumber = n;
  return 1;
}

void Chan_ScrollRows(int32_t number, int32_t n) {
  WorkChannel* c = Live(number);
  if (!c || n == 0) return;
  // With n 3 and height 10, rows 0-6 go to rows 3-9. Source and target overlap in one channel, so
  // this relies on Chan_CopyRect copying in a fitting order.
  if (n > 0) Chan_CopyRect(number, 0, 0, c->width, c->height - n, number, 0, n);
  else Chan_CopyRect(number, 0, -n, c->width, c->height + n, number, 0, 0);
}

void Chan_ScrollColumns(int32_t number, int32_t n) {
  WorkChannel* c = Live(number);
  if (!c || n == 0) return;
  if (n > 0) Chan_CopyRect(number, 0, 0, c->width - n, c->height, number, n, 0);
  else Chan_CopyRect(number, -n, 0, c->width + n, c->height, number, 0, 0);
}

void Chan_AlphaBounds(int32_t number, int32_t* left, int32_t* top, int32_t* width, int32_t* height) {
  // With no channel or no alpha above 0 the answer is this 1 × 1 box at the origin, so the size is
  // never zero.
  int32_t l = 0, t = 0, w = 1, h = 1;
  if (WorkChannel* c = Live(number)) {
    int32_t minX = c->width, maxX = -1, minY = c->height, maxY = -1;
    for (int32_t y = 0; y < c->height; ++y)
      for (int32_t x = 0; x < c->width; ++x) {
        if (!c->pixels[(static_cast<int64_t>(y) * c->width + x) * 4 + 3]) continue;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    if (maxX >= 0) {
      l = minX;
      t = minY;
      w = maxX - minX + 1;
      h = maxY - minY + 1;
    }
  }
  if (left) *left = l;
  if (top) *top = t;
  if (width) *width = w;
  if (height) *height = h;
}

void Chan_SmoothColumns(int32_t number, int32_t firstRow, int32_t count) {
  WorkChannel* c = Live(number);
  if (!c || count < 3 || firstRow < 0) return;
  // The filter reads one row below, so it ends at the second-last row of the range or channel:
  // first row 0, count 10 and height 8 give 6.
  const int32_t last = std::min<int64_t>(int64_t{firstRow} + count - 2, c->height - 2);
  for (int32_t x = 0; x < c->width; ++x) {
    auto px = [&](int32_t y) { return c->pixels + (static_cast<int64_t>(y) * c->width + x) * 4; };
    if (firstRow + 1 > last) break;
    // Rows are overwritten on the way down, so the unsmoothed colour of the row above is carried
    // along here.
    uint8_t upper[3] = {px(firstRow)[0], px(firstRow)[1], px(firstRow)[2]};
    uint8_t upperAlpha = px(firstRow)[3];
    for (int32_t y = firstRow + 1; y <= last; ++y) {
      uint8_t* p = px(y);
      const uint8_t* below = px(y + 1);
      const uint8_t own[3] = {p[0], p[1], p[2]};
      const uint8_t ownAlpha = p[3];
      if (ownAlpha && upperAlpha && below[3]) {
        // Weights 1, 2, 1 over 4: values 10, 20 and 50 give 100 >> 2 = 25. Alpha is only tested,
        // never changed.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((upper[k] + 2 * own[k] + below[k]) >> 2);
        for (int k = 0; k < 3; ++k) upper[k] = own[k];
        upperAlpha = ownAlpha;
      } else {
        // After a pixel left as it is, the next pixel's upper value is its own.
        for (int k = 0; k < 3; ++k) upper[k] = below[k];
        // The true alpha is carried on, so a pixel below a transparent one is left unsmoothed too.
        upperAlpha = ownAlpha;
      }
    }
  }
}
