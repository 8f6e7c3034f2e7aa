/*
 * Carries TIFF images between a COM stream and an ImageBuffer through libtiff, which reaches the
 * stream by the client procedures handed to it at opening. Reading picks a conversion from the
 * file's tags, allocates the buffer, checks the block sizes, then decodes strips or tiles into
 * scratch memory and converts their rows into place. Separate planes are interleaved first, and
 * subsampled YCbCr takes its own path. Writing sets the tags before it sends any rows. One
 * TiffFile keeps one libtiff handle, in one mode, until it is destroyed.
 */
#include "studio/imaging/TiffCodec.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "studio/imaging/ImageResults.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

// Messages longer than 1023 characters are cut to fit. `args` is used up by the one formatting
// call and cannot be read again here.
void PrintReport(const char* kind, const char* module, const char* format, va_list args) {
  char message[1024];
  std::vsnprintf(message, sizeof(message), format, args);
  std::printf("\n-------------------------------\nTIFF %s from %s!\n %s\n\n", kind, module ? module : "", message);
}
void OnError(const char* module, const char* format, va_list args) { PrintReport("Error", module, format, args); }
void OnWarning(const char* module, const char* format, va_list args) { PrintReport("Warning", module, format, args); }

// ---- client procedures over the stream ------------------------------------------------

constexpr tmsize_t kChunk = tmsize_t{1} << 30;

// IStream counts in 32 bits while libtiff may ask for more, so the request is split: 2.5 GiB goes
// out as 1, 1 and 0.5 GiB. A short read ends the loop and the smaller count is returned, which is
// how libtiff learns of the end of the data; -1 means failure.
tmsize_t StreamRead(thandle_t h, void* data, tmsize_t size) {
  IStream* s = static_cast<IStream*>(h);
  tmsize_t done = 0;
  while (done < size) {
    ULONG got = 0;
    const ULONG want = static_cast<ULONG>(std::min(size - done, kChunk));
    if (FAILED(s->Read(static_cast<uint8_t*>(data) + done, want, &got))) return -1;
    done += got;
    if (got < want) break;
  }
  return done;
}
tmsize_t StreamWrite(thandle_t h, void* data, tmsize_t size) {
  IStream* s = static_cast<IStream*>(h);
  tmsize_t done = 0;
  while (done < size) {
    ULONG put = 0;
    const ULONG want = static_cast<ULONG>(std::min(size - done, kChunk));
    // Unlike a short read, a short write counts as a failure, since part of the file would be
    // missing.
    if (FAILED(s->Write(static_cast<const uint8_t*>(data) + done, want, &put)) || put != want) return -1;
    done += put;
  }
  return done;
}
// Stands in for StreamWrite when a file is opened for reading, so that a write attempted by the
// library fails.
tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t StreamSeek(thandle_t h, toff_t offset, int origin) {
  LARGE_INTEGER move;
  move.QuadPart = static_cast<int64_t>(offset);
  ULARGE_INTEGER position;
  position.QuadPart = 0;
  // SEEK_SET, SEEK_CUR and SEEK_END have the same values, 0 to 2, as the STREAM_SEEK constants, so
  // the origin passes through with a cast.
  if (FAILED(static_cast<IStream*>(h)->Seek(move, static_cast<DWORD>(origin), &position))) return static_cast<toff_t>(-1);
  return position.QuadPart;
}
// Closing the TIFF handle leaves the stream open and unreleased.
int StreamClose(thandle_t) { return 0; }
toff_t StreamSize(thandle_t h) {
  STATSTG stat{};
  // The flag 1 is STATFLAG_NONAME: no name string is allocated, so there is none to free.
  if (FAILED(static_cast<IStream*>(h)->Stat(&stat, 1))) return 0;
  return stat.cbSize.QuadPart;
}
// Zero tells libtiff that mapping is not available, and it falls back to the read procedure.
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// ---- pixel conversion -------------------------------------------------------------------

enum class Kind { kWhite, kBlack, kCopy, kWide3, kHigh };

