// Intensity stereo of a stereo granule: from the top band down, as
// long as the bits the left and right bands would take pass the granule's
// share, bands move to intensity coding: the left channel carries both
// channels' sound, the right channel none, and each band's position (the
// left/right balance, 0..6; MPEG-1 as an angle, MPEG-2 and 2.5 as steps of
// 2^(1/4) of the quieter channel) becomes the right channel's scale factor. The
// last band of a block (no scale factor of its own) shares the one below it.
// Create -> Apply once per granule, before mid/side -> Release.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"
#include "flvlib/mp3encoder/core/psych/Filterbank.h"
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"
#include "flvlib/mp3encoder/core/psych/Thresholds.h"

struct IntensityModule {
  const PsyConfig* config;
  int32_t version;        // 0 MPEG-1, else MPEG-2 / 2.5
  int32_t budget[2];      // bits of a granule's share: long, short blocks
  int32_t previousStart;  // -1 before the first granule
  int32_t previousBands;  // the band count of the table it counts in
  int32_t start;          // first intensity band of this granule (the band count: none)
  int32_t bands;          // long 22, short 13
  int32_t count;          // bands coded in intensity
  int32_t position[39];   // long: per band; short: per band x 3 + window
  uint8_t keepCombined[22];  // long bands: the band treatment's flag, kept between granules
};

// bitRate: per channel (the stream's over two).
Mp3EncError* CreateIntensityModule(IntensityModule** out, const PsyConfig* config, int32_t bitRate,
                                   float sampleRate);
void ReleaseIntensityModule(IntensityModule* module);
// Chooses the start band and codes the bands above it into tr[0] (tr[1]
// cleared there); marks both channels as intensity-coded when any band is.
void ApplyIntensity(IntensityModule* module, TransformChannel* tr, ThresholdChannel* const* th);
// The position of a band from its left and right energies.
int32_t IntensityPosition(double left, double right, int32_t version = 0);
// The first line of `band` in the granule's line order (short blocks: 3 x f).
int32_t IntensityLine(const PsyConfig* config, int32_t blockType, int32_t band);
