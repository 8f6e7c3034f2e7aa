// Which converter class serves a source format, and which of its processor
// variants the flags allow: the first of the class's variants, best first,
// whose flag is set, else the plain one.
#include "studio/engine/ColorConverterFamily.h"
#include "studio/imaging/PixelFormats.h"

namespace {

enum class Variants { kPlainOnly, kUpToSse, kUpToSse2 };

Variants VariantsOf(uint32_t format) {
  using namespace PixelFormat;
  switch (format) {
    case A8R8G8B8: case X8R8G8B8: return Variants::kUpToSse2;
    case A8: case L8: case CYMK: return Variants::kPlainOnly;
    default: return Variants::kUpToSse;
  }
}

}  // namespace

IQBAVS1_CST* NewColorConverter(uint32_t format, const CpuFeatureFlags& cpu) {
  CstVariant v = CstVariant::kPlain;
  switch (VariantsOf(format)) {
    case Variants::kUpToSse2:
      v = cpu.sse2 ? CstVariant::kSSE2 : cpu.sse ? CstVariant::kSSE : cpu.mmx ? CstVariant::kMMX : CstVariant::kPlain;
      break;
    case Variants::kUpToSse:
      v = cpu.sse ? CstVariant::kSSE : cpu.mmx ? CstVariant::kMMX : CstVariant::kPlain;
      break;
    case Variants::kPlainOnly: break;
  }
  if (IQBAVS1_CST* c = cst::MakeYuvConverter(format, v)) return c;
  return cst::MakeRgbConverter(format, v);
}
