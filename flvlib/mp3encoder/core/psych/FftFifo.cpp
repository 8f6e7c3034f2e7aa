/*
 * Keeps the newest items in one circular block, moving an index instead of the data.
 */
#include "flvlib/mp3encoder/core/psych/FftFifo.h"

#include <cstdlib>
#include <cstring>

namespace {
const char* const kModule = "mp3encoder\\core\\psych\\enc\\common\\fifo";
}  // namespace

Mp3EncError* CreateSpectrumFifo(SpectrumFifo** out, int32_t depth, int32_t length) {
  *out = nullptr;
  if (depth <= 0 || length <= 0) return Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid function parameters");
  SpectrumFifo* f = static_cast<SpectrumFifo*>(std::calloc(1, sizeof(SpectrumFifo)));
  float* s = static_cast<float*>(std::calloc(static_cast<size_t>(depth) * static_cast<size_t>(length), sizeof(float)));
  // Either allocation may have failed; free accepts null, so both are passed to it.
  if (!f || !s) {
    std::free(f);
    std::free(s);
    return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  }
  f->depth = depth;
  f->length = length;
  f->storage = s;
  *out = f;
  return nullptr;
}

void ReleaseSpectrumFifo(SpectrumFifo* f) {
  if (!f) return;
  std::free(f->storage);
  std::free(f);
}

float* RotateSpectrumFifo(SpectrumFifo* f) {
  // Stepping down makes older items follow at rising slots; with depth 5, newest goes 0, 4, 3.
  f->newest = f->newest == 0 ? f->depth - 1 : f->newest - 1;
  return SpectrumFifoItem(f, 0);
}

// The item must hold length floats and lie outside the slot being overwritten, as memcpy forbids
// overlap.
void PushSpectrumFifo(SpectrumFifo* f, const float* item) {
  std::memcpy(RotateSpectrumFifo(f), item, sizeof(float) * static_cast<size_t>(f->length));
}
