/*
 * Decodes a bitmap stream into an image buffer and writes a buffer out as a bitmap. BmpRead takes
 * headers, palette or masks and pixels in stream order, keeping the distance left to the pixel
 * data so that it can seek there. It then fills the buffer by one of four paths: run lengths, YUY2
 * rows, plain 32-bit rows read straight in, or DecodeRows for the rest. Rows keep the file's
 * order, and a flag marks the bottom-up ones. BmpWrite puts out a 54-byte header and then the rows
 * from the bottom up.
 */
#include "studio/imaging/BmpCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "studio/imaging/ImageOps.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

constexpr uint32_t kNone = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

// The top byte is made unsigned before the shift, so 128 and above does not land in the sign of an
// int.
inline uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

struct Header {
  int32_t width = 0, height = 0;
  uint16_t planes = 0, bits = 0;
  uint32_t compression = 0, imageSize = 0, xResolution = 0, yResolution = 0, coloursUsed = 0;
  uint32_t masks[3] = {0, 0, 0};
  uint32_t alphaMask = 0;  // from headers of 108 bytes and more; 0 is opaque
  // When false, a bit-field picture has its three masks in the 12 bytes after the header.
  bool masksInHeader = false;
};

// Palette lookups: indexes past the colours in the file take entry 0.
struct Palette {
  std::vector<uint32_t> entries;
  // Needs at least one entry; BmpRead stores one or more for each bit depth that looks pixels up
  // here.
  uint32_t operator[](uint32_t index) const { return index < entries.size() ? entries[index] : entries[0]; }
};

inline void PutPixel(uint8_t* p, uint32_t bgra) { std::memcpy(p, &bgra, 4); }