// How file pixels become buffer pixels.
struct Layout {
  uint32_t format = 0;
  // kWhite inverts grey, kBlack widens 1-bit or 4-bit grey, kCopy moves bytes unchanged, kWide3
  // adds an opaque alpha to 16-bit RGB, and kHigh keeps the top 16 bits of larger samples.
  Kind kind = Kind::kCopy;
  uint32_t bits = 8, samples = 1;
};

// Returns false for a combination that is not read. `bits` and `samples` are stored even then, but
// `format` and `kind` keep their earlier values.
bool ChooseLayout(uint16_t photometric, uint16_t bits, uint16_t samples, Layout* l) {
  l->bits = bits;
  l->samples = samples;
  if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) {
    if (samples != 1 || (bits != 1 && bits != 4 && bits != 8)) return false;
    l->format = L8;
    // Only 8-bit black-is-zero grey can be copied as it is; 8-bit white-is-zero still has to be
    // inverted.
    l->kind = photometric == PHOTOMETRIC_MINISWHITE ? Kind::kWhite : (bits == 8 ? Kind::kCopy : Kind::kBlack);
    return true;
  }
  if (photometric != PHOTOMETRIC_RGB || (samples != 1 && samples != 3 && samples != 4)) return false;
  if (bits == 8) {
    // These formats hold the samples in the file's own order, red first, so no swapping is needed.
    l->format = samples == 1 ? L8 : samples == 3 ? BGR8 : A8B8G8R8;
    l->kind = Kind::kCopy;
    return true;
  }
  if (bits != 16 && bits != 32 && bits != 64) return false;
  // Three samples also use the four-channel format, so ConvertRow has to supply the alpha.
  l->format = samples == 1 ? L16 : A16B16G16R16;
  l->kind = bits == 16 ? (samples == 3 ? Kind::kWide3 : Kind::kCopy) : Kind::kHigh;
  return true;
}

// The high 16 bits of one native sample of 16, 32 or 64 bits.
inline uint16_t High16(const uint8_t* p, uint32_t bits) {
  // libtiff has already put the samples in host byte order, so a shift finds the high part:
  // 0x12345678 gives 0x1234. memcpy is used because p need not be aligned.
  if (bits == 16) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  if (bits == 32) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<uint16_t>(v >> 16);
  }
  uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<uint16_t>(v >> 48);
}

// One row of `columns` file pixels (contiguous samples) into buffer pixels.
void ConvertRow(const Layout& l, uint8_t* d, const uint8_t* s, uint32_t columns) {
  switch (l.kind) {
    case Kind::kWhite:
    case Kind::kBlack: {
      const bool white = l.kind == Kind::kWhite;
      for (uint32_t x = 0; x < columns; ++x) {
        uint32_t v;
        if (l.bits == 1) {
          // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
          v = ((s[x / 8] >> (7 - x % 8)) & 1) * 255;
        } else if (l.bits == 4) {
          // Even columns take the high four bits. 255 / 15 is exactly 17, so 15 becomes 255 and 8
          // becomes 136, or 119 once inverted.
          v = ((x & 1) ? s[x / 2] & 15 : s[x / 2] >> 4) * 255 / 15;
        } else {
          v = s[x];
        }
        d[x] = static_cast<uint8_t>(white ? 255 - v : v);
      }
      break;
    }
    case Kind::kCopy:
      std::memcpy(d, s, static_cast<size_t>(columns) * l.samples * (l.bits / 8));
      break;
    case Kind::kWide3:
    case Kind::kHigh: {
      const uint32_t step = l.bits / 8;
      const uint32_t out = l.samples == 1 ? 1 : 4;
      for (uint32_t x = 0; x < columns; ++x) {
        // Alpha starts opaque and is replaced only when the file has a fourth sample. With one
        // sample, only px[0] is copied out.
        uint16_t px[4] = {0, 0, 0, 0xFFFF};
        for (uint32_t c = 0; c < l.samples; ++c) px[c] = High16(s + (static_cast<size_t>(x) * l.samples + c) * step, l.bits);
        std::memcpy(d + static_cast<size_t>(x) * out * 2, px, out * 2);
      }
      break;
    }
  }
}

