// libjpeg reports errors by a longjmp to the operation's recovery point. The
// functions that call the library (Decode, Encode) hold only plain data in
// their frames, and so do the callbacks the library calls; every resource is
// kept in a record the recovery path frees.
#include "studio/imaging/JpegCodec.h"

#include <csetjmp>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/imaging/RowConverters.h"

using namespace PixelFormat;

namespace {

// 64 KB, not 4 KB: libjpeg-turbo takes its fast Huffman path only while several
// kilobytes are buffered.
constexpr size_t kBufferSize = 65536;

// pub has to stay the first member: the library knows only the jpeg_error_mgr, and ErrorExit casts
// cinfo->err back to this record to find the jump target.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
// Warnings and trace messages are not shown anywhere.
void OutputMessage(j_common_ptr) {}

// jpeg_std_error fills in all handlers, so the two replacements must follow it. Decode and Encode
// set cinfo.err before they create the library object, because creation itself can already report
// an error.
void InstallErrors(ErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = ErrorExit;
  err->pub.output_message = OutputMessage;
}

// ---- source manager ----------------------------------------------------------------

struct StreamSource {
  // First member for the same reason as in ErrorManager: the callbacks cast cinfo->src back to the
  // whole record.
  jpeg_source_mgr pub;
  IStream* stream;
  JOCTET buffer[kBufferSize];
};

// Nothing to prepare: InstallSource zeroes bytes_in_buffer, so the library's first access calls
// FillInputBuffer.
void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  StreamSource* src = reinterpret_cast<StreamSource*>(cinfo->src);
  ULONG got = 0;
  HRESULT hr = src->stream->Read(src->buffer, kBufferSize, &got);
  src->pub.next_input_byte = src->buffer;
  // FALSE with no bytes means suspended input to the library. Decode then sees an unfinished
  // header, a refused start, a row count of 0 or a refused finish, and turns each into
  // QBIMG_E_LIBRARY; the stream's own code is not passed on.
  if (hr != S_OK && hr != S_FALSE) {
    src->pub.bytes_in_buffer = 0;
    return FALSE;
  }
  if (got == 0) {  // the data ended: an end-of-image marker lets the library finish
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->pub.bytes_in_buffer = got;
  return TRUE;
}

// Skips inside the buffer when it can, else drops the buffer, reads the rest away and refills.
// With 100 bytes buffered and 25000 to skip, 24900 remain and go in reads of 10240, 10240 and 4420
// bytes.
void SkipInputData(j_decompress_ptr cinfo, long count) {  // NOLINT: the library's signature
  StreamSource* src = reinterpret_cast<StreamSource*>(cinfo->src);
  if (count <= 0) return;
  uint64_t n = static_cast<uint64_t>(count);
  if (n < src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
    return;
  }
  n -= src->pub.bytes_in_buffer;
  src->pub.bytes_in_buffer = 0;
  uint8_t scratch[10240];
  while (n > 0) {  // thrown away; a read that brings nothing ends the skip
    ULONG want = static_cast<ULONG>(n < sizeof(scratch) ? n : sizeof(scratch)), got = 0;
    HRESULT hr = src->stream->Read(scratch, want, &got);
    if (FAILED(hr) || got == 0) break;
    n -= got;
  }
  FillInputBuffer(cinfo);
}

void TermSource(j_decompress_ptr) {}

// Must run after jpeg_create_decompress, which clears cinfo and would drop src again.
void InstallSource(j_decompress_ptr cinfo, StreamSource* src, IStream* stream) {
  std::memset(&src->pub, 0, sizeof(src->pub));
  src->stream = stream;
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInputBuffer;
  src->pub.skip_input_data = SkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  cinfo->src = &src->pub;
}

// ---- destination manager ---------------------------------------------------------------

struct StreamDestination {
  jpeg_destination_mgr pub;
  IStream* stream;
  HRESULT failure;  // the first refused write
  JOCTET buffer[kBufferSize];
};

void InitDestination(j_compress_ptr cinfo) {
  StreamDestination* d = reinterpret_cast<StreamDestination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferSize;
}

// The library calls this when the buffer is full, so the whole of it goes out, whatever
// free_in_buffer says. FALSE makes jpeg_write_scanlines return 0, which ends the row loop in
// Encode, while the stream's code waits in failure.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  StreamDestination* d = reinterpret_cast<StreamDestination*>(cinfo->dest);
  HRESULT hr = ImageStreamWrite(d->stream, d->buffer, kBufferSize);
  if (FAILED(hr)) {
    if (SUCCEEDED(d->failure)) d->failure = hr;
    return FALSE;
  }
  InitDestination(cinfo);
  return TRUE;
}

