// The frame multiplexer: decides frame by frame the frame size, the header's
// bit-rate index and padding bit, and the size of the bit reservoir; a rate
// between two standard rates alternates between them so the average meets it.
// Each bitstream encoder owns one. Init -> NextFrame / AddUnused per frame.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"

struct FrameResult {
  int32_t bytes;        // including padding
  int32_t padding;
  int32_t rateIndex;
  int32_t position;     // main_data_begin in bytes
  int32_t fill;         // reservoir bits
  int32_t limit;
};

struct FrameMux {
  int32_t bitRate, sampleRate, version, mode, padding;
  int32_t samplesPerFrame;
  const int32_t* list;
  int64_t remainder;
  int32_t balance, balanceLimit;
  int32_t drift;
  int32_t fill, limit, initialLimit;
  int32_t exact, lower, higher;
};

// The bit-rate list of a version: 16 entries, 0 the free-format floor, 1-14
// the header indexes, 15 the end mark -1.
const int32_t* FrameMuxRates(int32_t version);
// mode 0 standard rates only, 1 alternation allowed, 2 free format.
Mp3EncError* FrameMuxInit(FrameMux* mux, int32_t bitRate, int32_t sampleRate, int32_t version, int32_t mode);
int32_t FrameMuxNext(FrameMux* mux, FrameResult* result);
int32_t FrameMuxAddUnused(FrameMux* mux, int32_t bits);
int32_t FrameMuxBytesAt(const FrameMux* mux, int32_t rate);
