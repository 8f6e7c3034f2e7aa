/*
 * Reassembles RTMP messages from a chunked byte stream and splits outgoing messages into chunks.
 * Feed buffers the input and calls OneChunk until it needs more bytes or finds the stream broken;
 * a broken stream is final, and later calls fail at once. Headers and partial payloads are kept
 * per chunk stream, while the chunk size applies to all of them. WriteRtmpChunks keeps no state,
 * so its caller supplies the chunk size in force.
 */
#include "platform/net/RtmpChunks.h"

#include <algorithm>

namespace plv::rtmp {
namespace {

uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | Be24(p + 1); }
// Only the message stream id is little-endian; the other header numbers are big-endian.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// Ids must lie in 2..65599. Up to 63 they fit the first byte; 100 is written as 0 and then 36; 400
// as 1 and then 336 with its low byte first (0x50, 0x01).
void PutBasicHeader(uint8_t kind, uint32_t chunkStream, std::vector<uint8_t>* out) {
  if (chunkStream >= 2 && chunkStream <= 63) {
    out->push_back(uint8_t(kind << 6 | chunkStream));
  } else if (chunkStream <= 319) {
    out->push_back(uint8_t(kind << 6));
    out->push_back(uint8_t(chunkStream - 64));
  } else {
    const uint32_t v = chunkStream - 64;
    out->push_back(uint8_t(kind << 6 | 1));
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
  }
}

}  // namespace

bool RtmpChunkReader::Feed(const uint8_t* data, size_t size, std::vector<RtmpMessage>* out) {
  if (failed_) return false;
  if (size) pending_.insert(pending_.end(), data, data + size);
  for (;;) {
    const int r = OneChunk(out);
    if (r < 0) {
      failed_ = true;
      pending_.clear();
      pos_ = 0;
      return false;
    }
    if (r == 0) break;
  }
  // Drop what was parsed.
  pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(pos_));
  pos_ = 0;
  return true;
}

