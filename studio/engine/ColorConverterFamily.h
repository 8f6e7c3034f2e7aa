// The converter classes: QBAVS_CST_NULL, whose row operations do nothing,
// and the family template that implements them for one source format at one
// processor variant (plain, or the vector kernels 4 pixels a step for MMX,
// 8 for SSE, 8 twice for SSE2).
#pragma once

#include <atomic>
#include <cstring>

#include "studio/engine/ColorConverterSources.h"

class QBAVS_CST_NULL : public IQBAVS1_CST {
 public:
  explicit QBAVS_CST_NULL(const char* name) : name_(name) {}

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;

  void ToR5G6B5Out(QBAVS_CSTParams* p) override { ToR5G6B5(p); }
  void ToR5G6B5(QBAVS_CSTParams*) override {}
  void ToR5G6B5Half(QBAVS_CSTParams*) override {}
  void ToR5G6B5Dither(QBAVS_CSTParams*) override {}
  void ToR5G6B5HalfDither(QBAVS_CSTParams*) override {}
  void ToX8R8G8B8Raw(QBAVS_CSTParams* p) override { ToA8R8G8B8(p); }
  void ToA8R8G8B8(QBAVS_CSTParams*) override {}
  void ToA8R8G8B8Half(QBAVS_CSTParams*) override {}
  void Unused11(QBAVS_CSTParams*) override {}
  void Unused12(QBAVS_CSTParams*) override {}
  void ToA4R4G4B4Raw(QBAVS_CSTParams* p) override { ToA4R4G4B4(p); }
  void ToA4R4G4B4RawHalf(QBAVS_CSTParams*) override {}
  void ToA4R4G4B4RawDither(QBAVS_CSTParams*) override {}
  void ToA4R4G4B4RawHalfDither(QBAVS_CSTParams*) override {}
  void ToA4R4G4B4(QBAVS_CSTParams*) override {}
  void ToA4R4G4B4Half(QBAVS_CSTParams*) override {}
  void ToA4R4G4B4Dither(QBAVS_CSTParams*) override {}
  void ToA4R4G4B4HalfDither(QBAVS_CSTParams*) override {}
  void ToR8G8B8(QBAVS_CSTParams*) override {}
  void ToX8R8G8B8Copy(QBAVS_CSTParams*) override {}
  void ToL8(QBAVS_CSTParams*) override {}
  void ToL8Half(QBAVS_CSTParams*) override {}

  const char* Name() const { return name_; }

 protected:
  virtual ~QBAVS_CST_NULL() = default;

 private:
  std::atomic<ULONG> refs_{1};
  const char* name_;
};

namespace cst {

// What a family offers beyond the colour-corrected operations.
enum class RawKind { kNone, kBytes3, kGrey };

inline bool Usable(const QBAVS_CSTParams* p) { return p && p->src && p->dest && p->count > 0; }
inline Row RowOf(const QBAVS_CSTParams* p, bool ssse3, bool avx2) {
  return {p->dest, p->src, p->errors, p->count, ssse3, avx2};
}

// The processor variants at SSE and above also use byte shuffles where the
// processor has SSSE3 (leaf 1, ECX bit 9).
inline bool ShufflesAllowed(CstVariant v) {
  return v >= CstVariant::kSSE && ((GetCpuFeatures().standardEcx >> 9) & 1);
}
// They also run 256-bit kernels where the processor has AVX2.
inline bool WideAllowed(CstVariant v) { return v >= CstVariant::kSSE && GetCpuFeatures().avx2; }

template <class Src, CstVariant L, RawKind kRaw = RawKind::kNone, bool kRawSwap = false>
class CstFamily : public QBAVS_CST_NULL {
 public:
  explicit CstFamily(const char* name) : QBAVS_CST_NULL(name), shuffles_(ShufflesAllowed(L)), wide_(WideAllowed(L)) {}

  void ToR5G6B5(QBAVS_CSTParams* p) override { Convert<Out565, false>(p); }
  void ToR5G6B5Half(QBAVS_CSTParams* p) override { Convert<Out565, true>(p); }
  void ToR5G6B5Dither(QBAVS_CSTParams* p) override { Convert<Out565Dither, false>(p); }
  void ToR5G6B5HalfDither(QBAVS_CSTParams* p) override { Convert<Out565Dither, true>(p); }
  void ToA8R8G8B8(QBAVS_CSTParams* p) override { Convert<OutArgb, false>(p); }
  void ToA8R8G8B8Half(QBAVS_CSTParams* p) override { Convert<OutArgb, true>(p); }
  void ToA4R4G4B4(QBAVS_CSTParams* p) override { Convert<Out4444, false>(p); }
  void ToA4R4G4B4Half(QBAVS_CSTParams* p) override { Convert<Out4444, true>(p); }
  void ToA4R4G4B4Dither(QBAVS_CSTParams* p) override { Convert<Out4444Dither, false>(p); }
  void ToA4R4G4B4HalfDither(QBAVS_CSTParams* p) override { Convert<Out4444Dither, true>(p); }
  void ToL8(QBAVS_CSTParams* p) override { Convert<OutL8, false>(p); }
  void ToL8Half(QBAVS_CSTParams* p) override { Convert<OutL8, true>(p); }

