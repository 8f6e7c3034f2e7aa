/*
 * Reads and writes Photoshop documents as one merged picture, one channel plane after another.
 * Reading checks the header, picks a plan for the channel count, colour mode and depth, unpacks
 * each channel row and places its samples into an interleaved buffer, which a row converter may
 * then turn into the final format. Writing goes the other way: each row is converted if needed,
 * split into channels and, at 8 bits, run-length coded. The coded lengths are known only
 * afterwards, so their table is first written as zeros and filled in at the end. Numbers in the
 * document are big-endian.
 */
#include "studio/imaging/PsdCodec.h"

#include <cstring>

#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  // The first byte is widened to unsigned before the shift, because 0x80 or more shifted left by
  // 24 does not fit a signed int.
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

constexpr uint16_t kGrey = 1, kRgb = 3, kCmyk = 4;

// How the channels become buffer pixels.
struct ReadPlan {
  // Channels are placed in `format`; `finalFormat` is what the caller receives once the rows are
  // converted. When both are equal no conversion takes place.
  uint32_t format = 0, finalFormat = 0;
  uint32_t samples = 1;     // samples a pixel in the reading format
  uint32_t usedChannels = 0;
  bool cmykInk = false;     // K multiplies C, M, Y (and alpha then takes K's place)
};

// Chooses the layouts from the channel count first; the mode only matters for four and five
// channels. Returns false for no channels or more than five. Three-channel 16-bit documents are
// collected at 16 bits but have an 8-bit final format.
bool PlanFor(uint32_t channels, uint16_t mode, bool wide, ReadPlan* p) {
  p->usedChannels = channels;
  switch (channels) {
    case 1:
      p->format = p->finalFormat = wide ? L16 : L8;
      return true;
    case 2:
      p->format = p->finalFormat = wide ? AL16 : A8L8;
      p->samples = 2;
      return true;
    case 3:
      p->format = wide ? BGR2 : BGR8;
      p->finalFormat = R8G8B8;
      p->samples = 3;
      return true;
    case 4:
      // 8-bit CMYK keeps four samples a pixel and leaves the inks to the row converter. At 16 bits
      // only three are kept, so K has to be multiplied in while the channels arrive.
      p->samples = mode == kCmyk && wide ? 3 : 4;
      p->format = mode == kCmyk ? (wide ? BGR2 : CMYB) : (wide ? A16B16G16R16 : A8B8G8R8);
      p->finalFormat = mode == kCmyk ? R8G8B8 : A8R8G8B8;
      p->cmykInk = mode == kCmyk && wide;
      return true;
    case 5:
      // CMYK with alpha needs five values in four samples. K waits in the fourth one until the
      // alpha channel arrives, is multiplied into the inks and is then overwritten.
      if (mode == kCmyk) {
        p->format = wide ? A16B16G16R16 : A8B8G8R8;
        p->finalFormat = A8R8G8B8;
        p->samples = 4;
        p->cmykInk = true;
      } else {
        // Grey or colour with extra channels: the first channel only.
        p->format = p->finalFormat = wide ? L16 : L8;
        p->usedChannels = 1;
      }
      return true;
    default:
      return false;
  }
}

constexpr uint32_t kPlacement[5] = {0, 1, 2, 3, 3};

// Places one channel's row of samples into the reading-format row.
void PlaceChannel(const ReadPlan& plan, uint32_t channel, bool wide, const uint8_t* samples, uint8_t* row,
                  uint32_t width) {
  const uint32_t bytes = wide ? 2 : 1;
  const uint32_t step = plan.samples * bytes;
  if (plan.cmykInk && channel == 3 && plan.samples == 3) {
    // 16-bit CMYK: K multiplies the three inks and is not kept.
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t k = Be16(samples + 2 * x);
      uint16_t* px = reinterpret_cast<uint16_t*>(row + size_t{x} * step);
      // The largest product, 65535 * 65535 = 4294836225, still fits 32 unsigned bits. As an
      // example, ink 32768 with K 32768 gives 16384.
      for (int c = 0; c < 3; ++c) px[c] = static_cast<uint16_t>(px[c] * k / 65535);
    }
    return;
  }
  if (plan.cmykInk && channel == 4) {
    // The alpha channel of CMYK: K multiplies the inks, alpha takes its place.
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = row + size_t{x} * step;
      if (wide) {
        uint16_t v[4];
        std::memcpy(v, px, 8);
        // Widened to 32 unsigned bits first: two 16-bit values would be multiplied as signed int
        // and could overflow.
        for (int c = 0; c < 3; ++c) v[c] = static_cast<uint16_t>(uint32_t{v[c]} * v[3] / 65535);
        v[3] = Be16(samples + 2 * x);
        std::memcpy(px, v, 8);
      } else {
        // Ink 200 with K 128 gives 25600 / 255 = 100. The fourth sample still holds K here, so
        // alpha may only be stored after this loop.
        for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(px[c] * px[3] / 255);
        px[3] = samples[x];
      }
    }
    return;
  }
  const uint32_t at = kPlacement[channel] * bytes;
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* d = row + size_t{x} * step + at;
    if (wide) {
      // Samples are turned from big-endian into the machine's own order here, so the ink
      // arithmetic and the row converters can use them directly.
      const uint16_t v = Be16(samples + 2 * x);
      std::memcpy(d, &v, 2);
    } else {
      *d = samples[x];
    }
  }
}

