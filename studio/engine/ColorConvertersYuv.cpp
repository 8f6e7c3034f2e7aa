// The YUV source families: packed 4:2:2 (YUY2 and UYVY byte orders; "PBPR"
// and "YVYU" use the YUY2 class), 4:4:4 and "AY64".
#include <new>

#include "studio/engine/ColorConverterFamily.h"
#include "studio/imaging/PixelFormats.h"

namespace cst {
namespace {

using SrcYuy2 = SrcYuv422<0, 2, 1, 3>;
using SrcUyvy = SrcYuv422<1, 3, 0, 2>;
using SrcY444 = SrcBytes3<true>;

// Ties each variant to its own class and name string. An allocation failure comes back as null,
// since the new used here does not throw.
template <class Src>
IQBAVS1_CST* Make(CstVariant v, const char* plain, const char* mmx, const char* sse) {
  switch (v) {
    case CstVariant::kPlain: return new (std::nothrow) CstFamily<Src, CstVariant::kPlain>(plain);
    case CstVariant::kMMX: return new (std::nothrow) CstFamily<Src, CstVariant::kMMX>(mmx);
    // Takes kSSE2 as well as kSSE, so an SSE2 request gets the SSE class under its SSE name.
    default: return new (std::nothrow) CstFamily<Src, CstVariant::kSSE>(sse);
  }
}

}  // namespace

// Null means either an unknown format or a failed allocation; a caller that must tell them apart
// checks the format first, as CreateConverter does.
IQBAVS1_CST* MakeYuvConverter(uint32_t format, CstVariant v) {
  using namespace PixelFormat;
  switch (format) {
    // One class serves all three because their differences lie in the matrix and offsets that
    // BuildParams supplies.
    case YUY2: case PBPR: case YVYU:
      return Make<SrcYuy2>(v, "QBAVS_CST_YUY2", "QBAVS_CST_YUY2_MMX", "QBAVS_CST_YUY2_SSE");
    case UYVY: return Make<SrcUyvy>(v, "QBAVS_CST_UYVY", "QBAVS_CST_UYVY_MMX", "QBAVS_CST_UYVY_SSE");
    case Y444:
      return Make<SrcY444>(v, "QBAVS_CST_YCbCr444", "QBAVS_CST_YCbCr444_MMX", "QBAVS_CST_YCbCr444_SSE");
    case AY64:
      return Make<SrcAy64>(v, "QBAVS_CST_A64Y64U32V32", "QBAVS_CST_A64Y64U32V32_MMX", "QBAVS_CST_A64Y64U32V32_SSE");
    default: return nullptr;
  }
}

}  // namespace cst
