// The processor-specific block kernels behind the JPEG primitives: one plain
// version and one SSE2 version of each, giving the same results, and the
// slots the primitives jump through (filled by the imaging kit's dispatch
// table, IppDispatch.h).
#pragma once

#include <cstdint>

namespace ippjpeg {

using ForwardDctFn = void (*)(int16_t* block);
using QuantizeFn = void (*)(int16_t* block, const uint16_t* reciprocals);
// The forward DCT followed by quantisation, as the two kernels give it.
using ForwardDctQuantizeFn = void (*)(int16_t* block, const uint16_t* reciprocals);
using InverseDctFn = void (*)(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant);
// The 64-bit mask of a block's nonzero coefficients, bit k for zig-zag index k.
using NonzeroMaskFn = uint64_t (*)(const int16_t* block);

struct Kernels {
  ForwardDctFn forwardDct;
  QuantizeFn quantize;
  InverseDctFn inverseDct;
  NonzeroMaskFn nonzeroMask;
  ForwardDctQuantizeFn forwardDctQuantize;
};

void ForwardDctPlain(int16_t* block);
void QuantizePlain(int16_t* block, const uint16_t* reciprocals);
void InverseDctPlain(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant);
// The one value of a block whose AC terms are all zero, as the integer inverse gives it.
uint8_t InverseDcOnlyPixel(int16_t dc, uint16_t quant);
uint64_t NonzeroMaskPlain(const int16_t* block);
void ForwardDctQuantizePlain(int16_t* block, const uint16_t* reciprocals);

#if defined(__SSE2__)
void ForwardDctSse2(int16_t* block);
void QuantizeSse2(int16_t* block, const uint16_t* reciprocals);
void InverseDctSse2(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant);
uint64_t NonzeroMaskSse2(const int16_t* block);
void ForwardDctQuantizeSse2(int16_t* block, const uint16_t* reciprocals);
// A kernel's SSE2 version for the dispatch table; null where the build has no SSE2.
#define IPPJPEG_SSE2(name) reinterpret_cast<void*>(&ippjpeg::name##Sse2)
#else
#define IPPJPEG_SSE2(name) nullptr
#endif

#if defined(__x86_64__) || defined(__i386__)
// AVX2 forms of SSE2 kernels, with the same results: the SSE2 level takes them
// where the processor has AVX2 (UseAvx2Kernels).
void ForwardDctQuantizeAvx2(int16_t* block, const uint16_t* reciprocals);
void InverseDctAvx2(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant);
uint64_t NonzeroMaskAvx2(const int16_t* block);
#endif
// Puts the AVX2 forms in the SSE2 level's slots when the processor has AVX2.
void UseAvx2Kernels();

// The slots: the plain kernels until a processor level is selected.
extern Kernels g_kernels;
inline const Kernels& CurrentKernels() { return g_kernels; }

// Limits of quantised coefficients: the DC term keeps 11 bits of magnitude, the AC terms 10.
constexpr int kMaxDc = 2047;
constexpr int kMaxAc = 1023;

}  // namespace ippjpeg
