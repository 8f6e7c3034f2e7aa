// Pixel addressing of work channels for the filters: the byte of a plane at
// (x, y) of a channel in use, and the product M[a][b] = a x b / 255 of the
// start-up tables (computed, so the filters need no built tables).
#pragma once

#include <cstdint>

#include "titleengine/graphics/WorkChannels.h"

inline uint8_t* ChanByte(const WorkChannel* c, int32_t x, int32_t y, int32_t plane) {
  return c->pixels + (static_cast<int64_t>(y) * c->width + x) * 4 + plane;
}

inline uint32_t* ChanRow(const WorkChannel* c, int32_t y) {
  return reinterpret_cast<uint32_t*>(c->pixels + static_cast<int64_t>(y) * c->width * 4);
}

inline int32_t ChanProduct(int32_t a, int32_t b) { return a * b / 255; }
