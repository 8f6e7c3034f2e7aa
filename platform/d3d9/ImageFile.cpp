/*
 * Turns PNG, JPEG and uncompressed BMP bytes into 32-bit pixels, and such pixels back into PNG.
 * DecodeImage picks the decoder from the leading bytes, not from a file name, and lets it fill a
 * local Image that reaches the caller only after full success. The decoders test the claimed size
 * with PictureFits before they size the pixel array. libjpeg reports errors by a jump rather than
 * a return, so DecodeJpeg releases what it holds in the setjmp branch as well as at its normal
 * end.
 */
#include "platform/d3d9/ImageFile.h"

#include <algorithm>
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/d3d9/PathText.h"
#include "platform/png/PngReader.h"
#include "platform/win32/ReplacementFile.h"

// jpeglib.h wants stdio first.
#include <jpeglib.h>
#include <jerror.h>

namespace d3d9 {
namespace {

constexpr uint32_t kMaxSide = 16384;
// Pixels of one decoded picture: 8192 x 8192 (256 MB as 32-bit pixels), so a
// small file claiming a huge picture never costs gigabytes.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// Both limits matter: 16384 x 4096 is exactly 2^26 pixels and passes, while 16384 x 16384 passes
// the side test but fails the pixel count.
bool PictureFits(uint32_t width, uint32_t height) {
  return width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide &&
         static_cast<uint64_t>(width) * height <= kMaxPixels;
}

// Begin must succeed before Row is used: Row hands out pointers into the array that Begin sized,
// and nothing here resizes it afterwards.
class ImageTarget final : public plv::png::PngTarget {
 public:
  explicit ImageTarget(Image* out) : m_out(out) {}
  bool Begin(uint32_t width, uint32_t height, bool hasAlpha) override {
    if (!PictureFits(width, height)) return false;
    m_out->width = width;
    m_out->height = height;
    m_out->hasAlpha = hasAlpha;
    // A failed allocation becomes a refusal, so no exception travels up through the reader that
    // called Begin.
    try {
      m_out->pixels.assign(static_cast<size_t>(width) * height, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  uint8_t* Row(uint32_t y) override {
    // Row y starts y * width words in, so row 2 of a picture 100 wide is at byte 800. The value of
    // y is not checked here.
    return reinterpret_cast<uint8_t*>(m_out->pixels.data() + static_cast<size_t>(y) * m_out->width);
  }

 private:
  // Not owned; it must outlive the target, as the Image passed to DecodePng does.
  Image* m_out;
};

bool DecodePng(const uint8_t* data, size_t size, Image* out) {
  ImageTarget target(out);
  return plv::png::ReadPngFromMemory(data, size, target, false) == plv::png::PngResult::kOk;
}

// mgr has to stay the first member: libjpeg hands back a pointer to it, and the two handlers cast
// that pointer to the whole JpegError.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool ended;  // the data ran out before the picture did
};

// What libjpeg may allocate for one picture (a progressive one keeps all its
// coefficients): beyond it the picture is refused.
constexpr long kMaxJpegMemory = 256L << 20;

// libjpeg does not expect error_exit to return, so this jumps back to the setjmp in DecodeJpeg.
void JpegFail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(e->jump, 1);
}

// Warnings are not shown; those for data that ends early (the file, or a
// scan at a marker) are noted.
void JpegMessage(j_common_ptr cinfo, int level) {
  const int code = cinfo->err->msg_code;
  // Negative levels are warnings, after which libjpeg carries on with filler data. The flag is how
  // DecodeJpeg learns that the rows are no longer real.
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
    reinterpret_cast<JpegError*>(cinfo->err)->ended = true;
  }
}

bool DecodeJpeg(const uint8_t* data, size_t size, Image* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // jpeg_std_error fills in every handler, so the two replacements must come after it.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegMessage;
  err.ended = false;
  // Everything the jump may cross is plain data set up before it.
  std::vector<uint8_t>* row = new std::vector<uint8_t>();
  // Every failure below lands here, from JpegFail or from a direct longjmp. A jump runs no
  // destructors, which is why the row buffer is a heap object deleted by hand.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    delete row;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Must follow jpeg_create_decompress, which sets up the memory manager.
  cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  jpeg_mem_src(&cinfo, data, size);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) longjmp(err.jump, 1);
  // Tested on the header alone, before jpeg_start_decompress allocates for the picture.
  if (!PictureFits(cinfo.image_width, cinfo.image_height)) longjmp(err.jump, 1);
  // Set after the header is read, since that step picks a default. A conversion libjpeg lacks,
  // such as CMYK to RGB, ends in JpegFail.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3) longjmp(err.jump, 1);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->hasAlpha = false;
  // Rows are kept as they come, so the picture grows only as far as the
  // data goes; a picture whose data ends early is not a whole picture.
  out->pixels.clear();
  const size_t total = static_cast<size_t>(out->width) * out->height;
  row->resize(static_cast<size_t>(out->width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, which advances output_scanline.
    uint32_t y = cinfo.output_scanline;
    JSAMPROW r = row->data();
    jpeg_read_scanlines(&cinfo, &r, 1);
    if (err.ended) longjmp(err.jump, 1);
    // Capacity doubles as rows arrive but never past the whole picture.
    const size_t need = static_cast<size_t>(y + 1) * out->width;
    // At width 1000 the first rows reserve 1000, 2000 and then 4000 pixels; the fourth row fits
    // without another reservation.
    if (out->pixels.capacity() < need)
      out->pixels.reserve(std::min(total, std::max(need, 2 * out->pixels.capacity())));
    out->pixels.resize(need);
    // Fetched anew for each row, because growing the vector may move its pixels.
    uint32_t* dst = out->pixels.data() + static_cast<size_t>(y) * out->width;
    for (uint32_t x = 0; x < out->width; ++x)
      dst[x] = 0xFF000000u | (static_cast<uint32_t>((*row)[3 * x]) << 16) |
               (static_cast<uint32_t>((*row)[3 * x + 1]) << 8) | (*row)[3 * x + 2];
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  delete row;
  return true;
}

// The top byte is widened to unsigned first, as shifting a value of 128 or more by 24 would
// overflow int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Uncompressed BMP with 8, 24 or 32 bits per pixel (bit fields read as BGRA).
bool DecodeBmp(const uint8_t* data, size_t size, Image* out) {
  // 54 is the 14-byte file header plus the smallest accepted info header of 40, so the fixed
  // fields read below lie inside the data.
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  uint32_t pixelOffset = Le32(data + 10);
  uint32_t headerSize = Le32(data + 14);
  if (headerSize < 40 || 14ull + headerSize > size) return false;
  int32_t w = static_cast<int32_t>(Le32(data + 18));
  int32_t h = static_cast<int32_t>(Le32(data + 22));
  uint16_t bits = Le16(data + 28);
  uint32_t compression = Le32(data + 30);
  uint32_t colors = Le32(data + 46);
  bool topDown = h < 0;
  // INT32_MIN has no positive counterpart, so it is refused before the negation. A height of -480
  // means 480 rows stored top first.
  if (h == INT32_MIN || w <= 0) return false;
  uint32_t height = static_cast<uint32_t>(topDown ? -h : h), width = static_cast<uint32_t>(w);
  if (!PictureFits(width, height)) return false;
  if (!(compression == 0 || (compression == 3 && bits == 32))) return false;
  if (bits != 8 && bits != 24 && bits != 32) return false;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes, and (120 + 31) / 32 * 4 gives
  // 16.
  uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  // The offset is compared first so that the subtraction cannot wrap.
  if (pixelOffset > size || stride * height > size - pixelOffset) return false;
  // All 256 entries exist, so any index byte is in range; those the file does not supply stay 0.
  uint32_t palette[256] = {};
  if (bits == 8) {
    if (colors == 0 || colors > 256) colors = 256;
    uint64_t palOffset = 14ull + headerSize;
    // The palette must end before the pixels, whose offset is already known to lie within the
    // data.
    if (palOffset + 4ull * colors > pixelOffset) return false;
    for (uint32_t i = 0; i < colors; ++i) palette[i] = Le32(data + palOffset + 4 * i) | 0xFF000000u;
  }
  out->width = width;
  out->height = height;
  out->hasAlpha = false;
  out->pixels.assign(static_cast<size_t>(width) * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    // Bottom-up files store the last row first: with 480 rows, output row 0 comes from stored row
    // 479.
    const uint8_t* src = data + pixelOffset + stride * (topDown ? y : height - 1 - y);
    uint32_t* dst = out->pixels.data() + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      if (bits == 8) {
        dst[x] = palette[src[x]];
      } else if (bits == 24) {
        dst[x] = 0xFF000000u | (static_cast<uint32_t>(src[3 * x + 2]) << 16) |
                 (static_cast<uint32_t>(src[3 * x + 1]) << 8) | src[3 * x];
      } else {
        dst[x] = Le32(src + 4 * x) | 0xFF000000u;
      }
    }
  }
  return true;
}

}  // namespace

bool DecodeImage(const uint8_t* data, size_t size, Image* out) {
  if (!data || !out || size < 4) return false;
  // Decoders may leave a half-filled picture on failure; working on a local one keeps *out
  // untouched.
  Image image;
  bool ok = false;
  if (plv::png::HasPngSignature(data, size)) {
    ok = DecodePng(data, size, &image);
  } else if (data[0] == 0xFF && data[1] == 0xD8) {
    ok = DecodeJpeg(data, size, &image);
  } else if (data[0] == 'B' && data[1] == 'M') {
    ok = DecodeBmp(data, size, &image);
  }
  if (ok) *out = std::move(image);
  return ok;
}

bool ReadImageFile(const std::string& path, Image* out) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  return DecodeImage(bytes.data(), bytes.size(), out);
}