// Interleaves `columns` x `rows` samples of `planes` separate planes (rows of
// `planeRow` bytes each) into contiguous pixels.
void Interleave(uint8_t* out, const std::vector<std::vector<uint8_t>>& planes, uint32_t planeCount, size_t planeRow,
                uint32_t columns, uint32_t rows, uint32_t sampleBytes) {
  // Output rows are packed without padding, while input rows advance by `planeRow`, which may be
  // longer. With 3 planes of 2-byte samples, plane 1 of column 2 goes from byte 4 of its row to
  // byte 14 of the output row.
  const size_t outRow = static_cast<size_t>(columns) * planeCount * sampleBytes;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x)
      for (uint32_t k = 0; k < planeCount; ++k)
        std::memcpy(out + y * outRow + (static_cast<size_t>(x) * planeCount + k) * sampleBytes,
                    planes[k].data() + y * planeRow + static_cast<size_t>(x) * sampleBytes, sampleBytes);
}

// YCbCr data: blocks of h x v luma samples followed by their Cb and Cr,
// converted to R8G8B8 through libtiff's tables when the file gives its
// reference black and white, else kept as "Y444" (1 x 1) or "YUY2" (2 x 1,
// 2 x 2).
struct YCbCr {
  // Luma samples across and down that share one Cb and one Cr.
  uint16_t h = 1, v = 1;
  // Owned, and freed by the destructor; it stays null when no conversion to RGB is done. The
  // struct must not be copied, or both copies would free the same tables.
  TIFFYCbCrToRGB* state = nullptr;
  uint32_t format = 0;
  ~YCbCr() { _TIFFfree(state); }
  // Bytes in one row of blocks, with a partly used last block counted whole: 5 columns at 2 x 2
  // make 3 blocks of 6 bytes, or 18.
  size_t BlockRow(uint32_t columns) const { return size_t{(columns + h - 1u) / h} * (h * v + 2u); }
  // The `rows` (at most v) output rows of one block row.
  void Convert(ImageBuffer* b, uint32_t y0, uint32_t x0, const uint8_t* s, uint32_t columns, uint32_t rows) const {
    const uint32_t block = h * v + 2u;
    for (uint32_t r = 0; r < rows; ++r) {
      uint8_t* d = b->MemoryRow(y0 + r) + size_t{x0} * b->bytesPerPixel;
      for (uint32_t x = 0; x < columns; ++x) {
        // At 2 x 2, column 3 of row 1 lies in block 1, which starts at byte 6. Its luma is k[3],
        // and k[4] and k[5] are the Cb and Cr shared by all four pixels of the block.
        const uint8_t* k = s + size_t{x / h} * block;
        const uint32_t y = k[r * h + x % h], cb = k[h * v], cr = k[h * v + 1];
        if (format == R8G8B8) {
          uint32_t red, green, blue;
          TIFFYCbCrtoRGB(state, y, static_cast<int32_t>(cb), static_cast<int32_t>(cr), &red, &green, &blue);
          d[3 * x] = static_cast<uint8_t>(blue);
          d[3 * x + 1] = static_cast<uint8_t>(green);
          d[3 * x + 2] = static_cast<uint8_t>(red);
        } else if (format == Y444) {
          d[3 * x] = static_cast<uint8_t>(y);
          d[3 * x + 1] = static_cast<uint8_t>(cb);
          d[3 * x + 2] = static_cast<uint8_t>(cr);
        } else {
          d[2 * x] = static_cast<uint8_t>(y);
          // YUY2 alternates Cb and Cr by column. The picture column decides, not the column within
          // the tile, so the pattern carries on across tile edges.
          d[2 * x + 1] = static_cast<uint8_t>(((x0 + x) & 1) ? cr : cb);
        }
      }
    }
  }
};

