// The masking thresholds of one channel (in the manner of 11172-3's model 2):
// per granule, for the long FFT and for each of the three short FFTs, the
// unpredictability of each line ("chaos", five methods), partition energies,
// spreading, tonality, SNR from TMN / NMT, the threshold in quiet, pre-echo
// control against the two previous thresholds, the perceptual entropy, and
// the energies, thresholds and ratios per scale-factor band.
// Create (reads "cst", "preNoTone") -> Thresholds once per granule -> Release.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"
#include "flvlib/mp3encoder/core/psych/Filterbank.h"
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"

// The values of one FFT, per line and per partition.
struct ThresholdFft {
  float chaos[512];
  float e[kMaxPartitions], c[kMaxPartitions], ec[kMaxPartitions], ct[kMaxPartitions], t[kMaxPartitions];
  float nb[kMaxPartitions];
  float pe;
};

struct ThresholdChannel {
  int32_t blockType;
  const PsyConfig* config;
  ThresholdFft longFft, shortFft[3];
  // The thresholds of the previous granule and the one before (long), and
  // of the previous two short windows.
  float longHistory[2][kMaxPartitions];
  float shortHistory[2][kMaxPartitions];
  int32_t cst, preNoTone;
  // Per long band, and per short window and band.
  float energy[22], threshold[22], ratio[22], quiet[22];
  float shortEnergy[3][13], shortThreshold[3][13], shortRatio[3][13], shortQuiet[13];
};

// The chaos measure of n lines of a packed spectrum against the two before.
void CalculateChaosMeasure(int32_t method, const float* x, const float* x1, const float* x2, int32_t n,
                           int32_t combLine, float* chaos);

Mp3EncError* CreateThresholdChannel(ThresholdChannel** out, const PsyConfig* config);
void ReleaseThresholdChannel(ThresholdChannel* channel);
// Thresholds of the granule the analysis holds now, in bands for blockType.
int32_t Thresholds(ThresholdChannel* channel, const AnalysisChannel* analysis, int32_t blockType);
