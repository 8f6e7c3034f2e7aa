// The processor's feature bits, read once before any image operation and
// kept in process-wide flags that the vector paths test.
#pragma once

#include <cstdint>

struct CpuFeatureFlags {
  uint32_t standardEdx;  // CPUID function 1
  uint32_t standardEcx;
  uint32_t extendedEdx;  // CPUID function 0x80000001, 0 when absent
  uint32_t extendedEcx;
  bool mmx;   // function 1, EDX bit 23
  bool sse;   // function 1, EDX bit 25
  bool sse2;  // function 1, EDX bit 26
  bool ssse3;  // function 1, ECX bit 9
  bool avx2;   // function 7, EBX bit 5, with the AVX register state enabled by the system
};

// Reads the feature bits into the process-wide flags. Idempotent; runs
// with the program's static registrations, and on first use otherwise.
void InitCpuFeatureDispatch();
const CpuFeatureFlags& GetCpuFeatures();

// Tests switch a vector path off (or back on) with this; null restores the
// processor's own flags.
void SetCpuFeaturesForTesting(const CpuFeatureFlags* flags);
