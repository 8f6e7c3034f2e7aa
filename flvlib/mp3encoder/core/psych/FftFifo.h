// A FIFO of equal-length float items (spectra, threshold vectors): Push
// copies a new item into the oldest slot and makes it item 0; Rotate makes
// the oldest slot item 0 without copying (its contents stay), so an item can
// be computed in place; Item(k) is the k-th newest.
// Create (all items zero) -> Push / Rotate / Item -> Release.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"

struct SpectrumFifo {
  int32_t depth;
  int32_t length;
  float* storage;
  int32_t newest;  // slot of item 0
};

Mp3EncError* CreateSpectrumFifo(SpectrumFifo** out, int32_t depth, int32_t length);
void ReleaseSpectrumFifo(SpectrumFifo* fifo);
void PushSpectrumFifo(SpectrumFifo* fifo, const float* item);
// The new item 0 (the former oldest), to be overwritten.
float* RotateSpectrumFifo(SpectrumFifo* fifo);
inline float* SpectrumFifoItem(const SpectrumFifo* f, int32_t k) {
  int32_t slot = f->newest + k;
  if (slot >= f->depth) slot -= f->depth;
  return f->storage + static_cast<int64_t>(slot) * f->length;
}
