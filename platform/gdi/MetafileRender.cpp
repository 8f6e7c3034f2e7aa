// Metafiles composited onto a DC's picture.
#include <QImage>
#include <QPainter>

#include "platform/gdi/GdiQt.h"
#include "platform/gdi/MetafileRender.h"

namespace plvgdi {

bool DrawMetafile(HDC handle, const MetafileData& data, const RECT& rect) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return false;
  // Differences are taken in 64 bits, since the edges of a RECT can lie further apart than an int
  // holds.
  const int64_t w = int64_t{rect.right} - rect.left, h = int64_t{rect.bottom} - rect.top;
  if (w <= 0 || h <= 0 || w > kMaxMetafileSide || h > kMaxMetafileSide) return false;
  const std::string svg = MetafileToSvg(data, static_cast<int>(w), static_cast<int>(h));
  std::vector<uint32_t> pixels;
  if (svg.empty() || !RenderSvg(svg, static_cast<int>(w), static_cast<int>(h), &pixels)) return false;
  // The QImage borrows the vector's memory without copying it, so `pixels` must live until
  // drawImage has returned.
  const QImage picture(reinterpret_cast<const uchar*>(pixels.data()), static_cast<int>(w), static_cast<int>(h),
                       static_cast<int>(w) * 4, QImage::Format_ARGB32_Premultiplied);
  // The painter is opened only after conversion and rendering have succeeded; a failure before
  // this leaves the picture as it was.
  DcPainter painter(dc);
  if (!painter.ok()) return false;
  painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter->drawImage(QPoint(rect.left, rect.top), picture);
  return true;
}

}  // namespace plvgdi