// A section is a 4-byte length followed by that many bytes. The seek is relative to the end of the
// length field, so an empty section moves no further.
HRESULT SkipSection(IStream* stream) {
  uint8_t length[4];
  if (HRESULT hr = ImageStreamRead(stream, length, 4); FAILED(hr)) return hr;
  return ImageStreamSeek(stream, Be32(length), STREAM_SEEK_CUR);
}

}  // namespace

// Each group starts with a signed control byte n: 0 to 127 copies the next n + 1 bytes, -1 to -127
// repeats the next byte 1 - n times, and -128 does nothing. For example 02 a b c FE d gives a b c
// d d d. A group that would pass the end of either buffer fails the row before anything of it is
// copied.
bool PsdUnpackRow(const uint8_t* in, size_t length, uint8_t* out, size_t count) {
  size_t i = 0, o = 0;
  while (i < length) {
    const int8_t n = static_cast<int8_t>(in[i++]);
    if (n == -128) continue;
    if (n >= 0) {
      const size_t copy = static_cast<size_t>(n) + 1;
      // Compared with what is left instead of adding to i or o; neither passes its end, so the
      // subtractions cannot wrap.
      if (copy > length - i || copy > count - o) return false;
      std::memcpy(out + o, in + i, copy);
      i += copy;
      o += copy;
    } else {
      const size_t repeat = static_cast<size_t>(1 - n);
      if (i >= length || repeat > count - o) return false;
      std::memset(out + o, in[i++], repeat);
      o += repeat;
    }
  }
  // A row that ends early is an error as well, so the caller never takes stale bytes for decoded
  // ones.
  return o == count;
}

// Walks the row run by run. Runs of two or more equal bytes become repeat groups, single bytes
// gather in an open literal group of at most 128. `out` is appended to and not cleared, and no
// group continues from an earlier call, so each row decodes on its own.
size_t PsdPackRow(const uint8_t* row, size_t count, std::vector<uint8_t>* out) {
  const size_t start = out->size();
  // An index and not a pointer, because appending may move the vector's storage. SIZE_MAX means
  // that no literal group is open.
  size_t literal = SIZE_MAX;  // header index of the open literal group
  auto literalCount = [&] { return out->size() - literal - 1; };
  auto addLiteral = [&](uint8_t b) {
    // The test for an open group must come first, as literalCount() has no meaning without one. A
    // full group of 128 bytes starts a new one.
    if (literal == SIZE_MAX || literalCount() == 128) {
      literal = out->size();
      out->push_back(0);
    }
    out->push_back(b);
    (*out)[literal] = static_cast<uint8_t>(literalCount() - 1);
  };
  for (size_t i = 0; i < count;) {
    size_t n = 1;
    while (i + n < count && row[i + n] == row[i]) ++n;
    const uint8_t b = row[i];
    const bool nextIsSingle = i + n < count && (i + n + 1 >= count || row[i + n + 1] != row[i + n]);
    // For a b b c one literal group takes 5 bytes (03 a b b c), while splitting at the pair takes
    // 6 (00 a FF b 00 c). The limit of 126 leaves room for both bytes in the same group.
    if (n == 2 && literal != SIZE_MAX && literalCount() <= 126 && nextIsSingle) {
      addLiteral(b);  // a pair between single bytes costs less inside the literal group
      addLiteral(b);
    } else {
      size_t left = n;
      // A run of 300 becomes 128 + 128 + 44, with the control bytes 0x81, 0x81 and 0xD5. A run of
      // 129 leaves one byte over, which goes into a literal group.
      while (left > 128) {
        out->push_back(0x81);
        out->push_back(b);
        left -= 128;
        literal = SIZE_MAX;
      }
      if (left >= 2) {
        out->push_back(static_cast<uint8_t>(1 - static_cast<int>(left)));
        out->push_back(b);
        literal = SIZE_MAX;
      } else {
        addLiteral(b);
      }
    }
    i += n;
  }
  return out->size() - start;
}

