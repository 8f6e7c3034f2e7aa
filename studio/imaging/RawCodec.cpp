/*
 * Decodes camera raw files through LibRaw into a picture of 3 bytes per pixel, and separately
 * judges from a file's first bytes whether it may be such a format. The decoder keeps one LibRaw
 * object and recycles it for each read.
 */
#include "studio/imaging/RawCodec.h"

#include <libraw/libraw.h>

#include <cstring>
#include <new>
#include <vector>

#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"

using namespace PixelFormat;

// A failed allocation leaves a null pointer, which Read reports as out of memory.
RawDecoder::RawDecoder() : m_raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE)) {}

RawDecoder::~RawDecoder() = default;

// With a null b the file is only opened and identified, without unpacking.
HRESULT RawDecoder::Read(IStream* stream, ImageBuffer* b) {
  if (!stream) return QBIMG_E_NOTATTACHED;
  if (!m_raw) return QBIMG_E_OUTOFMEMORY;
  m_raw->recycle();
  // The whole file, read from its start.
  uint64_t size = 0;
  if (HRESULT hr = ImageStreamSeek(stream, 0, STREAM_SEEK_END, &size); FAILED(hr)) return hr;
  if (size == 0 || size > kImageMaxBytes) return QBIMG_E_OUTOFMEMORY;
  if (HRESULT hr = ImageStreamSeek(stream, 0, STREAM_SEEK_SET); FAILED(hr)) return hr;
  // LibRaw works on this memory without copying it, so it must outlive the unpacking.
  std::vector<uint8_t> file(static_cast<size_t>(size));
  if (HRESULT hr = ImageStreamRead(stream, file.data(), static_cast<uint32_t>(size)); FAILED(hr)) return hr;

  if (int rc = m_raw->open_buffer(file.data(), file.size()); rc != LIBRAW_SUCCESS) return rc;
  if (!b) return S_OK;
  // The sensor's size is checked against the picture limits before unpacking.
  const libraw_image_sizes_t& s = m_raw->imgdata.sizes;
  if (!ImageSizeAllowed(s.raw_width, s.raw_height, uint64_t{s.raw_width} * 8) ||
      !ImageSizeAllowed(s.iwidth, s.iheight, uint64_t{s.iwidth} * 8))
    return QBIMG_E_OUTOFMEMORY;
  if (int rc = m_raw->unpack(); rc != LIBRAW_SUCCESS) return rc;
  if (int rc = m_raw->dcraw_process(); rc != LIBRAW_SUCCESS) return rc;
  int width = 0, height = 0, colours = 0, bits = 0;
  // A turned picture has width and height swapped, so the output takes its size from here and not
  // from the sensor sizes.
  m_raw->get_mem_image_format(&width, &height, &colours, &bits);  // sizes after the turn
  if (width <= 0 || height <= 0 || colours != 3 || bits != 8) return QBIMG_W_NOTFORMAT;
  b->FreePixels();
  b->Init();
  b->width = static_cast<uint32_t>(width);
  b->height = static_cast<uint32_t>(height);
  b->format = BGR8;
  b->bytesPerPixel = 3;
  b->SetStrideAlignment(4);
  if (b->stride[0] == 0) return QBIMG_E_OUTOFMEMORY;
  b->stride[0] += 32;
  if (HRESULT hr = b->AllocatePixels(); FAILED(hr)) return hr;
  b->aspect = 1.5f;
  if (int rc = m_raw->copy_mem_image(b->plane[0], b->stride[0], 0); rc != LIBRAW_SUCCESS) return rc;
  m_raw->recycle();
  return S_OK;
}

bool RawHeaderAccepted(const uint8_t* p, uint32_t n) {
  if (!p || n < 2) return false;
  // Checks the length first, so a short buffer simply does not match.
  auto at = [&](uint32_t offset, const char* text) {
    const size_t len = std::strlen(text);
    return n >= offset + len && std::memcmp(p + offset, text, len) == 0;
  };
  // These are the TIFF byte-order marks, so any TIFF-based file passes.
  if (at(0, "II") || at(0, "MM")) return true;
  // The marker may start at offsets 0 to 24; with fewer than 8 bytes the loop never runs.
  for (uint32_t i = 0; i + 8 <= std::min<uint32_t>(n, 32); ++i)
    if (std::memcmp(p + i, "MMMMRawT", 8) == 0) return true;
  static const uint8_t kMrm[] = {0x00, 0x4D, 0x52, 0x4D}, kExif[] = {0xFF, 0xD8, 0xFF, 0xE1};
  if (n >= 4 && std::memcmp(p, kMrm, 4) == 0) return true;
  // A JPEG start alone is not enough: the Exif tag must follow at offset 6, which takes 10 bytes.
  if (n >= 4 && std::memcmp(p, kExif, 4) == 0 && at(6, "Exif")) return true;
  return at(0, "BR") || at(25, "ARECOYK") || at(0, "FUJIFILM") || at(0, "DSC-Image") || at(0, "FOVb");
}
