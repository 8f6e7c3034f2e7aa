// GDI+ text on QPainter: fonts by family name and pixel size, measuring and
// drawing with alignment, and rectangle outlines, into a bitmap or a DC.
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QString>

#include <cmath>

#include "platform/gdi/GdiPlus.h"
#include "platform/gdi/GdiPlusImpl.h"
#include "platform/gdi/GdiQt.h"

namespace Gdiplus {

// The QFont behind a Font, which the constructor below fills once. Measuring and drawing each take
// a copy and adjust that to the rendering hint, so one Font can serve Graphics objects with
// different hints.
struct Font::Impl {
  QFont font;
};

// A rejected argument drops m_impl, and that null pointer is the only failure mark: GetLastStatus
// reads it, and the text methods check the status before they touch impl(). GetSize and GetStyle
// still return what was passed in.
Font::Font(const FontFamily* family, float emSize, int style, Unit unit)
    : m_size(emSize), m_style(style), m_impl(std::make_unique<Impl>()) {
  // Written as !(emSize > 0) so that NaN is refused too; emSize <= 0 would let it through.
  if (!family || family->GetLastStatus() != Ok || !(emSize > 0) || emSize > 4096 || unit != UnitPixel) {
    m_impl.reset();
    return;
  }
  QFont& f = m_impl->font;
  f.setFamily(QString::fromUtf16(family->Name().data(), static_cast<qsizetype>(family->Name().size())));
  // Qt takes whole pixels above zero: 12.5 becomes 13, and 0.3 rounds to 0 and is raised to 1.
  // GetSize keeps the unrounded value.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(emSize))));
  f.setBold((style & FontStyleBold) != 0);
  f.setItalic((style & FontStyleItalic) != 0);
  f.setUnderline((style & FontStyleUnderline) != 0);
  f.setStrikeOut((style & FontStyleStrikeout) != 0);
  f.setKerning(true);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Font::~Font() = default;

Status Font::GetLastStatus() const { return m_impl ? Ok : InvalidParameter; }

namespace {

// Lengths count UTF-16 units, not characters. A negative length needs a terminated string;
// otherwise the caller must supply at least `length` readable units, with no terminator required.
QString TextOf(const WCHAR* text, int length) {
  if (!text) return QString();
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
  }
  return QString::fromUtf16(text, length);
}

// A null format means near on both axes, so left and top. Centre alignment with far line alignment
// gives AlignHCenter | AlignBottom.
int QtAlignment(const StringFormat* format) {
  int flags = 0;
  switch (format ? format->GetAlignment() : StringAlignmentNear) {
    case StringAlignmentCenter: flags |= Qt::AlignHCenter; break;
    case StringAlignmentFar: flags |= Qt::AlignRight; break;
    default: flags |= Qt::AlignLeft; break;
  }
  switch (format ? format->GetLineAlignment() : StringAlignmentNear) {
    case StringAlignmentCenter: flags |= Qt::AlignVCenter; break;
    case StringAlignmentFar: flags |= Qt::AlignBottom; break;
    default: flags |= Qt::AlignTop; break;
  }
  return flags;
}

bool Smooth(TextRenderingHint hint) {
  return hint != TextRenderingHintSingleBitPerPixel && hint != TextRenderingHintSingleBitPerPixelGridFit;
}

// The font as the hint draws it (measuring and drawing agree on the widths).
void HintFont(TextRenderingHint hint, QFont* font) {
  font->setStyleStrategy(Smooth(hint) ? QFont::PreferAntialias : QFont::NoAntialias);
  // Grid fitting: full hinting; the plain anti-aliased hint draws unhinted outlines.
  font->setHintingPreference(hint == TextRenderingHintAntiAlias ? QFont::PreferNoHinting : QFont::PreferFullHinting);
}

// Call this before QPainter::setFont: the painter keeps its own copy of the font, so later changes
// to `font` would not reach it.
void ApplyHint(QPainter& p, TextRenderingHint hint, QFont* font) {
  p.setRenderHint(QPainter::TextAntialiasing, Smooth(hint));
  HintFont(hint, font);
}

// Runs `draw` with a painter over the graphics' target; false when there is none.
template <typename F>
bool WithPainter(Bitmap* target, HDC dc, F&& draw) {
  // A bitmap target takes precedence over the DC. Its painter starts with fresh state and ends
  // when this scope closes.
  if (target) {
    if (target->GetLastStatus() != Ok) return false;
    QPainter p(&target->impl()->image);
    draw(p);
    return true;
  }
  // The DcPainter must outlive the call to `draw`, as it holds the surface lock and the DC's
  // origin and clip.
  plvgdi::DcPainter p(plvgdi::LookupDC(dc));
  if (!p.ok()) return false;
  draw(*p);
  return true;
}

}  // namespace

Status Graphics::MeasureString(const WCHAR* text, int length, const Font* font, const RectF& layout,
                               const StringFormat* format, RectF* bounds) const {
  if (!font || font->GetLastStatus() != Ok || !bounds) return InvalidParameter;
  const QString s = TextOf(text, length);
  QFont f = font->impl()->font;
  HintFont(m_hint, &f);
  QFontMetricsF metrics(f);
  QRectF box;
  if (layout.Width > 0) {
    // A height of zero or less is replaced by 1e6, leaving the wrapped lines room to run on
    // downwards.
    box = metrics.boundingRect(QRectF(layout.X, layout.Y, layout.Width, layout.Height > 0 ? layout.Height : 1e6),
                               QtAlignment(format) | Qt::TextWordWrap, s);
  } else {
    // Without a width the text is one line and the format is not read: a layout at (10, 20) with
    // an advance of 35 and a font height of 15 gives (10, 20, 35, 15). Empty text still reports
    // the line height.
    box = QRectF(layout.X, layout.Y, metrics.horizontalAdvance(s), metrics.height());
    if (s.isEmpty()) box.setWidth(0);
  }
  *bounds = RectF(static_cast<float>(box.x()), static_cast<float>(box.y()), static_cast<float>(box.width()),
                  static_cast<float>(box.height()));
  return Ok;
}

Status Graphics::MeasureString(const WCHAR* text, int length, const Font* font, const PointF& origin,
                               RectF* bounds) const {
  // The zero width selects the unwrapped branch, which is why a null format is enough.
  return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, bounds);
}

