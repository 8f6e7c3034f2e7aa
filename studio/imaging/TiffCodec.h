// TIFF files through libtiff over an IStream: one file a reader or a writer.
// The handle opens with the first Read or Write and stays open (a second Read
// reads the current directory again); the destructor closes it, which also
// finishes a file being written.
#pragma once

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

struct tiff;

class TiffFile {
 public:
  explicit TiffFile(IStream* stream) : m_stream(stream) {}
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  ~TiffFile();

  // Grey (1, 4, 8 bits), RGB (8 to 64 bits, 1, 3 or 4 samples) and YCbCr in
  // strips or tiles, contiguous or up to four separate planes. Unsupported
  // content: 0x86710008 with the buffer unallocated.
  HRESULT Read(ImageBuffer* buffer);
  // Uncompressed: A8R8G8B8 and A4R4G4B4 as RGBA, A8 as min-is-white grey,
  // everything else as 8-bit RGB. The directory is flushed before returning.
  HRESULT Write(const ImageBuffer& buffer, uint32_t targetFormat);

 private:
  HRESULT Open(bool writing);

  IStream* m_stream;
  tiff* m_tiff = nullptr;
  bool m_writing = false;
};

// 0 when the bytes start a TIFF file ("II" with 42 little-endian, not a
// camera raw "CR" file, or "MM" with 42 big-endian), else 0x86710008.
HRESULT TiffProbe(const uint8_t* bytes, uint32_t count);
// 0 when a row converter from the format to one of the written row formats exists.
HRESULT TiffCanWrite(uint32_t format);
