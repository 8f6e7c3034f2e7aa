/*
 * Serialises a cue point or the file metadata into a caller-owned AmfBuffer, then wraps the
 * finished bytes as one script tag for a ByteSink. BuildOnMetaData calls WriteCuePoint once per
 * cue, so both share one cue layout. Each array opened is closed by WriteObjectEnd in the same
 * function, and the buffer's failure state is looked at just once, in WriteScriptTag.
 */
#include "platform/flv/ScriptData.h"

#include <cstdio>

#include "platform/flv/Codes.h"
#include "platform/flv/FlvTags.h"

namespace plv::flv {

void WriteCuePoint(const CueView& cue, std::string_view key, AmfBuffer& buffer, bool withStringMarker) {
  const bool hasParameters = cue.parameters && !cue.parameters->empty();
  if (withStringMarker) buffer.WriteU8(kAmfString);
  buffer.WriteName(key);
  buffer.WriteU8(kAmfEcmaArray);
  // Name, time and type are the three fixed entries; parameters make a fourth, and an empty list
  // counts as none.
  buffer.WriteU32(hasParameters ? 4 : 3);
  buffer.WriteStringProperty("name", cue.name);
  buffer.WriteNumberProperty("time", double(cue.timeMs) * 0.001);
  buffer.WriteStringProperty("type", cue.type != 0 ? "navigation" : "event");
  if (hasParameters) {
    buffer.WriteName("parameters");
    buffer.WriteU8(kAmfEcmaArray);
    buffer.WriteU32(uint32_t(cue.parameters->size()));
    for (const auto& [name, value] : *cue.parameters) buffer.WriteStringProperty(name, value);
    buffer.WriteObjectEnd();
  }
  buffer.WriteObjectEnd();
}

void BuildOnMetaData(const MetaData& meta, AmfBuffer& buffer) {
  buffer.WriteU8(kAmfString);
  buffer.WriteName("onMetaData");
  buffer.WriteU8(kAmfEcmaArray);
  // The count stays 10 even when properties are left out, since AMF0 readers find the end by the
  // object end marker.
  buffer.WriteU32(10);
  buffer.WriteNumberProperty("duration", double(meta.durationMs) * 0.001);
  if (meta.hasVideo) {
    if (meta.width != 0 && meta.height != 0) {
      buffer.WriteNumberProperty("width", meta.width);
      buffer.WriteNumberProperty("height", meta.height);
    }
    buffer.WriteNumberProperty("videodatarate", meta.videoBitrate * 0.001);
    // 16.16 fixed point: 1966080 / 65536.0 gives 30 frames per second.
    if (meta.frameRate != 0) buffer.WriteNumberProperty("framerate", meta.frameRate / 65536.0);
    buffer.WriteNumberProperty("videocodecid", meta.videoCodecId);
  }
  if (meta.hasAudio) {
    buffer.WriteNumberProperty("audiodatarate", meta.audioBitrate * 0.001);
    buffer.WriteNumberProperty("audiodelay", meta.audioDelayMs * 0.001);
    buffer.WriteNumberProperty("audiocodecid", 2);
  }
  if (!meta.cues.empty()) {
    buffer.WriteName("cuePoints");
    buffer.WriteU8(kAmfEcmaArray);
    buffer.WriteU32(uint32_t(meta.cues.size()));
    char key[24];
    for (size_t i = 0; i < meta.cues.size(); ++i) {
      const int n = std::snprintf(key, sizeof key, "%zu", i);
      // The key is a property name inside the array here ("0", "1", ...), so it takes no string
      // marker.
      WriteCuePoint(meta.cues[i], std::string_view(key, size_t(n)), buffer, false);
    }
    buffer.WriteObjectEnd();
  }
  buffer.WriteBooleanProperty("canSeekToEnd", true);
  buffer.WriteObjectEnd();
}

uint32_t WriteScriptTag(ByteSink& sink, const AmfBuffer& buffer, uint32_t timestamp) {
  // Checked before size and data, so a failed build writes nothing to the sink.
  if (buffer.failure() != 0) return buffer.failure();
  if (buffer.position() > int64_t(kMaxTagData)) return kParamErr;
  TagRecord tag;
  tag.type = kScriptTag;
  tag.timestamp = timestamp;
  tag.size = uint32_t(buffer.position());
  tag.data = buffer.data();
  return WriteTag(sink, tag);
}

}  // namespace plv::flv
