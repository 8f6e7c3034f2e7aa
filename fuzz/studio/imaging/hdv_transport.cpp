// Arbitrary bytes as a transport stream of 188-byte packets.
#include "fuzz/studio/imaging/HdvFuzz.h"
#include "studio/imaging/HdvVideoDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TouchingClient client;
  HDVVideoDecoder decoder;
  decoder.callback = &client;
  decoder.FeedTransportPackets(data, static_cast<int32_t>(size / HDVVideoDecoder::kPacketSize));
  return 0;
}
