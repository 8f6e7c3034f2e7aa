/*
 * Turns picture files or embedded bytes into 8-bit BGRA bitmaps and answers questions about their
 * size. A request goes through Bind, which reuses the picture decoded last when the path matches
 * and otherwise runs DecodeFile and DecodeBytes. DecodeBytes settles the type by signature and the
 * size by header before DevIL sees the data, then checks the decoded size again. The bound image,
 * its name and DevIL's current image are shared state, so image_ is bound again before it is
 * queried. Export methods of the same class drop this cached picture when they save through DevIL.
 */
#include "titleengine/document/TitlePictureIO.h"

#include <IL/il.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"

namespace {

constexpr int64_t kMaxPictureFileBytes = int64_t{256} << 20;

bool EndsInTga(const char* path) {
  const size_t n = std::strlen(path);
  return n >= 3 && (path[n - 1] == 'a' || path[n - 1] == 'A') && (path[n - 3] == 't' || path[n - 3] == 'T');
}

bool ReadFile(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  // The size is found by seeking to the end. A failed ftell gives -1 and is refused together with
  // empty files and those above the limit, before any memory is taken.
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size > 0 && size <= kMaxPictureFileBytes && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(static_cast<size_t>(size));
    ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  return ok;
}

// Image types 2 and 10 (true colour, plain or run-length) of depth 15, 16, 24 or 32.
bool ReadTgaHeader(const char* path, int32_t* width, int32_t* height, int32_t* bits) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t h[18];
  // A file shorter than the 18-byte header is refused.
  const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  if (!read || (h[2] != 2 && h[2] != 10)) return false;
  const int depth = h[16];
  if (depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  *width = h[12] | h[13] << 8;
  *height = h[14] | h[15] << 8;
  *bits = depth;
  return true;
}

// The cast before the shift matters: a byte of 0x80 or more, promoted to int and shifted by 24,
// would reach the sign bit.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A PNG whose chunks all lie in the bytes with matching check sums, IHDR
// first and IEND last: the decoder is never asked to read past the end.
bool WholePng(const uint8_t* b, size_t size) {
  // Chunks start after the 8-byte signature.
  size_t at = 8;
  bool first = true;
  // A chunk takes 12 bytes besides its data: length, type and check sum. The loop condition keeps
  // the subtraction below from wrapping.
  while (at + 12 <= size) {
    const uint32_t length = Be32(b + at);
    if (length > size - at - 12) return false;
    const uint8_t* type = b + at + 4;
    if (first && std::memcmp(type, "IHDR", 4) != 0) return false;
    first = false;
    // The check sum covers the four type bytes and the data, and sits right behind them.
    if (crc32(0, type, length + 4) != Be32(b + at + 8 + length)) return false;
    // Bytes after IEND are not looked at.
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    at += 12 + static_cast<size_t>(length);
  }
  return false;
}

// The formats pictures come in, by their signatures; DevIL is handed the
// type it should decode and nothing else. TGA has no signature and is taken
// by name only.
ILenum PictureType(const uint8_t* b, size_t size, const std::string& name) {
  // A PNG signature with damaged chunks gives the unknown type at once, so such a file cannot fall
  // through to the test of its name.
  if (size >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return WholePng(b, size) ? IL_PNG : IL_TYPE_UNKNOWN;
  if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return IL_JPG;
  if (size >= 2 && b[0] == 'B' && b[1] == 'M') return IL_BMP;
  if (size >= 4 && std::memcmp(b, "GIF8", 4) == 0) return IL_GIF;
  if (size >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0)) return IL_TIF;
  if (EndsInTga(name.c_str())) return IL_TGA;
  return IL_TYPE_UNKNOWN;
}

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// Width and height as the picture's header states them, read before DevIL
// is asked, so that no decoder allocates for a picture past the limit.
bool HeaderSize(const uint8_t* b, size_t size, ILenum type, int64_t* w, int64_t* h) {
  switch (type) {
    case IL_PNG:
      if (size < 24) return false;
      *w = Be32(b + 16), *h = Be32(b + 20);
      return true;
    case IL_BMP:
      if (size < 26) return false;
      *w = static_cast<int32_t>(Le32(b + 18)), *h = static_cast<int32_t>(Le32(b + 22));
      // A negative height marks a BMP stored top-down; only its magnitude counts. The value is 64
      // bits wide, so even the lowest 32-bit number can be negated.
      if (*h < 0) *h = -*h;
      return true;
    case IL_GIF:
      if (size < 10) return false;
      *w = Le16(b + 6), *h = Le16(b + 8);
      return true;
    case IL_TGA:
      // True colour of 24 or 32 bits only, plain or run-length, without a colour map.
      if (size < 18 || b[1] != 0 || (b[2] != 2 && b[2] != 10) || (b[16] != 24 && b[16] != 32)) return false;
      *w = Le16(b + 12), *h = Le16(b + 14);
      return true;
    case IL_JPG:
      // Walks the segments that follow the two-byte start marker. Each step is the marker's two
      // bytes plus the stated length, so at least 2, and the loop ends even when the length is
      // zero.
      for (size_t at = 2; at + 9 <= size;) {
        if (b[at] != 0xFF) return false;
        const uint8_t marker = b[at + 1];
        // Frame headers are C0 to CF except C4, C8 and CC, which carry other things. Height comes
        // before width in them.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
          *h = b[at + 5] << 8 | b[at + 6], *w = b[at + 7] << 8 | b[at + 8];
          return true;
        }
        at += 2 + (static_cast<size_t>(b[at + 2]) << 8 | b[at + 3]);
      }
      return false;
    case IL_TIF: {
      if (size < 8) return false;
      const bool le = b[0] == 'I';
      auto u16 = [&](size_t at) { return le ? Le16(b + at) : (static_cast<uint32_t>(b[at]) << 8 | b[at + 1]); };
      auto u32 = [&](size_t at) { return le ? Le32(b + at) : Be32(b + at); };
      const size_t ifd = u32(4);
      if (ifd + 2 > size) return false;
      const uint32_t n = u16(ifd);
      *w = *h = -1;
      // Each directory entry is 12 bytes; the second condition stops at the first one not wholly
      // inside the data.
      for (uint32_t i = 0; i < n && ifd + 2 + (i + 1) * 12 <= size; ++i) {
        const size_t e = ifd + 2 + i * 12;
        const uint32_t tag = u16(e), kind = u16(e + 2);
        // A 16-bit value (kind 3) fills the first two bytes of its four-byte field. Big-endian 640
        // is stored as 02 80 00 00, which read as 32 bits would give 41943040. Other kinds give
        // -1, so a size stated that way is refused.
        const int64_t v = kind == 3 ? u16(e + 8) : kind == 4 ? u32(e + 8) : -1;
        if (tag == 256) *w = v;
        if (tag == 257) *h = v;
      }
      // Both tags, 256 for width and 257 for height, must have been found.
      return *w >= 0 && *h >= 0;
    }
    default:
      return false;
  }
}

