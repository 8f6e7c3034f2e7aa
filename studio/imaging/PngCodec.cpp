// libpng reports errors by a longjmp to the recovery point set in Decode and
// Encode. Those functions and the stream callbacks hold only plain data in
// their frames; what they allocate is kept in the state records and freed on
// both paths.
#include "studio/imaging/PngCodec.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

constexpr uint32_t kWriteBuffer = 16384;
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct StreamIo {
  IStream* stream;
  uint32_t waiting;
  HRESULT failure;  // the first failing read or write
  uint8_t buffer[kWriteBuffer];
};

void Note(StreamIo* io, HRESULT hr) {
  if (FAILED(hr) && SUCCEEDED(io->failure)) io->failure = hr;
}

[[noreturn]] void ErrorFn(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void WarningFn(png_structp, png_const_charp) {}

// A read the stream cannot satisfy in full is a library error (truncated data):
// libpng is never handed bytes that were not read.
void ReadFn(png_structp png, png_bytep data, size_t length) {
  StreamIo* io = static_cast<StreamIo*>(png_get_io_ptr(png));
  HRESULT hr = length > 0xFFFFFFFFu ? QBIMG_E_RANGE : ImageStreamRead(io->stream, data, static_cast<uint32_t>(length));
  if (FAILED(hr)) {
    Note(io, hr);
    png_error(png, "PNG I/O error");
  }
}

void FlushWaiting(StreamIo* io) {
  if (io->waiting) Note(io, ImageStreamWrite(io->stream, io->buffer, io->waiting));
  io->waiting = 0;
}

void WriteFn(png_structp png, png_bytep data, size_t length) {
  StreamIo* io = static_cast<StreamIo*>(png_get_io_ptr(png));
  if (io->waiting + length < kWriteBuffer) {
    std::memcpy(io->buffer + io->waiting, data, length);
    io->waiting += static_cast<uint32_t>(length);
    return;
  }
  size_t top = kWriteBuffer - io->waiting;
  std::memcpy(io->buffer + io->waiting, data, top);
  io->waiting = kWriteBuffer;
  FlushWaiting(io);
  data += top;
  length -= top;
  if (length < kWriteBuffer) {
    std::memcpy(io->buffer, data, length);
    io->waiting = static_cast<uint32_t>(length);
  } else {
    while (length > 0) {
      uint32_t n = static_cast<uint32_t>(length > 0x40000000u ? 0x40000000u : length);
      Note(io, ImageStreamWrite(io->stream, data, n));
      data += n;
      length -= n;
    }
  }
}

void FlushFn(png_structp png) { FlushWaiting(static_cast<StreamIo*>(png_get_io_ptr(png))); }

// ---- decoding -----------------------------------------------------------------------

struct DecodeState {
  png_structp png;
  png_infop info;
  png_bytepp rows;
  StreamIo io;
  // Largest block libpng may allocate: chunk lengths come from the file, so a
  // few bytes could otherwise ask for gigabytes before the data is read.
  png_alloc_size_t allocLimit;
};

constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{8} << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

png_voidp BoundedMalloc(png_structp png, png_alloc_size_t size) {
  const auto* state = static_cast<const DecodeState*>(png_get_mem_ptr(png));
  if (size > state->allocLimit) return nullptr;  // libpng reports out of memory
  return std::malloc(size);
}

void BoundedFree(png_structp, png_voidp p) { std::free(p); }

HRESULT Decode(DecodeState* s, ImageBuffer* buffer, std::vector<PngText>* texts) {
  s->rows = nullptr;
  s->allocLimit = kMaxChunkBytes;
  s->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, ErrorFn, WarningFn, s, BoundedMalloc,
                                    BoundedFree);
  if (!s->png) return QBIMG_E_OUTOFMEMORY;
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    png_destroy_read_struct(&s->png, nullptr, nullptr);
    return QBIMG_E_OUTOFMEMORY;
  }
  if (setjmp(png_jmpbuf(s->png))) {
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    std::free(s->rows);
    return QBIMG_E_LIBRARY;
  }
  png_set_read_fn(s->png, &s->io, ReadFn);
  // A chunk's length comes from the file: bound what libpng allocates for one
  // and how many ancillary chunks it keeps.
  png_set_chunk_malloc_max(s->png, kMaxChunkBytes);
  png_set_chunk_cache_max(s->png, kMaxAncillaryChunks);
  png_set_sig_bytes(s->png, 8);
  png_read_info(s->png, s->info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  png_get_IHDR(s->png, s->info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  // Row buffers follow the picture's width (8 bytes a pixel at most, twice).
  s->allocLimit = std::max<png_alloc_size_t>(kMaxChunkBytes, png_alloc_size_t{width} * 16 + 4096);
  HRESULT result = S_OK;
  if (!ImageSizeAllowed(width, height, uint64_t{width} * 4)) {
    result = QBIMG_E_OUTOFMEMORY;
  } else {
    if (colour == PNG_COLOR_TYPE_PALETTE || (colour == PNG_COLOR_TYPE_GRAY && depth < 8) ||
        png_get_valid(s->png, s->info, PNG_INFO_tRNS)) {
      png_set_expand(s->png);
    }
    if (depth == 16) png_set_strip_16(s->png);
    if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_PALETTE || colour == PNG_COLOR_TYPE_RGB_ALPHA) {
      png_set_bgr(s->png);
    } else {
      png_set_gray_to_rgb(s->png);
    }
    double gamma = 0;
    if (png_get_gAMA(s->png, s->info, &gamma)) png_set_gamma(s->png, 2.2, gamma);
    if (colour != PNG_COLOR_TYPE_GRAY_ALPHA && colour != PNG_COLOR_TYPE_RGB_ALPHA)
      png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(s->png, s->info);
    png_get_IHDR(s->png, s->info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    buffer->width = width;
    buffer->height = height;
    buffer->bytesPerPixel = 4;
    buffer->SetStrideAlignment(4);
    if (png_get_rowbytes(s->png, s->info) != size_t{width} * 4) {
      result = QBIMG_E_LIBRARY;
    } else if (SUCCEEDED(result = buffer->AllocatePixels())) {
      s->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
      if (!s->rows) {
        result = QBIMG_E_OUTOFMEMORY;
      } else {
        for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = buffer->MemoryRow(y);
        png_read_image(s->png, s->rows);
        std::free(s->rows);
        s->rows = nullptr;
        if (texts) {
          png_textp text = nullptr;
          int count = png_get_text(s->png, s->info, &text, nullptr);
          for (int i = 0; i < count; ++i) {
            size_t length = text[i].compression > 0 ? text[i].itxt_length : text[i].text_length;
            texts->push_back({text[i].key ? text[i].key : "", std::string(text[i].text ? text[i].text : "", length)});
          }
        }
        png_read_end(s->png, nullptr);
      }
    }
  }
  png_destroy_read_struct(&s->png, &s->info, nullptr);
  return result;
}

// ---- encoding -------------------------------------------------------------------------

struct EncodeState {
  png_structp png;
  png_infop info;
  png_bytep row;
  png_textp texts;
  StreamIo io;
};

struct EncodePlan {
  int colourType;
  uint32_t bytesPerPixel;
  bool bgr;
  RowConverter convert;
};

HRESULT PlanEncode(uint32_t bufferFormat, uint32_t target, EncodePlan* plan) {
  uint32_t rows = target;
  switch (target) {
    case A8R8G8B8:
      *plan = {PNG_COLOR_TYPE_RGB_ALPHA, 4, true, nullptr};
      break;
    case A8B8G8R8:
      *plan = {PNG_COLOR_TYPE_RGB_ALPHA, 4, false, nullptr};
      break;
    case R8G8B8:
      *plan = {PNG_COLOR_TYPE_RGB, 3, true, nullptr};
      break;
    case X8R8G8B8:
      *plan = {PNG_COLOR_TYPE_RGB, 3, true, nullptr};
      rows = R8G8B8;
      break;
    case BGR8:
      *plan = {PNG_COLOR_TYPE_RGB, 3, false, nullptr};
      break;
    case A8:
    case L8:
      *plan = {PNG_COLOR_TYPE_GRAY, 1, false, nullptr};
      break;
    case A8L8:
      *plan = {PNG_COLOR_TYPE_GRAY_ALPHA, 2, false, nullptr};
      break;
    default:
      if (target != bufferFormat) return QBIMG_E_FORMAT;
      *plan = {PNG_COLOR_TYPE_RGB, 3, true, nullptr};
      rows = R8G8B8;
      break;
  }
  plan->convert = GetRowConverter(rows, bufferFormat);
  return plan->convert ? S_OK : QBIMG_E_FORMAT;
}

HRESULT Encode(EncodeState* s, const ImageBuffer& buffer, const PngWriteOptions& options, const EncodePlan& plan) {
  s->row = nullptr;
  s->texts = nullptr;
  const size_t textCount = options.texts.size();
  if (textCount) {
    s->texts = static_cast<png_textp>(std::calloc(textCount, sizeof(png_text)));
    if (!s->texts) return QBIMG_E_OUTOFMEMORY;
    for (size_t i = 0; i < textCount; ++i) {
      const PngText& t = options.texts[i];
      s->texts[i].compression = t.text.size() < 1000 ? PNG_TEXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_zTXt;
      s->texts[i].key = const_cast<png_charp>(t.keyword.c_str());
      s->texts[i].text = const_cast<png_charp>(t.text.c_str());
      s->texts[i].text_length = t.text.size();
    }
  }
  s->row = static_cast<png_bytep>(std::malloc(static_cast<size_t>(buffer.width) * plan.bytesPerPixel + 8));
  if (!s->row) {
    std::free(s->texts);
    return QBIMG_E_OUTOFMEMORY;
  }
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorFn, WarningFn);
  s->info = s->png ? png_create_info_struct(s->png) : nullptr;
  if (!s->png || !s->info) {
    png_destroy_write_struct(&s->png, nullptr);
    std::free(s->row);
    std::free(s->texts);
    return QBIMG_E_OUTOFMEMORY;
  }
  if (setjmp(png_jmpbuf(s->png))) {
    png_destroy_write_struct(&s->png, &s->info);
    std::free(s->row);
    std::free(s->texts);
    return QBIMG_E_LIBRARY;
  }
  png_set_write_fn(s->png, &s->io, WriteFn, FlushFn);
  // The pixel aspect of the file is height / (width / aspect).
  double physX = buffer.width;
  if (std::isfinite(buffer.aspect) && buffer.aspect > 0) physX = std::floor(buffer.width / double{buffer.aspect});
  if (!(physX >= 1 && physX <= 0x7FFFFFFF)) physX = buffer.width;
  png_set_pHYs(s->png, s->info, static_cast<png_uint_32>(physX), buffer.height, PNG_RESOLUTION_UNKNOWN);
  png_set_IHDR(s->png, s->info, buffer.width, buffer.height, 8, plan.colourType,
               options.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (plan.bgr) png_set_bgr(s->png);
  if (textCount) png_set_text(s->png, s->info, s->texts, static_cast<int>(textCount));
  png_write_info(s->png, s->info);
  int passes = options.interlace ? png_set_interlace_handling(s->png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < buffer.height; ++y) {
      plan.convert(s->row, buffer.PictureRow(y), buffer.width);
      png_write_rows(s->png, &s->row, 1);
    }
  }
  png_write_end(s->png, nullptr);
  FlushWaiting(&s->io);
  png_destroy_write_struct(&s->png, &s->info);
  std::free(s->row);
  std::free(s->texts);
  return s->io.failure;
}

}  // namespace