// Works on the caller's bytes alone and moves no stream. The 40 bytes asked for match the length
// of the fixed start that PsdWrite produces, and a shorter count is refused before any field is
// looked at.
HRESULT PsdProbe(const uint8_t* p, uint32_t count) {
  if (!p || count < 40 || std::memcmp(p, "8BPS", 4) != 0 || Be16(p + 4) != 1) return QBIMG_W_NOTFORMAT;
  const uint32_t channels = Be16(p + 12), height = Be32(p + 14), width = Be32(p + 18);
  const uint32_t depth = Be16(p + 22), mode = Be16(p + 24);
  if (channels > 5 || width < 1 || width > 30000 || height < 1 || height > 30000) return QBIMG_W_NOTFORMAT;
  if ((depth != 8 && depth != 16) || (mode != kGrey && mode != kRgb && mode != kCmyk)) return QBIMG_W_NOTFORMAT;
  return S_OK;
}

// The buffer is emptied first, so an early failure leaves no old picture behind. Once the pixels
// are allocated, a broken channel does not end the read: the first failure is remembered and
// returned together with whatever could be decoded. A failing result may therefore come with a
// picture.
HRESULT PsdRead(IStream* stream, ImageBuffer* b) {
  b->FreePixels();
  b->Init();
  if (!stream) return QBIMG_E_NOTATTACHED;
  // 26 bytes of header proper, followed by the 4-byte length of the first section, which the seek
  // further down uses.
  uint8_t h[30];
  if (HRESULT hr = ImageStreamRead(stream, h, 30); FAILED(hr)) return hr;
  const uint32_t channels = Be16(h + 12), height = Be32(h + 14), width = Be32(h + 18);
  const uint16_t depth = Be16(h + 22), mode = Be16(h + 24);
  if (std::memcmp(h, "8BPS", 4) != 0 || Be16(h + 4) != 1 || Be16(h + 6) != 0) return QBIMG_W_NOTFORMAT;
  if ((depth != 8 && depth != 16) || (mode != kGrey && mode != kRgb && mode != kCmyk)) return QBIMG_W_NOTFORMAT;
  ReadPlan plan;
  if (channels < 1 || !PlanFor(channels, mode, depth == 16, &plan) || width == 0 || height == 0)
    return QBIMG_W_NOTFORMAT;
  // The first section's length is already in h, so only its body is skipped here; the other two
  // bring their own length fields.
  if (HRESULT hr = ImageStreamSeek(stream, Be32(h + 26), STREAM_SEEK_CUR); FAILED(hr)) return hr;
  if (HRESULT hr = SkipSection(stream); FAILED(hr)) return hr;
  if (HRESULT hr = SkipSection(stream); FAILED(hr)) return hr;
  uint8_t compression[2];
  if (HRESULT hr = ImageStreamRead(stream, compression, 2); FAILED(hr)) return hr;
  const bool packed = compression[1] != 0;
  const bool wide = depth == 16;

  b->width = width;
  b->height = height;
  b->format = plan.format;
  b->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(plan.format));
  b->SetStrideAlignment(4);
  b->aspect = static_cast<float>(width) / static_cast<float>(height);
  if (HRESULT hr = b->AllocatePixels(); FAILED(hr)) return hr;
  // CMYK starts with no ink where a channel fails to arrive.
  std::memset(b->plane[0], plan.format == CMYB || plan.cmykInk ? 0xFF : 0, size_t{static_cast<uint32_t>(b->stride[0])} * height);

  // Computed in 64 bits since twice a 32-bit width can overflow. It is then limited to 32 bits,
  // the width in which the byte count is passed to the stream.
  const uint64_t rowBytes = uint64_t{width} * (wide ? 2 : 1);
  if (!ImageSizeAllowed(channels, height, 2) || rowBytes > 0xFFFFFFFFu) return QBIMG_E_OUTOFMEMORY;
  std::vector<uint16_t> counts;
  if (packed) {
    // The table covers every channel in the file, even those the plan ignores, and must be read
    // whole because the coded rows start right behind it.
    std::vector<uint8_t> table(size_t{channels} * height * 2);
    if (HRESULT hr = ImageStreamRead(stream, table.data(), static_cast<uint32_t>(table.size())); FAILED(hr)) return hr;
    counts.resize(size_t{channels} * height);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = Be16(table.data() + 2 * i);
  }
  // 65535 is the largest length a 16-bit table entry can name, so no coded row can be longer than
  // this buffer.
  std::vector<uint8_t> samples(static_cast<size_t>(rowBytes)), coded(packed ? 65535 : 0);
  HRESULT result = S_OK;
  for (uint32_t k = 0; k < plan.usedChannels; ++k) {
    for (uint32_t y = 0; y < height; ++y) {
      HRESULT hr;
      if (packed) {
        // Lengths are stored channel after channel: with a height of 10, row 3 of channel 2 is
        // entry 23.
        const uint16_t length = counts[size_t{k} * height + y];
        hr = ImageStreamRead(stream, coded.data(), length);
        if (SUCCEEDED(hr) && !PsdUnpackRow(coded.data(), length, samples.data(), samples.size())) hr = E_FAIL;
      } else {
        hr = ImageStreamRead(stream, samples.data(), static_cast<uint32_t>(rowBytes));
      }
      if (FAILED(hr)) {
        // The channel ends here; the next one starts where the file puts it.
        if (SUCCEEDED(result)) result = hr;
        uint64_t skip = 0;
        // Adds up only the rows after the failed one. If row 3 of 10 fails to unpack, its bytes
        // have been consumed already and the lengths of rows 4 to 9 are skipped.
        for (uint32_t r = y + 1; r < height; ++r) skip += packed ? counts[size_t{k} * height + r] : rowBytes;
        if (FAILED(ImageStreamSeek(stream, static_cast<int64_t>(skip), STREAM_SEEK_CUR))) return result;
        break;
      }
      PlaceChannel(plan, k, wide, samples.data(), b->MemoryRow(y), width);
    }
  }
  // Conversion also runs when a channel failed, so a partial picture has the final format too.
  // Without a matching converter the buffer stays in the reading format.
  if (plan.finalFormat != plan.format) {
    RowConverter convert = GetRowConverter(plan.finalFormat, plan.format);
    if (convert) {
      ImageBuffer out;
      out.width = width;
      out.height = height;
      out.format = plan.finalFormat;
      out.bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(plan.finalFormat));
      out.SetStrideAlignment(plan.finalFormat == R8G8B8 ? 3 : 4);
      out.aspect = b->aspect;
      if (HRESULT hr = out.AllocatePixels(); FAILED(hr)) return hr;
      for (uint32_t y = 0; y < height; ++y) convert(out.MemoryRow(y), b->MemoryRow(y), width);
      b->FreePixels();
      *b = out;
    }
  }
  return result;
}

