// The movie layer's export records as a movie exporter's data and property
// procedures exchange them with their caller: the data request, the time
// record of the 'dura' property, and the sound and image descriptions that
// go with delivered samples (numbers in the machine's order, as the layer
// keeps them in memory).
#pragma once

#include <cstdint>

namespace plv::media {

// Four-character codes.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

inline constexpr int16_t kEndOfDataErr = -39;

// One request of the data procedure: the caller fills trackID and
// requestedTime; the procedure fills the rest.
struct MovieExportGetDataParams {
  int32_t recordSize;
  int32_t trackID;
  int32_t sourceTimeScale;
  int32_t requestedTime;
  int32_t actualTime;
  void* dataPtr;
  int32_t dataSize;
  char** desc;  // the sample description handle
  uint32_t descType;
  int32_t descSeed;
  int32_t requestedSampleCount;
  int32_t actualSampleCount;
  int32_t durationPerSample;
  int32_t sampleFlags;
};

struct TimeRecord {
  int64_t value;
  int32_t scale;
  void* base;
};

// Sample descriptions.
#pragma pack(push, 1)
struct SoundDescription {
  uint32_t descSize;
  uint32_t dataFormat;
  uint32_t resvd1;
  uint16_t resvd2;
  uint16_t dataRefIndex;
  uint16_t version;
  uint16_t revlevel;
  uint32_t vendor;
  uint16_t numChannels;
  uint16_t sampleSize;
  uint16_t compressionID;
  uint16_t packetSize;
  uint32_t sampleRate;  // 16.16
};
struct ImageDescription {
  uint32_t idSize;
  uint32_t cType;
  uint32_t resvd1;
  uint16_t resvd2;
  uint16_t dataRefIndex;
  uint16_t version;
  uint16_t revisionLevel;
  uint32_t vendor;
  uint32_t temporalQuality;
  uint32_t spatialQuality;
  uint16_t width;
  uint16_t height;
  uint32_t hRes;  // 16.16
  uint32_t vRes;
  uint32_t dataSize;
  uint16_t frameCount;
  char name[32];
  uint16_t depth;
  int16_t clutID;
};
#pragma pack(pop)
static_assert(sizeof(SoundDescription) == 36);
static_assert(sizeof(ImageDescription) == 86);

}  // namespace plv::media
