/*
 * Reads and writes Targa images on a stream, expanding the pixel data it reads to four bytes a
 * pixel in B, G, R, A order. Reading takes the 18-byte header, the identification text, the colour
 * map and the pixels in that order, since each part starts where the one before it ended. The
 * pixels are loaded at the front of the final buffer and widened there in place. Writing sends a
 * header and then uncompressed rows, converted one at a time.
 */
#include "studio/imaging/TgaCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

// Built from single bytes, low byte first, so the result depends on neither the host's byte order
// nor the alignment of p.
inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded, so the result does not change with the locale.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// 16-bit colour: B, G, R from the 5-bit fields.
inline void Put555(uint8_t* d, uint32_t v, uint8_t alpha) {
  // Each 5-bit field lands in the top five bits of its byte and the low three stay zero, so a full
  // field of 31 becomes 248, not 255.
  d[0] = static_cast<uint8_t>((v << 3) & 0xFF);
  d[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
  d[2] = static_cast<uint8_t>((v >> 7) & 0xF8);
  d[3] = alpha;
}

// Decodes packets until `total` bytes are produced. A header byte of 0x83 repeats the next pixel 4
// times; 0x03 is followed by 4 literal pixels. `bytesPerPixel` may be at most 4, the size of
// `pixel`.
HRESULT ReadRunLength(IStream* stream, uint8_t* out, uint64_t total, uint32_t bytesPerPixel) {
  ImageByteReader reader(stream);
  uint64_t produced = 0;
  uint8_t pixel[4];
  while (produced < total) {
    uint8_t h;
    if (HRESULT hr = reader.Take(&h, 1); FAILED(hr)) return hr;
    const uint64_t count = (h & 0x7F) + 1;
    // Whole pixels still missing from the picture. With 6 bytes left at 3 bytes a pixel the room
    // is 2, so a packet of 5 is cut to 2 and ends the loop below with success.
    const uint64_t room = (total - produced) / bytesPerPixel;
    const uint64_t n = std::min(count, room);
    if (h < 0x80) {
      if (HRESULT hr = reader.Take(out + produced, static_cast<uint32_t>(n * bytesPerPixel)); FAILED(hr)) return hr;
    } else {
      if (HRESULT hr = reader.Take(pixel, bytesPerPixel); FAILED(hr)) return hr;
      for (uint64_t i = 0; i < n; ++i) std::memcpy(out + produced + i * bytesPerPixel, pixel, bytesPerPixel);
    }
    produced += n * bytesPerPixel;
    if (n < count) break;  // the packet runs past the picture: it ends here
  }
  return S_OK;
}

}  // namespace

// Needs 18 readable bytes at p and checks nothing; TgaHeaderValid judges the values.
TgaHeader ParseTgaHeader(const uint8_t* p) {
  TgaHeader h;
  h.idLength = p[0];
  h.mapType = p[1];
  // Bit 3 marks run-length coding, so type 10 becomes type 2 with `runLength` set.
  h.type = static_cast<uint8_t>(p[2] & ~8);
  h.runLength = (p[2] & 8) != 0;
  h.mapLength = U16(p + 5);
  // With 15 raised to 16, dividing by 8 gives the 2 bytes that such an entry really takes.
  h.mapEntryBits = p[7] == 15 ? 16 : p[7];
  h.width = U16(p + 12);
  h.height = U16(p + 14);
  h.depth = p[16] == 15 ? 16 : p[16];
  h.descriptor = p[17];
  return h;
}

bool TgaHeaderValid(const TgaHeader& h, bool checkDescriptor) {
  if (h.width == 0 || h.height == 0) return false;
  if (h.depth != 8 && h.depth != 16 && h.depth != 24 && h.depth != 32) return false;
  if (checkDescriptor && (h.descriptor & 0xD0)) return false;
  if (h.type < 1 || h.type > 3) return false;
  // A colour map may accompany a true-colour or grey image too, but its size must be usable
  // because TgaRead has to read past it. Without a map only types 2 and 3 pass, so a valid mapped
  // image has at least one entry.
  if (h.mapType != 0)
    return h.mapLength != 0 && (h.mapEntryBits == 16 || h.mapEntryBits == 24 || h.mapEntryBits == 32);
  return h.type == 2 || h.type == 3;
}