// Shared by the whole process and read without a lock. SetPixelLimit can lower it, but the clamp
// keeps it between 1 and kBitmapMaxPixels.
int64_t pixelLimit = kBitmapMaxPixels;

}  // namespace

void TitlePictureIO::SetPixelLimit(int64_t pixels) { pixelLimit = std::clamp<int64_t>(pixels, 1, kBitmapMaxPixels); }

TitlePictureIO::TitlePictureIO() {
  ilInit();
  ilEnable(IL_FILE_OVERWRITE);
  // With the upper-left origin set, DevIL delivers row 0 as the top row whatever the file's own
  // order.
  ilEnable(IL_ORIGIN_SET);
  ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
}

TitlePictureIO* TitlePictureIO::Install() {
  // Created on the first call and never destroyed; later calls install the same object again.
  static TitlePictureIO* reader = new TitlePictureIO();
  CGPictureIO::Install(reader);
  return reader;
}

void TitlePictureIO::Unbind() {
  if (bound_) ilDeleteImages(1, &image_);
  bound_ = false;
  boundName_.clear();
}

void TitlePictureIO::SetSource(Source source, void* context) {
  source_ = source;
  sourceContext_ = context;
  // The same name may stand for other bytes in the new source, so the cached picture must go.
  Unbind();
}

bool TitlePictureIO::DecodeFile(const std::string& path) {
  Unbind();
  const uint8_t* given = nullptr;
  size_t givenSize = 0;
  // While a source is set the disk is not a fallback: a name it refuses fails.
  if (source_) {
    if (!source_(sourceContext_, path.c_str(), &given, &givenSize)) return false;
    return DecodeBytes(path, given, givenSize);
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(path.c_str(), &bytes)) return false;
  return DecodeBytes(path, bytes.data(), bytes.size());
}

