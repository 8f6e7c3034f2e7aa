#include "platform/ipp/CpuFeatures.h"

#include <atomic>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

CpuFeatureFlags g_detected{};
CpuFeatureFlags g_override{};
std::atomic<bool> g_useOverride{false};
std::once_flag g_once;

void Detect() {
  CpuFeatureFlags f{};
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.standardEdx = d;
    f.standardEcx = c;
  }
  if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) {
    f.extendedEdx = d;
    f.extendedEcx = c;
  }
  if (__get_cpuid_max(0, nullptr) >= 7) {
    unsigned b7 = 0;
    __cpuid_count(7, 0, a, b7, c, d);
    // The system must save the upper halves of the registers (XCR0 bits 1 and 2).
    const bool osxsave = (f.standardEcx >> 27) & 1, avx = (f.standardEcx >> 28) & 1;
    if (osxsave && avx) {
      unsigned lo = 0, hi = 0;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      f.avx2 = (lo & 6u) == 6u && ((b7 >> 5) & 1);
    }
  }
#endif
  f.ssse3 = (f.standardEcx >> 9) & 1;
  f.mmx = (f.standardEdx >> 23) & 1;
  f.sse = (f.standardEdx >> 25) & 1;
  f.sse2 = (f.standardEdx >> 26) & 1;
  g_detected = f;
}

}  // namespace

void InitCpuFeatureDispatch() { std::call_once(g_once, Detect); }

const CpuFeatureFlags& GetCpuFeatures() {
  InitCpuFeatureDispatch();
  return g_useOverride.load(std::memory_order_acquire) ? g_override : g_detected;
}

void SetCpuFeaturesForTesting(const CpuFeatureFlags* flags) {
  InitCpuFeatureDispatch();
  if (flags) {
    g_override = *flags;
    g_useOverride.store(true, std::memory_order_release);
  } else {
    g_useOverride.store(false, std::memory_order_release);
  }
}
