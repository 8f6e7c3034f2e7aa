// The Layer III hybrid analysis filterbank of one channel (11172-3): the
// polyphase filterbank (32 subbands, window C of annex C), a ring of subband
// samples, and the MDCT with the four window shapes and the alias-reduction
// butterflies. Analyse pushes one granule; Transform codes the granule that
// lies 1152 subband samples behind the newest, so the psychoacoustic look-ahead
// has room. Created zeroed (the first granules analyse silence).
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"

struct AnalysisChannel {
  float subbandRing[1344];
  int32_t ringWrite;
  float polyphase[1024];  // the last 512 input samples, twice, newest first
  int32_t polyOffset;
  float overlap[32][18];  // the previous granule's subband samples
  int32_t blockType;
};

struct TransformChannel {
  int32_t blockType;
  float lines[576];
  int32_t midSide, intensity;
};

Mp3EncError* CreateAnalysisChannel(AnalysisChannel** out);
void ReleaseAnalysisChannel(AnalysisChannel* channel);
// One granule of 576 samples in; returns 1.
int32_t AnalyseGranule(AnalysisChannel* channel, const float* samples);
// The MDCT of the coded granule for a block type (0 normal, 1 start, 2 short,
// 3 stop, 4-6 the mixed forms of 1-3), into transform->lines.
void TransformGranule(TransformChannel* transform, AnalysisChannel* channel, int32_t blockType);

// The analysis window C[0..511] (for tests).
const float* AnalysisWindow();
