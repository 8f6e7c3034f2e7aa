// Reading FTP server replies: any bytes, fed in pieces, split into bounded
// lines without a fault; the held-back part stays bounded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/FtpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pending;
  size_t lines = 0;
  const auto count = [&lines](const std::string& line) {
    if (line.size() > 520) __builtin_trap();
    ++lines;
  };
  // The first byte chooses the piece size, as the network may split replies.
  const size_t piece = size ? 1 + data[0] % 64 : 1;
  for (size_t at = size ? 1 : 0; at < size; at += piece) {
    FtpSession::ReadReplyLines(&pending, reinterpret_cast<const char*>(data) + at, size - at < piece ? size - at : piece,
                               count);
    if (pending.size() > 4096 + 64) __builtin_trap();
  }
  return lines == static_cast<size_t>(-1);
}
