// The processor-level dispatch of the JPEG block primitives.
#include <atomic>
#include <cstdio>

#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/IppJpeg.h"
#include "platform/ipp/JpegKernels.h"
#include "platform/win32/WideChar.h"

namespace ippjpeg {

const Kernels kPlainKernels{ForwardDctPlain, QuantizePlain, InverseDctPlain, PrepareSymbolsPlain};

namespace {

std::atomic<const Kernels*> g_kernels{&kPlainKernels};
std::atomic<int> g_level{0};
std::atomic<IppErrorReporter> g_reporter{nullptr};

}  // namespace

const Kernels& CurrentKernels() { return *g_kernels.load(std::memory_order_acquire); }

}  // namespace ippjpeg

int SelectIppCpuVariant(int level) {
  using namespace ippjpeg;
  const CpuFeatureFlags& cpu = GetCpuFeatures();
  const Kernels* chosen = nullptr;
  switch (level) {
    case 0: chosen = &kPlainKernels; break;
    case 1: chosen = cpu.sse ? &kPlainKernels : nullptr; break;  // the SSE level shares the plain kernels
    case 2: chosen = cpu.sse2 ? kSse2Kernels : nullptr; break;
    default: break;
  }
  if (!chosen) {
    const char16_t* text = u" No ipp matching to CPU was found during the Waterfall";
    const char16_t* title = u"Set ipp library error";
    if (IppErrorReporter report = g_reporter.load()) {
      report(text, title);
    } else {
      std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(title).c_str(), Utf16ToUtf8(text).c_str());
    }
    return 0;
  }
  g_kernels.store(chosen, std::memory_order_release);
  g_level.store(level);
  return 1;
}

int GetIppCpuVariant() { return ippjpeg::g_level.load(); }

void SetIppErrorReporter(IppErrorReporter reporter) { ippjpeg::g_reporter.store(reporter); }

IppStatus ippiDCT8x8Fwd_16s_C1I(Ipp16s* block) {
  if (!block) return ippStsNullPtrErr;
  ippjpeg::CurrentKernels().forwardDct(block);
  return ippStsNoErr;
}

IppStatus ippiQuantFwd8x8_JPEG_16s_C1I(Ipp16s* block, const Ipp16u* fwdTable) {
  if (!block || !fwdTable) return ippStsNullPtrErr;
  ippjpeg::CurrentKernels().quantize(block, fwdTable);
  return ippStsNoErr;
}

IppStatus ippiDCTQuantInv8x8LS_JPEG_16s8u_C1R(const Ipp16s* block, Ipp8u* dst, int dstStep, const Ipp16u* invTable) {
  if (!block || !dst || !invTable) return ippStsNullPtrErr;
  if (dstStep < 8) return ippStsSizeErr;
  ippjpeg::CurrentKernels().inverseDct(block, dst, dstStep, invTable);
  return ippStsNoErr;
}
