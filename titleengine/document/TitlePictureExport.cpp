// TitlePictureIO's page image export: PNG through libpng, run-length TGA
// written here, BMP, JPEG, TIFF and PCX through DevIL. Every file is written
// to a temporary next to it and renamed over the path once complete.
#include <IL/il.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/EngineLog.h"

namespace {

constexpr int32_t kTgaMaxSide = 65535;
constexpr int kMaxPacket = 124;

bool DevILFormat(int32_t format) { return format == 3 || format == 12 || (format >= 4 && format <= 6); }

// A fresh temporary beside the target; empty when none can be made.
std::string TemporaryBeside(const std::string& target) {
  std::string name = target + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  fchmod(fd, 0644);
  close(fd);
  return name;
}

bool Commit(const std::string& temporary, const std::string& target) {
  if (std::rename(temporary.c_str(), target.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}

void PngError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}


void TgaHeader(uint8_t* h, int32_t w, int32_t rows, int32_t bits) {
  std::memset(h, 0, 18);
  h[2] = 10;
  h[12] = static_cast<uint8_t>(w), h[13] = static_cast<uint8_t>(w >> 8);
  h[14] = static_cast<uint8_t>(rows), h[15] = static_cast<uint8_t>(rows >> 8);
  h[16] = static_cast<uint8_t>(bits);
  h[17] = bits == 16 ? 1 : bits == 32 ? 8 : 0;
}


struct PngRequest {
  int32_t width, height, bits;
  std::vector<png_bytep>* rows;
};

__attribute__((noinline)) void PngWriteAll(png_structp png, png_infop info, FILE* f, const PngRequest* r) {
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(r->width), static_cast<png_uint_32>(r->height), 8,
               r->bits == 32 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(png);
  // Page images are large and mostly flat: one quick filter and zlib's
  // fastest level keep a 1920 x 1080 export within a frame's time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  png_write_image(png, r->rows->data());
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<char*>("Vorsel CG");
  text.text = const_cast<char*>("Vorsel CG");
  png_set_text(png, info, &text, 1);
  png_write_end(png, info);
}

// 0, or 5 when libpng reported an error.
int PngWrite(png_structp png, png_infop info, FILE* f, const PngRequest* r) {
  if (setjmp(png_jmpbuf(png))) return 5;
  PngWriteAll(png, info, f, r);
  return 0;
}

}  // namespace

int TitlePictureIO::SavePng(const char* path, int32_t width, int32_t height, const uint8_t* pixels, int64_t pitch,
                            int32_t bits) {
  if (!path || !pixels || width <= 0 || height <= 0 || (bits != 24 && bits != 32)) return 6;
  const int channels = bits == 32 ? 4 : 3;
  std::vector<uint8_t> rows;
  std::vector<png_bytep> pointers;
  try {
    rows.resize(static_cast<size_t>(width) * channels * height);
    pointers.resize(static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    return 3;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = pixels + y * pitch;
    uint8_t* dst = rows.data() + static_cast<size_t>(y) * width * channels;
    if (channels == 4) {
      std::memcpy(dst, src, static_cast<size_t>(width) * 4);
    } else {
      for (int32_t x = 0; x < width; ++x)
        dst[3 * x] = src[4 * x], dst[3 * x + 1] = src[4 * x + 1], dst[3 * x + 2] = src[4 * x + 2];
    }
    pointers[static_cast<size_t>(y)] = dst;
  }
  const std::string temporary = TemporaryBeside(path);
  if (temporary.empty()) return 9;
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    std::remove(temporary.c_str());
    return 9;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(f);
    std::remove(temporary.c_str());
    return 3;
  }
  const PngRequest request{width, height, bits, &pointers};
  const int result = PngWrite(png, info, f, &request);
  png_destroy_write_struct(&png, &info);
  const bool closed = std::fclose(f) == 0;
  if (result != 0 || !closed || !Commit(temporary, path)) {
    std::remove(temporary.c_str());
    return result != 0 ? result : 9;
  }
  return 0;
}

void TitlePictureIO::EncodeTgaRow(const uint8_t* p, int32_t width, int32_t bpp, std::string* out) {
  auto same = [p](int32_t a, int32_t b) { return std::memcmp(p + 4 * a, p + 4 * b, 4) == 0; };
  int32_t x = 0;
  while (x < width) {
    if (x + 1 < width && same(x, x + 1)) {
      int32_t n = 1;
      while (x + n < width && n < kMaxPacket && same(x, x + n)) ++n;
      out->push_back(static_cast<char>(0x80 + n - 1));
      out->append(reinterpret_cast<const char*>(p + 4 * x), static_cast<size_t>(bpp));
      x += n;
    } else {
      int32_t n = 1;
      while (x + n < width && n < kMaxPacket && !(x + n + 1 < width && same(x + n, x + n + 1))) ++n;
      out->push_back(static_cast<char>(n - 1));
      for (int32_t i = 0; i < n; ++i) out->append(reinterpret_cast<const char*>(p + 4 * (x + i)), static_cast<size_t>(bpp));
      x += n;
    }
  }
}

int TitlePictureIO::BeginExport(const char* path, int32_t width, int32_t height, int32_t hasAlpha, int32_t format) {
  exportPath_ = path ? path : "";
  exportWidth_ = width, exportHeight_ = height, exportHasAlpha_ = hasAlpha, exportFormat_ = format;
  exportRows_ = 0;
  exportFailed_ = false;
  if (exportBitmap_) exportBitmap_->Delete();
  exportBitmap_ = nullptr;
  if (format == 0 || DevILFormat(format)) {
    exportBitmap_ = CGBitmap::Create(width, height, 32, "export");
    if (!exportBitmap_->pixels) exportFailed_ = true;
    return format == 0 ? 0 : 1;
  }
  if (format == 1 || format == 11) {
    if (width <= 0 || height <= 0 || width > kTgaMaxSide || height > kTgaMaxSide ||
        static_cast<int64_t>(width) * height > kBitmapMaxPixels) {
      Engine_Log("export: %d x %d does not fit a TGA file; nothing written\r\n", width, height);
      exportFailed_ = true;
      return 0;
    }
    exportTemp_ = TemporaryBeside(exportPath_);
    tga_ = exportTemp_.empty() ? nullptr : std::fopen(exportTemp_.c_str(), "wb");
    if (!tga_) {
      if (!exportTemp_.empty()) std::remove(exportTemp_.c_str());
      exportFailed_ = true;
      return 0;
    }
    uint8_t h[18];
    TgaHeader(h, width, height, format == 1 ? 32 : 24);
    std::fwrite(h, 1, 18, tga_);
    return 1;
  }
  return 1;
}

void TitlePictureIO::WriteExportRows(const CGBitmap* b, int32_t x, int32_t y, int32_t count) {
  if (exportFailed_ || !b || !b->pixels) return;
  if (exportFormat_ == 0 || DevILFormat(exportFormat_)) {
    // Bands of bottom-up formats arrive from the last rows up.
    const bool up = exportFormat_ == 3 || exportFormat_ == 12;
    CGBitmap::Blit(b, x, y, exportWidth_, count, exportBitmap_, 0,
                   up ? exportHeight_ - exportRows_ - count : exportRows_);
    exportRows_ += count;
  } else if (exportFormat_ == 1 || exportFormat_ == 11) {
    const int32_t bpp = exportFormat_ == 1 ? 4 : 3;
    const int32_t w = std::min(exportWidth_, b->width - x);
    for (int32_t row = y + count - 1; row >= y; --row) {
      if (row < 0 || row >= b->height || w <= 0) continue;
      tgaPackets_.clear();
      EncodeTgaRow(b->pixels + static_cast<int64_t>(row) * b->pitch + 4 * x, w, bpp, &tgaPackets_);
      std::fwrite(tgaPackets_.data(), 1, tgaPackets_.size(), tga_);
    }
  }
}

int TitlePictureIO::FinishExport() {
  if (exportFormat_ == 0 && exportBitmap_) {
    if (!exportFailed_)
      SavePng(exportPath_.c_str(), exportWidth_, exportHeight_, exportBitmap_->pixels, exportBitmap_->pitch,
              exportHasAlpha_ ? 32 : 24);
    exportBitmap_->Delete();
    exportBitmap_ = nullptr;
  }
  if (DevILFormat(exportFormat_) && exportBitmap_) {
    if (!exportFailed_) SaveViaDevIL(exportBitmap_, exportPath_.c_str(), exportFormat_);
    exportBitmap_->Delete();
    exportBitmap_ = nullptr;
  }
  if (tga_) {
    const bool ok = std::fflush(tga_) == 0 && !std::ferror(tga_);
    const bool closed = std::fclose(tga_) == 0;
    tga_ = nullptr;
    if (ok && closed) Commit(exportTemp_, exportPath_);
    else std::remove(exportTemp_.c_str());
  }
  exportFormat_ = -1;
  return 1;
}

bool TitlePictureIO::SaveViaDevIL(const CGBitmap* b, const char* path, int32_t format) {
  Unbind();
  ILenum type = IL_TYPE_UNKNOWN;
  switch (format) {
    case 3: case 12: type = IL_BMP; break;
    case 4: type = IL_JPG; break;
    case 5: type = IL_TIF; break;
    case 6: type = IL_PCX; break;
    default: return false;
  }
  const std::string temporary = TemporaryBeside(path);
  if (temporary.empty()) return false;
  ILuint image = 0;
  ilGenImages(1, &image);
  ilBindImage(image);
  std::vector<uint8_t> rows(static_cast<size_t>(b->width) * 4 * b->height);
  for (int32_t y = 0; y < b->height; ++y)
    std::memcpy(rows.data() + static_cast<size_t>(y) * b->width * 4, b->pixels + static_cast<int64_t>(y) * b->pitch,
                static_cast<size_t>(b->width) * 4);
  bool ok = ilTexImage(static_cast<ILuint>(b->width), static_cast<ILuint>(b->height), 1, 4, IL_BGRA,
                       IL_UNSIGNED_BYTE, rows.data()) == IL_TRUE;
  // The rows are top-down; the savers turn them as their formats need.
  if (ok) ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
  if (ok && type != IL_TIF) ok = ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE) == IL_TRUE;
  if (ok) ok = ilSave(type, temporary.c_str()) == IL_TRUE;
  ilDeleteImages(1, &image);
  if (ok) return Commit(temporary, path);
  std::remove(temporary.c_str());
  return false;
}
