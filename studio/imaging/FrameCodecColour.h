// The JPEG YUV frame codecs' fixed-point colour arithmetic on one 16-pixel
// row of an MCU, in a plain and an SSE2 version with the same results:
//   Y = floor((19595 R + 38469 G + 7471 B) / 65536) - 128 per pixel,
//   Cb = (16384 (B0 + B1) - 10854 (G0 + G1) - 5529 (R0 + R1)) / 65536 and
//   Cr = (16384 (R0 + R1) - 13719 (G0 + G1) - 2664 (B0 + B1)) / 65536 per pair
//   (truncated toward zero), and back
//   R = Y + 91881 (Cr - 128) / 65536, G = Y + (8877312 - 22553 Cb - 46801 Cr) / 65536,
//   B = Y + 116129 (Cb - 128) / 65536, computed on 65536 Y and clamped to 0..255.
#pragma once

#include <cstdint>

struct YccRowKernels {
  // 16 pixels of B, G, R, x to level-shifted Y (8 + 8 samples) and 8 Cb and Cr samples.
  void (*toYcc)(const uint8_t* bgrx, int16_t* yLeft, int16_t* yRight, int16_t* cb, int16_t* cr);
  // 8 + 8 Y and 8 Cb and Cr samples to 16 pixels of B, G, R and 255.
  void (*toBgrx)(const uint8_t* yLeft, const uint8_t* yRight, const uint8_t* cb, const uint8_t* cr, uint8_t* bgrx);
};

// The SSE2 kernels when the processor has SSE2, else the plain ones.
const YccRowKernels& GetYccRowKernels();
const YccRowKernels& GetPlainYccRowKernels();
