// TitlePictureIO: the title documents' picture reader over DevIL. Pictures
// are read from their files (at most 256 MiB) and handed
// over as 8-bit BGRA; the last decoded picture stays bound for the next call
// on the same path. Only PNG (its chunks checked whole first), JPEG, BMP,
// GIF, TIFF and, by name, TGA are decoded. Names ending in "tga" get their
// size from the TGA header.
// One process-wide instance, installed into the graphics core by Install.
#pragma once

#include <cstdio>
#include <string>

#include "titleengine/graphics/CGPictureIO.h"

class TitlePictureIO : public CGPictureIO {
 public:
  // Makes the process-wide reader (starting DevIL once) and installs it.
  static TitlePictureIO* Install();

  int GetInfo(const char* path, int32_t* width, int32_t* height, int32_t* bits) override;
  CGBitmap* LoadPicture(const char* path, int32_t* width, int32_t* height, int32_t* bits) override;
  // Decodes a picture file into the bound image; false when it is refused.
  bool DecodeFile(const std::string& path);
  // The bound picture as a new bitmap; null when nothing is bound or it is too large.
  CGBitmap* BoundBitmap() const;
  void Unbind();
  // Pictures whose header states more pixels are refused (2^28 unless lowered).
  static void SetPixelLimit(int64_t pixels);
  // Where picture bytes come from instead of the disk: the open page's
  // embedded files. The source gives a name's bytes or false.
  using Source = bool (*)(void* context, const char* name, const uint8_t** bytes, size_t* size);
  void SetSource(Source source, void* context);
  void* SourceContext() const { return sourceContext_; }
  // Decodes bytes of a picture named `name` into the bound image, through an
  // anonymous file (DevIL's memory reader leaves its block).
  bool DecodeBytes(const std::string& name, const uint8_t* bytes, size_t size);

  // Page image export (formats: 0 PNG, 1 and 11 TGA, 3 and 12 BMP, 4 JPEG,
  // 5 TIFF, 6 PCX). One export at a time: Begin, rows, Finish. Files are
  // written to a temporary renamed over the path when complete.
  int BeginExport(const char* path, int32_t width, int32_t height, int32_t hasAlpha, int32_t format);
  void WriteExportRows(const CGBitmap* bitmap, int32_t x, int32_t y, int32_t count);
  int FinishExport();
  // Top-down BGRA pixels as a PNG (RGBA for 32 bits, else RGB) with the
  // software text "Vorsel CG": 0 written, 3 out of memory, 6 bad sizes, 9
  // file not opened or not written (the file removed).
  static int SavePng(const char* path, int32_t width, int32_t height, const uint8_t* pixels, int64_t pitch,
                     int32_t bits);
  // One row of BGRA pixels as run-length TGA packets (4 or 3 bytes a pixel).
  static void EncodeTgaRow(const uint8_t* pixels, int32_t width, int32_t bytesPerPixel, std::string* out);

 private:
  TitlePictureIO();
  bool Bind(const char* path);

  bool SaveViaDevIL(const CGBitmap* bitmap, const char* path, int32_t format);

  Source source_ = nullptr;
  void* sourceContext_ = nullptr;
  // Export state.
  int32_t exportWidth_ = 0, exportHeight_ = 0, exportFormat_ = -1, exportHasAlpha_ = 0;
  std::string exportPath_, exportTemp_;
  CGBitmap* exportBitmap_ = nullptr;
  int32_t exportRows_ = 0;
  FILE* tga_ = nullptr;
  std::string tgaPackets_;
  bool exportFailed_ = false;
  unsigned image_ = 0;
  bool bound_ = false;
  std::string boundName_;
};