bool EncodePng(const uint32_t* pixels, uint32_t width, uint32_t height, bool alpha, std::vector<uint8_t>* out) {
  if (!pixels || !out || width == 0 || height == 0) return false;
  std::vector<uint32_t> copy;
  const uint32_t* src = pixels;
  if (!alpha) {
    copy.assign(pixels, pixels + static_cast<size_t>(width) * height);
    for (uint32_t& p : copy) p |= 0xFF000000u;
    src = copy.data();
  }
  png_image image;
  // Zeroing also clears the opaque pointer, which libpng requires to be null at the start.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_BGRA;
  if (!alpha) image.format = PNG_FORMAT_BGR;
  // The writer reads rows in its own format: repack to BGR without alpha.
  std::vector<uint8_t> bgr;
  const void* buffer = src;
  if (!alpha) {
    bgr.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
      bgr[3 * i] = static_cast<uint8_t>(src[i]);
      bgr[3 * i + 1] = static_cast<uint8_t>(src[i] >> 8);
      bgr[3 * i + 2] = static_cast<uint8_t>(src[i] >> 16);
    }
    buffer = bgr.data();
  }
  png_alloc_size_t bytes = 0;
  // The first call, with no buffer, only reports the size needed; the second writes into the
  // buffer and sets the size used, to which the vector is then trimmed.
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, buffer, 0, nullptr)) return false;
  out->resize(bytes);
  if (!png_image_write_to_memory(&image, out->data(), &bytes, 0, buffer, 0, nullptr)) return false;
  out->resize(bytes);
  return true;
}

bool WritePngFile(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height, bool alpha) {
  std::vector<uint8_t> bytes;
  // Encoding finishes before the path is touched, so a failed encode leaves an existing file as it
  // was.
  if (!EncodePng(pixels, width, height, alpha, &bytes)) return false;
  return plv::win32::ReplaceFileContents(path, bytes.data(), bytes.size());
}

}  // namespace d3d9