bool TitlePictureIO::DecodeBytes(const std::string& path, const uint8_t* data, size_t size) {
  // A failed decode therefore leaves nothing bound, not the previous picture.
  Unbind();
  if (!data || size == 0) return false;
  const ILenum type = PictureType(data, size, path);
  int64_t hw = 0, hh = 0;
  // Each side is tested before the product. With both at most 2^28, the product is at most 2^56
  // and fits in 64 bits.
  if (type == IL_TYPE_UNKNOWN || !HeaderSize(data, size, type, &hw, &hh) || hw <= 0 || hh <= 0 ||
      hw > pixelLimit || hh > pixelLimit || hw * hh > pixelLimit)
    return false;
  // DevIL reads a file of the checked bytes (its reader of memory lumps does
  // not keep seeks inside them).
  const int fd = memfd_create("picture", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool written = true;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  for (size_t at = 0; at < size && written;) {
    const ssize_t n = write(fd, data + at, size - at);
    written = n > 0;
    if (written) at += static_cast<size_t>(n);
  }
  if (!written) {
    close(fd);
    return false;
  }
  // DevIL opens files by name; this path reaches the anonymous file for as long as fd is open, so
  // fd is closed only after the load.
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  ilGenImages(1, &image_);
  ilBindImage(image_);
  bool ok = ilLoad(type, name.c_str()) == IL_TRUE;
  close(fd);
  const int64_t w = ok ? ilGetInteger(IL_IMAGE_WIDTH) : 0, h = ok ? ilGetInteger(IL_IMAGE_HEIGHT) : 0;
  // The decoded size is tested as well, since it may differ from what the header stated.
  ok = ok && w > 0 && h > 0 && w <= pixelLimit && h <= pixelLimit && w * h <= pixelLimit;
  if (ok && (ilGetInteger(IL_IMAGE_FORMAT) != IL_BGRA || ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE))
    ok = ilConvertImage(IL_BGRA, IL_UNSIGNED_BYTE) == IL_TRUE;
  if (!ok) {
    ilDeleteImages(1, &image_);
    return false;
  }
  bound_ = true;
  boundName_ = path;
  return true;
}

bool TitlePictureIO::Bind(const char* path) {
  if (!path || !*path) return false;
  if (bound_ && boundName_ == path) {
    // Another image may have become current in DevIL since the last call, and GetInfo queries the
    // current one.
    ilBindImage(image_);
    return true;
  }
  return DecodeFile(path);
}

CGBitmap* TitlePictureIO::BoundBitmap() const {
  if (!bound_) return nullptr;
  ilBindImage(image_);
  const int64_t w = ilGetInteger(IL_IMAGE_WIDTH), h = ilGetInteger(IL_IMAGE_HEIGHT);
  const ILubyte* data = ilGetData();
  // One plane of 8-bit BGRA holding every row, nothing less.
  if (!data || w <= 0 || h <= 0 || w * h > kBitmapMaxPixels || ilGetInteger(IL_IMAGE_FORMAT) != IL_BGRA ||
      ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL) != 4 || ilGetInteger(IL_IMAGE_DEPTH) != 1 ||
      ilGetInteger(IL_IMAGE_SIZE_OF_DATA) < w * h * 4)
    return nullptr;
  // The caller gets a bitmap of its own and must delete it; the bound image stays cached.
  CGBitmap* b = CGBitmap::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 32, "picture");
  if (!b->pixels) {
    b->Delete();
    return nullptr;
  }
  std::memcpy(b->pixels, data, static_cast<size_t>(w * h * 4));
  return b;
}

int TitlePictureIO::GetInfo(const char* path, int32_t* width, int32_t* height, int32_t* bits) {
  *width = 64;
  *height = 64;
  if (!path) return 0;
  if (EndsInTga(path)) {
    if (!source_) return ReadTgaHeader(path, width, height, bits) ? 1 : 0;
    // The header of the page's embedded bytes.
    const uint8_t* b = nullptr;
    size_t n = 0;
    if (!source_(sourceContext_, path, &b, &n) || n < 18 || (b[2] != 2 && b[2] != 10)) return 0;
    const int depth = b[16];
    if (depth != 15 && depth != 16 && depth != 24 && depth != 32) return 0;
    *width = b[12] | b[13] << 8;
    *height = b[14] | b[15] << 8;
    *bits = depth;
    return 1;
  }
  // A miss decodes the whole picture, which then stays bound, so a following LoadPicture of the
  // same path need not decode it again.
  if (!Bind(path)) {
    *bits = 24;
    return 0;
  }
  *width = ilGetInteger(IL_IMAGE_WIDTH);
  *height = ilGetInteger(IL_IMAGE_HEIGHT);
  *bits = 32;
  return 1;
}

CGBitmap* TitlePictureIO::LoadPicture(const char* path, int32_t* width, int32_t* height, int32_t* bits) {
  *width = 64;
  *height = 64;
  *bits = 32;
  if (!Bind(path)) return nullptr;
  CGBitmap* b = BoundBitmap();
  if (b) {
    *width = b->width;
    *height = b->height;
  }
  return b;
}