namespace {

// `rows` is the format each row has before it is split. Its samples must lie in channel order,
// because PsdWrite takes sample k of a pixel as channel k.
struct WritePlan {
  uint16_t channels, depth, mode;
  uint32_t rows;
};

// Alpha-only pictures are written as grey, and a format not listed is reduced to three 8-bit
// channels, which drops any alpha it has.
WritePlan WritePlanFor(uint32_t format) {
  switch (format) {
    case A8R8G8B8:
    case A8B8G8R8: return {4, 8, kRgb, A8B8G8R8};
    case A8:
    case L8: return {1, 8, kGrey, L8};
    case A16B16G16R16: return {4, 16, kRgb, A16B16G16R16};
    case L16: return {1, 16, kGrey, L16};
    case BGR2: return {3, 16, kRgb, BGR2};
    case AL16: return {2, 16, kGrey, AL16};
    default: return {3, 8, kRgb, BGR8};
  }
}

}  // namespace

// For 8-bit output the document must begin at position 0 of the stream, since the length table is
// found again by seeking to byte 40. A failure on the way leaves a partly written stream.
HRESULT PsdWrite(IStream* stream, const ImageBuffer& b) {
  if (!stream) return QBIMG_E_NOTATTACHED;
  if (b.width == 0 || b.height == 0 || !b.plane[0] || !b.RowsFit()) return QBIMG_E_INVALID;
  const WritePlan w = WritePlanFor(b.format);
  RowConverter convert = nullptr;
  if (b.format != w.rows) {
    convert = GetRowConverter(w.rows, b.format);
    if (!convert) return QBIMG_W_NOTFORMAT;
  }
  const bool packed = w.depth == 8;
  // The zeros left in bytes 26 to 37 are the lengths of three empty sections, and bytes 38 and 39
  // hold the compression.
  uint8_t header[40] = {'8', 'B', 'P', 'S'};
  PutBe16(header + 4, 1);
  PutBe16(header + 12, w.channels);
  PutBe32(header + 14, b.height);
  PutBe32(header + 18, b.width);
  PutBe16(header + 22, w.depth);
  PutBe16(header + 24, w.mode);
  PutBe16(header + 38, packed ? 1 : 0);
  if (HRESULT hr = ImageStreamWrite(stream, header, 40); FAILED(hr)) return hr;
  std::vector<uint8_t> table;
  if (packed) {
    try {
      // Zeros hold the table's place, two bytes for each row of each channel, so that the coded
      // rows land at their final positions.
      table.assign(size_t{w.channels} * b.height * 2, 0);
    } catch (const std::bad_alloc&) {
      return QBIMG_E_OUTOFMEMORY;
    }
    if (HRESULT hr = ImageStreamWrite(stream, table.data(), static_cast<uint32_t>(table.size())); FAILED(hr)) return hr;
  }
  const uint32_t bytes = w.depth / 8, pixelBytes = ImageFormatBytesPerPixel(w.rows);
  // Eight bytes a pixel fit the widest row format planned, four samples of 16 bits.
  std::vector<uint8_t> scratch(size_t{b.width} * 8), channel(size_t{b.width} * 2), coded;
  for (uint32_t k = 0; k < w.channels; ++k) {
    for (uint32_t y = 0; y < b.height; ++y) {
      const uint8_t* row = b.PictureRow(y);
      // The row is converted again for every channel, which costs time but keeps the scratch
      // memory at a single row.
      if (convert) {
        convert(scratch.data(), row, b.width);
        row = scratch.data();
      }
      for (uint32_t x = 0; x < b.width; ++x) {
        // In a row of four 16-bit samples, channel 2 of pixel 10 starts at byte 10 * 8 + 2 * 2 =
        // 84.
        const uint8_t* s = row + size_t{x} * pixelBytes + k * bytes;
        if (bytes == 2) {
          uint16_t v;
          std::memcpy(&v, s, 2);
          PutBe16(channel.data() + 2 * x, v);
        } else {
          channel[x] = *s;
        }
      }
      HRESULT hr;
      if (packed) {
        coded.clear();
        const size_t length = PsdPackRow(channel.data(), b.width, &coded);
        // A table entry has 16 bits, so a longer coded row cannot be described and ends the write.
        if (length > 0xFFFF) return QBIMG_E_INVALID;
        PutBe16(table.data() + 2 * (size_t{k} * b.height + y), static_cast<uint32_t>(length));
        hr = ImageStreamWrite(stream, coded.data(), static_cast<uint32_t>(length));
      } else {
        hr = ImageStreamWrite(stream, channel.data(), b.width * 2);
      }
      if (FAILED(hr)) return hr;
    }
  }
  if (!packed) return S_OK;
  // The end is noted before going back to fill in the table, and the stream returns there so that
  // the caller continues behind the document.
  uint64_t end = 0;
  if (HRESULT hr = ImageStreamSeek(stream, 0, STREAM_SEEK_CUR, &end); FAILED(hr)) return hr;
  if (HRESULT hr = ImageStreamSeek(stream, 40, STREAM_SEEK_SET); FAILED(hr)) return hr;
  if (HRESULT hr = ImageStreamWrite(stream, table.data(), static_cast<uint32_t>(table.size())); FAILED(hr)) return hr;
  return ImageStreamSeek(stream, static_cast<int64_t>(end), STREAM_SEEK_SET);
}

// S_FALSE is a success code too, so callers must compare with S_OK and not use SUCCEEDED.
HRESULT PsdCanWrite(uint32_t format) {
  for (uint32_t rows : {A8R8G8B8, BGR8, CMYB, L8, A8, L16, A16B16G16R16})
    if (format == rows || GetRowConverter(rows, format)) return S_OK;
  return S_FALSE;
}