HRESULT TgaReadInfo(IStream* stream, ImageBuffer* buffer) {
  if (!stream) return QBIMG_E_NOTATTACHED;
  uint8_t bytes[18];
  if (HRESULT hr = ImageStreamRead(stream, bytes, 18); FAILED(hr)) return hr;
  // Steps back over the header so that a following TgaRead finds it again; the stream has to be
  // seekable. With no buffer the call only shows that 18 bytes can be read.
  if (HRESULT hr = ImageStreamSeek(stream, -18, STREAM_SEEK_CUR); FAILED(hr)) return hr;
  if (!buffer) return S_OK;
  const TgaHeader h = ParseTgaHeader(bytes);
  buffer->FreePixels();
  buffer->Init();
  buffer->width = h.width;
  buffer->height = h.height;
  if (!(h.descriptor & 0x20)) buffer->flags |= ImageBuffer::kBottomUp;
  uint32_t format = A8R8G8B8;
  // A mapped image is described by its colours, not its indexes: 8-bit indexes into a 24-bit map
  // report R8G8B8.
  const uint8_t bits = h.type == 1 ? h.mapEntryBits : h.depth;
  if (h.type == 3) {
    format = L8;
  } else if (h.type == 1 || h.type == 2) {
    if (bits == 16) format = X1R5G5B5;
    if (bits == 24) format = R8G8B8;
    if (h.type == 2 && bits == 8) format = L8;
  }
  buffer->format = format;
  buffer->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(format));
  buffer->SetStrideAlignment(1);
  return S_OK;
}

// `buffer` must not be null and is emptied even when the call then fails. `description` and
// `hasDescription` may both be null.
HRESULT TgaRead(IStream* stream, ImageBuffer* buffer, std::string* description, bool* hasDescription) {
  buffer->FreePixels();
  buffer->Init();
  if (hasDescription) *hasDescription = false;
  if (!stream) return QBIMG_E_NOTATTACHED;
  uint8_t bytes[18];
  if (HRESULT hr = ImageStreamRead(stream, bytes, 18); FAILED(hr)) return hr;
  const TgaHeader h = ParseTgaHeader(bytes);
  if (!TgaHeaderValid(h, false)) return QBIMG_W_NOTFORMAT;

  if (h.idLength > 0) {
    char text[256];
    if (HRESULT hr = ImageStreamRead(stream, text, h.idLength); FAILED(hr)) return hr;
    // The text need not be terminated: it ends at the first zero byte or after `idLength`
    // characters. The length comes from one byte, so 255 is the most that `text` has to hold.
    std::string id(text, strnlen(text, h.idLength));
    if (!EqualsNoCase(id, "3D Targa")) {
      if (description) *description = id;
      if (hasDescription) *hasDescription = true;
    }
  }
  std::vector<uint32_t> palette;
  // Read for every image type that carries a map, because the pixel data begins only after it.
  if (h.mapType != 0) {
    const uint32_t entryBytes = h.mapEntryBits / 8;
    std::vector<uint8_t> raw(static_cast<size_t>(h.mapLength) * entryBytes);
    if (HRESULT hr = ImageStreamRead(stream, raw.data(), static_cast<uint32_t>(raw.size())); FAILED(hr)) return hr;
    palette.resize(h.mapLength);
    for (uint32_t i = 0; i < h.mapLength; ++i) {
      const uint8_t* e = raw.data() + i * entryBytes;
      uint8_t px[4];
      if (entryBytes == 2) {
        uint32_t v = U16(e);
        Put555(px, v, static_cast<uint8_t>(v >> 8));
      } else {
        px[0] = e[0];
        px[1] = e[1];
        px[2] = e[2];
        px[3] = entryBytes == 4 ? e[3] : 255;
      }
      // The entry keeps its B, G, R, A byte order in memory, so copying it out again below gives
      // the same bytes on any host.
      std::memcpy(&palette[i], px, 4);
    }
  }

  buffer->width = h.width;
  buffer->height = h.height;
  buffer->bytesPerPixel = 4;
  // Four-byte pixels with four-byte alignment leave no padding between rows, which lets the code
  // below treat the picture as one run of pixels.
  buffer->SetStrideAlignment(4);
  if (HRESULT hr = buffer->AllocatePixels(); FAILED(hr)) return hr;
  if (!(h.descriptor & 0x20)) buffer->flags |= ImageBuffer::kBottomUp;

  // From 1 to 4, so the file's pixels fit in the buffer before they are widened.
  const uint32_t bpp = h.depth / 8;
  const uint64_t pixels = uint64_t{h.width} * h.height;
  uint8_t* block = buffer->plane[0];
  if (h.runLength) {
    std::memset(block, 0, static_cast<size_t>(pixels * bpp));  // rows the data leaves out stay black
    if (HRESULT hr = ReadRunLength(stream, block, pixels * bpp, bpp); FAILED(hr)) return hr;
  } else {
    if (HRESULT hr = ImageStreamRead(stream, block, static_cast<uint32_t>(pixels * bpp)); FAILED(hr)) return hr;
  }

  // Expansion in place from the last pixel back: pixel i moves from i x bpp to i x 4.
  for (uint64_t i = pixels; i-- > 0;) {
    const uint8_t* s = block + i * bpp;
    uint8_t* d = block + i * 4;
    // Source and target can overlap, so the pixel is put together here first. At 3 bytes a pixel,
    // pixel 1 moves from bytes 3-5 to bytes 4-7; pixel 2, which began at byte 6, has already been
    // moved.
    uint8_t px[4];
    if (h.type == 1) {
      uint32_t index = s[0];
      if (bpp >= 2) index |= s[1] << 8;
      if (bpp >= 3) index |= s[2] << 16;
      if (bpp == 4) index |= static_cast<uint32_t>(s[3]) << 24;
      // Indexes past the colour map take its first entry.
      uint32_t entry = index < palette.size() ? palette[index] : palette[0];
      std::memcpy(px, &entry, 4);
    } else if (bpp == 1) {
      px[0] = px[1] = px[2] = s[0];
      px[3] = 255;
    } else if (bpp == 2) {
      if (h.type == 3) {  // grey and alpha
        px[0] = px[1] = px[2] = s[0];
        px[3] = s[1];
      } else {
        Put555(px, U16(s), 255);
      }
    } else {
      px[0] = s[0];
      px[1] = s[1];
      px[2] = s[2];
      px[3] = bpp == 4 ? s[3] : 255;
    }
    std::memcpy(d, px, 4);
  }
  // 720 x 480 and 720 x 576 are standard-definition video frames with non-square pixels: their
  // plain ratios would be 1.5 and 1.25, but both are shown at 4:3.
  buffer->aspect = h.width == 720 && (h.height == 480 || h.height == 576)
                       ? 4.0f / 3.0f
                       : static_cast<float>(h.width) / static_cast<float>(h.height);
  return S_OK;
}