// Called from jpeg_finish_compress. Only the filled part is written: with 65000 bytes still free,
// 536 go out. It has no return value, so a failure is left in the record for Encode.
void TermDestination(j_compress_ptr cinfo) {
  StreamDestination* d = reinterpret_cast<StreamDestination*>(cinfo->dest);
  HRESULT hr = ImageStreamWrite(d->stream, d->buffer, static_cast<uint32_t>(kBufferSize - d->pub.free_in_buffer));
  if (FAILED(hr) && SUCCEEDED(d->failure)) d->failure = hr;
}

// ---- decoding --------------------------------------------------------------------------

enum class DecodeMode { Info, Pixels };

struct DecodeState {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  StreamSource source;
};

// The format a decode delivers for the library's output colour space, or 0.
uint32_t FormatFor(J_COLOR_SPACE space, bool adobe, DecodeMode mode, int* components) {
  switch (space) {
    case JCS_GRAYSCALE:
      *components = 1;
      return L8;
    case JCS_RGB:
      *components = 3;
      return mode == DecodeMode::Info ? R8G8B8 : BGR8;
    case JCS_YCbCr:
      *components = 3;
      return Y444;
    case JCS_CMYK:
      *components = 4;
      // Only a pixel decode tells the two ink orders apart; Info reports CMYK with or without the
      // marker.
      return mode == DecodeMode::Pixels && adobe ? CMYB : CMYK;
    default:
      return 0;
  }
}

// Runs one decode on a fresh library object. Info stops after the header and accepts a null
// buffer, when only the result matters; Pixels needs a buffer. Paths that do not jump all reach
// the one destroy call at the end.
HRESULT Decode(DecodeState* s, IStream* stream, ImageBuffer* buffer, DecodeMode mode) {
  InstallErrors(&s->err);
  s->cinfo.err = &s->err.pub;
  // A library error returns here a second time with a non-zero value. Locals changed since setjmp
  // may have lost their values by then, so the recovery uses only s, which does not change; the
  // caller deletes the record itself.
  if (setjmp(s->err.jump)) {
    jpeg_destroy_decompress(&s->cinfo);
    return QBIMG_E_LIBRARY;
  }
  jpeg_create_decompress(&s->cinfo);
  InstallSource(&s->cinfo, &s->source, stream);
  HRESULT result = S_OK;
  if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK) {
    result = QBIMG_E_LIBRARY;  // the stream refused a read
  } else if (!ImageSizeAllowed(s->cinfo.image_width, s->cinfo.image_height,
                               uint64_t{s->cinfo.image_width} * 4)) {
    result = QBIMG_E_OUTOFMEMORY;  // refused before the library allocates for it
  } else if (mode == DecodeMode::Info) {
    jpeg_calc_output_dimensions(&s->cinfo);
    int components = 0;
    uint32_t format = FormatFor(s->cinfo.out_color_space, false, mode, &components);
    if (buffer) {
      buffer->FreePixels();
      buffer->Init();
      buffer->width = s->cinfo.output_width;
      buffer->height = s->cinfo.output_height;
      buffer->aspect = buffer->height ? static_cast<float>(buffer->width) / static_cast<float>(buffer->height) : 1.0f;
      if (format == 0) {
        result = QBIMG_E_INVALID;
      } else {
        buffer->format = format;
        buffer->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(format));
        buffer->SetStrideAlignment(1);
      }
    } else if (format == 0) {
      result = QBIMG_E_INVALID;
    }
  } else {
    int components = 0;
    uint32_t format = FormatFor(s->cinfo.out_color_space, s->cinfo.saw_Adobe_marker, mode, &components);
    if (format == 0) {
      result = QBIMG_E_INVALID;
    } else if (!jpeg_start_decompress(&s->cinfo)) {
      result = QBIMG_E_LIBRARY;
    } else if (s->cinfo.output_components != components) {
      // The buffer gets this many components as bytes per pixel, while the library writes
      // output_components of them, so the two have to match before rows are handed over.
      result = QBIMG_E_INVALID;
    } else {
      buffer->width = s->cinfo.output_width;
      buffer->height = s->cinfo.output_height;
      buffer->format = format;
      buffer->bytesPerPixel = static_cast<uint16_t>(components);
      buffer->SetStrideAlignment(4);
      result = buffer->AllocatePixels();
      buffer->aspect = static_cast<float>(buffer->width) / static_cast<float>(buffer->height);
      while (SUCCEEDED(result) && s->cinfo.output_scanline < s->cinfo.output_height) {
        JSAMPROW row = buffer->MemoryRow(s->cinfo.output_scanline);
        if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) result = QBIMG_E_LIBRARY;  // suspended: no more data
      }
      if (SUCCEEDED(result) && !jpeg_finish_decompress(&s->cinfo)) result = QBIMG_E_LIBRARY;
    }
  }
  jpeg_destroy_decompress(&s->cinfo);
  return result;
}

