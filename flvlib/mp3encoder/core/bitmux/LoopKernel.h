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

struct LoopMember {
  int32_t blockType;
  float xr[576];
  float x34[576];
  int32_t lines;  // lines up to the last non-zero pair
  float allowed[22], invAllowed[22], energy[22];
  float bandMax34[22];
  int32_t startStep;
  int32_t step;
  GranuleCode code;
  // distortion summary
  float ratio[22];
  float maxRatio;
  int32_t relevant, distorted;
  float meanDistorted;
  // best saved state
  int32_t bestStep, bestSf[22], bestPreflag, bestSfScale;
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
