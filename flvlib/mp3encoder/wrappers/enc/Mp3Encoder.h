// The MP3 encoder's programming interface: PCM in, MPEG-1, MPEG-2 and
// MPEG-2.5 Layer III frames out. Every function returns an error record chain
// (null is success; Mp3Error.h). Calling order: Mp3EncCheckVersion; new
// extended parameters and set them; Mp3EncMatchOutputFormat; Mp3EncOpen;
// Mp3EncGetInfo; Mp3EncEncode repeatedly, then with 0 bytes until nothing more
// comes; Mp3EncClose. Each encoder owns its multiplexer and frame ring, so
// several may be open; the parameter registry is shared and an open holds
// its lock from filling it to freeing it. One thread per encoder.
#pragma once

#include <cstdint>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"

constexpr int32_t kMp3EncInterfaceVersion = 0x2040011;

// (source, bytes, float destination, destination capacity, input channels,
// bytes used out, samples produced out)
using Mp3EncCastFunction = int32_t (*)(const void* source, int32_t bytes, float* destination, int32_t capacity,
                                       int32_t channels, int32_t* bytesUsed, int32_t* samplesProduced);

struct Mp3EncInputFormat {
  int32_t channels;
  float sampleRate;
  int32_t sampleType;  // 0 float, 1 16-bit, other: cast
  float fullScale;
  Mp3EncCastFunction cast;
};

struct Mp3EncFormat {
  int32_t channels;
  float sampleRate;
  int32_t bitRate;
  int32_t reserved;
  int32_t stereoFlags;  // bit 0 mid/side, bit 1 intensity, bit 2 dual channel
  int32_t protection;
  int32_t fullSearch;
  int32_t timeStampInterval;
  uint8_t ancillary[8];
};

struct Mp3EncExtParams {
  int32_t quality;
  int32_t noIntensity;
  int32_t bothModes;
  int32_t padding;
  int32_t ownRegistry;
  int32_t headerFlags;
  int32_t emphasis;
};

struct Mp3EncInfo {
  float bandwidth;
  int32_t delay;
  int32_t cycleFrames;
  int32_t cycleBytes;
};

struct Mp3EncFormatEntry {
  int32_t channels;
  float sampleRate;
  int32_t bitRate;
  int32_t exact;
  int32_t stereoFlags;
  int32_t reserved;
  int32_t fullSearch;
  int32_t reserved2[3];
};

struct Mp3EncInstance;

Mp3EncError* Mp3EncCheckVersion(int32_t clientVersion, int32_t* encoderVersion);
Mp3EncError* Mp3EncNewExtParams(Mp3EncExtParams** out);
Mp3EncError* Mp3EncSetExtParam(Mp3EncExtParams* params, uint32_t number, const int32_t* value);
Mp3EncError* Mp3EncFreeExtParams(Mp3EncExtParams* params);
Mp3EncError* Mp3EncMatchOutputFormat(const Mp3EncInputFormat* input, Mp3EncFormat* output,
                                     const Mp3EncExtParams* params);
Mp3EncError* Mp3EncEnumFormats(float inputRate, int32_t modes, const Mp3EncExtParams* params, int32_t* count,
                               Mp3EncFormatEntry** entries);
Mp3EncError* Mp3EncOpen(Mp3EncInstance** instance, const Mp3EncInputFormat* input, const Mp3EncFormat* output,
                        const Mp3EncExtParams* params);
Mp3EncError* Mp3EncGetInfo(const Mp3EncInstance* instance, Mp3EncInfo* info);
Mp3EncError* Mp3EncEncode(Mp3EncInstance* instance, const void* pcm, int32_t pcmBytes, uint8_t* out, int32_t outSize,
                          int32_t* consumed, int32_t* written);
Mp3EncError* Mp3EncClose(Mp3EncInstance* instance);

// The encode state (0..7) and counters, for tests.
int32_t Mp3EncState(const Mp3EncInstance* instance);
int64_t Mp3EncGranules(const Mp3EncInstance* instance);