// Follows two-byte codes until an end mark, the end of the last row or an error. y is below height
// whenever a pixel is put, since each step that raises y returns on reaching height. Pixels that
// no run touches keep the colour BmpRead filled in.
HRESULT DecodeRunLength(IStream* stream, ImageBuffer* b, const Palette& palette, bool fourBit) {
  ImageByteReader reader(stream);
  const uint32_t width = b->width, height = b->height;
  uint32_t x = 0, y = 0;
  // Runs write at (x, y) of the rows in file order; pixels past the row's end
  // are dropped. Rows advance at an end of line or a delta only.
  auto put = [&](uint32_t index) {
    if (x < width) PutPixel(b->MemoryRow(y) + 4 * x, palette[index]);
    ++x;
  };
  uint8_t data[256];
  for (;;) {
    uint8_t pair[2];
    if (HRESULT hr = reader.Take(pair, 2); FAILED(hr)) return hr;
    const uint32_t count = pair[0], value = pair[1];
    if (count > 0) {
      // Four-bit runs alternate the halves of the value, high half first: count 5 with 0x12 gives
      // 1, 2, 1, 2, 1.
      for (uint32_t i = 0; i < count; ++i) put(fourBit ? ((i & 1) ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      if (++y >= height) return S_OK;
    } else if (value == 1) {
      return S_OK;
    } else if (value == 2) {
      uint8_t delta[2];
      if (HRESULT hr = reader.Take(delta, 2); FAILED(hr)) return hr;
      // A delta may land on the row's end, or on height itself, which ends the picture; beyond
      // either is an error.
      if (delta[0] > width - std::min(x, width) || delta[1] > height - y) return QBIMG_E_RANGE;
      y += delta[1];
      if (y >= height) return S_OK;
      x += delta[0];
    } else {
      const uint32_t n = value;
      // Literal pixels are padded to an even number of bytes: 5 four-bit pixels fill 3 bytes and
      // take 4. The longest run, 255 eight-bit pixels, takes 256 and just fits data.
      const uint32_t bytes = fourBit ? ((n + 3) / 2) & ~1u : n + (n & 1);
      if (HRESULT hr = reader.Take(data, bytes); FAILED(hr)) return hr;
      for (uint32_t i = 0; i < n; ++i) put(fourBit ? ((i & 1) ? data[i / 2] & 15 : data[i / 2] >> 4) : data[i]);
    }
    // Without this, runs past the row's end would push x up without limit.
    x = std::min(x, width);
  }
}

// One bit-field channel: ((v and mask) >> low) widened to 8 bits; a 9-bit
// field keeps its top 8 bits. Alpha is scaled to the full range instead.
struct Channel {
  uint32_t mask = 0, low = 0, bits = 0;
  uint8_t Extract(uint32_t v) const {
    if (!mask) return 0;
    uint32_t c = (v & mask) >> low;
    // The value moves to the top of the byte and the low bits stay 0: a 5-bit 31 becomes 248,
    // where Scaled gives 255.
    return static_cast<uint8_t>(bits <= 8 ? (c << (8 - bits)) : (c >> (bits - 8)));
  }
  uint8_t Scaled(uint32_t v) const {
    if (!mask) return 255;
    const uint32_t c = (v & mask) >> low;
    return static_cast<uint8_t>(c * 255 / ((1u << bits) - 1));
  }
};

HRESULT MakeChannel(uint32_t mask, Channel* c) {
  c->mask = mask;
  // An absent mask must stop here, as the scans below end only on a set bit.
  if (!mask) return S_OK;
  uint32_t low = 0, high = 31;
  while (!((mask >> low) & 1)) ++low;
  while (!((mask >> high) & 1)) --high;
  // Allows at most 9 bits from lowest to highest. The mask 0x07E0 gives low 5, high 10 and 6 bits.
  if (high - low > 8) return QBIMG_E_INVALID;
  c->low = low;
  c->bits = high - low + 1;
  return S_OK;
}

HRESULT DecodeRows(IStream* stream, ImageBuffer* b, const Header& h, const Palette& palette) {
  const uint32_t width = b->width, height = b->height;
  uint64_t rowBytes;
  switch (h.bits) {
    case 1: rowBytes = (uint64_t{width} + 7) / 8; break;
    case 4: rowBytes = (uint64_t{width} + 1) / 2; break;
    case 8: rowBytes = width; break;
    case 16: rowBytes = ((uint64_t{width} + 1) & ~uint64_t{1}) * 2; break;
    case 32: rowBytes = uint64_t{width} * 4; break;
    default: rowBytes = uint64_t{width} * 3; break;
  }
  // File rows end on a multiple of 4 bytes: 5 pixels of 24 bits are 15 bytes and take 16.
  rowBytes = (rowBytes + 3) & ~uint64_t{3};
  // The rows are read in one call with a 32-bit length, so their total must fit it.
  if (rowBytes * height > 0xFFFFFFFFu || !ImageSizeAllowed(width, height, rowBytes)) return QBIMG_E_OUTOFMEMORY;
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(rowBytes * height));
  } catch (const std::bad_alloc&) {
    return QBIMG_E_OUTOFMEMORY;
  }
  if (HRESULT hr = ImageStreamRead(stream, data.data(), static_cast<uint32_t>(data.size())); FAILED(hr)) return hr;
  Channel red, green, blue, alpha;
  if (h.compression == kBitFields) {
    // No two channels may share a bit; an absent alpha mask is 0 and overlaps nothing.
    const uint32_t all[4] = {h.masks[0], h.masks[1], h.masks[2], h.alphaMask};
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        if (all[i] & all[j]) return QBIMG_E_INVALID;
    if (HRESULT hr = MakeChannel(h.masks[0], &red); FAILED(hr)) return hr;
    if (HRESULT hr = MakeChannel(h.masks[1], &green); FAILED(hr)) return hr;
    if (HRESULT hr = MakeChannel(h.masks[2], &blue); FAILED(hr)) return hr;
    if (HRESULT hr = MakeChannel(h.alphaMask, &alpha); FAILED(hr)) return hr;
  }
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = data.data() + rowBytes * y;
    uint8_t* d = b->MemoryRow(y);
    for (uint32_t x = 0; x < width; ++x, d += 4) {
      switch (h.bits) {
        // The leftmost pixel of a byte is its highest bit, and in the 4-bit case its high half.
        case 1: PutPixel(d, palette[(s[x / 8] >> (7 - x % 8)) & 1]); break;
        case 4: PutPixel(d, palette[(x & 1) ? s[x / 2] & 15 : s[x / 2] >> 4]); break;
        case 8: PutPixel(d, palette[s[x]]); break;
        case 16: {
          uint32_t v = U16(s + 2 * x);
          if (h.compression == kBitFields) {
            d[0] = blue.Extract(v);
            d[1] = green.Extract(v);
            d[2] = red.Extract(v);
            d[3] = alpha.Scaled(v);
          } else {
            // Five bits a channel with blue lowest, each moved to the top of its byte, so 0x7FFF
            // gives 248 three times. Bit 15 is ignored.
            d[0] = static_cast<uint8_t>((v << 3) & 0xFF);
            d[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
            d[2] = static_cast<uint8_t>((v >> 7) & 0xF8);
            d[3] = 255;
          }
          break;
        }
        // Reached only with bit fields, since BmpRead reads plain 32-bit rows itself.
        case 32: {
          const uint32_t v = U32(s + 4 * x);
          d[0] = blue.Extract(v);
          d[1] = green.Extract(v);
          d[2] = red.Extract(v);
          d[3] = alpha.Scaled(v);
          break;
        }
        default:
          d[0] = s[3 * x];
          d[1] = s[3 * x + 1];
          d[2] = s[3 * x + 2];
          d[3] = 255;
          break;
      }
    }
  }
  return S_OK;
}

}  // namespace

