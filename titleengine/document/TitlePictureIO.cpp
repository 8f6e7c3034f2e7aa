#include "titleengine/document/TitlePictureIO.h"

#include <IL/il.h>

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

}  // namespace

TitlePictureIO::TitlePictureIO() {
  ilInit();
  ilEnable(IL_FILE_OVERWRITE);
  ilEnable(IL_ORIGIN_SET);
  ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
}

TitlePictureIO* TitlePictureIO::Install() {
  static TitlePictureIO* reader = new TitlePictureIO();
  CGPictureIO::Install(reader);
  return reader;
}

void TitlePictureIO::Unbind() {
  if (bound_) ilDeleteImages(1, &image_);
  bound_ = false;
  boundName_.clear();
}

bool TitlePictureIO::DecodeBytes(const void* bytes, size_t size, const std::string& name) {
  Unbind();
  if (!bytes || size == 0 || size > static_cast<size_t>(kMaxPictureFileBytes)) return false;
  ilGenImages(1, &image_);
  ilBindImage(image_);
  bool ok = ilLoadL(IL_TYPE_UNKNOWN, bytes, static_cast<ILuint>(size)) == IL_TRUE;
  const int64_t w = ok ? ilGetInteger(IL_IMAGE_WIDTH) : 0, h = ok ? ilGetInteger(IL_IMAGE_HEIGHT) : 0;
  ok = ok && w > 0 && h > 0 && w * h <= kBitmapMaxPixels;
  if (ok && (ilGetInteger(IL_IMAGE_FORMAT) != IL_BGRA || ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE))
    ok = ilConvertImage(IL_BGRA, IL_UNSIGNED_BYTE) == IL_TRUE;
  if (!ok) {
    ilDeleteImages(1, &image_);
    return false;
  }
  bound_ = true;
  boundName_ = name;
  return true;
}

bool TitlePictureIO::Bind(const char* path) {
  if (!path || !*path) return false;
  if (bound_ && boundName_ == path) {
    ilBindImage(image_);
    return true;
  }
  Unbind();
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes)) return false;
  return DecodeBytes(bytes.data(), bytes.size(), path);
}

CGBitmap* TitlePictureIO::BoundBitmap() const {
  if (!bound_) return nullptr;
  ilBindImage(image_);
  const int32_t w = ilGetInteger(IL_IMAGE_WIDTH), h = ilGetInteger(IL_IMAGE_HEIGHT);
  const ILubyte* data = ilGetData();
  if (!data || int64_t{w} * h > kBitmapMaxPixels) return nullptr;
  CGBitmap* b = CGBitmap::Create(w, h, 32, "picture");
  if (!b->pixels) {
    b->Delete();
    return nullptr;
  }
  std::memcpy(b->pixels, data, static_cast<size_t>(w) * h * 4);
  return b;
}

int TitlePictureIO::GetInfo(const char* path, int32_t* width, int32_t* height, int32_t* bits) {
  *width = 64;
  *height = 64;
  if (!path) return 0;
  if (EndsInTga(path)) return ReadTgaHeader(path, width, height, bits) ? 1 : 0;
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
