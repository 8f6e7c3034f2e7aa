#include "platform/gdi/GdiPlus.h"

#include <QImage>
#include <QPainter>

#include "platform/gdi/GdiQt.h"

namespace Gdiplus {

struct Bitmap::Impl {
  QImage image;
};

Bitmap::Bitmap() : m_impl(std::make_unique<Impl>()) {}

Bitmap::Bitmap(int width, int height, int) : m_impl(std::make_unique<Impl>()) {
  if (width <= 0 || height <= 0) return;
  m_impl->image = QImage(width, height, QImage::Format_ARGB32);
  m_impl->image.fill(Qt::transparent);
}

Bitmap::~Bitmap() = default;

Bitmap* Bitmap::FromEncodedData(const void* data, size_t size) {
  if (!data || size == 0 || size > 0x7FFFFFFF) return nullptr;
  QImage decoded;
  if (!decoded.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size))) return nullptr;
  auto* bitmap = new Bitmap();
  bitmap->m_impl->image = decoded.convertToFormat(QImage::Format_ARGB32);
  return bitmap;
}

Status Bitmap::GetLastStatus() const { return m_impl->image.isNull() ? GenericError : Ok; }
int Bitmap::GetWidth() const { return m_impl->image.width(); }
int Bitmap::GetHeight() const { return m_impl->image.height(); }

ARGB Bitmap::GetPixel(int x, int y) const {
  if (!m_impl->image.valid(x, y)) return 0;
  return m_impl->image.pixel(x, y);
}

HBITMAP Bitmap::ToHBITMAP() const {
  if (m_impl->image.isNull()) return nullptr;
  return plvgdi::CreateBitmapFromImage(m_impl->image);
}

Status Graphics::Clear(const Color& color) {
  if (!m_target || m_target->GetLastStatus() != Ok) return InvalidParameter;
  m_target->impl()->image.fill(QColor::fromRgba(color.GetValue()));
  return Ok;
}

Status Graphics::FillRectangle(const Color& color, const Rect& rect) {
  if (!m_target || m_target->GetLastStatus() != Ok) return InvalidParameter;
  QPainter p(&m_target->impl()->image);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(QRect(rect.X, rect.Y, rect.Width, rect.Height), QColor::fromRgba(color.GetValue()));
  return Ok;
}

Status Graphics::DrawImage(const Bitmap* image, const Rect& dest, int srcX, int srcY, int srcWidth, int srcHeight,
                           Unit) {
  if (!m_target || m_target->GetLastStatus() != Ok || !image || image->GetLastStatus() != Ok) return InvalidParameter;
  if (srcWidth <= 0 || srcHeight <= 0 || dest.Width <= 0 || dest.Height <= 0) return InvalidParameter;
  const QImage& src = image->impl()->image;
  const QRect wanted(srcX, srcY, srcWidth, srcHeight);
  const QRect source = wanted.intersected(src.rect());
  if (source.isEmpty()) return Ok;
  // Scale the clipped part of the source to the matching part of the destination.
  const double sx = double(dest.Width) / srcWidth, sy = double(dest.Height) / srcHeight;
  const QRectF target(dest.X + (source.x() - srcX) * sx, dest.Y + (source.y() - srcY) * sy, source.width() * sx,
                      source.height() * sy);
  QPainter p(&m_target->impl()->image);
  p.drawImage(target, src, QRectF(source));
  return Ok;
}

Status DrawBitmapToDC(HDC dc, const Bitmap* image, int x, int y) {
  if (!dc || !image) return InvalidParameter;
  HBITMAP copy = image->ToHBITMAP();
  if (!copy) return GenericError;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, copy);
  BitBlt(dc, x, y, image->GetWidth(), image->GetHeight(), mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(copy);
  return Ok;
}

Status DrawBitmapToDC(HDC dc, const Bitmap* image, int x, int y, int srcX, int srcY, int width, int height) {
  if (!dc || !image || image->GetLastStatus() != Ok || width <= 0 || height <= 0) return InvalidParameter;
  const QImage& src = image->impl()->image;
  const QRect wanted(srcX, srcY, width, height);
  const QRect part = wanted.intersected(src.rect());
  if (part.isEmpty()) return Ok;
  HBITMAP copy = plvgdi::CreateBitmapFromImage(src.copy(part).convertToFormat(QImage::Format_ARGB32_Premultiplied));
  if (!copy) return GenericError;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, copy);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BOOL ok = AlphaBlend(dc, x + part.x() - srcX, y + part.y() - srcY, part.width(), part.height(), mem, 0, 0,
                             part.width(), part.height(), blend);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(copy);
  return ok ? Ok : GenericError;
}

}  // namespace Gdiplus