// Sets up the YCbCr reading; false when the layout is not one read.
HRESULT PrepareYCbCr(TIFF* t, uint16_t bits, uint16_t samples, uint16_t planar, YCbCr* c) {
  if (bits != 8 || samples != 3 || planar != PLANARCONFIG_CONTIG) return QBIMG_W_NOTFORMAT;
  TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &c->h, &c->v);
  // Packs both factors into one number with a hex digit for each: 2 across and 1 down gives 0x21.
  const uint32_t hv = c->h * 16u + c->v;
  if (hv != 0x11 && hv != 0x21 && hv != 0x41 && hv != 0x22 && hv != 0x42 && hv != 0x44) return QBIMG_W_NOTFORMAT;
  // Both pointers are set to memory that libtiff owns, so they are not freed here.
  float* luma = nullptr;
  float* reference = nullptr;
  // The file's reference black and white decide; the coefficients default to BT.601's.
  if (TIFFGetField(t, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference &&
      TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRCOEFFICIENTS, &luma) && luma) {
    c->format = R8G8B8;
    // TIFFYCbCrToRGBInit lays its lookup tables directly behind the struct in the same block. The
    // size therefore covers the struct, rounded up to a multiple of long, plus the clamping table,
    // two int tables and three int32_t tables.
    const tmsize_t size = static_cast<tmsize_t>(((sizeof(TIFFYCbCrToRGB) + sizeof(long) - 1) / sizeof(long)) * sizeof(long) +
                                                4 * 256 * sizeof(TIFFRGBValue) + 2 * 256 * sizeof(int) +
                                                3 * 256 * sizeof(int32_t));
    c->state = static_cast<TIFFYCbCrToRGB*>(_TIFFmalloc(size));
    if (!c->state) return QBIMG_E_OUTOFMEMORY;
    // The tables already belong to `c`, so its destructor frees them on this path as well.
    if (TIFFYCbCrToRGBInit(c->state, luma, reference) < 0) return E_FAIL;
    return S_OK;
  }
  // Without them the samples are kept; four-pixel blocks have no format here.
  if (hv == 0x11) {
    c->format = Y444;
  } else if (hv == 0x21 || hv == 0x22) {
    // For 2 x 2 blocks, Convert repeats the same Cb and Cr on both rows, which turns the data into
    // 2 x 1.
    c->format = YUY2;
  } else {
    return QBIMG_W_NOTFORMAT;
  }
  return S_OK;
}

// Swaps pixels from both ends towards the middle: in a row of 5 these are 0 with 4 and 1 with 3,
// and pixel 2 stays. The width must not be zero, or `width - 1` would wrap around; Read refuses
// such files earlier.
void MirrorRows(ImageBuffer* b) {
  const uint32_t n = b->bytesPerPixel;
  std::vector<uint8_t> t(n);
  for (uint32_t y = 0; y < b->height; ++y) {
    uint8_t* row = b->MemoryRow(y);
    for (uint32_t a = 0, z = b->width - 1; a < z; ++a, --z) {
      std::memcpy(t.data(), row + a * n, n);
      std::memcpy(row + a * n, row + z * n, n);
      std::memcpy(row + z * n, t.data(), n);
    }
  }
}

}  // namespace

TiffFile::~TiffFile() {
  // TIFFClose can still write pending data through the client procedures, so the stream has to
  // outlive this object.
  if (m_tiff) TIFFClose(m_tiff);
}

HRESULT TiffFile::Open(bool writing) {
  static std::once_flag handlers;
  // libtiff's handlers are global to the process, so one installation serves every TiffFile.
  std::call_once(handlers, [] {
    TIFFSetErrorHandler(OnError);
    TIFFSetWarningHandler(OnWarning);
  });
  // A handle that is already open is reused in the same mode; an object that has read cannot go on
  // to write, nor the reverse.
  if (m_tiff) return m_writing == writing ? S_OK : E_FAIL;
  m_tiff = TIFFClientOpen("QB", writing ? "w" : "r", m_stream, StreamRead, writing ? StreamWrite : NoWrite, StreamSeek,
                          StreamClose, StreamSize, NoMap, NoUnmap);
  m_writing = writing;
  return m_tiff ? S_OK : (writing ? E_FAIL : QBIMG_E_OUTOFMEMORY);
}

