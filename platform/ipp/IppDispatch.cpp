/*
 * Chooses one implementation variant for the memory, JPEG and picture primitives by writing
 * function pointers through the slot addresses in g_table. A selection walks the fallback order of
 * its level, checks a variant across the whole table and only then installs it, so the pointers
 * come from a single column. The memory calls at the end use slots kept here; the other slots
 * belong to the JPEG and picture kernels. Slots are ordinary pointers without locking, so
 * selection has to finish before other threads call a primitive.
 */
#include "platform/ipp/IppDispatch.h"

#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/ImageFilters.h"
#include "platform/ipp/JpegKernels.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Alloc16 = int16_t* (*)(int32_t);
using AllocBytes = uint8_t* (*)(int32_t);
using Free = void (*)(void*);

// Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 33 bytes become 64.
// The cast comes before the addition so that sizes near INT32_MAX do not overflow. Gives null when
// memory runs out.
void* Aligned(int32_t bytes) {
  if (bytes < 1) return nullptr;
  const size_t n = (static_cast<size_t>(bytes) + 31) / 32 * 32;
  return std::aligned_alloc(32, n);
}
// The upper bound keeps elements * 2 within int32_t: INT32_MAX / 2 elements make 2147483646 bytes.
int16_t* Alloc16Impl(int32_t elements) {
  return elements < 1 || elements > INT32_MAX / 2 ? nullptr : static_cast<int16_t*>(Aligned(elements * 2));
}
uint8_t* AllocBytesImpl(int32_t bytes) { return static_cast<uint8_t*>(Aligned(bytes)); }
void FreeImpl(void* block) { std::free(block); }

// Initialised with the implementations so that allocation works before a level is selected.
Alloc16 g_alloc16 = Alloc16Impl;
AllocBytes g_allocBytes = AllocBytesImpl;
Free g_free = FreeImpl;

// One implementation serves all three levels.
IppDispatchEntry g_table[] = {
    {reinterpret_cast<void**>(&g_alloc16), reinterpret_cast<void*>(Alloc16Impl), reinterpret_cast<void*>(Alloc16Impl),
     reinterpret_cast<void*>(Alloc16Impl)},
    {reinterpret_cast<void**>(&g_allocBytes), reinterpret_cast<void*>(AllocBytesImpl),
     reinterpret_cast<void*>(AllocBytesImpl), reinterpret_cast<void*>(AllocBytesImpl)},
    {reinterpret_cast<void**>(&g_free), reinterpret_cast<void*>(FreeImpl), reinterpret_cast<void*>(FreeImpl),
     reinterpret_cast<void*>(FreeImpl)},
    // The JPEG block kernels (JpegKernels.h): the SSE level has none of its own and takes the plain ones.
    {reinterpret_cast<void**>(&ippjpeg::g_kernels.forwardDct), reinterpret_cast<void*>(ippjpeg::ForwardDctPlain),
     reinterpret_cast<void*>(ippjpeg::ForwardDctPlain), IPPJPEG_SSE2(ForwardDct)},
    {reinterpret_cast<void**>(&ippjpeg::g_kernels.quantize), reinterpret_cast<void*>(ippjpeg::QuantizePlain),
     reinterpret_cast<void*>(ippjpeg::QuantizePlain), IPPJPEG_SSE2(Quantize)},
    {reinterpret_cast<void**>(&ippjpeg::g_kernels.inverseDct), reinterpret_cast<void*>(ippjpeg::InverseDctPlain),
     reinterpret_cast<void*>(ippjpeg::InverseDctPlain), IPPJPEG_SSE2(InverseDct)},
    {reinterpret_cast<void**>(&ippjpeg::g_kernels.nonzeroMask), reinterpret_cast<void*>(ippjpeg::NonzeroMaskPlain),
     reinterpret_cast<void*>(ippjpeg::NonzeroMaskPlain), IPPJPEG_SSE2(NonzeroMask)},
    {reinterpret_cast<void**>(&ippjpeg::g_kernels.forwardDctQuantize),
     reinterpret_cast<void*>(ippjpeg::ForwardDctQuantizePlain), reinterpret_cast<void*>(ippjpeg::ForwardDctQuantizePlain),
     IPPJPEG_SSE2(ForwardDctQuantize)},
    // The picture primitives (ImageFilters.h): the SSE2 level takes the SSE kernels; the resize is plain everywhere.
    {reinterpret_cast<void**>(&ippimage::g_kernels.resizeLinear), reinterpret_cast<void*>(ippimage::ResizeLinearPlain),
     reinterpret_cast<void*>(ippimage::ResizeLinearPlain), reinterpret_cast<void*>(ippimage::ResizeLinearPlain)},
    {reinterpret_cast<void**>(&ippimage::g_kernels.erodeDisc), reinterpret_cast<void*>(ippimage::ErodeDiscPlain),
     IPPIMAGE_SSE(ErodeDisc), IPPIMAGE_SSE(ErodeDisc)},
    {reinterpret_cast<void**>(&ippimage::g_kernels.boxMean), reinterpret_cast<void*>(ippimage::BoxMeanPlain),
     IPPIMAGE_SSE(BoxMean), IPPIMAGE_SSE(BoxMean)},
};

