// The record the profile manager fills from an encoding profile and the
// file writers read; the fields of formats other than the profile's stay
// zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/MediaType.h"

struct EncoderProfile {
  int32_t dvType = 0;               // AVI: 0 not DV, 1 type-1, 2 type-2
  std::u16string videoCodecName;    // Windows Media
  std::u16string videoMoniker;      // AVI: the compressor's moniker display name
  uint32_t videoBitRate = 0;        // bits per second
  int32_t frameRate = 0;
  int32_t width = 0;
  int32_t height = 0;
  double quality = -1.0;            // AVI; negative: not set
  uint32_t videoVbrQuality = 0;
  int32_t keyFrames = 0;            // FLV
  int32_t dataRateWindow = 0;       // FLV
  int32_t flvQuality = 0;           // FLV, 0..4
  std::vector<uint8_t> dialogState; // AVI: the compressor's state block
  dshow::ComPtr<IBaseFilter> videoCompressor;  // AVI
  int32_t videoCodecId = 0;         // FLV
  std::u16string audioCodecName;    // Windows Media
  std::u16string audioMoniker;      // AVI, FLV
  uint32_t audioBitRate = 0;
  uint32_t samplesPerSec = 0;
  uint32_t channels = 0;
  uint32_t audioVbrQuality = 0;
  CMediaType audioType;             // AVI: the kept output type (valid when set)
  int32_t audioCodecId = 0;         // FLV
};
