/*
 * Classifies format codes through fixed switches and comparisons, with no state between calls. A
 * code absent from a switch gets its default: 0 bytes, no alpha or one plane, so a new code needs
 * its case in each switch that concerns it. IsPacked422 builds on IsPacked422LumaFirst, and a code
 * added there counts for both.
 */
#include "studio/imaging/PixelFormats.h"

using namespace PixelFormat;

uint32_t ImageFormatBytesPerPixel(uint32_t format) {
  switch (format) {
    case A8R8G8B8:
    case X8R8G8B8:
    case A2B10G10R10:
    case A8B8G8R8:
    case G16R16:
    case X8L8V8U8:
    case Q8W8V8U8:
    case V16U16:
    case A2W10V10U10:
    case D32:
    case D24S8:
    case D24X8:
    case D24X4S4:
    case INDEX32:
    case AYUV:
    case AL16:
    case CMYK:
    case CMYB:
      return 4;
    case R8G8B8:
    case Y444:
    case AY64:
    case BGR8:
      return 3;
    case R5G6B5:
    case X1R5G5B5:
    case A1R5G5B5:
    case A4R4G4B4:
    case A8R3G3B2:
    case X4R4G4B4:
    case A8P8:
    case A8L8:
    case V8U8:
    case L6V5U5:
    case D16_LOCKABLE:
    case D15S1:
    case D16:
    case L16:
    case INDEX16:
    case YUY2:
    case U709:
    case PBPR:
    case YVYU:
    case UYVY:
      return 2;
    case R3G3B2:
    case A8:
    case P8:
    case L8:
    case A4L4:
      return 1;
    case A16B16G16R16:
      return 8;
    case BGR2:
      return 6;
    default:
      return 0;
  }
}

bool ImageFormatHasAlpha(uint32_t format) {
  switch (format) {
    case A8R8G8B8:
    case A1R5G5B5:
    case A4R4G4B4:
    case A8:
    case A8R3G3B2:
    case A2B10G10R10:
    case A8B8G8R8:
    case A16B16G16R16:
    case A8P8:
    case A8L8:
    case A4L4:
    case A2W10V10U10:
    case AY64:
    case AL16:
    case AYUV:
      return true;
    default:
      return false;
  }
}

// The default covers unknown codes too, so an answer of 1 does not show that a code is known.
uint32_t ImageFormatPlaneCount(uint32_t format) {
  switch (format) {
    case QB40:
    case QB41:
    case QB42:
    case QB44:
    case QB50:
    case QB51:
    case QB52:
    case QB54:
    case IMC1:
    case IMC2:
    case IMC3:
    case IMC4:
    case YV12:
    case YV16:
      return 3;
    case NV12:
      return 2;
    default:
      return 1;
  }
}

// Copies the highest set bit of n - 1 into all lower bits, then adds 1: 5 gives 4, then 6, then 7,
// and returns 8. The first subtraction keeps 8 at 8. Above 2^31 the sum wraps to 0.
uint32_t NextPowerOfTwo(uint32_t n) {
  n -= 1;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

bool IsPacked422LumaFirst(uint32_t format) {
  return format == YUY2 || format == U709 || format == PBPR || format == YVYU;
}

bool IsPacked422(uint32_t format) { return IsPacked422LumaFirst(format) || format == UYVY; }
