/*
 * Turns timed samples into FLV tags on a byte sink. Begin writes the header and a script tag whose
 * duration and file size are zero, and notes where those numbers lie; the write calls check each
 * sample before writing; Finish goes back and fills the numbers in. The sink is borrowed from
 * Begin to Finish, and callers do the locking. After a failed write, failed_ refuses further tags
 * until the next Begin.
 */
#include "platform/media/FlvMuxWriter.h"

#include <cstring>

#include "platform/flv/AmfBuffer.h"
#include "platform/flv/ScriptData.h"

namespace plv::flvkit {

namespace {

// Rounds to the nearest millisecond: 335,000 gives 34, while 333,667 gives 33.
uint32_t Ms(int64_t time100ns) { return uint32_t(uint64_t((time100ns + 5000) / 10000)); }

// AMF numbers are stored high byte first: 1.0 begins 3F F0.
void PutDouble(uint8_t* p, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(bits >> (56 - 8 * i));
}

}  // namespace

void FlvMuxWriter::SetValue(MetaValue value) {
  for (MetaValue& v : values_)
    if (v.name == value.name) {
      v = std::move(value);
      return;
    }
  values_.push_back(std::move(value));
}

uint32_t FlvMuxWriter::Begin(plv::flv::ByteSink& sink, bool hasAudio, bool hasVideo) {
  sink_ = &sink;
  failed_ = false;
  state_ = {};
  state_.hasAudio = hasAudio;
  state_.hasVideo = hasVideo;
  lastVideo_ = lastAudio_ = -1;
  end_ = 0;
  if (plv::flv::WriteFlvHeader(sink, state_)) return failed_ = true, kWriteFailed;
  plv::flv::AmfBuffer amf;
  amf.WriteU8(plv::flv::kAmfString);
  amf.WriteString("onMetaData", plv::flv::kShortLength);
  amf.WriteU8(plv::flv::kAmfEcmaArray);
  amf.WriteU32(uint32_t(values_.size() + 2));
  for (const MetaValue& v : values_) {
    if (v.isString) amf.WriteStringProperty(v.name, v.text);
    else amf.WriteNumberProperty(v.name, v.number);
  }
  // The tag's data starts 11 bytes past the header and first size (13).
  durationAt_ = 13 + 11 + uint64_t(amf.position()) + 2 + 8 + 1;
  // The offset skips the name's length (2), its 8 letters and the type marker (1). With no host
  // values the position is 18, so duration lies at 53 and filesize at 72.
  amf.WriteNumberProperty("duration", 0);
  sizeAt_ = 13 + 11 + uint64_t(amf.position()) + 2 + 8 + 1;
  amf.WriteNumberProperty("filesize", 0);
  amf.WriteObjectEnd();
  if (plv::flv::WriteScriptTag(sink, amf, 0)) return failed_ = true, kWriteFailed;
  return kOk;
}

uint32_t FlvMuxWriter::Check(int64_t size, int64_t start, int64_t* lastStart) const {
  if (!sink_ || failed_) return kWriteFailed;
  if (size <= 0 || size > int64_t(plv::flv::kMaxTagData) - 2) return kRejected;
  if (start < 0 || start / 10000 > int64_t(UINT32_MAX)) return kRejected;
  // Equal starts pass. Each stream has its own last start, so audio and video are not ordered
  // against each other.
  if (*lastStart >= 0 && start < *lastStart) return kRejected;
  return kOk;
}

void FlvMuxWriter::Extend(int64_t start, int64_t stop) {
  // A stop at or before the start counts as no length.
  const int64_t end = stop > start ? stop : start;
  if (end > end_) end_ = end;
}

uint32_t FlvMuxWriter::WriteVideo(const uint8_t* data, int64_t size, int64_t start, int64_t stop, bool key,
                                  int32_t width, int32_t height) {
  if (uint32_t r = Check(size, start, &lastVideo_)) return r;
  if (!data || width <= 0 || height <= 0) return kRejected;
  // Set only after the checks, so a rejected sample does not move the limit.
  lastVideo_ = start;
  if (plv::flv::WriteVideoFrameTag(plv::flv::kVp6Kind, *sink_, state_, key, data, uint32_t(size), Ms(start), width,
                                   height, false))
    return failed_ = true, kWriteFailed;
  Extend(start, stop);
  return kOk;
}

uint32_t FlvMuxWriter::WriteAudio(const uint8_t* data, int64_t size, int64_t start, int64_t stop, uint32_t rate,
                                  bool mono) {
  if (uint32_t r = Check(size, start, &lastAudio_)) return r;
  if (!data) return kRejected;
  lastAudio_ = start;
  plv::flv::TagRecord tag;
  tag.type = plv::flv::kAudioTag;
  tag.timestamp = Ms(start);
  tag.headerByte = plv::flv::AudioHeaderByte(rate, mono);
  tag.size = uint32_t(size);
  tag.data = data;
  if (plv::flv::WriteMediaTag(*sink_, tag)) return failed_ = true, kWriteFailed;
  Extend(start, stop);
  return kOk;
}

uint32_t FlvMuxWriter::Finish() {
  if (!sink_) return kOk;
  plv::flv::ByteSink* sink = sink_;
  // Cleared first, so a second Finish does nothing and later samples are refused.
  sink_ = nullptr;
  if (failed_) return kWriteFailed;
  // A sink that cannot seek keeps the zeros.
  if (!sink->CanSeek()) return kOk;
  const uint64_t size = sink->GetPos();
  uint8_t number[8];
  PutDouble(number, double(end_) / 1e7);
  if (sink->Seek(durationAt_) || sink->WriteBytes(8, number)) return kWriteFailed;
  PutDouble(number, double(size));
  if (sink->Seek(sizeAt_) || sink->WriteBytes(8, number)) return kWriteFailed;
  // Returns to the end, so the position is again the full size.
  return sink->Seek(size);
}

}  // namespace plv::flvkit