HRESULT PngRead(IStream* stream, ImageBuffer* buffer, std::vector<PngText>* texts) {
  buffer->FreePixels();
  buffer->Init();
  if (!stream) return QBIMG_E_NOTATTACHED;
  uint8_t signature[8];
  if (HRESULT hr = ImageStreamRead(stream, signature, 8); FAILED(hr)) return hr;
  if (std::memcmp(signature, kSignature, 8) != 0) return QBIMG_E_UNKNOWN;
  DecodeState* state = new (std::nothrow) DecodeState;
  if (!state) return QBIMG_E_OUTOFMEMORY;
  state->io.stream = stream;
  state->io.waiting = 0;
  state->io.failure = S_OK;
  HRESULT hr = Decode(state, buffer, texts);
  delete state;
  return hr;
}

HRESULT PngWrite(IStream* stream, const ImageBuffer& buffer, const PngWriteOptions& options) {
  if (!stream) return QBIMG_E_NOTATTACHED;
  EncodePlan plan{};
  if (HRESULT hr = PlanEncode(buffer.format, options.targetFormat, &plan); FAILED(hr)) return hr;
  if (!buffer.RowsFit()) return QBIMG_E_INVALID;
  EncodeState* state = new (std::nothrow) EncodeState;
  if (!state) return QBIMG_E_OUTOFMEMORY;
  state->io.stream = stream;
  state->io.waiting = 0;
  state->io.failure = S_OK;
  HRESULT hr = Encode(state, buffer, options, plan);
  delete state;
  return hr;
}

HRESULT ImageCanWriteRgb(uint32_t format) {
  return GetRowConverter(A8R8G8B8, format) || GetRowConverter(R8G8B8, format) ? S_OK : S_FALSE;
}
