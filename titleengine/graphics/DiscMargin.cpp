// A work channel's plane exported into a buffer with a 64-pixel margin on
// every side, the buffer the disc's offset lists are built for.
#include <cstdint>

#include "titleengine/graphics/DiscMask.h"
#include "titleengine/graphics/TrackedAllocator.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

constexpr int32_t kMargin = 64;
uint8_t* marginBuffers[2] = {nullptr, nullptr};

void FreeMargins() {
  for (uint8_t*& b : marginBuffers) {
    if (b) Mem_Free(b);
    b = nullptr;
  }
}

}  // namespace

uint8_t* Disc_MarginBuffer(int32_t index) { return index == 0 || index == 1 ? marginBuffers[index] : nullptr; }

// Frees both buffers before anything can fail, so pointers from Disc_MarginBuffer go stale on
// every call, and a 0 return leaves both null.
int Chan_ExportWithMargin(int32_t channel, int32_t plane) {
  FreeMargins();
  const WorkChannel* c = Chan_Get(channel);
  if (!c) return 0;
  // A 100 × 50 channel gives stride 228 and 178 rows, 40,584 bytes; 64-bit arithmetic keeps the
  // size from overflowing before the limit check.
  const int64_t stride = int64_t{c->width} + 2 * kMargin, rows = int64_t{c->height} + 2 * kMargin;
  if (stride * rows > INT32_MAX) return 0;
  const auto bytes = static_cast<int32_t>(stride * rows);
  for (uint8_t*& b : marginBuffers) b = static_cast<uint8_t*>(Mem_AllocZeroed(2, bytes));
  if (!marginBuffers[0] || !marginBuffers[1]) {
    FreeMargins();
    return 0;
  }
  // Set only once both buffers exist, so a failed call leaves the shared stride unchanged.
  Disc_Shared().offsetStride = static_cast<int32_t>(stride);
  // Only buffer 0 receives the plane; buffer 1 stays zeroed here.
  Chan_ExportPlaneRect(channel, plane, 0, 0, c->width, c->height, marginBuffers[0], kMargin, kMargin,
                       static_cast<int32_t>(stride), static_cast<int32_t>(rows), static_cast<int32_t>(stride));
  return 1;
}