  void ToX8R8G8B8Raw(QBAVS_CSTParams* p) override {
    if constexpr (kRaw == RawKind::kNone)
      ToA8R8G8B8(p);
    else
      Raw<OutArgb, false>(p, kRawSwap);
  }

 protected:
  template <class Out, bool kHalf>
  void Convert(QBAVS_CSTParams* p) {
    if (!Usable(p)) return;
    const Coeffs k = Src::kAy64Block ? FromAy64Block(*p) : FromBlock(*p);
    Dispatch<Out, kHalf>(p, k);
  }
  // Without the matrix.
  template <class Out, bool kHalf>
  void Raw(QBAVS_CSTParams* p, bool swapRB) {
    if (!Usable(p)) return;
    Dispatch<Out, kHalf>(p, RawCoeffs(swapRB));
  }

 private:
  template <class Out, bool kHalf>
  void Dispatch(QBAVS_CSTParams* p, const Coeffs& k) {
    if constexpr (Out::kDither) {
      // Without a carry buffer the row is converted undithered.
      if (!p->errors) return Run<Src, typename Out::Plain, kHalf, L>(RowOf(p, shuffles_, wide_), k);
    }
    Run<Src, Out, kHalf, L>(RowOf(p, shuffles_, wide_), k);
  }

  const bool shuffles_;
  const bool wide_;
};

// 32-bit sources: the raw 24-bit form; X8R8G8B8 also the plain copy and
// A8R8G8B8 the A4R4G4B4 packing without the matrix.
template <bool kAlpha, CstVariant L>
class Cst32 : public CstFamily<SrcBytes4<kAlpha>, L> {
  using Base = CstFamily<SrcBytes4<kAlpha>, L>;

 public:
  using Base::Base;
  void ToR8G8B8(QBAVS_CSTParams* p) override { this->template Raw<OutRgb24, false>(p, false); }
  void ToX8R8G8B8Copy(QBAVS_CSTParams* p) override {
    if constexpr (!kAlpha) {
      if (Usable(p)) std::memmove(p->dest, p->src, static_cast<size_t>(p->count) * 4);
    }
  }
  void ToA4R4G4B4Raw(QBAVS_CSTParams* p) override {
    if constexpr (kAlpha)
      this->template Raw<Out4444, false>(p, false);
    else
      Base::ToA4R4G4B4Raw(p);
  }
  void ToA4R4G4B4RawHalf(QBAVS_CSTParams* p) override {
    if constexpr (kAlpha) this->template Raw<Out4444, true>(p, false);
  }
  // Dithered in the processor variants only.
  void ToA4R4G4B4RawDither(QBAVS_CSTParams* p) override {
    if constexpr (kAlpha) {
      if constexpr (L == CstVariant::kPlain)
        this->template Raw<Out4444, false>(p, false);
      else
        this->template Raw<Out4444Dither, false>(p, false);
    }
  }
  void ToA4R4G4B4RawHalfDither(QBAVS_CSTParams* p) override {
    if constexpr (kAlpha) {
      if constexpr (L == CstVariant::kPlain)
        this->template Raw<Out4444, true>(p, false);
      else
        this->template Raw<Out4444Dither, true>(p, false);
    }
  }
};

// R5G6B5 sources: the straight copy for output and the raw 24-bit form.
template <CstVariant L>
class Cst565 : public CstFamily<SrcR5G6B5, L> {
 public:
  using CstFamily<SrcR5G6B5, L>::CstFamily;
  void ToR5G6B5Out(QBAVS_CSTParams* p) override {
    if (Usable(p)) std::memmove(p->dest, p->src, static_cast<size_t>(p->count) * 2);
  }
  void ToR8G8B8(QBAVS_CSTParams* p) override { this->template Raw<OutRgb24, false>(p, false); }
};

// The class of each family at a variant; null for a format of another file.
IQBAVS1_CST* MakeYuvConverter(uint32_t format, CstVariant variant);
IQBAVS1_CST* MakeRgbConverter(uint32_t format, CstVariant variant);

}  // namespace cst
