/*
 * Moves pictures between PNG files and engine bitmaps through QImage, with one load and save pair
 * for 32-bit colour and one for 8-bit coverage. Loaders hand back a bitmap that the caller must
 * Delete, or null. Savers only read the bitmap and refuse a null one, one without pixels or one of
 * the wrong depth.
 */
#include "tools/plvtool/TitlePictures.h"

#include <QImage>

#include <cstring>

#include "titleengine/graphics/CGBitmap.h"

namespace plvtool {

CGBitmap* LoadPng(const std::string& path) {
  QImage image;
  if (!image.load(QString::fromStdString(path))) return nullptr;
  image = image.convertToFormat(QImage::Format_ARGB32);
  CGBitmap* b = CGBitmap::Create(image.width(), image.height(), 32, "png");
  // Create can return a bitmap without pixels; the object itself must still be deleted.
  if (!b->pixels) {
    b->Delete();
    return nullptr;
  }
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(b->pixels + static_cast<int64_t>(y) * b->pitch, image.constScanLine(y), static_cast<size_t>(b->pitch));
  return b;
}

bool SavePng(const CGBitmap* b, const std::string& path) {
  if (!b || !b->pixels || b->bytesPerPixel != 4) return false;
  QImage image(b->width, b->height, QImage::Format_ARGB32);
  for (int y = 0; y < b->height; ++y)
    std::memcpy(image.scanLine(y), b->pixels + static_cast<int64_t>(y) * b->pitch, static_cast<size_t>(b->pitch));
  return image.save(QString::fromStdString(path), "PNG");
}

CGBitmap* LoadCoverage(const std::string& path) {
  QImage image;
  if (!image.load(QString::fromStdString(path))) return nullptr;
  // Must be asked before the conversion below, because an ARGB32 image always reports an alpha
  // channel.
  const bool grey = image.isGrayscale() && !image.hasAlphaChannel();
  image = image.convertToFormat(QImage::Format_ARGB32);
  CGBitmap* b = CGBitmap::Create(image.width(), image.height(), 8, "png");
  if (!b->pixels) {
    b->Delete();
    return nullptr;
  }
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      b->pixels[static_cast<int64_t>(y) * b->pitch + x] = static_cast<uint8_t>(grey ? qGray(row[x]) : qAlpha(row[x]));
  }
  return b;
}

bool SaveGrey(const CGBitmap* b, const std::string& path) {
  if (!b || !b->pixels || b->bytesPerPixel != 1) return false;
  QImage image(b->width, b->height, QImage::Format_Grayscale8);
  // Copies width bytes, not pitch, so padding at the end of a bitmap row stays out of the image.
  for (int y = 0; y < b->height; ++y)
    std::memcpy(image.scanLine(y), b->pixels + static_cast<int64_t>(y) * b->pitch, static_cast<size_t>(b->width));
  return image.save(QString::fromStdString(path), "PNG");
}

}  // namespace plvtool
