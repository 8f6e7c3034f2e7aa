// Stream helpers of the image modules.
#pragma once

#include "platform/com/Stream.h"

// Exactly `count` bytes: a failing read passes its code through, a short
// read (the data ends early) gives 0xC671000A.
HRESULT ImageStreamRead(IStream* stream, void* buffer, uint32_t count);
// The whole block: a failing write passes its code through, a short one
// gives STG_E_MEDIUMFULL.
HRESULT ImageStreamWrite(IStream* stream, const void* buffer, uint32_t count);
// Seek relative to `origin` (STREAM_SEEK_*); `position` may be null.
HRESULT ImageStreamSeek(IStream* stream, int64_t offset, DWORD origin, uint64_t* position = nullptr);

// Reads a stream through a 4096-byte block, for decoders that take a few
// bytes at a time. The stream is read ahead of what was taken.
class ImageByteReader {
 public:
  explicit ImageByteReader(IStream* stream) : m_stream(stream) {}
  ImageByteReader(const ImageByteReader&) = delete;
  ImageByteReader& operator=(const ImageByteReader&) = delete;
  // Exactly n bytes, or the stream's failure, or 0xC671000A at the end.
  HRESULT Take(uint8_t* out, uint32_t n);

 private:
  IStream* m_stream;
  uint8_t m_block[4096];
  uint32_t m_pos = 0, m_end = 0;
};