// The buffer is emptied first, so its old picture is gone even when the read fails. An error while
// decoding pixels is returned with the buffer still allocated and any rows decoded so far in
// place.
HRESULT BmpRead(IStream* stream, ImageBuffer* b) {
  b->FreePixels();
  b->Init();
  if (!stream) return QBIMG_E_NOTATTACHED;
  uint8_t head[18];
  if (HRESULT hr = ImageStreamRead(stream, head, 2); FAILED(hr)) return hr;
  // Tested after two bytes, so another kind of file gets its own result code before more is read.
  if (head[0] != 'B' || head[1] != 'M') return QBIMG_E_UNKNOWN;
  if (HRESULT hr = ImageStreamRead(stream, head + 2, 16); FAILED(hr)) return hr;
  const uint32_t pixelOffset = U32(head + 10), headerSize = U32(head + 14);
  if (headerSize < 16) return QBIMG_E_FORMAT;
  // The fields of the 40-byte layout as far as the header holds them, and the
  // bit-field masks of the larger Windows headers (52 bytes and more), with
  // the alpha mask of the 108- and 124-byte ones.
  uint8_t info[56] = {};
  // The size field is already taken, so info begins at header offset 4 and the masks at offset 40
  // lie at info + 36. Fields a short header lacks stay 0.
  const uint32_t kept = std::min<uint32_t>(headerSize, 56) - 4;
  if (HRESULT hr = ImageStreamRead(stream, info, kept); FAILED(hr)) return hr;
  if (headerSize > 56) {
    if (HRESULT hr = ImageStreamSeek(stream, int64_t{headerSize} - 56, STREAM_SEEK_CUR); FAILED(hr)) return hr;
  }
  Header h;
  h.width = static_cast<int32_t>(U32(info));
  h.height = static_cast<int32_t>(U32(info + 4));
  h.planes = U16(info + 8);
  h.bits = U16(info + 10);
  h.compression = U32(info + 12);
  h.imageSize = U32(info + 16);
  h.xResolution = U32(info + 20);
  h.yResolution = U32(info + 24);
  h.coloursUsed = U32(info + 28);
  if (headerSize < 40) h.compression = kNone;  // short headers carry no compression field
  if (headerSize >= 52) {
    for (int i = 0; i < 3; ++i) h.masks[i] = U32(info + 36 + 4 * i);
    h.masksInHeader = true;
  }
  if (headerSize >= 108) h.alphaMask = U32(info + 48);
  // Bytes from the header's end to the pixels. Palette and masks are taken off as they are read;
  // what is left may be negative, and the seek then goes back.
  int64_t gap = int64_t{pixelOffset} - (int64_t{headerSize} + 14);
  // INT32_MIN is refused because it has no positive counterpart for the negation below.
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN || h.planes != 1) return QBIMG_E_FORMAT;
  const uint32_t width = static_cast<uint32_t>(h.width);
  const uint32_t height = static_cast<uint32_t>(h.height < 0 ? -h.height : h.height);

  const uint32_t yuy2 = MakeFourCC('Y', 'U', 'Y', '2');
  bool runLength = false;
  // Accepted whatever the bit count says, which is why the palette step below tests for it again.
  if (h.compression == yuy2) {
  } else if (h.compression == kNone) {
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
      return QBIMG_E_FORMAT;
  } else if (h.compression == kBitFields) {
    // 32 bits with bit fields only in the headers that carry their masks.
    if (h.bits != 16 && !(h.bits == 32 && h.masksInHeader)) return QBIMG_E_FORMAT;
  } else if (h.compression == kRle8 && h.bits == 8) {
    runLength = true;
  } else if (h.compression == kRle4 && h.bits == 4) {
    runLength = true;
  } else {
    return QBIMG_E_FORMAT;
  }
  const uint32_t format = h.compression == yuy2 ? YUY2 : A8R8G8B8;
  b->width = width;
  b->height = height;
  b->format = format;
  b->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(format));
  b->SetStrideAlignment(format == YUY2 ? 2 : 4);
  if (!ImageSizeAllowed(width, height, static_cast<uint64_t>(b->stride[0])) || b->stride[0] == 0)
    return QBIMG_E_OUTOFMEMORY;

  Palette palette;
  if (h.bits < 16 && h.compression != yuy2) {
    const uint32_t possible = 1u << h.bits;
    const uint64_t used = h.coloursUsed == 0 ? possible : h.coloursUsed;
    // The cap keeps the read within raw. An 8-bit file stating 300 colours gets 256 entries; if
    // its pixel offset counts the other 176 bytes, the seek over gap skips them.
    const uint32_t stored = static_cast<uint32_t>(std::min<uint64_t>(used, possible));
    const uint32_t entryBytes = 4;
    uint8_t raw[256 * 4];
    if (HRESULT hr = ImageStreamRead(stream, raw, stored * entryBytes); FAILED(hr)) return hr;
    gap -= int64_t{stored} * entryBytes;
    palette.entries.resize(stored);
    bool anyAlpha = false;
    for (uint32_t i = 0; i < stored; ++i) {
      const uint8_t* e = raw + i * entryBytes;
      uint8_t alpha = entryBytes == 4 ? e[3] : 255;
      anyAlpha |= alpha != 0;
      palette.entries[i] = e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<uint32_t>(alpha) << 24);
    }
    // If the fourth byte is 0 in all entries, the palette is made opaque. One nonzero byte is
    // enough to keep every alpha as stored.
    if (!anyAlpha)
      for (uint32_t& e : palette.entries) e |= 0xFF000000u;
  }
  if (h.compression == kBitFields && !h.masksInHeader) {
    uint8_t masks[12];
    if (HRESULT hr = ImageStreamRead(stream, masks, 12); FAILED(hr)) return hr;
    for (int i = 0; i < 3; ++i) h.masks[i] = U32(masks + 4 * i);
    gap -= 12;
  }
  if (gap != 0) {
    if (HRESULT hr = ImageStreamSeek(stream, gap, STREAM_SEEK_CUR); FAILED(hr)) return hr;
  }
  if (HRESULT hr = b->AllocatePixels(); FAILED(hr)) return hr;
  // A positive height means the file begins with the bottom row. The rows are stored as they come,
  // and the flag records their direction.
  if (h.height > 0) b->flags |= ImageBuffer::kBottomUp;

  HRESULT result = S_OK;
  if (runLength) {
    // Deltas and early line ends skip pixels, which then show entry 0.
    ImageBuffer_FillAll(b, palette[0]);
    result = DecodeRunLength(stream, b, palette, h.bits == 4);
  } else if (h.compression == yuy2) {
    // File rows hold the width rounded up to even; an odd width drops the last pixel.
    const uint32_t fileRow = ((width + 1) & ~1u) * 2;
    std::vector<uint8_t> row(fileRow);
    for (uint32_t y = 0; y < height && SUCCEEDED(result); ++y) {
      result = ImageStreamRead(stream, row.data(), fileRow);
      if (SUCCEEDED(result)) std::memcpy(b->MemoryRow(y), row.data(), static_cast<size_t>(width) * 2);
    }
  } else if (h.bits == 32 && h.compression == kNone) {
    // The file's bytes are already in B, G, R, A order, so the fourth is kept as alpha even when
    // it is 0.
    for (uint32_t y = 0; y < height && SUCCEEDED(result); ++y)
      result = ImageStreamRead(stream, b->MemoryRow(y), width * 4);
  } else {
    result = DecodeRows(stream, b, h, palette);
  }
  // The resolutions give the pixel shape: 640 x 480 with twice the resolution across as down gives
  // 1.333 * 0.5 = 0.667. Without them, 720 x 480 and 720 x 576 count as 4:3 and others as square
  // pixels.
  if (h.xResolution && h.yResolution) {
    b->aspect = static_cast<float>((static_cast<double>(width) / height) *
                                   (static_cast<double>(h.yResolution) / h.xResolution));
  } else if (width == 720 && (height == 480 || height == 576)) {
    b->aspect = 4.0f / 3.0f;
  } else {
    b->aspect = static_cast<float>(width) / static_cast<float>(height);
  }
  return result;
}

