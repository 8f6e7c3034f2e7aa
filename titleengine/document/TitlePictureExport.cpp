// TitlePictureIO's page image export: PNG (RunDeflate.h) and run-length TGA
// written here, BMP, JPEG, TIFF and PCX through DevIL. Every file is written to a temporary next to it and renamed over the
// path once complete.
#include <IL/il.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "titleengine/document/RunDeflate.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/EngineLog.h"

namespace {

// The TGA header holds each side in 16 bits.
constexpr int32_t kTgaMaxSide = 65535;
// Limits repeated and literal packets alike. The count byte keeps the length minus one in seven
// bits, so a value above 128 would spill into the bit that marks a repeat.
constexpr int kMaxPacket = 124;

// These codes must stay in step with the switch in SaveViaDevIL: a code accepted here but missing
// there would collect its rows and then write no file.
bool DevILFormat(int32_t format) { return format == 3 || format == 12 || (format >= 4 && format <= 6); }

// A fresh temporary beside the target; empty when none can be made.
std::string TemporaryBeside(const std::string& target) {
  // The temporary shares the target's directory, hence its file system, so Commit can rename it in
  // one step instead of copying.
  std::string name = target + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  // mkstemp creates the file readable by its owner alone, and the rename would carry that mode
  // over to the finished export.
  fchmod(fd, 0644);
  close(fd);
  return name;
}

// Replaces an existing target. When the rename fails the temporary is deleted and the old target
// stays as it was.
bool Commit(const std::string& temporary, const std::string& target) {
  if (std::rename(temporary.c_str(), target.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}



// Type 10 is run-length true colour, with sizes low byte first: a width of 1920 (0x0780) is stored
// as 80 07. The last byte states the alpha depth and leaves the origin bits clear, which means the
// bottom row comes first; WriteExportRows depends on that.
void TgaHeader(uint8_t* h, int32_t w, int32_t rows, int32_t bits) {
  std::memset(h, 0, 18);
  h[2] = 10;
  h[12] = static_cast<uint8_t>(w), h[13] = static_cast<uint8_t>(w >> 8);
  h[14] = static_cast<uint8_t>(rows), h[15] = static_cast<uint8_t>(rows >> 8);
  h[16] = static_cast<uint8_t>(bits);
  h[17] = bits == 16 ? 1 : bits == 32 ? 8 : 0;
}


// Most significant byte first, as PNG wants: 13 becomes 00 00 00 0D.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

// One chunk: length, type, data and the CRC of type and data.
bool PutChunk(FILE* f, const char* type, const uint8_t* data, size_t size) {
  uint8_t head[8], tail[4];
  // The length counts the data alone, not the type or the check sum.
  PutU32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (size) crc = libdeflate_crc32(crc, data, size);  // a null buffer would answer the initial value
  PutU32(tail, crc);
  return std::fwrite(head, 1, 8, f) == 8 && (size == 0 || std::fwrite(data, 1, size, f) == size) &&
         std::fwrite(tail, 1, 4, f) == 4;
}

}  // namespace

int TitlePictureIO::SavePng(const char* path, int32_t width, int32_t height, const uint8_t* pixels, int64_t pitch,
                            int32_t bits) {
  if (!path || !pixels || width <= 0 || height <= 0 || (bits != 24 && bits != 32)) return 6;
  const size_t channels = bits == 32 ? 4 : 3;
  // One more byte than the pixels for the row's filter type: 100 RGB pixels make a line of 301
  // bytes.
  const size_t line = static_cast<size_t>(width) * channels + 1;
  // Unfiltered rows (filter byte 0), packed by repeats of the pixel before
  // and of the row above: page images are large and mostly flat. Pixels are
  // BGRA; PNG stores RGB(A).
  // Both buffers left uninitialised: every byte is written before it is read.
  const size_t rawSize = line * static_cast<size_t>(height);
  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[rawSize]);
  // The bound covers the worst case of packing, so RunDeflateZlib can write without growing the
  // buffer.
  std::unique_ptr<uint8_t[]> packed(raw ? new (std::nothrow) uint8_t[RunDeflateBound(rawSize)] : nullptr);
  if (!raw || !packed) return 3;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = pixels + y * pitch;
    uint8_t* dst = raw.get() + static_cast<size_t>(y) * line;
    *dst++ = 0;
    if (channels == 4) {
      // B and R swap places: word operations the compiler vectorises.
      for (int32_t x = 0; x < width; ++x, src += 4, dst += 4) {
        uint32_t v;
        std::memcpy(&v, src, 4);
        // On a little-endian machine BGRA reads as 0xAARRGGBB. Alpha and green stay while the
        // other two trade places: 0xFF102030 becomes 0xFF302010, whose bytes in memory are 10 20
        // 30 FF, that is R, G, B, A.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(dst, &v, 4);
      }
    } else {
      // The source has four bytes a pixel even for a 24-bit export; the fourth is dropped.
      for (int32_t x = 0; x < width; ++x, src += 4, dst += 3) dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
    }
  }
  const size_t packedSize = RunDeflateZlib(raw.get(), rawSize, channels, line, packed.get());
  // Only the packed stream is needed from here on, so the larger buffer is released before
  // writing.
  raw.reset();