// ---- encoding ------------------------------------------------------------------------------

struct EncodeState {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  StreamDestination destination;
  JSAMPLE* row;
};

struct EncodePlan {
  J_COLOR_SPACE space;
  int components;
  RowConverter convert;
  bool direct;  // the buffer's rows are already the library's: handed over as they are
};

void CopyInks(uint8_t* d, const uint8_t* s, uint32_t count) {
  if (d != s) std::memmove(d, s, static_cast<size_t>(count) * 4);
}
void InvertInks(uint8_t* d, const uint8_t* s, uint32_t count) {
  for (uint32_t i = 0; i < 4 * count; ++i) d[i] = static_cast<uint8_t>(255 - s[i]);
}

// libjpeg writes an Adobe marker with every CMYK file, which tells readers
// that the inks are stored inverted: rows go out as "CMYB".
HRESULT PlanEncode(uint32_t format, uint32_t expected, EncodePlan* plan) {
  uint32_t rows;
  if (format == YUY2 || format == Y444 || format == UYVY) {
    plan->space = JCS_YCbCr;
    plan->components = 3;
    rows = Y444;
  } else if (format == CMYB || format == CMYK) {
    plan->space = JCS_CMYK;
    plan->components = 4;
    plan->convert = format == CMYB ? CopyInks : InvertInks;
    plan->direct = format == CMYB;
    return S_OK;
  } else if (format == R8G8B8 || format == A8R8G8B8 || format == X8R8G8B8 || format == BGR8 || format == U709 ||
             expected == format) {
    // expectedFormat counts only here, after the formats above have taken their own path. A format
    // it admits still needs a converter to BGR8, or the plan fails below with QBIMG_E_FORMAT.
    plan->space = JCS_RGB;
    plan->components = 3;
    rows = BGR8;
  } else {
    return QBIMG_E_FORMAT;
  }
  int kind = 0;
  plan->convert = GetRowConverter(rows, format, &kind);
  // Kind 1 lets Encode pass the buffer's rows to the library without going through its scratch
  // row.
  plan->direct = kind == 1;
  return plan->convert ? S_OK : QBIMG_E_FORMAT;
}