// The target picks 24-bit, 32-bit or YUY2 rows. A target that is the buffer's own format but none
// of these becomes 24-bit; any other is refused. The checks come before the first write, so a
// refusal leaves the stream untouched.
HRESULT BmpWrite(IStream* stream, const ImageBuffer& b, uint32_t target) {
  if (b.width == 0 || b.height == 0) return QBIMG_E_FORMAT;
  if (!stream) return QBIMG_E_NOTATTACHED;
  // The header's sizes are signed 32-bit, and a negative height would mean top-down rows.
  if (b.width > 0x7FFFFFFF || b.height > 0x7FFFFFFF) return QBIMG_E_FORMAT;
  uint32_t bits, rows, compression = kNone;
  if (target == R8G8B8 || target == X8R8G8B8) {
    bits = 24;
    rows = R8G8B8;
  } else if (target == A8R8G8B8) {
    bits = 32;
    rows = A8R8G8B8;
  } else if (target == YUY2) {
    bits = 16;
    rows = YUY2;
    compression = YUY2;
  } else if (target == b.format) {
    bits = 24;
    rows = R8G8B8;
  } else {
    return QBIMG_E_FORMAT;
  }
  RowConverter convert = GetRowConverter(rows, b.format);
  if (!convert) return QBIMG_E_FORMAT;
  if (!b.RowsFit()) return QBIMG_E_INVALID;
  // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words or 16 bytes.
  const uint64_t rowSize = (uint64_t{bits} * b.width + 31) / 32 * 4;
  const uint64_t imageSize = rowSize * b.height;
  if (imageSize + 54 > 0xFFFFFFFFu) return QBIMG_E_FORMAT;
  std::vector<uint8_t> row;
  try {
    row.assign(static_cast<size_t>(rowSize) + 8, 0);
  } catch (const std::bad_alloc&) {
    return QBIMG_E_OUTOFMEMORY;
  }
  // Fields not set below stay 0, among them the resolutions, so b.aspect is not carried into the
  // file.
  uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, static_cast<uint32_t>(54 + imageSize));
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, b.width);
  Put32(header + 22, b.height);
  Put16(header + 26, 1);
  Put16(header + 28, bits);
  Put32(header + 30, compression);
  Put32(header + 34, static_cast<uint32_t>(imageSize));
  if (HRESULT hr = ImageStreamWrite(stream, header, 54); FAILED(hr)) return hr;
  // Bottom row first, whatever the buffer's orientation.
  for (uint32_t i = 0; i < b.height; ++i) {
    convert(row.data(), b.PictureRow(b.height - 1 - i), b.width);
    if (HRESULT hr = ImageStreamWrite(stream, row.data(), static_cast<uint32_t>(rowSize)); FAILED(hr)) return hr;
  }
  return S_OK;
}
