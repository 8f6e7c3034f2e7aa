// The row converters on arbitrary rows: a colour record, a source format, a
// processor variant (with or without SSSE3), an operation and a pixel count
// from the input, the rest
// as the row's bytes (exactly the bytes the format needs; short input ends
// the run). Source, destination and carry buffers are exactly as large as
// the row needs, so any read or write beyond them is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "studio/engine/ColorSpace.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

using Op = void (IQBAVS1_CST::*)(QBAVS_CSTParams*);

struct OpInfo {
  Op op;
  int bytes;
  bool half;
};

const OpInfo kOps[] = {
    {&IQBAVS1_CST::ToR5G6B5Out, 2, false},        {&IQBAVS1_CST::ToR5G6B5, 2, false},
    {&IQBAVS1_CST::ToR5G6B5Half, 2, true},        {&IQBAVS1_CST::ToR5G6B5Dither, 2, false},
    {&IQBAVS1_CST::ToR5G6B5HalfDither, 2, true},  {&IQBAVS1_CST::ToX8R8G8B8Raw, 4, false},
    {&IQBAVS1_CST::ToA8R8G8B8, 4, false},         {&IQBAVS1_CST::ToA8R8G8B8Half, 4, true},
    {&IQBAVS1_CST::ToA4R4G4B4Raw, 2, false},      {&IQBAVS1_CST::ToA4R4G4B4RawHalf, 2, true},
    {&IQBAVS1_CST::ToA4R4G4B4RawDither, 2, false}, {&IQBAVS1_CST::ToA4R4G4B4RawHalfDither, 2, true},
    {&IQBAVS1_CST::ToA4R4G4B4, 2, false},         {&IQBAVS1_CST::ToA4R4G4B4Half, 2, true},
    {&IQBAVS1_CST::ToA4R4G4B4Dither, 2, false},   {&IQBAVS1_CST::ToA4R4G4B4HalfDither, 2, true},
    {&IQBAVS1_CST::ToR8G8B8, 3, false},           {&IQBAVS1_CST::ToX8R8G8B8Copy, 4, false},
    {&IQBAVS1_CST::ToL8, 1, false},               {&IQBAVS1_CST::ToL8Half, 1, true},
};

const uint32_t kFormats[] = {
    PixelFormat::R8G8B8, PixelFormat::A8R8G8B8, PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, PixelFormat::A8,
    PixelFormat::L8,     PixelFormat::YUY2,     PixelFormat::PBPR,     PixelFormat::YVYU,   PixelFormat::UYVY,
    PixelFormat::Y444,   PixelFormat::AY64,     PixelFormat::BGR8,     PixelFormat::CYMK,   PixelFormat::YV12,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    return true;
  }();
  (void)ready;
  constexpr size_t kHeader = sizeof(QBAVS_BCCS) + 5;
  if (size < kHeader) return 0;
  QBAVS_BCCS bccs;
  std::memcpy(&bccs, data, sizeof(bccs));
  const uint8_t* h = data + sizeof(bccs);
  const uint32_t format = kFormats[h[0] % (sizeof(kFormats) / sizeof(kFormats[0]))];
  const CstVariant variant = static_cast<CstVariant>(h[1] & 3);
  const OpInfo& op = kOps[h[2] % (sizeof(kOps) / sizeof(kOps[0]))];
  const int32_t count = h[3] | ((h[4] & 0x0F) << 8);
  data += kHeader;
  size -= kHeader;

  const size_t rowBytes = CstSourceRowBytes(format, count);
  if (count > 0 && (rowBytes == 0 || size < rowBytes)) return 0;

  IQBAVS1_ColorSpace* cs = nullptr;
  if (CreateColorSpace(&cs) != S_OK) return 0;
  if (cs->Initialize() == S_OK) {
    IQBPropertySet* set = nullptr;
    cs->GetPropertySet(&set);
    if (set) {
      set->SetProp(QBATOM_DATA, 0, AtomFromName("BCCS"), &bccs, sizeof(bccs));
      set->Release();
    }
    uint32_t edx = (variant >= CstVariant::kMMX ? 1u << 23 : 0) | (variant >= CstVariant::kSSE ? 1u << 25 : 0) |
                   (variant >= CstVariant::kSSE2 ? 1u << 26 : 0);
    CpuFeatureFlags flags = MakeCpuFeatureFlags(edx, 0, false);
    if (h[1] & 4) flags.standardEcx |= 1u << 9;  // SSSE3: the byte-shuffle kernels
    SetCpuFeaturesForTesting(&flags);
    IQBAVS1_CST* cst = nullptr;
    HRESULT hr = cs->CreateConverter(format, &cst);
    SetCpuFeaturesForTesting(nullptr);
    if (hr == S_OK && cst) {
      QBAVS_CSTParams p{};
      cs->BuildParams(format, &p);
      std::vector<uint8_t> src(data, data + rowBytes);
      const size_t outPixels = static_cast<size_t>(op.half ? count / 2 : count);
      std::vector<uint8_t> dest(outPixels * static_cast<size_t>(op.bytes));
      std::vector<int16_t> errors(static_cast<size_t>(count) * 4);
      p.src = src.empty() ? nullptr : src.data();
      p.dest = dest.empty() ? nullptr : dest.data();
      p.errors = errors.empty() ? nullptr : errors.data();
      p.count = count;
      (cst->*op.op)(&p);
      (cst->*op.op)(&p);  // a second row on the carry of the first
      cst->Release();
    }
  }
  cs->Release();
  return 0;
}
