// The configuration the psychoacoustic model derives from the sample rate and
// the bit rate per channel once, when the model is created: the scale-factor
// band tables (11172-3 / 13818-3, with the 8 kHz MPEG-2.5 bands), the coding
// parameters (encoder bandwidth, reservoir tuning) chosen by bit rate, and the
// line limits that follow from the bandwidth. Read-only after creation.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"
#include "flvlib/mp3encoder/core/psych/PsyPartitions.h"

struct SfbTable {
  int32_t lines;        // 576 long, 192 short
  int32_t bands;        // 22 long, 13 short
  int32_t width[22];
  int32_t start[23];    // running sums, start[bands] == lines
  // A band whose start decoders disagree on (0: none): at 24000 Hz some
  // decoders split bands 17 and 18 at line 330 instead of 332, so no region
  // starts there and the two bands share their scale factor.
  int32_t tiedBand;
};

struct CodingParams {
  float bandwidth;      // Hz
  int32_t peMin, peMax;
  float bitSave[4];     // fill points r0, r1 and values s1, s0
  float bitSpend[2];    // fill points q0, q1
  float minBitSp, maxBitSp;
};

// The masking-threshold parameters of a block kind; the per-Bark values
// (0..24) apply to the partitions whose centre lies in that Bark.
struct ThresholdParams {
  float toneLimitFreq;   // partitions above are treated as noise
  float tmnOffset[25];   // dB added to TMN
  float bmax[25];        // minimum SNR, dB
  float maskLow, maskHigh;
  int32_t maskNoHole;
  float tmn, nmt;        // tone masking noise, noise masking tone, dB
  float rpmin;
  float rpre[25];        // pre-echo: rise against the previous threshold
  float rpre2;           // against the one before
  int32_t cbMode;        // lowest bands taking the minimum threshold
  int32_t chaosMethod;   // 0..4
  float toneCombLimitFreq;
};

struct BlockParams {
  float sampleRate;
  int32_t bitRatePerChannel;
  int32_t halfFft;        // 512 long, 128 short
  int32_t codedLineLimit; // in FFT lines
  int32_t bandwidthLine;  // first coded line above the bandwidth
  int32_t toneLimitLine, toneCombLine;  // FFT lines
  ThresholdParams thr;
  SfbTable bands;
  CodingParams coding;
};

struct PsyConfig {
  int32_t rateClass;  // 0 above 24000 Hz, 1 up to 24000, 2 up to 12000
  BlockParams block[2];  // long, short
  PartitionTable part[2];
  AdaptationTable adapt[2];
  int32_t useCmdct;
};

// Index 0..8 of a sample rate (44100, 48000, 32000, 22050, 24000, 16000,
// 11025, 12000, 8000), or -1.
int32_t PsySampleRateIndex(float rate);
const SfbTable* PsyLongBands(int32_t rateIndex);
const SfbTable* PsyShortBands(int32_t rateIndex);

Mp3EncError* CreatePsyConfig(PsyConfig** out, float sampleRate, int32_t bitRatePerChannel, int32_t twoChannels);
void ReleasePsyConfig(PsyConfig* config);
// Long (kinds 0, 1, 3) or short (kind 2) parameters; null above 3.
const BlockParams* GetPsyParam(const PsyConfig* config, int32_t kind);
const PartitionTable* GetCbParam(const PsyConfig* config, int32_t kind);
const AdaptationTable* GetAdaptParam(const PsyConfig* config, int32_t kind);
// The threshold row for a bit rate per channel (first match), or false.
bool PsyThresholdRow(int32_t bitRatePerChannel, int32_t kind, int32_t twoChannels, ThresholdParams* out);
