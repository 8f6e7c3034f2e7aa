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

}  // namespace plvtool
