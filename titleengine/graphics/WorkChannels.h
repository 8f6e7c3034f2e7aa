// Work channels ("WB" in the engine's messages): numbered 32-bit scratch
// images in a table of 1,024 slots, each pixel four byte planes (3 alpha,
// 0-2 blue, green, red). Chan_Init resets the table at late initialisation,
// Chan_Shutdown frees every channel at close. A number not in use makes an
// operation do nothing; allocation is bounded (no free slot or no pixels:
// the message, then result 0 and number -1).
#pragma once

#include <cstdint>

#include "platform/gdi/Gdi.h"

class CGBitmap;

constexpr int kChanSlots = 1024;
constexpr int kChanDibHeaderBytes = 352;

struct WorkChannel {
  int32_t width = 0;
  int32_t height = 0;
  int64_t size = 0;
  uint8_t* pixels = nullptr;
  CGBitmap* bitmap = nullptr;
};

int Chan_Init();
void Chan_Shutdown();
// Sizes below 2 become 2. 1 and the number, or 0 and -1.
int Chan_Alloc(int32_t width, int32_t height, int32_t unused, int32_t* number, int32_t unused2 = 0,
               const char* name = "");
void Chan_Free(int32_t number);
void Chan_FreeAll();
void Chan_Report(const char* name);
// The channel in use under that number, or null.
const WorkChannel* Chan_Get(int32_t number);
int32_t Chan_OpenCount();
int64_t Chan_TotalBytes();
uint8_t* Chan_PlaneBase(int32_t number, int32_t plane);
// Coordinates as 16-bit values, clamped to the channel (negatives to 0).
uint8_t* Chan_PixelAddress(int32_t number, int32_t plane, int32_t x, int32_t y);
void Chan_FreeBlock(void* block);

void Chan_FillPlane(int32_t number, int32_t plane, uint8_t value);
void Chan_InvertPlane(int32_t number, int32_t plane);
void Chan_CopyAlpha(int32_t source, int32_t destination);
int Chan_IsOpaque(int32_t number);
uint8_t* Chan_CopyAllPixels(int32_t source, int32_t destination);
int Chan_Duplicate(int32_t number, int32_t* newNumber);
int Chan_FlipVertical(int32_t number, int32_t* newNumber);
void Chan_ScrollRows(int32_t number, int32_t n);
void Chan_ScrollColumns(int32_t number, int32_t n);
void Chan_AlphaBounds(int32_t number, int32_t* left, int32_t* top, int32_t* width, int32_t* height);
void Chan_SmoothColumns(int32_t number, int32_t firstRow, int32_t count);

void Chan_CopyPlaneRect(int32_t src, int32_t srcPlane, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst,
                        int32_t dstPlane, int32_t dx, int32_t dy);
void Chan_CopyPlaneBetween(int32_t src, int32_t dst, int32_t srcPlane, int32_t dstPlane, int32_t sx, int32_t sy,
                           int32_t w, int32_t h, int32_t dx, int32_t dy);
void Chan_CopyRect(int32_t src, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst, int32_t dx, int32_t dy);
void Chan_CopyRectField(int32_t src, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst, int32_t dx,
                        int32_t dy, int32_t parity);
void Chan_CopyColourRect(int32_t src, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst, int32_t dx,
                         int32_t dy);
void Chan_MaxPlaneRect(int32_t src, int32_t srcPlane, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst,
                       int32_t dstPlane, int32_t dx, int32_t dy);
void Chan_ComplementOverlap(int32_t src, int32_t srcPlane, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dst,
                            int32_t dstPlane, int32_t dx, int32_t dy);
void Chan_FillPlaneRect(int32_t number, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value);
void Chan_FillRect(int32_t number, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value);

bool Chan_ClipRect(int32_t a, int32_t b, int32_t x, int32_t y, int32_t* sxOffset, int32_t* syOffset, int32_t* dx,
                   int32_t* dy, int32_t* w, int32_t* h);
bool Chan_ClipRectPair(int32_t a, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t b, int32_t dx, int32_t dy,
                       int32_t* ow, int32_t* oh);

void Chan_ImportPlaneRect(const uint8_t* bytes, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t stride,
                          int32_t number, int32_t plane, int32_t dx, int32_t dy);
int32_t Chan_ExportPlaneRect(int32_t number, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* bytes,
                             int32_t dx, int32_t dy, int32_t bufferWidth, int32_t bufferHeight, int32_t stride);
void Chan_ImportRow(const uint8_t* bytes, int32_t number, int32_t plane, int32_t row, int32_t step, int32_t count);
void Chan_CopyPixels(uint32_t* destination, const uint32_t* source, int32_t count);
// counts: height rows of width / 8 bytes; a new channel of width / 8 × height / 8; -1 on failure.
int32_t Chan_FromCoverage(const uint8_t* counts, int32_t width, int32_t height, int32_t flip);

// A channel rectangle as a 32-bit DIB header and buffer (kept until the next
// conversion or Chan_FreeDib). 1 on success.
int Chan_ConvertToDib(int32_t number, int32_t planeA, int32_t planeB, int32_t unused, int32_t x, int32_t y, int32_t w,
                      int32_t h, int32_t raw, int32_t topDown, int32_t alphaMode);
void Chan_FreeDib();
const BITMAPINFOHEADER* Chan_DibHeader();
const uint8_t* Chan_DibPixels();
int64_t Chan_DibBytes();

// Two passes of four taps into a new channel scaled by the factors; -1 on failure.
int32_t Chan_Rescale(int32_t number, double xFactor, double yFactor);