// Returns 1 for a chunk taken, 0 when bytes are missing and -1 for a broken stream. pos_ moves
// only when the chunk is complete, so after a 0 the same chunk is parsed again from its first byte
// on the next Feed.
int RtmpChunkReader::OneChunk(std::vector<RtmpMessage>* out) {
  const uint8_t* p = pending_.data() + pos_;
  const size_t avail = pending_.size() - pos_;
  size_t at = 0;
  if (avail < 1) return 0;
  const uint8_t kind = p[0] >> 6;
  uint32_t csid = p[0] & 0x3F;
  at = 1;
  if (csid == 0) {
    if (avail < 2) return 0;
    csid = 64u + p[1];
    at = 2;
  } else if (csid == 1) {
    if (avail < 3) return 0;
    csid = 64u + p[1] + (uint32_t(p[2]) << 8);
    at = 3;
  }
  // Header bytes by kind: each higher kind leaves out more fields, which then keep the stream's
  // previous values.
  static constexpr size_t kHeader[4] = {11, 7, 3, 0};
  if (avail < at + kHeader[kind]) return 0;
  auto found = streams_.find(csid);
  if (found == streams_.end()) {
    if (kind != 0) return -1;
    if (streams_.size() >= kMaxStreams) return -1;
    found = streams_.emplace(csid, Stream{}).first;
  }
  Stream s = found->second;  // changed only once the whole chunk is here
  const uint8_t* h = p + at;
  uint32_t stamp = 0;
  if (kind == 0) {
    stamp = Be24(h);
    s.length = Be24(h + 3);
    s.type = h[6];
    s.streamId = Le32(h + 7);
    s.haveHeader = true;
  } else if (kind == 1 || kind == 2) {
    if (!s.haveHeader) return -1;
    stamp = Be24(h);
    if (kind == 1) {
      s.length = Be24(h + 3);
      s.type = h[6];
    }
  } else if (!s.haveHeader) {
    return -1;
  }
  at += kHeader[kind];
  const bool startsMessage = s.partial.empty();
  // A kind-3 chunk has no stamp of its own, so the flag from the last full or partial header tells
  // whether four extra bytes follow.
  if (kind != 3) s.extended = stamp == 0xFFFFFF;
  if (s.extended) {
    if (avail < at + 4) return 0;
    // Kind 3 repeats the previous chunk's extended field.
    if (kind != 3) stamp = Be32(p + at);
    at += 4;
  }
  if (s.length > kMaxMessage) return -1;
  if (kind == 0) {
    s.timestamp = stamp;
    s.delta = 0;
  } else if (kind == 1 || kind == 2) {
    // Stamps of kinds 1 and 2 are differences: after 1000, a delta of 40 gives 1040, and a kind-3
    // message after that gives 1080.
    s.delta = stamp;
    if (startsMessage) s.timestamp += stamp;
  } else if (startsMessage) {
    // A kind-3 chunk that starts a new message repeats the last delta.
    s.timestamp += s.delta;
  }
  if (!startsMessage && kind != 3) return -1;  // a new header in the middle of a message
  // A 300-byte message at chunk size 128 arrives as 128, 128 and 44. With length 0 nothing is
  // wanted and the message completes at once.
  const size_t want = std::min<size_t>(chunkSize_, s.length - s.partial.size());
  if (avail < at + want) return 0;
  s.partial.insert(s.partial.end(), p + at, p + at + want);
  at += want;
  pos_ += at;
  if (s.partial.size() == s.length) {
    RtmpMessage m;
    m.chunkStream = csid;
    m.type = s.type;
    m.streamId = s.streamId;
    m.timestamp = s.timestamp;
    // The swap leaves `partial` empty, which marks the next chunk on this stream as the start of a
    // message.
    m.payload.swap(s.partial);
    if (m.type == kSetChunkSize) {
      if (m.payload.size() < 4) return -1;
      const uint32_t size = Be32(m.payload.data()) & 0x7FFFFFFF;
      if (size < 1 || size > kMaxChunkSize) return -1;
      // Takes effect from the next chunk on every stream, including messages already partly
      // received.
      chunkSize_ = size;
    }
    if (out) out->push_back(std::move(m));
  }
  found->second = std::move(s);
  return 1;
}

// Writes one full header and then kind-3 chunks for the rest. chunkSize must be at least 1, or the
// loop would make no progress, and size must fit the header's three bytes.
void WriteRtmpChunks(uint32_t chunkStream, uint8_t type, uint32_t streamId, uint32_t timestamp, const uint8_t* payload,
                     size_t size, uint32_t chunkSize, std::vector<uint8_t>* out) {
  // 0xFFFFFF itself also needs the extended form, since that field value is the marker for it.
  const bool extended = timestamp >= 0xFFFFFF;
  const uint32_t field = extended ? 0xFFFFFF : timestamp;
  PutBasicHeader(0, chunkStream, out);
  const uint8_t header[11] = {uint8_t(field >> 16), uint8_t(field >> 8), uint8_t(field),
                              uint8_t(size >> 16),  uint8_t(size >> 8),  uint8_t(size),
                              type,                 uint8_t(streamId),   uint8_t(streamId >> 8),
                              uint8_t(streamId >> 16), uint8_t(streamId >> 24)};
  out->insert(out->end(), header, header + 11);
  const uint8_t ext[4] = {uint8_t(timestamp >> 24), uint8_t(timestamp >> 16), uint8_t(timestamp >> 8),
                          uint8_t(timestamp)};
  if (extended) out->insert(out->end(), ext, ext + 4);
  size_t done = 0;
  for (;;) {
    const size_t n = std::min<size_t>(chunkSize, size - done);
    out->insert(out->end(), payload + done, payload + done + n);
    done += n;
    if (done >= size) break;
    PutBasicHeader(3, chunkStream, out);
    // Repeated after each continuation header, as OneChunk expects four such bytes there too.
    if (extended) out->insert(out->end(), ext, ext + 4);
  }
}

}  // namespace plv::rtmp
