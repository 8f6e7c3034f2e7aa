// libpng reports errors by a longjmp to the recovery point set in Decode.
// That function and the callbacks hold only plain data in their frames;
// what they allocate is kept in the state record and freed on both paths.
#include "platform/png/PngReader.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace plv::png {
namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{8} << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

// Kept on the heap, outside Decode's frame: after a longjmp, locals changed since setjmp are
// indeterminate, while fields such as rows still hold their last value and can be freed.
struct DecodeState {
  png_structp png;
  png_infop info;
  png_bytepp rows;
  PngSource* source;
  PngTarget* target;
  // Largest block libpng may allocate.
  png_alloc_size_t allocLimit;
  // The most filtered row bytes the data can hold (0: not known).
  uint64_t maxRawBytes;
};

// Deflate expands at most 1032 to 1: a file of n bytes holds at most that
// many times n bytes of rows, whatever its header claims.
constexpr uint64_t kMaxDeflateRatio = 1032;

// libpng requires that an error handler does not return; the jump lands in Decode's setjmp branch,
// which answers kBadData.
[[noreturn]] void ErrorFn(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void WarningFn(png_structp, png_const_charp) {}

void ReadFn(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<DecodeState*>(png_get_io_ptr(png));
  if (!state->source->Read(data, length)) png_error(png, "PNG I/O error");
}

png_voidp BoundedMalloc(png_structp png, png_alloc_size_t size) {
  const auto* state = static_cast<const DecodeState*>(png_get_mem_ptr(png));
  if (size > state->allocLimit) return nullptr;  // libpng reports out of memory
  return std::malloc(size);
}

void BoundedFree(png_structp, png_voidp p) { std::free(p); }

PngResult Decode(DecodeState* s, bool wantTexts) {
  s->rows = nullptr;
  // Set before the create call, because libpng allocates the read structure itself through
  // BoundedMalloc.
  s->allocLimit = kMaxChunkBytes;
  s->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, ErrorFn, WarningFn, s, BoundedMalloc,
                                    BoundedFree);
  if (!s->png) return PngResult::kOutOfMemory;
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    png_destroy_read_struct(&s->png, nullptr, nullptr);
    return PngResult::kOutOfMemory;
  }
  // Zero on the first pass; a later libpng error comes back here with 1. rows is then either null
  // or the live table, so it can be freed in both cases.
  if (setjmp(png_jmpbuf(s->png))) {
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    std::free(s->rows);
    return PngResult::kBadData;
  }
  png_set_read_fn(s->png, s, ReadFn);
  png_set_chunk_malloc_max(s->png, kMaxChunkBytes);
  png_set_chunk_cache_max(s->png, kMaxAncillaryChunks);
  // The source already stands past the 8 signature bytes, so libpng must not expect them.
  png_set_sig_bytes(s->png, 8);
  png_read_info(s->png, s->info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  png_get_IHDR(s->png, s->info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  // Must run before the transforms change the row size. Each filtered row has one extra filter
  // byte: a 1000-byte file may hold 1000 * 1032 + 4096 = 1036096 bytes, so a header claiming 4000
  // x 4000 in 8-bit RGB, (12000 + 1) * 4000 = 48004000, is refused. With maxRawBytes 0 the test is
  // skipped.
  if (s->maxRawBytes && (uint64_t{png_get_rowbytes(s->png, s->info)} + 1) * height > s->maxRawBytes) {
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    return PngResult::kBadData;
  }
  // Row buffers follow the picture's width (8 bytes a pixel at most, twice).
  s->allocLimit = std::max<png_alloc_size_t>(kMaxChunkBytes, png_alloc_size_t{width} * 16 + 4096);
  const bool transparency = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  // Taken from the file's own colour type; the second png_get_IHDR below overwrites colour with
  // the output's.
  const bool hasAlpha =
      colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA || transparency;
  if (colour == PNG_COLOR_TYPE_PALETTE || (colour == PNG_COLOR_TYPE_GRAY && depth < 8) || transparency) {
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
  if (colour != PNG_COLOR_TYPE_GRAY_ALPHA && colour != PNG_COLOR_TYPE_RGB_ALPHA) {
    png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
  }
  // Applies the transforms to the info record, so the row size and header read next describe the
  // output rows.
  png_read_update_info(s->png, s->info);
  png_get_IHDR(s->png, s->info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  PngResult result = PngResult::kOk;
  // Rows in the target have width * 4 bytes; with any other output size libpng would write past or
  // short of them.
  if (png_get_rowbytes(s->png, s->info) != size_t{width} * 4) {
    result = PngResult::kBadData;
  } else if (!s->target->Begin(width, height, hasAlpha)) {
    result = PngResult::kRefused;
  } else if (!(s->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height)))) {
    result = PngResult::kOutOfMemory;
  } else {
    // Row is asked only after Begin accepted. The whole table is needed at once because an
    // interlaced picture is built over several passes across the rows.
    for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = s->target->Row(y);
    png_read_image(s->png, s->rows);
    std::free(s->rows);
    // Null again, since png_read_end can still fail and the error branch would free the table
    // twice.
    s->rows = nullptr;
    if (wantTexts) {
      png_textp text = nullptr;
      const int count = png_get_text(s->png, s->info, &text, nullptr);
      for (int i = 0; i < count; ++i) {
        // Positive compression values mark iTXt chunks, whose length libpng stores in itxt_length
        // and not in text_length.
        const size_t length = text[i].compression > 0 ? text[i].itxt_length : text[i].text_length;
        s->target->Text(text[i].key ? text[i].key : "", text[i].text ? text[i].text : "",
                        text[i].text ? length : 0);
      }
    }
    png_read_end(s->png, nullptr);
  }
  png_destroy_read_struct(&s->png, &s->info, nullptr);
  return result;
}

// Starts past the signature. m_position never exceeds m_size, as ReadPngFromMemory requires at
// least 8 bytes and Read advances only after its check, so the subtraction cannot wrap.
class MemorySource final : public PngSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Read(uint8_t* data, size_t size) override {
    if (size > m_size - m_position) return false;
    std::memcpy(data, m_data + m_position, size);
    m_position += size;
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 8;
};

}  // namespace

bool HasPngSignature(const uint8_t* data, size_t size) {
  return data && size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

static PngResult Read(PngSource& source, PngTarget& target, bool wantTexts, uint64_t maxRawBytes) {
  auto* state = new (std::nothrow) DecodeState;
  if (!state) return PngResult::kOutOfMemory;
  state->maxRawBytes = maxRawBytes;
  state->source = &source;
  state->target = &target;
  const PngResult result = Decode(state, wantTexts);
  delete state;
  return result;
}

PngResult ReadPng(PngSource& source, PngTarget& target, bool wantTexts) {
  return Read(source, target, wantTexts, 0);
}

PngResult ReadPngFromMemory(const uint8_t* data, size_t size, PngTarget& target, bool wantTexts) {
  if (!HasPngSignature(data, size)) return PngResult::kBadData;
  MemorySource source(data, size);
  return Read(source, target, wantTexts, uint64_t{size} * kMaxDeflateRatio + 4096);
}

}  // namespace plv::png