HRESULT Encode(EncodeState* s, IStream* stream, const ImageBuffer& buffer, const EncodePlan& plan, int quality) {
  InstallErrors(&s->err);
  s->cinfo.err = &s->err.pub;
  // The record comes from new without initialisation and the recovery path frees row, so it must
  // be null before setjmp.
  s->row = nullptr;
  if (setjmp(s->err.jump)) {
    jpeg_destroy_compress(&s->cinfo);
    std::free(s->row);
    return QBIMG_E_LIBRARY;
  }
  jpeg_create_compress(&s->cinfo);
  std::memset(&s->destination.pub, 0, sizeof(s->destination.pub));
  s->destination.stream = stream;
  s->destination.failure = S_OK;
  s->destination.pub.init_destination = InitDestination;
  s->destination.pub.empty_output_buffer = EmptyOutputBuffer;
  s->destination.pub.term_destination = TermDestination;
  s->cinfo.dest = &s->destination.pub;
  s->cinfo.image_width = buffer.width;
  s->cinfo.image_height = buffer.height;
  s->cinfo.input_components = plan.components;
  s->cinfo.in_color_space = plan.space;
  // The defaults depend on in_color_space, so that has to be set first; they also include a
  // quality, so jpeg_set_quality must come after.
  jpeg_set_defaults(&s->cinfo);
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  HRESULT result = S_OK;
  s->row = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(buffer.width) * plan.components + 8));
  if (!s->row) {
    result = QBIMG_E_OUTOFMEMORY;
  } else {
    jpeg_start_compress(&s->cinfo, TRUE);
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
      JSAMPROW row = buffer.PictureRow(s->cinfo.next_scanline);
      if (!plan.direct) {
        plan.convert(s->row, row, buffer.width);
        row = s->row;
      }
      if (jpeg_write_scanlines(&s->cinfo, &row, 1) != 1) break;  // the stream refused a write
    }
    // After a refused write rows are missing, and jpeg_finish_compress would raise an error that
    // replaced the stream's code with QBIMG_E_LIBRARY. The result is read afterwards because the
    // last flush in TermDestination can still fail.
    if (SUCCEEDED(s->destination.failure)) jpeg_finish_compress(&s->cinfo);
    result = s->destination.failure;
  }
  jpeg_destroy_compress(&s->cinfo);
  std::free(s->row);
  return result;
}

}  // namespace

HRESULT JpegReadInfo(IStream* stream, ImageBuffer* buffer) {
  if (!stream) return QBIMG_E_NOTATTACHED;
  uint64_t position = 0;
  if (HRESULT hr = ImageStreamSeek(stream, 0, STREAM_SEEK_CUR, &position); FAILED(hr)) return hr;
  DecodeState* state = new (std::nothrow) DecodeState;
  if (!state) return QBIMG_E_OUTOFMEMORY;
  HRESULT result = Decode(state, stream, buffer, DecodeMode::Info);
  delete state;
  // The decode reads blocks of up to 65536 bytes and so can run past the header; the stream is
  // moved back even when decoding failed. A decode failure outranks one from this seek.
  HRESULT back = ImageStreamSeek(stream, static_cast<int64_t>(position), STREAM_SEEK_SET);
  return FAILED(result) ? result : back;
}

HRESULT JpegRead(IStream* stream, ImageBuffer* buffer) {
  buffer->FreePixels();
  buffer->Init();
  if (!stream) return QBIMG_E_NOTATTACHED;
  DecodeState* state = new (std::nothrow) DecodeState;
  if (!state) return QBIMG_E_OUTOFMEMORY;
  HRESULT result = Decode(state, stream, buffer, DecodeMode::Pixels);
  delete state;
  return result;
}

HRESULT JpegWrite(IStream* stream, const ImageBuffer& buffer, float quality, uint32_t expectedFormat) {
  if (!stream) return QBIMG_E_NOTATTACHED;
  EncodePlan plan{};
  // The plan and the row check come before the library is involved, so an unsuitable buffer fails
  // without a byte written.
  if (HRESULT hr = PlanEncode(buffer.format, expectedFormat, &plan); FAILED(hr)) return hr;
  if (!buffer.RowsFit()) return QBIMG_E_INVALID;
  if (!(quality >= 0.0f)) quality = 0.0f;  // also NaN
  if (quality > 1.0f) quality = 1.0f;
  EncodeState* state = new (std::nothrow) EncodeState;
  if (!state) return QBIMG_E_OUTOFMEMORY;
  // Adding 0.5 before the cut to int rounds to the nearest: 0.756 gives 76.1 and so 76.
  HRESULT result = Encode(state, stream, buffer, plan, static_cast<int>(quality * 100.0f + 0.5f));
  delete state;
  return result;
}

// S_FALSE is a success code too, so callers have to compare with S_OK; SUCCEEDED would accept any
// format. A converter to one of the four targets is enough.
HRESULT JpegCanWrite(uint32_t format) {
  for (uint32_t target : {A8R8G8B8, R8G8B8, CMYK, Y444})
    if (GetRowConverter(target, format)) return S_OK;
  return S_FALSE;
}
