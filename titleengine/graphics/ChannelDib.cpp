// Conversion of a work-channel rectangle into a 32-bit DIB: a 352-byte header
// block, an HBITMAP made without bits and a separate pixel buffer, kept until
// the next conversion.
#include <algorithm>
#include <cstring>

#include "platform/ui/User.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/MessageBox.h"
#include "titleengine/graphics/TrackedAllocator.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {
// The one current conversion, owned here; the accessors lend out these pointers, which die with
// the next Chan_FreeDib.
BITMAPINFOHEADER* g_header = nullptr;
HBITMAP g_bitmap = nullptr;
uint8_t* g_buffer = nullptr;
int64_t g_bytes = 0;

inline uint8_t Product(uint32_t v, uint32_t a) { return static_cast<uint8_t>(v * a / 255); }
}  // namespace

void Chan_FreeDib() {
  Mem_Free(g_header);
  g_header = nullptr;
  if (g_bitmap) DeleteObject(g_bitmap);
  g_bitmap = nullptr;
  Mem_Free(g_buffer);
  g_buffer = nullptr;
  g_bytes = 0;
}

const BITMAPINFOHEADER* Chan_DibHeader() { return g_header; }
const uint8_t* Chan_DibPixels() { return g_buffer; }
// Set only by a conversion that succeeded, so it is 0 after a failed one even if a header exists.
int64_t Chan_DibBytes() { return g_bytes; }

int Chan_ConvertToDib(int32_t number, int32_t planeA, int32_t planeB, int32_t, int32_t x, int32_t y, int32_t w,
                      int32_t h, int32_t raw, int32_t topDown, int32_t alphaMode) {
  Chan_FreeDib();
  const WorkChannel* c = Chan_Get(number);
  if (!c) alphaMode = 0;
  const int32_t cw = c ? c->width : 0, ch = c ? c->height : 0;
  // A negative width or height asks for the whole channel. The 64-bit clipping then trims it: x =
  // -5 with w = 20 leaves 15 columns from 0, and x = 10 with w = -1 on a 100 pixel channel leaves
  // 90.
  int64_t rx = x, ry = y, rw = w < 0 ? cw : w, rh = h < 0 ? ch : h;
  if (rx < 0) { rw += rx; rx = 0; }
  if (ry < 0) { rh += ry; ry = 0; }
  rw = std::min<int64_t>(rw, cw - rx);
  rh = std::min<int64_t>(rh, ch - ry);
  bool failed = false;
  if (!c || rw <= 0 || rh <= 0) {
    Sys_MessageBox("CAN'T ALLOC WB TO DIB 0");
    // A failed request still gets a 64 × 64 header and bitmap, but no pixel buffer, and the call
    // returns 0.
    rw = rh = 64;
    failed = true;
  }
  if (rw * rh > kBitmapMaxPixels) failed = true;
  g_header = static_cast<BITMAPINFOHEADER*>(Mem_AllocZeroed(0x42, kChanDibHeaderBytes));
  if (g_header) {
    g_header->biSize = sizeof(BITMAPINFOHEADER);
    g_header->biWidth = static_cast<LONG>(rw);
    g_header->biHeight = static_cast<LONG>(rh);
    g_header->biPlanes = 1;
    g_header->biBitCount = 32;
    g_header->biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    // With no init flag and no bits the bitmap's content is undefined; the converted pixels exist
    // only in g_buffer.
    g_bitmap = CreateDIBitmap(screen, g_header, 0, nullptr, nullptr, DIB_RGB_COLORS);
    if (screen) ReleaseDC(nullptr, screen);
  } else {
    Sys_MessageBox("CAN'T ALLOC WB TO DIB 1");
  }
  const int64_t bytes = rw * rh * 4;
  if (!failed) g_buffer = static_cast<uint8_t*>(Mem_AllocZeroed(0x42, static_cast<int32_t>(bytes)));
  // Parts already made stay in the globals until the next Chan_FreeDib.
  if (!g_buffer || !g_header || !g_bitmap || failed) return 0;
  g_bytes = bytes;
  // Both planes index into a 4-byte pixel below. Clamping can also make them equal: 5 and 3 both
  // end as 3 and select the single-plane case.
  planeA = std::clamp(planeA, 0, 3);
  planeB = std::clamp(planeB, 0, 3);
  for (int64_t j = 0; j < rh; ++j) {
    const uint8_t* s = c->pixels + ((ry + j) * cw + rx) * 4;
    // Without topDown, channel row 0 goes to the last buffer row, the bottom-up order a positive
    // biHeight stands for.
    uint8_t* d = g_buffer + (topDown ? j : rh - 1 - j) * rw * 4;
    for (int64_t i = 0; i < rw; ++i, s += 4, d += 4) {
      if (raw && planeA == planeB) {
        // One plane copied into all four bytes shows as grey.
        std::memset(d, s[planeA], 4);
      } else if (raw) {
        std::memcpy(d, s, 4);
      } else if (alphaMode == 0) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      } else {
        const uint32_t a = s[3];
        if (a == 0) {
          std::memset(d, 0, 4);
        } else if (a == 255) {
          std::memcpy(d, s, 4);
        } else {
          // Blends over a grey of 64: a byte of 200 at alpha 128 gives 100 + 31 = 131. The fourth
          // byte keeps the 0 of the zeroed buffer, whereas alpha 0 above yields 0 in every byte.
          for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(Product(s[k], a) + Product(64, 255 - a));
        }
      }
    }
  }
  return 1;
}
