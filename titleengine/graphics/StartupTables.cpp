/*
 * Fills the lookup tables from a private random sequence and from 8-bit blend arithmetic.
 * Tables_Init drops earlier tables, takes each block from the tracked allocator and fills it,
 * while the accessors just hand out the current pointers. The seed, last pick and last range are
 * shared by every draw, so the order of the fill loops, and picks made before them, decide the
 * table contents.
 */
#include "titleengine/graphics/StartupTables.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "titleengine/graphics/TrackedAllocator.h"

namespace {

// The engine's own generator: a 15-bit linear congruential sequence that
// nothing else in the process reseeds, so a fresh process builds the same
// tables every run.
uint32_t g_seed = 1;
int32_t NextRandom() {
  g_seed = g_seed * 214013u + 2531011u;
  return static_cast<int32_t>((g_seed >> 16) & 0x7FFF);
}

int32_t g_lastPick = 0;
int32_t g_lastRange = 0;

uint16_t* g_offsets = nullptr;
uint8_t* g_noise = nullptr;
uint8_t* g_bytes = nullptr;
uint8_t* g_product = nullptr;
uint8_t* g_screen = nullptr;
uint8_t* g_spare = nullptr;

template <typename T>
bool Take(T** table, int32_t bytes) {
  *table = static_cast<T*>(Mem_AllocZeroed(0x42, bytes));
  return *table != nullptr;
}

}  // namespace

int32_t Tables_RandomPick(int32_t n) {
  if (n < 2) return 0;
  // A new range restarts from pick 0, so its first value is also kept n / 6 away from 0.
  if (n != g_lastRange) {
    g_lastPick = 0;
    g_lastRange = n;
  }
  int32_t v;
  do {
    int32_t r = 0;
    for (int i = 0; i < 17; ++i) r = NextRandom();
    // Only the 17th draw counts. With n = 256, r = 16384 and last pick 200: 128 + 200 = 328,
    // modulo 255 is 73, and its distance of 127 passes the minimum of 42.
    v = static_cast<int32_t>(((static_cast<int64_t>(r) * n) >> 15) + g_lastPick) % (n - 1);
  } while (std::abs(v - g_lastPick) < n / 6);
  g_lastPick = v;
  return v;
}

int Tables_Init(int) {
  Tables_Free();
  // A failure leaves the blocks already taken in place; the next Tables_Init or Tables_Free
  // releases them.
  if (!Take(&g_offsets, kRandomTableSize * 2) || !Take(&g_bytes, kRandomTableSize)) return 0;
  for (int i = 0; i < kRandomTableSize; ++i) {
    // Both tables draw alternately from one range, so neighbouring picks differ by at least 42
    // across the two, not within one table.
    g_offsets[i] = static_cast<uint16_t>(Tables_RandomPick(256) & 0xFF);
    g_bytes[i] = static_cast<uint8_t>(Tables_RandomPick(256));
  }
  if (!Take(&g_noise, kRandomTableSize)) return 0;
  for (int i = 0; i < kRandomTableSize; ++i) g_noise[i] = static_cast<uint8_t>(Tables_RandomPick(8));
  if (!Take(&g_product, 65536) || !Take(&g_screen, 65536)) return 0;
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      g_product[i * 256 + j] = static_cast<uint8_t>(i * j / 255);
      const float a = static_cast<float>(i) / 255.0f, b = static_cast<float>(j) / 255.0f;
      // Screen blend a + b - ab, capped against rounding above 1; i = j = 128 gives 0.752, stored
      // as 191.
      const float s = std::fmin(1.0f, b + (1.0f - b) * a);
      g_screen[i * 256 + j] = static_cast<uint8_t>(std::floor(255.0f * s));
    }
  if (!Take(&g_spare, 16)) return 0;
  return 1;
}

void Tables_Free() {
  for (void** p : {reinterpret_cast<void**>(&g_offsets), reinterpret_cast<void**>(&g_noise),
                   reinterpret_cast<void**>(&g_bytes), reinterpret_cast<void**>(&g_product),
                   reinterpret_cast<void**>(&g_screen), reinterpret_cast<void**>(&g_spare)}) {
    Mem_Free(*p);
    *p = nullptr;
  }
}

const uint16_t* Tables_RandomOffsets() { return g_offsets; }
const uint8_t* Tables_DitherNoise() { return g_noise; }
const uint8_t* Tables_RandomBytes() { return g_bytes; }
const uint8_t* Tables_Product() { return g_product; }
const uint8_t* Tables_Screen() { return g_screen; }
