// The uncompressed frame codec: A8R8G8B8 rows, top to bottom, no padding.
#include <cstring>

#include "studio/imaging/FrameCodecs.h"
#include "studio/imaging/ImageResults.h"

namespace {

// width x height x 4 in 64 bits.
uint64_t RawBytes(const ImageBuffer* picture) { return uint64_t{picture->width} * picture->height * 4; }

}  // namespace

HRESULT CQBCodec_RAW::GetMaxCompressedSize(const ImageBuffer* picture, uint32_t* size) {
  if (!picture || !size) return QBIMG_E_INVALID;
  const uint64_t n = uint64_t{picture->width} * picture->height * picture->bytesPerPixel;
  // The size is handed back in 32 bits: 32768 x 32768 x 4 is 4294967296, one too many, and is
  // refused rather than wrapped to 0.
  if (n > 0xFFFFFFFFu) return QBIMG_E_RANGE;
  *size = static_cast<uint32_t>(n);
  return S_OK;
}

HRESULT CQBCodec_RAW::Compress(const ImageBuffer* picture, uint8_t* destination, uint32_t* size, IQBPropertySet*) {
  if (!picture || !destination || !size) return QBIMG_E_INVALID;
  if (picture->format != PixelFormat::A8R8G8B8) return QBCODEC_E_FORMAT;
  // *size is the capacity on entry and the byte count on success; 640 x 480 needs 1228800.
  if (*size < RawBytes(picture)) return QBCODEC_E_SIZE;
  // With no rows the copy below does not run, so a zero height succeeds with 0 bytes written.
  if (picture->height && !picture->RowsFit()) return QBIMG_E_INVALID;
  const size_t row = size_t{picture->width} * 4;
  for (uint32_t y = 0; y < picture->height; ++y) std::memcpy(destination + y * row, picture->PictureRow(y), row);
  *size = static_cast<uint32_t>(RawBytes(picture));
  return S_OK;
}

HRESULT CQBCodec_RAW::Decompress(ImageBuffer* picture, const uint8_t* source, uint32_t size, IQBPropertySet*) {
  if (!picture || !source) return QBIMG_E_INVALID;
  if (picture->format != PixelFormat::A8R8G8B8) return QBCODEC_E_FORMAT;
  if (size < RawBytes(picture)) return QBCODEC_E_SIZE;
  if (picture->height && !picture->RowsFit()) return QBIMG_E_INVALID;
  const size_t row = size_t{picture->width} * 4;
  for (uint32_t y = 0; y < picture->height; ++y) std::memcpy(picture->MemoryRow(y), source + y * row, row);
  // Compress took the rows in picture order and they now lie first to last in memory, so a
  // bottom-up flag left set would turn the picture upside down.
  picture->flags &= static_cast<uint16_t>(~ImageBuffer::kBottomUp);
  return S_OK;
}
