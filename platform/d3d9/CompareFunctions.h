// The comparison functions of the alpha and depth tests (D3DCMP_*), on one
// pair of values and on eight 32-bit lanes holding values below 2^31: the
// pixel pipeline's and the fused span kernels' one definition.
#pragma once

#include <cstdint>

#include "platform/d3d9/D3dStates.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace d3d9 {

// Whether func holds for a and b; unknown functions always hold.
inline bool Passes(uint32_t func, uint32_t a, uint32_t b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Passes of four lanes: all ones where func holds.
inline __m128i PassesFour(uint32_t func, __m128i a, __m128i b) {
  const __m128i ones = _mm_set1_epi32(-1);
  switch (func) {
    case D3DCMP_NEVER: return _mm_setzero_si128();
    case D3DCMP_LESS: return _mm_cmplt_epi32(a, b);
    case D3DCMP_EQUAL: return _mm_cmpeq_epi32(a, b);
    case D3DCMP_LESSEQUAL: return _mm_xor_si128(_mm_cmpgt_epi32(a, b), ones);
    case D3DCMP_GREATER: return _mm_cmpgt_epi32(a, b);
    case D3DCMP_NOTEQUAL: return _mm_xor_si128(_mm_cmpeq_epi32(a, b), ones);
    case D3DCMP_GREATEREQUAL: return _mm_xor_si128(_mm_cmplt_epi32(a, b), ones);
    default: return ones;
  }
}

// Passes of eight lanes: all ones where func holds.
__attribute__((target("avx2"))) inline __m256i PassesEight(uint32_t func, __m256i a, __m256i b) {
  const __m256i ones = _mm256_set1_epi32(-1);
  switch (func) {
    case D3DCMP_NEVER: return _mm256_setzero_si256();
    case D3DCMP_LESS: return _mm256_cmpgt_epi32(b, a);
    case D3DCMP_EQUAL: return _mm256_cmpeq_epi32(a, b);
    case D3DCMP_LESSEQUAL: return _mm256_xor_si256(_mm256_cmpgt_epi32(a, b), ones);
    case D3DCMP_GREATER: return _mm256_cmpgt_epi32(a, b);
    case D3DCMP_NOTEQUAL: return _mm256_xor_si256(_mm256_cmpeq_epi32(a, b), ones);
    case D3DCMP_GREATEREQUAL: return _mm256_xor_si256(_mm256_cmpgt_epi32(b, a), ones);
    default: return ones;
  }
}
#endif

}  // namespace d3d9
