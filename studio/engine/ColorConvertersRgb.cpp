// The RGB source families: 24-bit in both byte orders, 32-bit with and
// without alpha, R5G6B5, one-byte grey and CMYK.
#include <new>

#include "studio/engine/ColorConverterFamily.h"
#include "studio/imaging/PixelFormats.h"

namespace cst {
namespace {

// The colour operations of both 24-bit orders read memory order (the colour
// space puts the exchange into the matrix for "BGR8"); only the raw form
// reads the positions.
template <bool kSwap, CstVariant L>
using Cst24 = CstFamily<SrcBytes3<false>, L, RawKind::kBytes3, kSwap>;

// Families without an SSE2 variant make their SSE one for it.
template <template <CstVariant> class C, bool kSse2 = false>
IQBAVS1_CST* Make(CstVariant v, const char* plain, const char* mmx, const char* sse, const char* sse2 = nullptr) {
  switch (v) {
    case CstVariant::kPlain: return new (std::nothrow) C<CstVariant::kPlain>(plain);
    case CstVariant::kMMX: return new (std::nothrow) C<CstVariant::kMMX>(mmx);
    case CstVariant::kSSE: return new (std::nothrow) C<CstVariant::kSSE>(sse);
    case CstVariant::kSSE2:
      if constexpr (kSse2)
        return new (std::nothrow) C<CstVariant::kSSE2>(sse2);
      else
        return new (std::nothrow) C<CstVariant::kSSE>(sse);
  }
  return nullptr;
}

template <CstVariant L> using ClsR8G8B8 = Cst24<false, L>;
template <CstVariant L> using ClsB8G8R8 = Cst24<true, L>;
template <CstVariant L> using ClsA8R8G8B8 = Cst32<true, L>;
template <CstVariant L> using ClsX8R8G8B8 = Cst32<false, L>;
template <CstVariant L> using ClsR5G6B5 = Cst565<L>;

}  // namespace

IQBAVS1_CST* MakeRgbConverter(uint32_t format, CstVariant v) {
  using namespace PixelFormat;
  switch (format) {
    case R8G8B8:
      return Make<ClsR8G8B8>(v, "QBAVS_CST_R8G8B8", "QBAVS_CST_R8G8B8_MMX", "QBAVS_CST_R8G8B8_SSE");
    case BGR8:
      return Make<ClsB8G8R8>(v, "QBAVS_CST_B8G8R8", "QBAVS_CST_B8G8R8_MMX", "QBAVS_CST_B8G8R8_SSE");
    case A8R8G8B8:
      return Make<ClsA8R8G8B8, true>(v, "QBAVS_CST_A8R8G8B8", "QBAVS_CST_A8R8G8B8_MMX", "QBAVS_CST_A8R8G8B8_SSE",
                            "QBAVS_CST_A8R8G8B8_SSE2");
    case X8R8G8B8:
      return Make<ClsX8R8G8B8, true>(v, "QBAVS_CST_X8R8G8B8", "QBAVS_CST_X8R8G8B8_MMX", "QBAVS_CST_X8R8G8B8_SSE",
                            "QBAVS_CST_X8R8G8B8_SSE2");
    case R5G6B5:
      return Make<ClsR5G6B5>(v, "QBAVS_CST_R5G6B5", "QBAVS_CST_R5G6B5_MMX", "QBAVS_CST_R5G6B5_SSE");
    case A8: case L8:
      return new (std::nothrow) CstFamily<SrcGrey, CstVariant::kPlain, RawKind::kGrey>("QBAVS_CST_A8");
    case CYMK: return new (std::nothrow) CstFamily<SrcCmyk, CstVariant::kPlain>("QBAVS_CST_C8Y8M8K8");
    default: return nullptr;
  }
}

}  // namespace cst
