// Reading goes through the system's one bounded PNG reader. libpng reports
// encoding errors by a longjmp to the recovery point set in Encode, which
// with the stream callbacks holds only plain data in its frame; what it
// allocates is kept in the state record and freed on both paths.
#include "studio/imaging/PngCodec.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/png/PngReader.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

constexpr uint32_t kWriteBuffer = 16384;

struct StreamIo {
  IStream* stream;
  uint32_t waiting;
  HRESULT failure;  // the first failing read or write
  uint8_t buffer[kWriteBuffer];
};

// Keeps the first failure and lets encoding go on: libpng is not told of a failed write, and
// Encode returns the stored code at the end.
void Note(StreamIo* io, HRESULT hr) {
  if (FAILED(hr) && SUCCEEDED(io->failure)) io->failure = hr;
}

[[noreturn]] void ErrorFn(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void WarningFn(png_structp, png_const_charp) {}

// Empties the buffer even when the write fails, so later pieces still find room and the arithmetic
// of WriteFn holds.
void FlushWaiting(StreamIo* io) {
  if (io->waiting) Note(io, ImageStreamWrite(io->stream, io->buffer, io->waiting));
  io->waiting = 0;
}

// Gathers small writes into blocks of 16384 bytes. With 16000 bytes waiting and 1000 arriving, 384
// fill the buffer, it is written, and the other 616 start the next one. A sum of exactly 16384
// also takes this path and leaves the buffer empty.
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
    // The rest is at least a whole buffer, so it skips the copy; pieces of at most 2^30 bytes fit
    // the 32-bit length.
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

class StreamSource final : public plv::png::PngSource {
 public:
  explicit StreamSource(IStream* stream) : m_stream(stream) {}
  bool Read(uint8_t* data, size_t size) override {
    return size <= 0xFFFFFFFFu && SUCCEEDED(ImageStreamRead(m_stream, data, static_cast<uint32_t>(size)));
  }

 private:
  IStream* m_stream;
};

// Lets ReadPng decode straight into the rows of the buffer. Begin can return only false, so it
// stores the reason for a refusal, which PngRead fetches through Refusal.
class BufferTarget final : public plv::png::PngTarget {
 public:
  BufferTarget(ImageBuffer* buffer, std::vector<PngText>* texts) : m_buffer(buffer), m_texts(texts) {}
  bool Begin(uint32_t width, uint32_t height, bool) override {
    if (!ImageSizeAllowed(width, height, uint64_t{width} * 4)) {
      m_refusal = QBIMG_E_OUTOFMEMORY;
      return false;
    }
    m_buffer->width = width;
    m_buffer->height = height;
    m_buffer->bytesPerPixel = 4;
    m_buffer->SetStrideAlignment(4);
    m_refusal = m_buffer->AllocatePixels();
    return SUCCEEDED(m_refusal);
  }
  uint8_t* Row(uint32_t y) override { return m_buffer->MemoryRow(y); }
  void Text(const char* keyword, const char* text, size_t length) override {
    if (m_texts) m_texts->push_back({keyword, std::string(text, length)});
  }
  HRESULT Refusal() const { return m_refusal; }

 private:
  ImageBuffer* m_buffer;
  std::vector<PngText>* m_texts;
  HRESULT m_refusal = S_OK;
};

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

// Chooses the PNG colour type and the row converter for a target. The layout in rows differs from
// target where PNG has no match: X8R8G8B8 goes out as three-byte R8G8B8, without its fourth byte.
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
      // Any other target has to be the buffer's own format: an R5G6B5 buffer with that target
      // becomes 8-bit RGB if a converter exists, while another buffer with it is refused.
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
    // Zeroed because png_text has language fields that are not set below. The entries borrow the
    // strings of options, which png_set_text copies.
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
  // Has to stand before the libpng calls below, since an error in them returns here with a nonzero
  // value. This path skips FlushWaiting, and a stream failure noted earlier gives way to
  // QBIMG_E_LIBRARY.
  if (setjmp(png_jmpbuf(s->png))) {
    png_destroy_write_struct(&s->png, &s->info);
    std::free(s->row);
    std::free(s->texts);
    return QBIMG_E_LIBRARY;
  }
  png_set_write_fn(s->png, &s->io, WriteFn, FlushFn);
  // The pixel aspect of the file is height / (width / aspect).
  double physX = buffer.width;
  // pHYs counts pixels per unit. A 640 x 480 picture of aspect 1.25 gets 640 / 1.25 = 512 across
  // and 480 down, so it measures 1.25 by 1 units.
  if (std::isfinite(buffer.aspect) && buffer.aspect > 0) physX = std::floor(buffer.width / double{buffer.aspect});
  // A huge aspect floors to 0 and a tiny one passes 2^31 - 1, the limit of a PNG integer; both
  // fall back to the width.
  if (!(physX >= 1 && physX <= 0x7FFFFFFF)) physX = buffer.width;
  png_set_pHYs(s->png, s->info, static_cast<png_uint_32>(physX), buffer.height, PNG_RESOLUTION_UNKNOWN);
  png_set_IHDR(s->png, s->info, buffer.width, buffer.height, 8, plan.colourType,
               options.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (plan.bgr) png_set_bgr(s->png);
  if (textCount) png_set_text(s->png, s->info, s->texts, static_cast<int>(textCount));
  png_write_info(s->png, s->info);
  // Has to follow png_write_info, which hands libpng the interlace setting that this call looks
  // at. For Adam7 it returns 7, and each pass is given every row again for libpng to pick its
  // pixels from, so rows are converted once per pass.
  int passes = options.interlace ? png_set_interlace_handling(s->png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < buffer.height; ++y) {
      plan.convert(s->row, buffer.PictureRow(y), buffer.width);
      png_write_rows(s->png, &s->row, 1);
    }
  }
  png_write_end(s->png, nullptr);
  // Writes the last partial buffer, without which the end of the file could be missing.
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
  // The stream is not rewound, so ReadPng starts at the byte after the signature.
  if (HRESULT hr = ImageStreamRead(stream, signature, 8); FAILED(hr)) return hr;
  if (!plv::png::HasPngSignature(signature, 8)) return QBIMG_E_UNKNOWN;
  StreamSource source(stream);
  BufferTarget target(buffer, texts);
  switch (plv::png::ReadPng(source, target, texts != nullptr)) {
    case plv::png::PngResult::kOk: return S_OK;
    case plv::png::PngResult::kRefused: return target.Refusal();
    case plv::png::PngResult::kOutOfMemory: return QBIMG_E_OUTOFMEMORY;
    case plv::png::PngResult::kBadData: break;
  }
  return QBIMG_E_LIBRARY;
}

HRESULT PngWrite(IStream* stream, const ImageBuffer& buffer, const PngWriteOptions& options) {
  if (!stream) return QBIMG_E_NOTATTACHED;
  EncodePlan plan{};
  if (HRESULT hr = PlanEncode(buffer.format, options.targetFormat, &plan); FAILED(hr)) return hr;
  if (!buffer.RowsFit()) return QBIMG_E_INVALID;
  // On the heap, the record keeps its values across the longjmp. Plain new leaves its fields
  // unset: the io fields are filled here, the others in Encode.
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
  // S_FALSE is a success code, so a caller has to compare with S_OK; SUCCEEDED cannot tell the two
  // answers apart.
  return GetRowConverter(A8R8G8B8, format) || GetRowConverter(R8G8B8, format) ? S_OK : S_FALSE;
}
