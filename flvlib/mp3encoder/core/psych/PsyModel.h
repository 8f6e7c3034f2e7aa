// The psychoacoustic model driver: per granule and channel it runs the
// analysis (filterbank, FFT spectra), the MDCT and the masking thresholds and
// prepares, per scale-factor band, the energy and the allowed distortion the
// loop kernel quantises against. The block-switching decision runs and is
// synchronised (proposedType); blocks are coded long until the loop kernel
// and the bitstream code short blocks.
// Create -> Analyse once per granule -> Release.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"
#include "flvlib/mp3encoder/core/psych/Filterbank.h"
#include "flvlib/mp3encoder/core/psych/MidSide.h"
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"
#include "flvlib/mp3encoder/core/psych/Thresholds.h"

struct CodingChannel {
  int32_t blockType;
  const float* spectrum;  // 576 lines of the transform
  int32_t bands;          // long bands of the table
  float energy[22];
  float allowed[22];      // allowed distortion
  float value[22];        // band rms, for the entropy estimate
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
  int32_t blockType[2];     // coded
  int32_t proposedType;     // the channels' common block-switching type
};

Mp3EncError* CreatePsyModel(PsyModel** out, int32_t channels, int32_t granules, float sampleRate, int32_t bitRate,
                            int32_t midSide, int32_t intensity);
// One granule: 576 samples per channel, channel after channel.
Mp3EncError* AnalysePsyModel(PsyModel* model, const float* samples);
void ReleasePsyModel(PsyModel* model);
