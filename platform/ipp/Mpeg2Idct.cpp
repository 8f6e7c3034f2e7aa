// The plain inverse DCT, the kernel slots and the Put/Add primitives.
#include <cmath>

#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/IppMpeg2.h"
#include "platform/ipp/Mpeg2Kernels.h"

namespace ippmpeg2 {
namespace {

// Fills m[x][u], with x the sample and u the frequency, in double precision and narrows to float
// once at the end. Both inverse DCT kernels and the DC shortcut read this one table, which their
// bit-for-bit agreement depends on.
IdctBasis MakeBasis() {
  IdctBasis b{};
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u) {
      double c = u == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
      b.m[x][u] = static_cast<float>(c / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0));
    }
  return b;
}

int16_t Limit(float v) {
  float r = std::nearbyint(v);
  if (r < -256.0f) return -256;
  if (r > 255.0f) return 255;
  return static_cast<int16_t>(r);
}

Kernels MakeKernels(bool sse2) {
#if defined(__SSE2__)
  // The initialiser is positional, so the order must follow the fields of Kernels: idct, predict,
  // put, add. The last two share a type, so swapping them would still compile.
  if (sse2) return {IdctSse2, PredictSse2, PutSse2, AddSse2};
#else
  (void)sse2;
#endif
  return {IdctPlain, PredictPlain, PutPlain, AddPlain};
}

// Built on the first call and returned by mutable reference, so that the testing hook can replace
// the set that CurrentKernels hands out.
Kernels& Slots() {
  static Kernels kernels = MakeKernels(CpuHasSSE2());
  return kernels;
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

const IdctBasis& GetIdctBasis() {
  static const IdctBasis basis = MakeBasis();
  return basis;
}

// Rows then columns, each sum taken in index order over the rows that hold
// coefficients, so that the vector twin matches it bit for bit.
void IdctPlain(const int16_t* block, int16_t* out) {
  const IdctBasis& b = GetIdctBasis();
  float t[8][8];
  // Lists the rows that hold coefficients. Skipped rows leave their part of t uninitialised, so
  // the column pass must go through this list and not over all eight rows.
  int rows[8];
  int count = 0;
  for (int v = 0; v < 8; ++v) {
    const int16_t* row = block + v * 8;
    bool zero = true;
    for (int u = 0; u < 8; ++u) zero = zero && row[u] == 0;
    if (zero) continue;
    rows[count++] = v;
    for (int x = 0; x < 8; ++x) {
      float acc = static_cast<float>(row[0]) * b.m[x][0];
      for (int u = 1; u < 8; ++u) acc = acc + static_cast<float>(row[u]) * b.m[x][u];
      t[v][x] = acc;
    }
  }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      if (count == 0) {
        out[y * 8 + x] = 0;
        continue;
      }
      float acc = b.m[y][rows[0]] * t[rows[0]][x];
      for (int k = 1; k < count; ++k) acc = acc + b.m[y][rows[k]] * t[rows[k]][x];
      out[y * 8 + x] = Limit(acc);
    }
}

void PutPlain(const int16_t* values, uint8_t* dst, int dstStep) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * dstStep + x] = Clamp255(values[y * 8 + x]);
}

void AddPlain(const int16_t* values, uint8_t* dst, int dstStep) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * dstStep + x] = Clamp255(dst[y * dstStep + x] + values[y * 8 + x]);
}

const Kernels& CurrentKernels() { return Slots(); }

void UseSse2KernelsForTesting(bool sse2) { Slots() = MakeKernels(sse2); }

}  // namespace ippmpeg2

namespace {

// A block with only its DC term: every sample is the same.
bool DcOnly(const int16_t* block, int lastNatural, int16_t* value) {
  // At 0 or below, coefficients 1 to 63 are taken to be zero without being read.
  if (lastNatural > 0) return false;
  const ippmpeg2::IdctBasis& b = ippmpeg2::GetIdctBasis();
  // Two multiplications in the order of the row and column passes, not a division by 8, keep the
  // result equal to the full transform. A DC of 1000 gives about 125.
  float v = b.m[0][0] * (static_cast<float>(block[0]) * b.m[0][0]);
  float r = std::nearbyint(v);
  *value = static_cast<int16_t>(r < -256.0f ? -256 : (r > 255.0f ? 255 : r));
  return true;
}

}  // namespace

IppStatus ippiIdctPut8x8_MPEG2(const int16_t* block, int lastNatural, uint8_t* dst, int dstStep) {
  if (block == nullptr || dst == nullptr) return ippStsNullPtrErr;
  int16_t dc;
  if (DcOnly(block, lastNatural, &dc)) {
    // The SSE2 store kernels use aligned loads on this buffer, so the alignas is required.
    alignas(16) int16_t flat[64];
    for (int16_t& v : flat) v = dc;
    ippmpeg2::CurrentKernels().put(flat, dst, dstStep);
    return ippStsNoErr;
  }
  alignas(16) int16_t out[64];
  const ippmpeg2::Kernels& k = ippmpeg2::CurrentKernels();
  k.idct(block, out);
  k.put(out, dst, dstStep);
  return ippStsNoErr;
}

IppStatus ippiIdctAdd8x8_MPEG2(const int16_t* block, int lastNatural, uint8_t* dst, int dstStep) {
  if (block == nullptr || dst == nullptr) return ippStsNullPtrErr;
  int16_t dc;
  if (DcOnly(block, lastNatural, &dc)) {
    alignas(16) int16_t flat[64];
    for (int16_t& v : flat) v = dc;
    ippmpeg2::CurrentKernels().add(flat, dst, dstStep);
    return ippStsNoErr;
  }
  alignas(16) int16_t out[64];
  const ippmpeg2::Kernels& k = ippmpeg2::CurrentKernels();
  k.idct(block, out);
  k.add(out, dst, dstStep);
  return ippStsNoErr;
}
