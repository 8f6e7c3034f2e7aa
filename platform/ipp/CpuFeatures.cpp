/*
 * Detects the processor's features once and chooses matching routines for float conversion and
 * prefetching. Detection runs under a once-flag, normally during static initialisation, and stores
 * the routines in atomic pointers through which the public functions call. Those functions make
 * sure of detection first, so they also work from another file's static initialiser. A test can
 * put its own flags in place of the detected ones, which selects the routines anew.
 */
#include "platform/ipp/CpuFeatures.h"

#include <atomic>
#include <cmath>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <xmmintrin.h>
#define PLV_X86 1
#endif

namespace {

CpuFeatureFlags g_detected{};
CpuFeatureFlags g_override{};
std::atomic<bool> g_useOverride{false};
std::once_flag g_once;

using FloatToInt = int32_t (*)(float);
using Prefetch = void (*)(const void*, size_t);
std::atomic<FloatToInt> g_trunc{nullptr};
std::atomic<FloatToInt> g_round{nullptr};
std::atomic<Prefetch> g_prefetch{nullptr};
std::atomic<Prefetch> g_prefetchNT{nullptr};

constexpr uint32_t kMxcsr = 0x9F80;

int32_t TruncSse(float v) {
#if PLV_X86
  // Drops the fraction whatever the rounding mode; NaN and values outside int32_t give INT32_MIN.
  return _mm_cvtt_ss2si(_mm_set_ss(v));
#else
  return static_cast<int32_t>(v);
#endif
}

int32_t RoundSse(float v) {
#if PLV_X86
  // Follows the rounding mode in MXCSR; under round-to-nearest, ties go to even, so 2.5 gives 2
  // and 3.5 gives 4.
  return _mm_cvt_ss2si(_mm_set_ss(v));
#else
  return static_cast<int32_t>(std::nearbyint(v));
#endif
}

// x87 store-integer: nearest under the control word's rounding mode.
int32_t RoundX87(float v) {
#if PLV_X86
  int32_t out;
  // fistpl pops the value it stores, and the "st" clobber tells the compiler that the register
  // stack has changed.
  __asm__("fistpl %0" : "=m"(out) : "t"(v) : "st");
  return out;
#else
  return static_cast<int32_t>(std::nearbyint(v));
#endif
}

// Rounded by the x87, then moved one toward zero when rounding went past the
// input.
int32_t TruncX87(float v) {
  // 2.7 rounds to 3, which is above the input, and is brought back to 2; -2.7 rounds to -3 and
  // becomes -2.
  int32_t r = RoundX87(v);
  if (v >= 0 && static_cast<float>(r) > v) return r - 1;
  if (v < 0 && static_cast<float>(r) < v) return r + 1;
  return r;
}

// Whole 32-byte steps, but at least one: 100 bytes give 3, and 10 or 0 bytes give 1.
size_t Lines(size_t bytes) { return bytes / 32 ? bytes / 32 : 1; }

void PrefetchPlain(const void* address, size_t bytes) {
  const volatile uint8_t* p = static_cast<const volatile uint8_t*>(address);
  // These are real reads, kept by volatile. Unlike a prefetch hint they can fault, so the address
  // must be readable even when `bytes` is 0.
  for (size_t i = 0, n = Lines(bytes); i < n; ++i) (void)p[i * 32];
}

void Prefetch3DNow(const void* address, size_t bytes) {
  // The 3DNow! prefetches do not exist on the processors this builds for;
  // the compiler's prefetch for writing stands in.
  const uint8_t* p = static_cast<const uint8_t*>(address);
  for (size_t i = 0, n = Lines(bytes); i < n; ++i) __builtin_prefetch(p + i * 32, 1, 3);
}

void PrefetchSse(const void* address, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(address);
  for (size_t i = 0, n = Lines(bytes); i < n; ++i) __builtin_prefetch(p + i * 32, 0, 3);
}

void PrefetchSseNT(const void* address, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(address);
  // Locality 0 asks for a non-temporal prefetch, for data that will not be used again soon.
  for (size_t i = 0, n = Lines(bytes); i < n; ++i) __builtin_prefetch(p + i * 32, 0, 0);
}

void SelectRoutines(const CpuFeatureFlags& f) {
  g_trunc.store(f.sse ? TruncSse : TruncX87);
  g_round.store(f.sse ? RoundSse : RoundX87);
  // SSE takes precedence over 3DNow!. Without SSE, both prefetch pointers get the same routine.
  Prefetch p = f.sse ? PrefetchSse : (f.prefetch3DNow ? Prefetch3DNow : PrefetchPlain);
  g_prefetch.store(p);
  g_prefetchNT.store(f.sse ? PrefetchSseNT : p);
}

void Detect() {
  uint32_t edx = 0, extEdx = 0;
  bool hasExtended = false;
#if PLV_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    edx = d;
    g_detected.standardEcx = c;
  }
  if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) {
    hasExtended = true;
    extEdx = d;
    g_detected.extendedEcx = c;
  }
