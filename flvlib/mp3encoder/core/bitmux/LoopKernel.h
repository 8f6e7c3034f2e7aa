// The quantisation loop kernel (the two nested loops of 11172-3 Annex C): per
// frame it finds, for each granule and channel, the global step that meets the
// bit allocation (inner loop) and amplifies the scale factors of distorted
// bands (outer loop), keeps the best iteration and codes it. Granules are
// prepared as they come; the frame is quantised at its last granule.
// Create (reads "amp", "mol", "hfs", "itm") -> Advance per granule -> Release.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/bitmux/HuffmanCoder.h"
#include "flvlib/mp3encoder/core/psych/PsyModel.h"

// One granule and channel. Its bands are the long table's 22 (21 with a
// scale factor) or, for short blocks, 13 bands x 3 windows in the coded,
// window-interleaved order (36 with a scale factor).
struct LoopMember {
  int32_t blockType;
  float xr[576];
  float x34[576];
  int32_t lines;  // lines up to the last non-zero pair
  int32_t bands, sfBands, tiedBand;
  int32_t start[kMaxCodeBands + 1];
  int32_t window[kMaxCodeBands];  // short: the band's window, long: -1
  int32_t bandIndex[kMaxCodeBands];  // the band's number in its own table
  float allowed[kMaxCodeBands], invAllowed[kMaxCodeBands], energy[kMaxCodeBands];
  float bandMax34[kMaxCodeBands];
  // The step index each band was last quantised at (-1: not since the
  // granule was prepared); a band at the same index keeps its values.
  int32_t quantisedAt[kMaxCodeBands];
  bool quantisedZero[kMaxCodeBands];  // the band's values are all 0
  // The Huffman bits of the values as they stand, while huffmanKnown.
  int32_t huffmanBits;
  bool huffmanKnown;
  int32_t startStep;
  int32_t step;
  GranuleCode code;
  // distortion summary
  float ratio[kMaxCodeBands];
  float maxRatio;
  int32_t relevant, distorted;
  float meanDistorted;
  // best saved state
  int32_t bestStep, bestSf[kMaxCodeBands], bestPreflag, bestSfScale, bestSubblockGain[3];
  int32_t quantisations;
};

struct LoopKernel {
  PsyModel* model;
  int32_t channels, granules, version;
  int32_t groupGranules, groupChannels;
  int32_t allocation[2][2];
  int32_t amp, mol, fullSearch, iterationMode;
  int32_t frameReady;
  int32_t granuleIndex;
  int32_t outerLoops;  // of the last frame
  const SfbTable* bands;
  LoopMember member[2][2];
};

LoopKernel* CreateLoopKernel(PsyModel* model, int32_t version);
// Called once per granule with the frame's allocation (granule-major).
int32_t AdvanceLoopKernel(LoopKernel* kernel, const int32_t* allocation);
void ReleaseLoopKernel(LoopKernel* kernel);

// The first step (-150..105) at which no line quantises above 8191.
int32_t LoopStartStep(float maxX34);
