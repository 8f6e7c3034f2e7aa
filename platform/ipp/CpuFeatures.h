// The processor's feature bits, read once during static initialisation and
// kept in process-wide flags that the vector paths test when an object picks
// its variant; with them the float-to-integer and prefetch routines. Reading
// the flags also loads the SSE control register of the initialising thread
// with 0x9F80 (all exceptions masked, round to nearest, flush-to-zero); later
// threads inherit it from their creator.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuFeatureFlags {
  uint32_t standardEdx;  // CPUID function 1
  uint32_t standardEcx;
  uint32_t extendedEdx;  // CPUID function 0x80000001, 0 when absent
  uint32_t extendedEcx;
  bool mmx;   // function 1, EDX bit 23
  bool sse;   // function 1, EDX bit 25
  bool sse2;  // function 1, EDX bit 26
  // Standard EDX bits 0-27; extended bit 31 (3DNow!) and 30 (extended
  // 3DNow!) in place; extended bit 22 (AMD MMX extensions) as bit 29.
  uint32_t bits;
  bool prefetch3DNow;  // bits 15 (conditional moves) and 31 (3DNow!) both set
  bool ssse3;  // function 1, ECX bit 9
  bool avx2;   // function 7, EBX bit 5, with the AVX register state enabled by the system
};

// Flags from the two feature registers; `hasExtended` when the extended leaf
// exists.
CpuFeatureFlags MakeCpuFeatureFlags(uint32_t standardEdx, uint32_t extendedEdx, bool hasExtended);

// Reads the feature bits into the process-wide flags. Idempotent; runs during
// static initialisation, and on first use otherwise.
void InitCpuFeatureDispatch();
const CpuFeatureFlags& GetCpuFeatures();

// The flags under their own names, as the variant choices read them.
uint32_t CpuFeatureBits();
bool CpuHasSSE2();
bool CpuHasSSE();
bool CpuHasMMX();
bool Cpu3DNowPrefetch();

// Tests force a set of flags (each vector variant, or none) with this; null
// restores the processor's own flags. The routines below follow the flags.
void SetCpuFeaturesForTesting(const CpuFeatureFlags* flags);

// Float to integer toward zero, and to nearest under the current rounding
// mode: the SSE conversions with SSE, the x87 ones without.
int32_t FloatToIntTrunc(float value);
int32_t FloatToIntRound(float value);
// Touches every 32-byte line of the range (at least one): a read of each
// line, the 3DNow! prefetches, or with SSE the prefetch into all cache levels
// (PrefetchRangeNT: the non-temporal prefetch).
void PrefetchRange(const void* address, size_t bytes);
void PrefetchRangeNT(const void* address, size_t bytes);
