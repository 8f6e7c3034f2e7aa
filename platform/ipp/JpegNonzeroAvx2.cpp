// The AVX2 nonzero mask of a block in zig-zag order: the 64 terms are packed
// to bytes (saturation keeps a nonzero term nonzero), compared with zero and
// put in zig-zag order by byte shuffles of each 16-byte piece broadcast to
// both halves; the twin of NonzeroMaskPlain.
#include "platform/ipp/JpegAvx2Lanes.h"
#include "platform/ipp/JpegKernels.h"
#include "platform/ipp/JpegZigZag.h"

#if defined(__x86_64__) || defined(__i386__)

namespace ippjpeg {

namespace {

using avx2lanes::LoadRows;

// After packing rows (0, 1 | 2, 3) and (4, 5 | 6, 7), piece c (16 bytes) of
// the two registers holds rows 4 (c / 2) + c % 2 and that + 2, 8 terms each.
constexpr int Piece(int natural) { return (natural / 32) * 2 + (natural / 8) % 2; }
constexpr int Offset(int natural) { return ((natural / 16) % 2) * 8 + natural % 8; }

// shuffle[j][c]: for output register j (zig-zag indices 32 j ..), the bytes
// piece c gives (0x80 for the others).
struct ShuffleTable {
  alignas(32) uint8_t shuffle[2][4][32];
  constexpr ShuffleTable() : shuffle{} {
    for (int j = 0; j < 2; ++j)
      for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 32; ++i) {
          const int natural = zigzag::kNatural[32 * j + i];
          shuffle[j][c][i] = Piece(natural) == c ? static_cast<uint8_t>(Offset(natural)) : 0x80;
        }
  }
};
constexpr ShuffleTable kShuffles;

PLV_AVX2 inline __m256i Gather(const __m256i* pieces, int j) {
  __m256i out = _mm256_setzero_si256();
  for (int c = 0; c < 4; ++c)
    out = _mm256_or_si256(out, _mm256_shuffle_epi8(pieces[c], _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                                  kShuffles.shuffle[j][c]))));
  return out;
}

}  // namespace

PLV_AVX2 uint64_t NonzeroMaskAvx2(const int16_t* block) {
  // Row by row: a block just written as rows is read back without waiting for its stores.
  __m256i v[4];
  for (int i = 0; i < 4; ++i) v[i] = LoadRows(block + 16 * i, block + 16 * i + 8);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i z0 = _mm256_cmpeq_epi8(_mm256_packs_epi16(v[0], v[1]), zero);
  const __m256i z1 = _mm256_cmpeq_epi8(_mm256_packs_epi16(v[2], v[3]), zero);
  const __m256i pieces[4] = {_mm256_permute2x128_si256(z0, z0, 0x00), _mm256_permute2x128_si256(z0, z0, 0x11),
                             _mm256_permute2x128_si256(z1, z1, 0x00), _mm256_permute2x128_si256(z1, z1, 0x11)};
  const uint32_t low = static_cast<uint32_t>(_mm256_movemask_epi8(Gather(pieces, 0)));
  const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(Gather(pieces, 1)));
  return ~(uint64_t{high} << 32 | low);
}

}  // namespace ippjpeg

#endif
