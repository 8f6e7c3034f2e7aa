// The mid/side decision of a stereo granule: from the long FFT spectra and
// the partition thresholds of both channels, the perceptual entropies of
// mid and side against those of left and right, with hysteresis; decided at
// a frame's first granule and held for the frame. Applying it turns the MDCT
// lines into M = (L + R) / sqrt 2 and S = (L - R) / sqrt 2 and the band
// ratios into those of mid and side.
// Create (reads "starving") -> Decide, Apply per granule -> Release.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"
#include "flvlib/mp3encoder/core/psych/Filterbank.h"
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"
#include "flvlib/mp3encoder/core/psych/Thresholds.h"

struct MidSideModule {
  const PsyConfig* config;
  int32_t decision;  // of this frame
  int32_t previous;  // of the last granule
  int32_t starving;
  float peMid, peSide, peLeft, peRight;  // of the last granule
  float midEnergy[kMaxPartitions], sideEnergy[kMaxPartitions], threshold[kMaxPartitions];
  int32_t exchange;  // long bands exchanged
  int32_t starved;   // side lines set to 0 in the last granule
};

Mp3EncError* CreateMidSideModule(MidSideModule** out, const PsyConfig* config);
void ReleaseMidSideModule(MidSideModule* module);
// The perceptual entropy of partition energies against thresholds.
float PartitionEntropy(const float* energy, const float* threshold, const PartitionTable& table);
void DecideMidSide(MidSideModule* module, int32_t granuleIndex, AnalysisChannel* const* analysis,
                   ThresholdChannel* const* thresholds, int32_t blockType);
// With a mid/side frame: lines and band ratios of both channels to M and S,
// below the first intensity band (the band count: all).
void ApplyMidSide(MidSideModule* module, TransformChannel* transform, ThresholdChannel* const* thresholds,
                  int32_t intensityBand);
