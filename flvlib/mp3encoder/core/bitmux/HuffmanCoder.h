// Bit counting and writing of one quantised granule and channel: the split of
// the 576 values into big-values regions, the count1 region and the zero
// tail, the cheapest Huffman table of each region, and the scale factors with
// their compression value (11172-3 for MPEG-1, 13818-3 for MPEG-2 and 2.5).
// Long blocks (type 0) split the big values into three regions at band
// starts; window-switching blocks (start 1, short 2, stop 3) into two, the
// first ending at region0Lines. Short blocks (type 2, and 5: mixed) hold
// their values window-interleaved band by band (13 bands x 3 windows; mixed:
// 8 long bands, 6 below 32 kHz, then short bands 3-12) and carry a scale
// factor for each but the last band of a window, band-major.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/bitmux/BitWriter.h"
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"

constexpr int32_t kMaxCodeBands = 39;  // 13 short bands x 3 windows

struct GranuleCode {
  int32_t ix[576];       // magnitudes
  uint8_t negative[576];
  int32_t zeroTail;      // the last zeroTail values (an even count) are known to be 0; 0: none known
  int32_t blockType;     // 0 normal, 1 start, 2 short, 3 stop, 4-6 the mixed forms of 1-3
  // Short and mixed blocks: the lines of each coded band, how many carry a
  // scale factor, and the long bands before the short ones (mixed).
  int32_t codeStart[kMaxCodeBands + 1];
  int32_t sfCount;
  int32_t longBands;
  int32_t region0Lines;  // window switching: where region 1 starts
  int32_t subblockGain[3];
  int32_t sf[kMaxCodeBands];
  // The right channel of a frame with intensity stereo (MPEG-1): from the
  // first band (per window) the decoder finds all zero, the bands from
  // intensityStart carry their position as scale factor and those below it
  // 7, the position that means "no intensity".
  int32_t intensity;
  int32_t intensityStart;
  int32_t position[kMaxCodeBands];
  int32_t preflag;
  int32_t sfScale;       // scalefac_scale
  int32_t bigValues;     // pairs
  int32_t count1;        // quadruples
  int32_t count1Table;   // 0 A, 1 B
  int32_t tables[3];
  int32_t region0, region1;  // band counts
  int32_t slen[4];
  int32_t sfCompress;
  int32_t part2;
  int32_t part2_3;
};

// The pre-emphasis values of the long bands.
extern const int32_t kPretab[22];
// Short blocks and their mixed form code window-bands.
inline bool IsShortLayout(int32_t blockType) { return blockType == 2 || blockType == 5; }
// Bits needed for a scale factor value: 0, 1, 2-3, 4-7, 8-15 -> 0..4.
int32_t SfBitsNeeded(int32_t v);
// The largest scale factor each long band can carry for a version.
void SfLimits(int32_t version, int32_t* limits /* 22 */);

// Counts region tables and scale-factor bits; returns part2_3 length.
int32_t CountGranule(GranuleCode* g, const SfbTable* bands, int32_t version, int32_t fullSearch);
// The part2 length after clearing the scale factors of all-zero bands.
int32_t CountScaleFactors(GranuleCode* g, const SfbTable* bands, int32_t version);
// The same part2 length without changing the granule.
int32_t ScaleFactorBits(const GranuleCode& g, const SfbTable* bands, int32_t version);
// Big-values and count1 bits only (the inner loop's count), with the
// default region split.
int32_t CountHuffmanBits(GranuleCode* g, const SfbTable* bands);
void WriteGranule(const GranuleCode* g, const SfbTable* bands, int32_t version, BitWriter* out);
