/*
 * Picks a level from the processor's feature flags once, during static initialisation, and keeps
 * the level in use in a relaxed atomic.
 */
#include "platform/d3d9/SimdLevel.h"

#include <algorithm>
#include <atomic>

#include "platform/ipp/CpuFeatures.h"

namespace d3d9 {
namespace {

SimdLevel DetectLevel() {
  const CpuFeatureFlags& f = GetCpuFeatures();
  if (f.avx2 && f.ssse3 && f.sse2) return SimdLevel::Avx2;
  if (f.ssse3 && f.sse2) return SimdLevel::Ssse3;
  if (f.sse2) return SimdLevel::Sse2;
  return SimdLevel::Scalar;
}

const SimdLevel g_detected = DetectLevel();
std::atomic<uint32_t> g_active{static_cast<uint32_t>(g_detected)};

}  // namespace

SimdLevel ActiveSimdLevel() { return static_cast<SimdLevel>(g_active.load(std::memory_order_relaxed)); }

// A limit above the detected level is cut down to it.
void SetSimdLimit(SimdLevel limit) {
  g_active.store(static_cast<uint32_t>(std::min(limit, g_detected)), std::memory_order_relaxed);
}

}  // namespace d3d9
