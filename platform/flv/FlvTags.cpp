/*
 * Writes an FLV header and tags piece by piece into a sink, returning at the first error, so a
 * failed tag may be partly written. WriteVideoFrameTag fills a record and passes it to
 * WriteMediaTag, which shares WriteTagHeader with WriteTag.
 */
#include "platform/flv/FlvTags.h"

#include "platform/flv/Codes.h"

namespace plv::flv {

namespace {

// Evaluates the expression once and returns any non-zero code from the enclosing function. The
// do-while makes it a single statement, usable after an unbraced if.
#define PLV_FLV_TRY(expr)             \
  do {                                \
    if (uint32_t r_ = (expr)) return r_; \
  } while (0)

uint32_t WriteTagHeader(ByteSink& sink, uint8_t type, uint32_t dataSize, uint32_t timestamp) {
  PLV_FLV_TRY(sink.Write8(type));
  PLV_FLV_TRY(sink.Write24(dataSize));
  // Timestamp 0x01020304 comes out as 02 03 04 here, then 01 and three zero bytes below.
  PLV_FLV_TRY(sink.Write24(timestamp & 0xFFFFFF));
  // The extension byte (timestamp bits 24-31) and the 24-bit stream id 0.
  return sink.Write32(timestamp & 0xFF000000u);
}

}  // namespace

uint32_t WriteFlvHeader(ByteSink& sink, StreamState& state) {
  state.bufferedAudioBytes = 0;
  state.lastSampleRate = 44100;
  PLV_FLV_TRY(sink.WriteString("FLV"));
  PLV_FLV_TRY(sink.Write8(1));
  // The flags are read from the state now, so hasAudio and hasVideo must be set before this call.
  PLV_FLV_TRY(sink.Write8(uint8_t((state.hasAudio ? 4 : 0) + (state.hasVideo ? 1 : 0))));
  PLV_FLV_TRY(sink.Write32(9));
  return sink.Write32(0);
}

uint32_t WriteMediaTag(ByteSink& sink, const TagRecord& tag) {
  const uint8_t codecId = tag.headerByte & 0x0F;
  const bool adjust = tag.type == kVideoTag && (codecId == 4 || codecId == 5);
  const uint32_t extra = adjust ? 2 : 1;
  // Subtracting from the constant avoids the wraparound that tag.size + extra could have.
  if (tag.size > kMaxTagData - extra) return kParamErr;
  const uint32_t dataSize = tag.size + extra;
  PLV_FLV_TRY(WriteTagHeader(sink, uint8_t(tag.type), dataSize, tag.timestamp));
  PLV_FLV_TRY(sink.Write8(tag.headerByte));
  if (adjust) PLV_FLV_TRY(sink.Write8(Vp6Adjustment(tag.width, tag.height)));
  if (tag.size) PLV_FLV_TRY(sink.WriteBytes(tag.size, tag.data));
  // A 100-byte VP6 payload has data size 102 and closes with 113.
  return sink.Write32(dataSize + 11);
}

uint32_t WriteTag(ByteSink& sink, const TagRecord& tag) {
  if (tag.size > kMaxTagData) return kParamErr;
  PLV_FLV_TRY(WriteTagHeader(sink, uint8_t(tag.type), tag.size, tag.timestamp));
  if (tag.size) PLV_FLV_TRY(sink.WriteBytes(tag.size, tag.data));
  return sink.Write32(tag.size + 11);
}

uint32_t WriteVideoFrameTag(int codecKind, ByteSink& sink, StreamState& state, bool keyFrame, const uint8_t* data,
                            uint32_t size, uint32_t timestamp, int32_t width, int32_t height, bool withAlpha) {
  // ownsData stays false, so the frame bytes remain the caller's.
  TagRecord tag;
  tag.type = kVideoTag;
  tag.timestamp = timestamp;
  // The high nibble is the frame type, the low one the codec id: a VP6 key frame without alpha
  // gives 0x14.
  tag.headerByte = uint8_t((keyFrame ? 0x10 : 0x20) + VideoCodecId(codecKind, withAlpha));
  tag.size = size;
  tag.width = width;
  tag.height = height;
  tag.data = data;
  const uint32_t result = WriteMediaTag(sink, tag);
  state.hasVideo = 1;
  state.videoTagsWritten += 1;
  return result;
}

uint8_t AudioHeaderByte(uint32_t sampleRate, bool mono) {
  // Rates not listed below keep this value, with no rate bits set.
  uint8_t b = 0x22;
  switch (sampleRate) {
    case 11025: b = 0x26; break;
    case 22050: b = 0x2A; break;
    case 44100: b = 0x2E; break;
    default: break;
  }
  return uint8_t(b + (mono ? 0 : 1));
}

uint8_t VideoCodecId(int codecKind, bool withAlpha) {
  switch (codecKind) {
    case kSorensonKind: return 2;
    case kScreenVideoKind: return 3;
    case kVp6Kind: return withAlpha ? 5 : 4;
    default: return 0;
  }
}

// For 854 x 480 the width pads to 864 and the height needs nothing, giving 10 * 16 + 0 = 0xA0.
uint8_t Vp6Adjustment(int32_t width, int32_t height) {
  const int32_t padW = (width + 15) & ~15;
  const int32_t padH = (height + 15) & ~15;
  return uint8_t(((padW - width) & 15) * 16 + ((padH - height) & 15));
}

}  // namespace plv::flv
