/*
 * Turns the stream's structures into wire bytes, reads the server text and sizes the largest
 * datagram. The Put functions shift each value out byte by byte, so the layout depends neither on
 * the host's byte order nor on struct padding. They write at fixed offsets without checking
 * bounds, so the caller provides a buffer of the full size.
 */
#include "studio/publishing/NetLiveDatagrams.h"

#include <cstring>

namespace netlive {
namespace {

void Put16(uint8_t* out, uint16_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool SplitServer(std::string text, std::string* host, uint16_t* port) {
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos) text.erase(0, scheme + 3);
  while (!text.empty() && text.back() == '/') text.pop_back();
  const size_t colon = text.rfind(':');
  uint32_t value = kDefaultPort;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    // Five digits keep the value at 99999 or less, so it cannot overflow before the range check.
    if (digits.empty() || digits.size() > 5) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + uint32_t(c - '0');
    }
    if (value < 1 || value > 65535) return false;
    text.resize(colon);
  }
  if (text.empty()) return false;
  *host = text;
  *port = uint16_t(value);
  return true;
}

void PutRecord(uint8_t* out, const QBSampleRecord& record) {
  Put64(out, uint64_t(record.start));
  Put64(out + 8, uint64_t(record.stop));
  Put32(out + 16, record.flags);
  Put32(out + 20, 0);  // the data field: an address of the sender's, never sent
  Put32(out + 24, record.length);
  Put32(out + 28, 0);  // the sample writer's own word
}

void PutDescriptor(uint8_t* out, const QBVideoDescriptor& d) {
  // Offsets not written below go out as zero.
  std::memset(out, 0, kDescriptorBytes);
  Put32(out, d.width);
  Put32(out + 4, d.height);
  Put32(out + 8, uint32_t(d.stride));
  Put16(out + 40, d.bytesPerPixel);
  Put16(out + 42, d.flags);
  Put32(out + 44, d.format);
  Put32(out + 88, uint32_t(d.framePeriod));
}

void PutAudioHeader(uint8_t* out, const QBSampleRecord& record, const QBAudioFormat& format) {
  std::memset(out, 0, 8);
  out[0] = out[1] = 0xFF;
  PutRecord(out + 8, record);
  Put32(out + 40, format.kind);
  Put32(out + 44, format.samplesPerSec);
  Put32(out + 48, format.channels);
  Put32(out + 52, format.bitsPerSample);
}

size_t LargestVideoDatagram(const QBVideoDescriptor& d) {
  // Widened before negating, because the lowest 32-bit stride has no positive 32-bit counterpart.
  // Stride -1920 with 480 rows gives 152 + 3 * 1920 = 5912.
  const uint64_t stride = uint64_t(d.stride < 0 ? -int64_t(d.stride) : d.stride);
  const uint64_t rows = d.height < kRowsPerDatagram ? d.height : kRowsPerDatagram;
  const uint64_t size = kVideoHeaderBytes + rows * stride;
  return size > SIZE_MAX ? SIZE_MAX : size_t(size);
}

}  // namespace netlive
