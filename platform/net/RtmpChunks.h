// RTMP chunk streams: a reader that rebuilds whole messages from the bytes
// a server sends (basic headers of 1 to 3 bytes, message headers of kinds 0
// to 3, extended timestamps, the peer's chunk size), and a writer that cuts
// one message into chunks of our chunk size. The reader bounds-checks
// every field: a chunk size outside 1..2^24, a chunk of kind 1 to 3 on a
// stream that has no message header yet, a new header inside a message, or
// more than 64 chunk streams make it fail, and it stays failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace plv::rtmp {

struct RtmpMessage {
  uint32_t chunkStream = 0;
  uint8_t type = 0;
  uint32_t streamId = 0;
  uint32_t timestamp = 0;  // absolute, milliseconds
  std::vector<uint8_t> payload;
};

// Message types.
enum RtmpType : uint8_t {
  kSetChunkSize = 1,
  kAbort = 2,
  kAcknowledgement = 3,
  kUserControl = 4,
  kWindowAckSize = 5,
  kSetPeerBandwidth = 6,
  kAudio = 8,
  kVideo = 9,
  kDataAmf0 = 18,
  kCommandAmf0 = 20,
};

class RtmpChunkReader {
 public:
  static constexpr uint32_t kMaxChunkSize = 1u << 24;
  static constexpr uint32_t kMaxMessage = 16u << 20;
  static constexpr size_t kMaxStreams = 64;

  // Appends bytes; whole messages go to *out. False once the input is
  // malformed. A "set chunk size" message from the peer takes effect for
  // the chunks after it.
  bool Feed(const uint8_t* data, size_t size, std::vector<RtmpMessage>* out);
  bool failed() const { return failed_; }
  uint32_t chunkSize() const { return chunkSize_; }

 private:
  struct Stream {
    bool haveHeader = false;
    uint32_t timestamp = 0;
    uint32_t delta = 0;
    uint32_t length = 0;
    uint8_t type = 0;
    uint32_t streamId = 0;
    bool extended = false;
    std::vector<uint8_t> partial;
  };
  // Parses one chunk from pending_ at pos_; 1 done, 0 needs more, -1 bad.
  int OneChunk(std::vector<RtmpMessage>* out);

  std::vector<uint8_t> pending_;
  size_t pos_ = 0;
  std::map<uint32_t, Stream> streams_;
  uint32_t chunkSize_ = 128;
  bool failed_ = false;
};

// Appends the chunks of one message (a kind-0 header, then kind-3
// continuations) to *out.
void WriteRtmpChunks(uint32_t chunkStream, uint8_t type, uint32_t streamId, uint32_t timestamp, const uint8_t* payload,
                     size_t size, uint32_t chunkSize, std::vector<uint8_t>* out);

}  // namespace plv::rtmp