// Decodes the picture into `b`, which is emptied first. If a block fails to decode, the error is
// returned but the pixels converted so far stay in the buffer.
HRESULT TiffFile::Read(ImageBuffer* b) {
  b->FreePixels();
  b->Init();
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  if (HRESULT hr = Open(false); FAILED(hr)) return hr;
  TIFF* t = m_tiff;
  uint32_t width = 0, height = 0, rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
  uint16_t photometric = 0, bits = 1, samples = 1, orientation = 1, planar = PLANARCONFIG_CONTIG;
  // This tag has no default to fall back on, so a file without it is turned away.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return QBIMG_W_NOTFORMAT;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  const bool tiled = TIFFIsTiled(t) != 0;
  if (tiled) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tileLength);
  }
  // The default is the largest 32-bit value, meaning a single strip for the whole picture.
  // Limiting it to the height keeps the size calculations below in range.
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  Layout layout;
  YCbCr ycc;
  const bool isYcc = photometric == PHOTOMETRIC_YCBCR;
  if (width == 0 || height == 0) return QBIMG_W_NOTFORMAT;
  // JPEG-coded YCbCr is turned into RGB by the JPEG codec itself.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  const bool jpegRgb = isYcc && compression == COMPRESSION_JPEG && bits == 8 && samples == 3;
  if (jpegRgb) {
    // Has to come before the strip and tile sizes are asked for, because it changes them: the
    // decoded data is then full RGB without subsampling.
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // The result needs no check, since 8-bit RGB with 3 samples is accepted.
    ChooseLayout(PHOTOMETRIC_RGB, bits, samples, &layout);
  } else if (isYcc) {
    if (HRESULT hr = PrepareYCbCr(t, bits, samples, planar, &ycc); FAILED(hr)) return hr;
    layout.format = ycc.format;
  } else if (!ChooseLayout(photometric, bits, samples, &layout)) {
    return QBIMG_W_NOTFORMAT;
  }
  // Interleave moves whole bytes, so separate planes with 1-bit or 4-bit samples cannot be
  // handled.
  if (planes > 4 || (planes > 1 && bits < 8)) return QBIMG_W_NOTFORMAT;
  if (tiled && (tileWidth == 0 || tileLength == 0)) return QBIMG_W_NOTFORMAT;

  b->width = width;
  b->height = height;
  b->format = layout.format;
  b->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(layout.format));
  b->SetStrideAlignment(4);
  b->aspect = static_cast<float>(width) / static_cast<float>(height);
  if (HRESULT hr = b->AllocatePixels(); FAILED(hr)) return hr;

  // One strip or tile: its planes read (interleaved when separate) and
  // converted into the block at (x0, y0), `columns` x `rows` clipped to the picture.
  const uint32_t sampleBytes = std::max<uint32_t>(bits / 8, 1);
  const uint32_t blockWidth = tiled ? tileWidth : width, blockRows = tiled ? tileLength : rowsPerStrip;
  const tmsize_t blockSize = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  // A YCbCr source row is one block row, covering v picture rows.
  const bool blocks = isYcc && !jpegRgb;
  const uint32_t group = blocks ? ycc.v : 1;
  const tmsize_t planeRow = blocks ? static_cast<tmsize_t>(ycc.BlockRow(blockWidth))
                                  : tiled ? TIFFTileRowSize(t) : TIFFScanlineSize(t);
  // Rounded up, so 5 picture rows at v = 2 need 3 block rows.
  const uint64_t sourceRows = (uint64_t{blockRows} + group - 1) / group;
  // Once this passes, every source row lies within the `blockSize` bytes of a scratch buffer. It
  // runs before the scratch memory is allocated, so a file with absurd sizes is refused first.
  if (blockSize <= 0 || planeRow <= 0 || uint64_t(planeRow) * sourceRows > uint64_t(blockSize) ||
      !ImageSizeAllowed(blockWidth, blockRows, uint64_t(blockSize) / blockRows * planes)) {
    b->FreePixels();
    return QBIMG_W_NOTFORMAT;
  }
  // The fewest bytes the converters read from one row: 10 one-bit pixels need 2. A shorter row is
  // refused, as reading it would run into the next row or past the end.
  const uint64_t neededRow = blocks ? ycc.BlockRow(blockWidth)
                             : planes > 1 ? uint64_t{blockWidth} * sampleBytes
                                          : (uint64_t{blockWidth} * samples * bits + 7) / 8;
  if (uint64_t(planeRow) < neededRow) {
    b->FreePixels();
    return QBIMG_W_NOTFORMAT;
  }
  std::vector<std::vector<uint8_t>> scratch(planes, std::vector<uint8_t>(static_cast<size_t>(blockSize)));
  std::vector<uint8_t> mixed;
  if (planes > 1) mixed.resize(static_cast<size_t>(blockWidth) * blockRows * planes * sampleBytes);
  const uint64_t total = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  // Separate planes are stored one after the other. With 12 tiles in 3 planes there are 4 to a
  // plane, and tile 1 of plane 2 has index 1 + 2 x 4 = 9.
  const uint64_t perPlane = total / planes;
  const uint32_t across = tiled ? (width + tileWidth - 1) / tileWidth : 1;
  HRESULT result = S_OK;
  for (uint64_t i = 0; i < perPlane; ++i) {
    // With tiles of 64 x 64 and 2 across, tile 5 starts at column 64, row 128.
    const uint64_t x0 = tiled ? (i % across) * uint64_t{tileWidth} : 0;
    const uint64_t y0 = tiled ? (i / across) * uint64_t{tileLength} : i * uint64_t{rowsPerStrip};
    bool ok = true;
    for (uint32_t k = 0; k < planes; ++k) {
      // Cleared each time so that a block which decodes short leaves zeros, not pixels of the
      // block before.
      std::fill(scratch[k].begin(), scratch[k].end(), 0);
      const uint32_t index = static_cast<uint32_t>(i + k * perPlane);
      const tmsize_t got = tiled ? TIFFReadEncodedTile(t, index, scratch[k].data(), blockSize)
                                 : TIFFReadEncodedStrip(t, index, scratch[k].data(), blockSize);
      if (got < 0) ok = false;
    }
    if (!ok) {
      result = E_FAIL;
      // Contiguous data stops at the first bad block. With separate planes the remaining blocks
      // are still converted, though the call fails in the end.
      if (planes == 1) break;
      continue;
    }
    // Blocks outside the picture are skipped; this also keeps the subtractions below from wrapping
    // around.
    if (x0 >= width || y0 >= height) continue;
    // Edge tiles are clipped: at a width of 100, the tile starting at column 64 gives 36 columns.
    const uint32_t columns = static_cast<uint32_t>(std::min<uint64_t>(blockWidth, width - x0));
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(blockRows, height - y0));
    const uint8_t* source = scratch[0].data();
    size_t sourceRow = static_cast<size_t>(planeRow);
    if (planes > 1) {
      // The whole block width is interleaved, padding included, so `sourceRow` is computed from
      // `blockWidth` and not from the clipped `columns`.
      Interleave(mixed.data(), scratch, planes, sourceRow, blockWidth, rows, sampleBytes);
      source = mixed.data();
      sourceRow = static_cast<size_t>(blockWidth) * planes * sampleBytes;
    }
    if (blocks) {
      // Steps by block rows. The last one may cover fewer picture rows than `group`, and Convert
      // is told how many remain.
      for (uint32_t r = 0; r < rows; r += group)
        ycc.Convert(b, static_cast<uint32_t>(y0 + r), static_cast<uint32_t>(x0), source + (r / group) * sourceRow, columns,
                    std::min(group, rows - r));
      continue;
    }
    for (uint32_t r = 0; r < rows; ++r)
      ConvertRow(layout, b->MemoryRow(static_cast<uint32_t>(y0 + r)) + x0 * b->bytesPerPixel, source + r * sourceRow,
                 columns);
  }
  if (FAILED(result)) return result;
  if (jpegRgb) b->SwapRgbOrder();  // R8G8B8, as the other YCbCr files with a reference
  // Left-right mirroring is done on the pixels, while bottom-up order is only flagged; a
  // bottom-right file gets both.
  if (orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT) MirrorRows(b);
  if (orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT) b->flags |= ImageBuffer::kBottomUp;
  return S_OK;
}

