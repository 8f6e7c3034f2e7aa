// Arbitrary bytes as the packets of one PES stream (video, or audio when the
// first byte is odd) behind fixed program tables.
#include <vector>

#include "fuzz/studio/imaging/HdvFuzz.h"
#include "studio/imaging/HdvVideoDecoder.h"

namespace {

void Packet(HDVVideoDecoder& d, uint16_t pid, bool start, const uint8_t* body, size_t n) {
  uint8_t p[188];
  std::fill(p, p + 188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x10;
  std::copy(body, body + n, p + 4);
  d.FeedTransportPackets(p, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TouchingClient client;
  HDVVideoDecoder decoder;
  decoder.callback = &client;
  const uint8_t pat[] = {0, 0, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00, 0, 0, 0, 0};
  Packet(decoder, 0, true, pat, sizeof pat);
  const uint8_t pmt[] = {0, 2, 0xB0, 23, 0, 1, 0xC1, 0, 0, 0xE1, 0x01, 0xF0, 0, 2, 0xE1, 0x01, 0xF0, 0, 3, 0xE1,
                         0x02, 0xF0, 0, 0, 0, 0, 0};
  Packet(decoder, 0x100, true, pmt, sizeof pmt);
  uint16_t pid = (data[0] & 1) ? 0x102 : 0x101;
  for (size_t at = 1; at < size; at += 184) {
    size_t n = std::min<size_t>(184, size - at);
    Packet(decoder, pid, true, data + at, n);
  }
  // A last packet start completes the final PES.
  const uint8_t end[] = {0, 0, 1, static_cast<uint8_t>(pid == 0x101 ? 0xE0 : 0xC0), 0, 0};
  Packet(decoder, pid, true, end, sizeof end);
  return 0;
}
