/*
 * Builds the preset list from a fixed table plus host strings, and seeds the default settings from
 * one of its rows.
 */
#include "flvlib/core/SettingsPresets.h"

#include <cstdint>

#include "flvlib/core/ResourceScope.h"
#include "flvlib/core/api/FLVCore.h"

namespace FLVCore {

std::vector<Preset> s_Presets;
int32_t s_DefaultPreset = 0;
EncodingSettings s_DefaultSettings;

namespace {

struct PresetRow {
  uint32_t videoCodec, videoBitrate, audioBitrate;
  uint8_t mono;
};
constexpr PresetRow kPresets[] = {
    {0, 40000, 16000, 1},  {0, 150000, 32000, 1}, {0, 400000, 96000, 0},  {0, 700000, 128000, 0},
    {1, 150000, 32000, 1}, {1, 400000, 96000, 0}, {1, 700000, 128000, 0},
};
constexpr uint32_t kFirstPresetString = 10090;
// Row 5 is the one with codec 1, 400000 video and 96000 audio.
constexpr size_t kDefaultPresetIndex = 5;

}  // namespace

void BuildPresets() {
  // Clearing first lets a repeated call rebuild the list without doubling it.
  s_Presets.clear();
  for (size_t i = 0; i < std::size(kPresets); ++i) {
    if (i == kDefaultPresetIndex) s_DefaultPreset = int32_t(s_Presets.size());
    Preset p;
    // Each row owns two consecutive strings: row 5 takes 10100 for the name and 10101 for the
    // description, so rows and strings must keep the same order.
    p.name = HostString(kFirstPresetString + uint32_t(2 * i));
    p.description = HostString(kFirstPresetString + uint32_t(2 * i + 1));
    p.settings.videoCodec = kPresets[i].videoCodec;
    p.settings.videoBitrate = kPresets[i].videoBitrate;
    p.settings.audioBitrate = kPresets[i].audioBitrate;
    p.settings.mono = kPresets[i].mono;
    s_Presets.push_back(std::move(p));
  }
  s_DefaultSettings.CopyEncodingFields(s_Presets[size_t(s_DefaultPreset)].settings);
}

}  // namespace FLVCore
