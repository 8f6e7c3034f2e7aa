/*
 * Moves Netpbm pictures row by row between a stream and an ImageBuffer. PpmRead takes up to 4096
 * bytes, lets PpmParseHeader find where the pixels begin, seeks there and fills the rows in one of
 * three ways: whole rows as they stand, packed bitmap rows, or single samples from SampleReader,
 * scaled. PpmWrite goes the other way: OutputFor picks the file type and row layout, a converter
 * or a plain copy fills a scratch row, and 16-bit samples are turned big-endian before the row is
 * written.
 */
#include "studio/imaging/PpmCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// White space and comments ('#' to the end of the line), then a run of
// digits (0 when there is none). False when the bytes end first or the
// number passes 32 bits.
bool Number(const uint8_t* p, size_t n, size_t* at, uint32_t* value) {
  size_t i = *at;
  for (;;) {
    if (i >= n) return false;
    if (IsSpace(p[i])) {
      ++i;
    } else if (p[i] == '#') {
      while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
    } else {
      break;
    }
  }
  uint64_t v = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    v = v * 10 + (p[i++] - '0');
    // Checking after each digit keeps v far from the 64-bit limit; 4294967295 passes, 4294967296
    // is refused.
    if (v > 0xFFFFFFFFu) return false;
  }
  if (i >= n) return false;  // the header continues past the bytes given
  *value = static_cast<uint32_t>(v);
  *at = i;
  return true;
}

}  // namespace

bool PpmParseHeader(const uint8_t* p, size_t n, PpmHeader* h) {
  if (!p || n < 2 || p[0] != 'P' || p[1] < '0' || p[1] > '6') return false;
  h->type = p[1] - '0';
  size_t at = 2;
  if (!Number(p, n, &at, &h->width) || !Number(p, n, &at, &h->height)) return false;
  // Types 1 and 4 have no maximum in their header, so it stays 1, the largest bitmap value.
  h->maximum = 1;
  if (h->type != 1 && h->type != 4 && !Number(p, n, &at, &h->maximum)) return false;
  // Takes one white-space byte at most: a first binary sample of 10 or 32 looks like white space
  // and must not be skipped.
  if (at < n && IsSpace(p[at])) ++at;
  h->length = at;
  return h->type >= 1 && h->width > 0 && h->height > 0 && h->maximum >= 1 && h->maximum <= 65535;
}

namespace {

// The samples after the header, binary (8 or 16 bits big-endian) or ASCII
// decimal numbers; ASCII bitmaps hold one digit a pixel.
class SampleReader {
 public:
  SampleReader(IStream* stream, const PpmHeader& h) : m_reader(stream), m_type(h.type), m_wide(h.maximum > 255) {}
  // Binary samples are read directly. ASCII ones go through Peek, which holds one character back,
  // so that the one ending a number is still there for the next call.
  HRESULT Next(uint32_t* value) {
    if (m_type >= 4) {
      uint8_t b[2];
      if (HRESULT hr = m_reader.Take(b, m_wide ? 2 : 1); FAILED(hr)) return hr;
      *value = m_wide ? (b[0] << 8) | b[1] : b[0];
      return S_OK;
    }
    uint8_t c;
    do {
      if (HRESULT hr = Peek(&c); FAILED(hr)) return hr;
      if (c == '#') {
        while (c != '\n' && c != '\r') {
          m_taken = true;
          if (HRESULT hr = Peek(&c); FAILED(hr)) return hr;
        }
      }
      if (IsSpace(c)) m_taken = true;
    } while (IsSpace(c));
    if (c < '0' || c > '9') return QBIMG_E_RANGE;
    uint64_t v = 0;
    while (c >= '0' && c <= '9') {
      // Capped at 2^32 - 1, so a long run of digits cannot wrap; PpmRead then limits the value to
      // the maximum.
      v = std::min<uint64_t>(v * 10 + (c - '0'), 0xFFFFFFFFu);
      m_taken = true;
      if (m_type == 1) break;  // bitmap digits may run together
      if (FAILED(Peek(&c))) break;  // a last number may end the data
    }
    *value = static_cast<uint32_t>(v);
    return S_OK;
  }
  // Binary bitmap: one packed row.
  HRESULT Take(uint8_t* out, uint32_t n) { return m_reader.Take(out, n); }

