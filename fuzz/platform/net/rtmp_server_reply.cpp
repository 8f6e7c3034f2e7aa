// The RTMP client's readers fed what a hostile server may send: the bytes
// go to the chunk reader in pieces (the first byte sets the piece size), and
// every command or data message it rebuilds goes to the AMF0 reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/Amf0Reader.h"
#include "platform/net/RtmpChunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = size_t(data[0] % 64) + 1;
  ++data;
  --size;
  plv::rtmp::RtmpChunkReader reader;
  for (size_t at = 0; at < size; at += piece) {
    std::vector<plv::rtmp::RtmpMessage> messages;
    const bool ok = reader.Feed(data + at, piece < size - at ? piece : size - at, &messages);
    for (const plv::rtmp::RtmpMessage& m : messages) {
      if (m.type != plv::rtmp::kCommandAmf0 && m.type != plv::rtmp::kDataAmf0) continue;
      std::vector<plv::rtmp::Amf0Value> values;
      plv::rtmp::ReadAmf0Values(m.payload.data(), m.payload.size(), &values);
      for (const plv::rtmp::Amf0Value& v : values) (void)v.Text("code");
    }
    if (!ok) break;
  }
  return 0;
}
