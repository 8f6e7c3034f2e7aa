// The processor-specific block kernels behind the JPEG primitives: one plain
// version and one SSE2 version of each, giving the same results, and the
// dispatch table that the primitives jump through.
#pragma once

#include <cstdint>

namespace ippjpeg {

using ForwardDctFn = void (*)(int16_t* block);
using QuantizeFn = void (*)(int16_t* block, const uint16_t* reciprocals);
using InverseDctFn = void (*)(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant);
// For a zig-zag ordered block: each coefficient's magnitude category (its bit length) and its
// extra bits (the value, less one when negative, not yet cut to the category); returns the
// 64-bit mask of the nonzero coefficients (bit k for coefficient k).
using SymbolPrepFn = uint64_t (*)(const int16_t* zigzag, uint8_t* categories, uint16_t* extraBits);

struct Kernels {
  ForwardDctFn forwardDct;
  QuantizeFn quantize;
  InverseDctFn inverseDct;
  SymbolPrepFn prepareSymbols;
};

void ForwardDctPlain(int16_t* block);
void QuantizePlain(int16_t* block, const uint16_t* reciprocals);
void InverseDctPlain(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant);
uint64_t PrepareSymbolsPlain(const int16_t* zigzag, uint8_t* categories, uint16_t* extraBits);

// Null where the build has no SSE2.
extern const Kernels* const kSse2Kernels;
extern const Kernels kPlainKernels;

// The kernels in force.
const Kernels& CurrentKernels();

// Scale factors of the AAN factorisation: 1 for k = 0, cos(k pi / 16) sqrt 2 otherwise.
struct DctScales {
  float forward[64];  // natural order: 1 / (8 s[v] s[u])
  float inverse[64];  // natural order: s[v] s[u] / 8
};
const DctScales& GetDctScales();

// Limits of quantised coefficients: the DC term keeps 11 bits of magnitude, the AC terms 10.
constexpr int kMaxDc = 2047;
constexpr int kMaxAc = 1023;

}  // namespace ippjpeg