#endif
  // MakeCpuFeatureFlags returns a fresh structure without the ECX words, so they are saved here
  // and put back after the assignment.
  uint32_t ecx = g_detected.standardEcx, extEcx = g_detected.extendedEcx;
  g_detected = MakeCpuFeatureFlags(edx, extEdx, hasExtended);
  g_detected.standardEcx = ecx;
  g_detected.extendedEcx = extEcx;
  g_detected.ssse3 = (ecx >> 9) & 1;
#if PLV_X86
  if (__get_cpuid_max(0, nullptr) >= 7) {
    unsigned b7 = 0;
    __cpuid_count(7, 0, a, b7, c, d);
    // The system must save the upper halves of the registers (XCR0 bits 1 and 2).
    const bool osxsave = (ecx >> 27) & 1, avx = (ecx >> 28) & 1;
    // xgetbv is an invalid instruction unless the system has set OSXSAVE, so that bit must be
    // tested before it runs.
    if (osxsave && avx) {
      unsigned lo = 0, hi = 0;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      g_detected.avx2 = (lo & 6u) == 6u && ((b7 >> 5) & 1);
    }
  }
#endif
#if PLV_X86
  // Loading MXCSR needs SSE, hence the test. RoundSse depends on the rounding mode set here.
  if (g_detected.sse) _mm_setcsr(kMxcsr);
#endif
  SelectRoutines(g_detected);
}

// Static initialisation: the flags and the control register are in place
// before main and before any thread the program starts.
[[maybe_unused]] const bool g_initialised = (InitCpuFeatureDispatch(), true);

const CpuFeatureFlags& Current() {
  InitCpuFeatureDispatch();
  return g_useOverride.load(std::memory_order_acquire) ? g_override : g_detected;
}

}  // namespace

CpuFeatureFlags MakeCpuFeatureFlags(uint32_t standardEdx, uint32_t extendedEdx, bool hasExtended) {
  CpuFeatureFlags f{};
  f.standardEdx = standardEdx;
  f.extendedEdx = hasExtended ? extendedEdx : 0;
  // The top four bits are cleared to make room for extended flags: 30 and 31 keep their places,
  // and extended bit 22 moves to 29. An extendedEdx of 0x80400000 thus adds 0xA0000000.
  f.bits = standardEdx & 0x0FFFFFFFu;
  if (hasExtended) {
    f.bits |= extendedEdx & 0xC0000000u;
    if (extendedEdx & (1u << 22)) f.bits |= 1u << 29;
  }
  f.mmx = (f.bits >> 23) & 1;
  f.sse = (f.bits >> 25) & 1;
  f.sse2 = (f.bits >> 26) & 1;
  // Needs a standard and an extended bit together, so it is false on a processor without the
  // extended leaf.
  f.prefetch3DNow = ((f.bits >> 15) & 1) && ((f.bits >> 31) & 1);
  return f;
}

void InitCpuFeatureDispatch() { std::call_once(g_once, Detect); }

const CpuFeatureFlags& GetCpuFeatures() { return Current(); }

uint32_t CpuFeatureBits() { return Current().bits; }
bool CpuHasSSE2() { return Current().sse2; }
bool CpuHasSSE() { return Current().sse; }
bool CpuHasMMX() { return Current().mmx; }
bool Cpu3DNowPrefetch() { return Current().prefetch3DNow; }

// The flags are copied, so the caller's need not outlive the call; null restores the detected
// ones. MXCSR is left as it is.
void SetCpuFeaturesForTesting(const CpuFeatureFlags* flags) {
  InitCpuFeatureDispatch();
  if (flags) {
    g_override = *flags;
    // Stored after g_override is filled: the release here pairs with the acquire in Current, so a
    // reader that sees true also sees the new flags.
    g_useOverride.store(true, std::memory_order_release);
    SelectRoutines(g_override);
  } else {
    g_useOverride.store(false, std::memory_order_release);
    SelectRoutines(g_detected);
  }
}

int32_t FloatToIntTrunc(float value) {
  InitCpuFeatureDispatch();
  // Relaxed order is enough, because the call_once just passed already makes the pointers stored
  // by Detect visible.
  return g_trunc.load(std::memory_order_relaxed)(value);
}

int32_t FloatToIntRound(float value) {
  InitCpuFeatureDispatch();
  return g_round.load(std::memory_order_relaxed)(value);
}

void PrefetchRange(const void* address, size_t bytes) {
  InitCpuFeatureDispatch();
  g_prefetch.load(std::memory_order_relaxed)(address, bytes);
}

void PrefetchRangeNT(const void* address, size_t bytes) {
  InitCpuFeatureDispatch();
  g_prefetchNT.load(std::memory_order_relaxed)(address, bytes);
}