HRESULT TgaWrite(IStream* stream, const ImageBuffer& b, uint32_t target) {
  if (b.width == 0 || b.height == 0) return QBIMG_E_FORMAT;
  if (!stream) return QBIMG_E_NOTATTACHED;
  if (b.width > 0xFFFF || b.height > 0xFFFF) return QBIMG_E_FORMAT;  // the header holds 16 bits
  uint32_t depth, rows;
  if (target == A8R8G8B8) {
    depth = 32;
    rows = A8R8G8B8;
  } else if (target == R8G8B8 || target == X8R8G8B8 || target == b.format) {
    depth = 24;
    rows = R8G8B8;
  } else {
    return QBIMG_E_FORMAT;
  }
  RowConverter convert = GetRowConverter(rows, b.format);
  if (!convert) return QBIMG_E_FORMAT;
  if (!b.RowsFit()) return QBIMG_E_INVALID;
  std::vector<uint8_t> row(static_cast<size_t>(depth / 8) * b.width + 8);
  // The bytes left at zero say that there is no identification text and no colour map, so the
  // pixels follow the header directly.
  uint8_t header[18] = {};
  header[2] = 2;
  header[12] = static_cast<uint8_t>(b.width);
  // Sizes are stored low byte first: a width of 720, or 0x02D0, is written as D0 02.
  header[13] = static_cast<uint8_t>(b.width >> 8);
  header[14] = static_cast<uint8_t>(b.height);
  header[15] = static_cast<uint8_t>(b.height >> 8);
  header[16] = static_cast<uint8_t>(depth);
  // Rows go out below in memory order, and this bit tells a reader which order that is, so no row
  // has to be moved.
  header[17] = b.IsBottomUp() ? 0 : 0x20;
  if (HRESULT hr = ImageStreamWrite(stream, header, 18); FAILED(hr)) return hr;
  for (uint32_t y = 0; y < b.height; ++y) {
    convert(row.data(), b.MemoryRow(y), b.width);
    if (HRESULT hr = ImageStreamWrite(stream, row.data(), depth / 8 * b.width); FAILED(hr)) return hr;
  }
  return S_OK;
}
