// The FFT partitions of one block kind (about a third of a Bark each) with
// what the threshold module needs of them: the spreading between partitions,
// its normalisation, the threshold in quiet, and the adaptation that maps
// partitions onto the scale-factor bands by overlap. Built once per model.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"

constexpr int32_t kMaxPartitions = 80;

struct PartitionTable {
  int32_t count;
  int32_t fftLines;                     // half FFT length: 512 long, 128 short
  int32_t start[kMaxPartitions + 1];    // first line, start[count] == fftLines
  int32_t width[kMaxPartitions];
  float bark[kMaxPartitions];           // at the partition's centre
  float quiet[kMaxPartitions];          // threshold in quiet, FFT energy
  float norm[kMaxPartitions];
  // spread[b][j]: how much partition j's energy masks partition b; only
  // j in [spreadLo[b], spreadHi[b]) is non-zero.
  float spread[kMaxPartitions][kMaxPartitions];
  int32_t spreadLo[kMaxPartitions], spreadHi[kMaxPartitions];
};

// Partitions onto scale-factor bands: band b takes weight[b][p] of partition
// p (the share of p's lines inside the band), p in [lo[b], hi[b]).
struct AdaptationTable {
  int32_t bands;
  float weight[22][kMaxPartitions];
  int32_t lo[22], hi[22];
  float fftLines[22];  // the band's width in FFT lines
};

struct SpreadParams {
  float maskLow, maskHigh;
  int32_t noHole;
};

double PsyBark(double hz);
// The absolute threshold of hearing in dB SPL at hz (Terhardt).
double PsyQuietLevel(double hz);

Mp3EncError* BuildPartitions(PartitionTable* t, float sampleRate, int32_t fftLines, float quietOffsetDb,
                             const SpreadParams& spread);
// Band limits in coded lines (`lines` per granule window) onto the partitions.
void BuildAdaptation(AdaptationTable* a, const PartitionTable& t, const int32_t* bandStart, int32_t bands,
                     int32_t lines);
