// The converters' shared parts: the base class's reference counting, the
// clamp table, reading the parameter block, source row sizes.
#include <cstring>

#include "studio/engine/ColorConverterFamily.h"
#include "studio/imaging/PixelFormats.h"

namespace {

bool EqualRow(const int16_t* row, int16_t a, int16_t b, int16_t c) { return row[0] == a && row[1] == b && row[2] == c; }

void Classify(cst::Coeffs* k) {
  const bool noShift = k->t[0] == 0 && k->t[1] == 0 && k->t[2] == 0;
  k->identity = noShift && EqualRow(k->m[0], 1024, 0, 0) && EqualRow(k->m[1], 0, 1024, 0) && EqualRow(k->m[2], 0, 0, 1024);
  k->swapRB = noShift && EqualRow(k->m[0], 0, 0, 1024) && EqualRow(k->m[1], 0, 1024, 0) && EqualRow(k->m[2], 1024, 0, 0);
  k->constAlpha = k->m[0][3] == 0 && k->m[1][3] == 0 && k->m[2][3] == 0;
  k->alpha = cst::Clamp(k->t[3]);
}

}  // namespace

const uint8_t* CstClampTable() { return cst::kClampTable.bytes; }

HRESULT QBAVS_CST_NULL::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IQBAVS1_CST) {
    AddRef();
    *object = static_cast<IQBAVS1_CST*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG QBAVS_CST_NULL::Release() {
  ULONG count = --refs_;
  if (count == 0) delete this;
  return count;
}

const char* ColorConverterClassName(IQBAVS1_CST* converter) {
  auto* base = dynamic_cast<QBAVS_CST_NULL*>(converter);
  return base ? base->Name() : nullptr;
}

size_t CstSourceRowBytes(uint32_t format, int32_t count) {
  using namespace PixelFormat;
  if (count <= 0) return 0;
  const size_t n = static_cast<size_t>(count);
  switch (format) {
    case YUY2: case PBPR: case YVYU: case UYVY: return (n + 1) / 2 * 4;
    case R8G8B8: case BGR8: case Y444: return n * 3;
    case A8R8G8B8: case X8R8G8B8: case CYMK: return n * 4;
    case R5G6B5: return n * 2;
    case A8: case L8: return n;
    case AY64: return (n + 7) / 8 * 24;
    default: return 0;
  }
}

namespace cst {

Coeffs FromBlock(const QBAVS_CSTParams& p) {
  Coeffs k{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) k.m[i][j] = p.matrix[i * 4 + j];
  for (int j = 0; j < 4; ++j) {
    k.t[j] = static_cast<int16_t>(p.matrix[12 + j] >> 2);
    k.off[j] = p.offsets[j];
  }
  Classify(&k);
  return k;
}

Coeffs FromAy64Block(const QBAVS_CSTParams& p) {
  // Y offset x4 (16-bit), V offsets x4 and U offsets x4 (8-bit), the nine
  // coefficients x4 (Y, U, V to red, to green, to blue), the red, green and
  // blue translations (already / 4) x4.
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&p);
  auto word = [a](size_t at) {
    int16_t v;
    std::memcpy(&v, a + at, 2);
    return v;
  };
  Coeffs k{};
  k.off[0] = word(0);
  k.off[2] = static_cast<int8_t>(a[8]);
  k.off[1] = static_cast<int8_t>(a[12]);
  for (int out = 0; out < 3; ++out)      // red, green, blue
    for (int in = 0; in < 3; ++in)       // Y, U, V
      k.m[in][2 - out] = word(16 + static_cast<size_t>(out * 3 + in) * 8);
  for (int out = 0; out < 3; ++out) k.t[2 - out] = word(88 + static_cast<size_t>(out) * 8);
  Classify(&k);
  return k;
}

Coeffs RawCoeffs(bool swapRB) {
  Coeffs k{};
  k.m[0][swapRB ? 2 : 0] = 1024;
  k.m[1][1] = 1024;
  k.m[2][swapRB ? 0 : 2] = 1024;
  k.t[3] = 255;
  Classify(&k);
  return k;
}

}  // namespace cst
