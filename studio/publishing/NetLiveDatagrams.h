// The datagrams of the network receiver stream: the 32-byte sample record
// and the 112-byte frame descriptor serialised field by field
// (little-endian, the data field 0), the audio datagram's 56-byte header,
// and a frame cut into datagrams of three rows each (the first one after a
// 152-byte header, the others after a 2-byte row index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "studio/engine/SampleWriter.h"

namespace netlive {

inline constexpr size_t kRecordBytes = 32;
inline constexpr size_t kDescriptorBytes = 112;
inline constexpr size_t kAudioHeaderBytes = 56;   // marker, zeros, record, audio format
inline constexpr size_t kVideoHeaderBytes = 152;  // row index, zeros, record, descriptor
inline constexpr uint32_t kRowsPerDatagram = 3;
inline constexpr size_t kMaxDatagram = 65507;     // IPv4 UDP payload
inline constexpr uint16_t kDefaultPort = 4444;

// "host[:port]" with any "scheme://" in front dropped (the text a server
// name may carry as its prefix); false for an empty host or a port that is
// not 1..65535 ("host:" included). Without a port: 4444.
bool SplitServer(std::string text, std::string* host, uint16_t* port);

void PutRecord(uint8_t* out, const QBSampleRecord& record);
void PutDescriptor(uint8_t* out, const QBVideoDescriptor& descriptor);
void PutAudioHeader(uint8_t* out, const QBSampleRecord& record, const QBAudioFormat& format);

// The largest datagram a frame of this layout needs (the first one).
size_t LargestVideoDatagram(const QBVideoDescriptor& descriptor);

// Calls send(bytes, size) for each datagram of the frame in order and
// stops at the first false; `scratch` holds the datagram being built.
// `pixels` holds |stride| x height bytes.
template <typename Send>
bool ForEachVideoDatagram(const QBSampleRecord& record, const QBVideoDescriptor& descriptor, const uint8_t* pixels,
                          std::vector<uint8_t>& scratch, Send&& send) {
  const size_t stride = size_t(descriptor.stride < 0 ? -int64_t(descriptor.stride) : descriptor.stride);
  const uint32_t height = descriptor.height;
  scratch.resize(kVideoHeaderBytes + kRowsPerDatagram * stride);
  uint8_t* out = scratch.data();
  for (size_t i = 0; i < 8; ++i) out[i] = 0;
  PutRecord(out + 8, record);
  PutDescriptor(out + 40, descriptor);
  const uint32_t first = height < kRowsPerDatagram ? height : kRowsPerDatagram;
  for (size_t i = 0; i < first * stride; ++i) out[kVideoHeaderBytes + i] = pixels[i];
  if (!send(out, kVideoHeaderBytes + first * stride)) return false;
  for (uint32_t row = kRowsPerDatagram; row < height; row += kRowsPerDatagram) {
    const uint32_t rows = height - row < kRowsPerDatagram ? height - row : kRowsPerDatagram;
    out[0] = uint8_t(row);
    out[1] = uint8_t(row >> 8);
    const uint8_t* from = pixels + size_t(row) * stride;
    for (size_t i = 0; i < rows * stride; ++i) out[2 + i] = from[i];
    if (!send(out, 2 + rows * stride)) return false;
  }
  return true;
}

}  // namespace netlive