 private:
  // The next character without taking it.
  HRESULT Peek(uint8_t* c) {
    if (m_taken) {
      if (HRESULT hr = m_reader.Take(&m_char, 1); FAILED(hr)) return hr;
      m_taken = false;
    }
    *c = m_char;
    return S_OK;
  }
  ImageByteReader m_reader;
  uint32_t m_type;
  bool m_wide;
  uint8_t m_char = 0;
  bool m_taken = true;
};

}  // namespace

HRESULT PpmRead(IStream* stream, ImageBuffer* b) {
  b->FreePixels();
  b->Init();
  if (!stream) return QBIMG_E_NOTATTACHED;
  uint8_t head[4096];
  ULONG got = 0;
  if (HRESULT hr = stream->Read(head, sizeof(head), &got); FAILED(hr)) return hr;
  if (got < 3 || head[0] != 'P' || head[1] < '1' || head[1] > '6' || head[2] != '\n') return QBIMG_W_NOTFORMAT;
  PpmHeader h;
  if (!PpmParseHeader(head, got, &h)) return QBIMG_W_NOTFORMAT;
  // The first read usually took pixel bytes along with the header, hence the seek back. It is
  // absolute, so the picture has to begin at offset 0 of the stream.
  if (HRESULT hr = ImageStreamSeek(stream, static_cast<int64_t>(h.length), STREAM_SEEK_SET); FAILED(hr)) return hr;
  const bool colour = h.type == 3 || h.type == 6, wide = h.maximum > 255;
  const uint32_t samples = colour ? 3 : 1;
  b->width = h.width;
  b->height = h.height;
  b->format = colour ? (wide ? A16B16G16R16 : BGR8) : (wide ? L16 : L8);
  b->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(b->format));
  b->SetStrideAlignment(colour && wide ? 1 : 4);
  b->aspect = static_cast<float>(h.width) / static_cast<float>(h.height);
  if (HRESULT hr = b->AllocatePixels(); FAILED(hr)) return hr;
  // At a maximum of 255 nothing needs scaling, and these bytes can skip SampleReader.
  if (h.maximum == 255 && (h.type == 5 || h.type == 6)) {
    // Rows in the buffer's own layout.
    const uint64_t fileRow = uint64_t{h.width} * samples;
    if (fileRow > 0xFFFFFFFFu) return QBIMG_E_OUTOFMEMORY;
    for (uint32_t y = 0; y < h.height; ++y)
      if (HRESULT hr = ImageStreamRead(stream, b->MemoryRow(y), static_cast<uint32_t>(fileRow)); FAILED(hr)) return hr;
    return S_OK;
  }
  SampleReader reader(stream, h);
  if (h.type == 4) {
    // Rows are padded to whole bytes, highest bit first: width 10 needs 17 / 8 = 2 bytes, and
    // pixel 9 is bit 6 of byte 1.
    std::vector<uint8_t> packed((h.width + 7) / 8);
    for (uint32_t y = 0; y < h.height; ++y) {
      if (HRESULT hr = reader.Take(packed.data(), static_cast<uint32_t>(packed.size())); FAILED(hr)) return hr;
      uint8_t* d = b->MemoryRow(y);
      for (uint32_t x = 0; x < h.width; ++x) d[x] = (packed[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;  // 1 is black
    }
    return S_OK;
  }
  for (uint32_t y = 0; y < h.height; ++y) {
    uint8_t* d = b->MemoryRow(y);
    for (uint32_t x = 0; x < h.width; ++x) {
      // The fourth entry is the opaque alpha that the eight-byte copy for A16B16G16R16 takes
      // along; for L16 only the first entry is copied.
      uint16_t px[4] = {0, 0, 0, 0xFFFF};
      for (uint32_t c = 0; c < samples; ++c) {
        uint32_t v;
        if (HRESULT hr = reader.Next(&v); FAILED(hr)) return hr;
        v = std::min(v, h.maximum);
        if (h.type == 1) {
          px[c] = v ? 0 : 255;
        } else {
          // With v limited to the maximum the product fits 32 bits: 65535 * 65535 is 4294836225.
          // At maximum 15, sample 7 becomes 7 * 255 / 15 = 119.
          px[c] = static_cast<uint16_t>(wide ? v * 65535 / h.maximum : v * 255 / h.maximum);
        }
      }
      if (!wide) {
        for (uint32_t c = 0; c < samples; ++c) d[samples * size_t{x} + c] = static_cast<uint8_t>(px[c]);
      } else {
        std::memcpy(d + size_t{x} * b->bytesPerPixel, px, b->bytesPerPixel);
      }
    }
  }
  return S_OK;
}

namespace {

struct PpmOut {
  uint32_t type, maximum, rows, samples, sampleBytes;
};

PpmOut OutputFor(uint32_t format) {
  if (format == A8 || format == L8) return {5, 255, L8, 1, 1};
  if (format == L16) return {5, 65535, L16, 1, 2};
  if (format == A16B16G16R16) return {6, 65535, A16B16G16R16, 3, 2};
  return {6, 255, BGR8, 3, 1};
}

}  // namespace

HRESULT PpmWrite(IStream* stream, const ImageBuffer& b) {
  if (!stream) return QBIMG_E_NOTATTACHED;
  if (b.width == 0 || b.height == 0 || !b.plane[0] || !b.RowsFit()) return QBIMG_E_INVALID;
  const PpmOut o = OutputFor(b.format);
  RowConverter convert = nullptr;
  if (b.format != o.rows) {
    convert = GetRowConverter(o.rows, b.format);
    if (!convert) return QBIMG_W_NOTFORMAT;
  }
  const uint64_t rowBytes = uint64_t{b.width} * o.samples * o.sampleBytes;
  if (rowBytes > 0xFFFFFFFFu) return QBIMG_E_INVALID;
  char header[128];
  const int n = std::snprintf(header, sizeof(header), "P%u\n#%s\n%u %u\n%u\n", o.type, "Quelbrook ppm Module 1.0",
                              b.width, b.height, o.maximum);
  if (HRESULT hr = ImageStreamWrite(stream, header, static_cast<uint32_t>(n)); FAILED(hr)) return hr;
  // Eight bytes a pixel hold the widest row, A16B16G16R16 with its alpha; rowBytes counts only the
  // six that are written.
  std::vector<uint8_t> scratch(static_cast<size_t>(b.width) * 8);
  for (uint32_t y = 0; y < b.height; ++y) {
    const uint8_t* row = b.PictureRow(y);
    if (convert) {
      convert(scratch.data(), row, b.width);
    } else {
      std::memcpy(scratch.data(), row, static_cast<size_t>(b.width) * b.bytesPerPixel);
    }
    // Packing in place runs from left to right because pixels move only toward the start: pixel 1
    // goes from byte 8 to byte 6 and overlaps itself, hence memmove.
    if (o.rows == A16B16G16R16) {
      // R, G, B of each pixel, alpha dropped.
      for (uint32_t x = 0; x < b.width; ++x) std::memmove(scratch.data() + 6 * size_t{x}, scratch.data() + 8 * size_t{x}, 6);
    }
    // Netpbm stores the high byte first: 34 12 in the buffer becomes 12 34. This has to follow the
    // packing, as rowBytes spans packed samples only.
    if (o.sampleBytes == 2) {
      for (size_t i = 0; i + 1 < rowBytes; i += 2) std::swap(scratch[i], scratch[i + 1]);
    }
    if (HRESULT hr = ImageStreamWrite(stream, scratch.data(), static_cast<uint32_t>(rowBytes)); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT PpmCanWrite(uint32_t format) {
  // These two need no lookup, since PpmWrite copies their rows without a converter.
  if (format == BGR8 || format == A16B16G16R16) return S_OK;
  return GetRowConverter(BGR8, format) || GetRowConverter(A16B16G16R16, format) ? S_OK : S_FALSE;
}
