// Block switching of one channel: attacks found in the three short FFTs of
// each granule, measured per short partition in dB against the four windows
// before, turn long blocks into start, short and stop blocks. The model then
// makes the channels agree and writes the common type back.
// Create (reads "blm") -> Decide once per granule -> Release.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"
#include "flvlib/mp3encoder/core/psych/FftFifo.h"

struct BlockSwitchState {
  SpectrumFifo* levels;  // 5 vectors of partition levels, dB
  const PartitionTable* partitions;
  float quietDb[kMaxPartitions];
  float quietLinear[kMaxPartitions];
  int32_t flags[4];  // the window carried from the last granule, then this granule's three
  int32_t attackBefore;
  int32_t attackAge, decayAge;
  int32_t attackMemory;
  int32_t middleBefore;
  float threshold;  // T, dB-lines
  int32_t useLastWindow, carryMiddleWindow;
  int32_t mode;     // "blm": 0 automatic, 1 long only, 2 short only
};

Mp3EncError* CreateBlockSwitch(BlockSwitchState** out, const PsyConfig* config);
void ReleaseBlockSwitch(BlockSwitchState* state);
// The short spectra of the granule (FIFO items 2, 1, 0 oldest first); the
// block type (0 normal, 1 start, 2 short, 3 stop) is read and replaced.
int32_t DecideBlockSwitch(BlockSwitchState* state, const SpectrumFifo* shortSpectra, int32_t* blockType);