Status Graphics::DrawString(const WCHAR* text, int length, const Font* font, const RectF& layout,
                            const StringFormat* format, const SolidBrush* brush) {
  if (!font || font->GetLastStatus() != Ok || !brush) return InvalidParameter;
  const QString s = TextOf(text, length);
  const TextRenderingHint hint = m_hint;
  const bool ok = WithPainter(m_target, m_dc, [&](QPainter& p) {
    QFont f = font->impl()->font;
    ApplyHint(p, hint, &f);
    p.setFont(f);
    // fromRgba keeps the brush's alpha, which QColor's plain QRgb constructor would drop:
    // 0x80FF0000 draws as half-transparent red.
    p.setPen(QColor::fromRgba(brush->GetColor().GetValue()));
    if (layout.Width > 0 && layout.Height > 0) {
      const QRectF box(layout.X, layout.Y, layout.Width, layout.Height);
      // Intersecting keeps the clip a DC already has; replacing it would let text draw outside
      // that clip.
      p.setClipRect(box, Qt::IntersectClip);
      p.drawText(box, QtAlignment(format) | Qt::TextWordWrap, s);
    } else {
      QFontMetricsF metrics(f);
      // This drawText overload positions the baseline, so the ascent is added to put the top of
      // the line at layout.Y: Y 20 with ascent 12 gives baseline 32.
      p.drawText(QPointF(layout.X, layout.Y + metrics.ascent()), s);
    }
  });
  return ok ? Ok : InvalidParameter;
}

Status Graphics::DrawRectangle(const Pen* pen, int x, int y, int width, int height) {
  if (!pen || width < 0 || height < 0) return InvalidParameter;
  const bool ok = WithPainter(m_target, m_dc, [&](QPainter& p) {
    QPen q(QColor::fromRgba(pen->GetColor().GetValue()));
    // Qt treats width 0 as a cosmetic pen, one pixel wide under any scaling.
    q.setWidthF(pen->GetWidth());
    q.setStyle(pen->GetDashStyle() == DashStyleDot ? Qt::DotLine
               : pen->GetDashStyle() == DashStyleDash ? Qt::DashLine
                                                       : Qt::SolidLine);
    p.setPen(q);
    // Keeps the interior untouched even if a DC's painter arrives with a brush set.
    p.setBrush(Qt::NoBrush);
    // With a one-pixel pen, x 2 and width 5 put the vertical edges at 2 and 7, so the outline
    // spans six columns.
    p.drawRect(QRectF(x, y, width, height));
  });
  return ok ? Ok : InvalidParameter;
}

}  // namespace Gdiplus