  const std::string temporary = TemporaryBeside(path);
  if (temporary.empty()) return 9;
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    std::remove(temporary.c_str());
    return 9;
  }
  uint8_t header[13];
  PutU32(header, static_cast<uint32_t>(width));
  PutU32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;                             // bits a channel
  header[9] = channels == 4 ? 6 : 2;         // RGBA or RGB
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A tEXt chunk is a keyword, a zero byte and the text. The size is taken with sizeof less one,
  // which drops the literal's closing zero; strlen would stop at the inner one.
  static const char kText[] = "Vorsel CG\0Vorsel CG";
  // Readers join consecutive IDAT chunks into one stream, so it may be cut anywhere: 2.5 MiB goes
  // out as chunks of 1, 1 and 0.5 MiB.
  constexpr size_t kIdatBytes = size_t{1} << 20;
  bool written = std::fwrite(kSignature, 1, 8, f) == 8 && PutChunk(f, "IHDR", header, sizeof header);
  for (size_t at = 0; written && at < packedSize; at += kIdatBytes)
    written = PutChunk(f, "IDAT", packed.get() + at, std::min(kIdatBytes, packedSize - at));
  written = written && PutChunk(f, "tEXt", reinterpret_cast<const uint8_t*>(kText), sizeof kText - 1) &&
            PutChunk(f, "IEND", nullptr, 0);
  // Closing flushes the last buffered bytes, so a full disk may show only here. The file is closed
  // even after a failed write, and only a complete one is committed.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || !Commit(temporary, path)) {
    std::remove(temporary.c_str());
    return 9;
  }
  return 0;
}

void TitlePictureIO::EncodeTgaRow(const uint8_t* p, int32_t width, int32_t bpp, std::string* out) {
  // Compares all four bytes even when three are stored, so pixels that differ in alpha alone do
  // not share a repeat packet.
  auto same = [p](int32_t a, int32_t b) { return std::memcmp(p + 4 * a, p + 4 * b, 4) == 0; };
  int32_t x = 0;
  while (x < width) {
    // Packets are appended to out, which is not cleared, and none crosses the end of the row. For
    // pixels A A A B C C the output is 0x82 A, 0x00 B, 0x81 C: a repeat of three, a literal of
    // one, a repeat of two.
    if (x + 1 < width && same(x, x + 1)) {
      int32_t n = 1;
      while (x + n < width && n < kMaxPacket && same(x, x + n)) ++n;
      out->push_back(static_cast<char>(0x80 + n - 1));
      out->append(reinterpret_cast<const char*>(p + 4 * x), static_cast<size_t>(bpp));
      x += n;
    } else {
      // A literal packet stops before the next equal pair, leaving that pair to a repeat packet.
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
  // A bitmap left by an export that was never finished is released before a new one starts.
  if (exportBitmap_) exportBitmap_->Delete();
  exportBitmap_ = nullptr;
  // These formats need the whole image at once, so rows are gathered in a bitmap and encoded by
  // FinishExport. A failed allocation is remembered in exportFailed_ and not shown by the return
  // value, which is 0 for PNG and 1 for the DevIL formats.
  if (format == 0 || DevILFormat(format)) {
    exportBitmap_ = CGBitmap::Create(width, height, 32, "export");
    if (!exportBitmap_->pixels) exportFailed_ = true;
    return format == 0 ? 0 : 1;
  }
  // TGA rows are streamed straight to the temporary, so no page-sized bitmap is held.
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
    // For bottom-up formats the band is placed from the lower edge: with a height of 100, two
    // bands of 30 rows land at 70 and then at 40.
    CGBitmap::Blit(b, x, y, exportWidth_, count, exportBitmap_, 0,
                   up ? exportHeight_ - exportRows_ - count : exportRows_);
    exportRows_ += count;
  } else if (exportFormat_ == 1 || exportFormat_ == 11) {
    const int32_t bpp = exportFormat_ == 1 ? 4 : 3;
    const int32_t w = std::min(exportWidth_, b->width - x);
    // The file runs from the bottom row up, so each band is written last row first, and the bands
    // themselves must arrive from the bottom of the page.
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
    // The error flag of a stream sticks, so this one test also covers the header and row writes,
    // whose results are not looked at.
    const bool ok = std::fflush(tga_) == 0 && !std::ferror(tga_);
    const bool closed = std::fclose(tga_) == 0;
    tga_ = nullptr;
    if (ok && closed) Commit(exportTemp_, exportPath_);
    else std::remove(exportTemp_.c_str());
  }
  // No branch matches -1, so stray rows or a second finish do nothing until the next BeginExport.
  exportFormat_ = -1;
  return 1;
}

bool TitlePictureIO::SaveViaDevIL(const CGBitmap* b, const char* path, int32_t format) {
  // Drops the cached picture; the next Bind of its path decodes it again.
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
  // ilTexImage takes no pitch, so the rows are packed tightly first.
  std::vector<uint8_t> rows(static_cast<size_t>(b->width) * 4 * b->height);
  for (int32_t y = 0; y < b->height; ++y)
    std::memcpy(rows.data() + static_cast<size_t>(y) * b->width * 4, b->pixels + static_cast<int64_t>(y) * b->pitch,
                static_cast<size_t>(b->width) * 4);
  bool ok = ilTexImage(static_cast<ILuint>(b->width), static_cast<ILuint>(b->height), 1, 4, IL_BGRA,
                       IL_UNSIGNED_BYTE, rows.data()) == IL_TRUE;
  // The rows are top-down; the savers turn them as their formats need.
  if (ok) ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
  // TIFF keeps the alpha channel; the other types are saved as plain RGB.
  if (ok && type != IL_TIF) ok = ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE) == IL_TRUE;
  // The temporary already exists at this point, which DevIL accepts because the constructor
  // enables IL_FILE_OVERWRITE.
  if (ok) ok = ilSave(type, temporary.c_str()) == IL_TRUE;
  ilDeleteImages(1, &image);
  if (ok) return Commit(temporary, path);
  std::remove(temporary.c_str());
  return false;
}