// Changes only when a selection over the process's table succeeds; a failed one leaves the earlier
// value.
std::atomic<int> g_selected{-1};
std::atomic<IppErrorReporter> g_reporter{nullptr};

void* Column(const IppDispatchEntry& e, int variant) { return variant == 2 ? e.sse2 : variant == 1 ? e.sse : e.plain; }

// An installed reporter replaces the stderr output. The strings are static, so the pointers it
// receives stay valid after it returns.
void Report() {
  static const char16_t kText[] = u" No ipp matching to CPU was found during the Waterfall";
  static const char16_t kCaption[] = u"Set ipp library error";
  if (IppErrorReporter r = g_reporter.load()) return r(kText, kCaption);
  std::fprintf(stderr, "Set ipp library error: No ipp matching to CPU was found during the Waterfall\n");
}

// Returns 1 for a fallback as well; the variant really installed is known only through `remember`,
// which may be null.
int Select(IppDispatchEntry* table, size_t count, int level, std::atomic<int>* remember) {
  // Row = level, entries = variants in the order tried, -1 = end of the row. Level 2 tries 2, 1,
  // 0.
  static const int kWaterfall[3][3] = {{0, -1, -1}, {1, 0, -1}, {2, 1, 0}};
  if (level < 0 || level > 2 || !table || count == 0) {
    Report();
    return 0;
  }
  for (int variant : kWaterfall[level]) {
    if (variant < 0) break;
    bool complete = true;
    // The whole column is checked before the first slot is written. A single null moves on to the
    // next variant with the slots untouched, so a failure cannot leave them half replaced.
    for (size_t i = 0; i < count && complete; ++i) complete = Column(table[i], variant) != nullptr;
    if (!complete) continue;
    for (size_t i = 0; i < count; ++i) *table[i].slot = Column(table[i], variant);
    if (remember) remember->store(variant);
    return 1;
  }
  Report();
  return 0;
}

}  // namespace

// Passes no `remember`, so IppSelectedVariant does not change when a caller's own table is used.
int SelectIppVariantInTable(IppDispatchEntry* table, size_t count, int level) {
  return Select(table, count, level, nullptr);
}

int SelectIppCpuVariant(int level) {
  const int ok = Select(g_table, sizeof(g_table) / sizeof(g_table[0]), level, &g_selected);
  // Tests the variant installed, not the level asked for, so a level 2 request that fell back does
  // not get here. It has to follow Select, which writes the JPEG slots from the table.
  if (ok && g_selected.load() == 2) ippjpeg::UseAvx2Kernels();
  return ok;
}

int IppSelectedVariant() { return g_selected.load(); }

void SetIppErrorReporter(IppErrorReporter reporter) { g_reporter.store(reporter); }

int16_t* IppAlloc16(int32_t elements) { return g_alloc16(elements); }
uint8_t* IppAllocBytes(int32_t bytes) { return g_allocBytes(bytes); }
// The block goes to std::free, so it must come from the two calls above or be null, which does
// nothing.
void IppFree(void* block) { g_free(block); }
