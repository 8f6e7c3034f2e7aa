// The FLV file's script data: `onMetaData` (written once before any audio,
// video or cue tag) and `onCuePoint`, built as AMF0 in an AmfBuffer and
// written as one script tag.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/flv/AmfBuffer.h"
#include "platform/flv/ByteSink.h"

namespace plv::flv {

using CueParameters = std::vector<std::pair<std::string, std::string>>;

// A view of one cue point: time in milliseconds (relative to the in point),
// type 0 event, anything else navigation.
struct CueView {
  std::string_view name;
  uint64_t timeMs = 0;
  uint32_t type = 0;
  const CueParameters* parameters = nullptr;  // may be null
};

// What `onMetaData` says about the file.
struct MetaData {
  uint64_t durationMs = 0;
  bool hasVideo = false;
  uint32_t width = 0;           // written with height when both are not 0
  uint32_t height = 0;
  uint32_t videoBitrate = 0;    // bits per second
  uint32_t frameRate = 0;       // 16.16; 0 leaves "framerate" out
  uint32_t videoCodecId = 0;
  bool hasAudio = false;
  uint32_t audioBitrate = 0;    // bits per second
  double audioDelayMs = 0;
  std::span<const CueView> cues;
};

// One cue point: [0x02] key, an ECMA array of name, time (seconds), type and,
// with parameters, a "parameters" array of string values.
void WriteCuePoint(const CueView& cue, std::string_view key, AmfBuffer& buffer, bool withStringMarker);
// "onMetaData" and its ECMA array (count field 10).
void BuildOnMetaData(const MetaData& meta, AmfBuffer& buffer);
// The buffer's bytes as a script tag; -108 or -50 when the buffer failed to
// build (never a truncated tag), -50 when it exceeds a tag.
uint32_t WriteScriptTag(ByteSink& sink, const AmfBuffer& buffer, uint32_t timestamp);

}  // namespace plv::flv
