// The psychoacoustic model driver: per granule and channel it runs the
// analysis (filterbank, FFT spectra), the MDCT and the masking thresholds and
// prepares, per scale-factor band, the energy and the allowed distortion the
// loop kernel quantises against. The block-switching decision runs and is
// synchronised (proposedType) and every channel is coded with the common
// type (mixed blocks are not made).
// Create -> Analyse once per granule -> Release.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"
#include "flvlib/mp3encoder/core/psych/Filterbank.h"
#include "flvlib/mp3encoder/core/psych/Intensity.h"
#include "flvlib/mp3encoder/core/psych/MidSide.h"
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"
#include "flvlib/mp3encoder/core/psych/Thresholds.h"

// Per band: the long table's 22, or for short blocks 13 bands x 3 windows,
// window-interleaved band by band (index 3 x band + window).
struct CodingChannel {
  int32_t blockType;
  const float* spectrum;  // 576 lines of the transform (short: line 3 f + window)
  int32_t bands;          // 22 long, 39 short
  float energy[39];
  float allowed[39];      // allowed distortion
  float value[39];        // band rms, for the entropy estimate
  // The right channel of an intensity-coded granule: its first intensity
  // band (bands / 3 for short blocks; the band count when none) and the
  // positions (in the band order above).
  int32_t intensityStart;
  int32_t position[39];
};

struct PsyModel {
  int32_t channels;
  int32_t granules;
  int32_t midSide, intensity;
  int32_t blockSync;
  int32_t mixed;
  int32_t granuleIndex;
  PsyConfig* config;
  AnalysisChannel* analysis[2];
  ThresholdChannel* threshold[2];
  TransformChannel transform[2];
  CodingChannel coding[2];
  MidSideModule* midSideModule;  // with two channels and mid/side or intensity allowed
  IntensityModule* intensityModule;  // with intensity allowed (MPEG-1 rates)
  int32_t blockType[2];     // coded
  int32_t proposedType;     // the channels' common block-switching type
};

Mp3EncError* CreatePsyModel(PsyModel** out, int32_t channels, int32_t granules, float sampleRate, int32_t bitRate,
                            int32_t midSide, int32_t intensity);
// One granule: 576 samples per channel, channel after channel.
Mp3EncError* AnalysePsyModel(PsyModel* model, const float* samples);
void ReleasePsyModel(PsyModel* model);