HRESULT TiffFile::Write(const ImageBuffer& b, uint32_t target) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  if (b.width == 0 || b.height == 0 || !b.plane[0] || !b.RowsFit()) return QBIMG_E_INVALID;
  // Three bytes a pixel is the fallback: a target not named below is written as 24-bit RGB.
  uint32_t rows = BGR8;
  uint16_t photometric = PHOTOMETRIC_RGB, samples = 3;
  if (target == A4R4G4B4 || target == A8R8G8B8) {
    rows = A8B8G8R8;
    samples = 4;
  } else if (target == A8) {
    rows = A8;
    photometric = PHOTOMETRIC_MINISWHITE;
    samples = 1;
  }
  RowConverter convert = nullptr;
  // A buffer already in the file's format is written straight from its own rows.
  if (b.format != rows) {
    convert = GetRowConverter(rows, b.format);
    if (!convert) return QBIMG_W_NOTFORMAT;
  }
  // Opened only after the checks above, so a buffer that is refused leaves the stream untouched.
  if (HRESULT hr = Open(true); FAILED(hr)) return hr;
  TIFF* t = m_tiff;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, b.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, b.height);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  if (samples == 4) {
    // Declares the fourth sample as plain alpha: the colours have not been multiplied by it.
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // The suggested strip size is worked out from the row size, so width, samples and bits must be
  // set before this.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::vector<uint8_t> scratch;
  if (convert) {
    try {
      scratch.resize(static_cast<size_t>(b.width) * 32);
    } catch (const std::bad_alloc&) {
      return QBIMG_E_OUTOFMEMORY;
    }
  }
  for (uint32_t y = 0; y < b.height; ++y) {
    // Rows are fetched in picture order, not memory order, to match the top-left orientation
    // declared above.
    uint8_t* row = b.PictureRow(y);
    if (convert) {
      convert(scratch.data(), row, b.width);
      row = scratch.data();
    }
    if (TIFFWriteScanline(t, row, y, 0) < 0) return E_FAIL;
  }
  // Flushing here lets a failed final write be reported; TIFFClose in the destructor returns
  // nothing.
  return TIFFFlush(t) ? S_OK : E_FAIL;
}

HRESULT TiffProbe(const uint8_t* p, uint32_t count) {
  if (!p || count < 4) return QBIMG_W_NOTFORMAT;
  if (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42) return S_OK;
  if (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) {
    // The letters CR at offset 8 mark a raw camera format built on TIFF, which is left to others.
    // With fewer than 10 bytes this cannot be tested and the data is accepted.
    if (count >= 10 && p[8] == 'C' && p[9] == 'R') return QBIMG_W_NOTFORMAT;
    return S_OK;
  }
  return QBIMG_W_NOTFORMAT;
}

HRESULT TiffCanWrite(uint32_t format) {
  for (uint32_t rows : {A8, L8, A8B8G8R8, BGR8, Y444})
    if (format == rows || GetRowConverter(rows, format)) return S_OK;
  // S_FALSE is a success code, so callers must compare with S_OK; SUCCEEDED would be true for both
  // answers.
  return S_FALSE;
}
