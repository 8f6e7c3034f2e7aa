/*
 * Fills a byte lookup from the ini setting, in a block that rebuilds overwrite in place, so
 * pointers handed out stay valid until the free.
 */
#include "titleengine/graphics/DefringeTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {
uint8_t* g_defringe = nullptr;
}  // namespace

int Tables_BuildDefringeTable() {
  if (!g_defringe) {
    g_defringe = static_cast<uint8_t*>(Mem_Alloc(kDefringeBlockBytes));
    if (!g_defringe) return 0;
    std::memset(g_defringe, 0, kDefringeBlockBytes);
  }
  const bool on = Ini_KeyDefringe() != 0;
  for (int k = 0; k < 256; ++k) {
    uint8_t* row = g_defringe + k * 256;
    if (!on) {
      std::memset(row, k, 256);
      continue;
    }
    const float c = static_cast<float>(k) / 255.0f;
    row[0] = 255;
    // Column 0 is set apart because b = 0 would divide by zero.
    for (int j = 1; j < 256; ++j) {
      float a = 0.0f;
      if (k != 0) {
        const float b = static_cast<float>(j) / 255.0f;
        // Comes to about c × (2 − b): k = 100, j = 100 stores 160; k = 200, j = 51 exceeds 1 and
        // stores 255.
        a = std::clamp((c / b) * b + (1.0f - b) * c, 0.0f, 1.0f);
      }
      row[j] = static_cast<uint8_t>(std::floor(a * 255.0f));
    }
  }
  return 1;
}

void Tables_FreeDefringeTable() {
  Mem_Free(g_defringe);
  g_defringe = nullptr;
}

const uint8_t* Tables_DefringeTable() { return g_defringe; }
