// The analysis of one channel: the Layer III hybrid filterbank (11172-3: the
// polyphase filterbank with window C of annex C, a ring of subband samples,
// the MDCT with the four window shapes and the alias-reduction butterflies)
// and the spectra only the psychoacoustic model reads: a ring of the input,
// one long (1024-point) and three short (256-point) FFTs of it per granule
// under sin^2 windows, kept in FIFOs of 3 long and 9 short spectra. Analyse
// pushes one granule; Transform codes the granule that lies 1152 subband
// samples behind the newest, so the model's look-ahead has room. Created with
// every ring and FIFO silent (the first granules analyse silence).
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"
#include "flvlib/mp3encoder/core/psych/BlockSwitch.h"
#include "flvlib/mp3encoder/core/psych/ModuleRing.h"
#include "flvlib/mp3encoder/core/psych/FftFifo.h"

// Read positions of the model's spectra behind the input ring's write
// position: the long one before the granule is pushed, the short ones after.
constexpr int32_t kPcmRingLength = 1728;
constexpr int32_t kLongFftBack = 1264;
constexpr int32_t kShortFftBack[3] = {880, 688, 496};

struct AnalysisChannel {
  FloatModuleRing* pcm;
  SpectrumFifo* longSpectra;   // 3 x 1024, packed as RealFft leaves them
  SpectrumFifo* shortSpectra;  // 9 x 256, the granule's three newest first
  float* longWindow;           // 1024
  float* shortWindow;          // 256
  float subbandRing[1344];
  int32_t ringWrite;  // a slot border (a multiple of 32)
  float polyphase[1024];  // the last 512 input samples, twice, newest first
  int32_t polyOffset;
  float overlap[32][18];  // the previous granule's subband samples
  BlockSwitchState* blockSwitch;  // without a configuration: none, blocks stay long
  int32_t blockType;              // proposed, then the channels' common type
};

struct TransformChannel {
  int32_t blockType;
  float lines[576];
  int32_t midSide, intensity;
};

// config (may be null) gives the short partitions of the block switching.
Mp3EncError* CreateAnalysisChannel(AnalysisChannel** out, const PsyConfig* config = nullptr);
// The FFT window sin^2(pi (i + 0.5) / N) of type 0 (N = 1024) or 2 (N = 256)
// into window; other types are a design failure and leave it untouched.
bool CalculateWindow(int32_t type, float* window);
void ReleaseAnalysisChannel(AnalysisChannel* channel);
// One granule of 576 samples in; returns 1.
int32_t AnalyseGranule(AnalysisChannel* channel, const float* samples);
// The MDCT of the coded granule for a block type (0 normal, 1 start, 2 short,
// 3 stop, 4-6 the mixed forms of 1-3), into transform->lines.
void TransformGranule(TransformChannel* transform, AnalysisChannel* channel, int32_t blockType);

// The analysis window C[0..511] (for tests).
const float* AnalysisWindow();
