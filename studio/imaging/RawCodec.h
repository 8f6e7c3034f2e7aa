// Camera raw files through LibRaw: identified, unpacked, white-balanced,
// demosaiced, turned by the file's orientation and written as 8-bit RGB.
// One decoder per module, kept from creation to release.
#pragma once

#include <memory>

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

class LibRaw;

class RawDecoder {
 public:
  RawDecoder();
  ~RawDecoder();
  RawDecoder(const RawDecoder&) = delete;
  RawDecoder& operator=(const RawDecoder&) = delete;

  bool Valid() const { return m_raw != nullptr; }
  // Identifies the stream's file (read whole, at most the byte limit of
  // pictures); without a buffer that is all. Then a "BGR8" picture (R, G, B
  // bytes) with a stride 32 bytes past the 4-aligned row and aspect 1.5.
  // LibRaw's negative results are returned as they are.
  HRESULT Read(IStream* stream, ImageBuffer* buffer);

 private:
  std::unique_ptr<LibRaw> m_raw;
};

// The raw decoder's header test.
bool RawHeaderAccepted(const uint8_t* bytes, uint32_t count);
