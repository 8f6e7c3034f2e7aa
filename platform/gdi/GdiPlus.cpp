/*
 * Provides the bitmap and drawing classes of a GDI+ style interface on top of QImage and QPainter.
 * A Bitmap holds one QImage, and a null image is its only error state, which GetLastStatus reports
 * and the drawing calls check first. Pictures come in from raw rows, encoded data, streams or GDI
 * bitmaps, and leave through Save, a new HBITMAP or the DrawBitmapToDC functions. Pixel access
 * goes through a copy: LockBits hands it out, and UnlockBits must follow to write it back and free
 * it.
 */
#include "platform/gdi/GdiPlus.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cstring>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/gdi/GdiPlusImpl.h"
#include "platform/gdi/GdiQt.h"

namespace Gdiplus {

namespace {

// {557CF400-1A04-11D3-9A73-0000F81EF32E} and its siblings.
constexpr CLSID kBmpEncoder = {0x557CF400, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr CLSID kJpegEncoder = {0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// Offered to callers by GetImageEncoders. Save compares against the same identifiers, so a format
// added here needs a branch there as well.
const ImageCodecInfo kEncoders[] = {
    {kBmpEncoder, u"image/bmp"}, {kJpegEncoder, u"image/jpeg"}, {kPngEncoder, u"image/png"}};

// Limit of 1 GiB for encoded data gathered by FromStream.
constexpr uint64_t kMaxStreamBytes = uint64_t{1} << 30;

// Unlisted formats give Format_Invalid, and callers react differently: the blank constructor falls
// back to ARGB32, while the one taking rows leaves the bitmap empty.
QImage::Format QtFormat(int format) {
  switch (format) {
    case PixelFormat24bppRGB: return QImage::Format_BGR888;
    case PixelFormat32bppRGB: return QImage::Format_RGB32;
    case PixelFormat16bppRGB565: return QImage::Format_RGB16;
    case PixelFormat16bppRGB555: return QImage::Format_RGB555;
    case PixelFormat32bppARGB: return QImage::Format_ARGB32;
    default: return QImage::Format_Invalid;
  }
}

// The picture of `reader` at most `maxPixels` large, as the stream permits.
QImage ReadBounded(QImageReader& reader, uint64_t maxPixels, int hintWidth, int hintHeight) {
  // Taken from the picture's header, so the limit can be applied before memory for the pixels is
  // allocated.
  const QSize size = reader.size();
  const bool jpeg = reader.format() == "jpeg" || reader.format() == "jpg";
  if (size.isValid()) {
    const uint64_t w = static_cast<uint64_t>(size.width()), h = static_cast<uint64_t>(size.height());
    int denominator = 1;
    if (w * h > maxPixels) {
      // Only JPEG pictures are reduced while decoding; any other format over the limit is refused.
      if (!jpeg) return QImage();
      // Doubles the divisor up to 8 until the rounded-up size fits. With a limit of 4 million,
      // 8000x6000 gives 12 million pixels at 2 and 3 million at 4, so it stops at 4.
      while (denominator < 8 && ((w + denominator - 1) / denominator) * ((h + denominator - 1) / denominator) > maxPixels)
        denominator *= 2;
      const uint64_t sw = (w + denominator - 1) / denominator, sh = (h + denominator - 1) / denominator;
      if (sw * sh > maxPixels) return QImage();
    } else if (jpeg && hintWidth > 0 && hintHeight > 0) {
      // Looks for the largest reduction that divides both sides exactly and still leaves twice the
      // hinted size for later smooth scaling. For 1600x1200 and a hint of 200x150, 8 leaves too
      // little, while 4 leaves exactly 400x300 and is chosen.
      for (int d = 8; d >= 2; d /= 2) {
        if (w % d == 0 && h % d == 0 && w / d >= 2u * hintWidth && h / d >= 2u * hintHeight) {
          denominator = d;
          break;
        }
      }
    }
    if (denominator > 1)
      reader.setScaledSize(QSize(static_cast<int>((w + denominator - 1) / denominator),
                                 static_cast<int>((h + denominator - 1) / denominator)));
  } else if (!reader.canRead()) {
    return QImage();
  }
  QImage image = reader.read();
  // Checks the decoded size as well, since the header may not have given one.
  if (!image.isNull() && static_cast<uint64_t>(image.width()) * static_cast<uint64_t>(image.height()) > maxPixels)
    return QImage();
  return image;
}

// A bitmap's own format for a decoded picture: alpha kept, else 32-bit RGB.
QImage Normalised(const QImage& image) {
  return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// Carries a lock from LockBits to UnlockBits through the Reserved field. It owns the pixels that
// Scan0 points to.
struct LockState {
  QImage copy;
  QRect rect;
  unsigned flags = 0;
};

}  // namespace

// The returned table is static and must not be freed by the caller.
Status GetImageEncoders(unsigned* count, const ImageCodecInfo** encoders) {
  if (!count || !encoders) return InvalidParameter;
  *count = static_cast<unsigned>(sizeof kEncoders / sizeof kEncoders[0]);
  *encoders = kEncoders;
  return Ok;
}

Bitmap::Bitmap() : m_impl(std::make_unique<Impl>()) {}

// A size that is not positive leaves the image null, which GetLastStatus then reports as an error.
Bitmap::Bitmap(int width, int height, int format) : m_impl(std::make_unique<Impl>()) {
  if (width <= 0 || height <= 0) return;
  QImage::Format qt = QtFormat(format);
  if (qt == QImage::Format_Invalid) qt = QImage::Format_ARGB32;
  m_impl->image = QImage(width, height, qt);
  m_impl->image.fill(Qt::transparent);
}

// Copies the caller's rows, so the source may be freed afterwards. A negative stride is allowed:
// scan0 is then the top row and later rows lie at lower addresses.
Bitmap::Bitmap(int width, int height, int stride, int format, const void* scan0) : m_impl(std::make_unique<Impl>()) {
  if (width <= 0 || height <= 0 || !scan0) return;
  const auto* rows = static_cast<const uint8_t*>(scan0);
  // This layout has no entry in QtFormat, so it is expanded to ARGB32 by hand.
  if (format == PixelFormat16bppARGB1555) {
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) return;
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = rows + static_cast<ptrdiff_t>(y) * stride;
      auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) {
        const unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
        const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Repeating the top bits in the low ones spreads 5 bits over the full 8-bit range: 31
        // becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132. Bit 15 is the alpha, either opaque
        // or clear.
        dst[x] = qRgba(int((r << 3) | (r >> 2)), int((g << 3) | (g >> 2)), int((b << 3) | (b >> 2)),
                       (v & 0x8000) ? 255 : 0);
      }
    }
    m_impl->image = image;
    return;
  }
  const QImage::Format qt = QtFormat(format);
  if (qt == QImage::Format_Invalid) return;
  QImage image(width, height, qt);
  if (image.isNull()) return;
  // Source and QImage rows can differ in padding, so the shorter length is copied. For 3 pixels at
  // 24 bits, Qt uses 12 bytes; a source stride of 9 limits the copy to 9.
  const size_t row = static_cast<size_t>(image.bytesPerLine()) < static_cast<size_t>(stride < 0 ? -stride : stride)
                         ? static_cast<size_t>(image.bytesPerLine())
                         : static_cast<size_t>(stride < 0 ? -stride : stride);
  for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), rows + static_cast<ptrdiff_t>(y) * stride, row);
  m_impl->image = image;
}

Bitmap::~Bitmap() = default;

// Reads the stream from its current position to the end and decodes it within maxPixels. Any
// failure gives null; otherwise the caller owns the result. The hints only let large JPEG pictures
// be decoded smaller.
Bitmap* Bitmap::FromStream(IStream* stream, uint64_t maxPixels, int hintWidth, int hintHeight) {
  if (!stream) return nullptr;
  QByteArray bytes;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got);
    if (FAILED(hr)) return nullptr;
    if (got == 0) break;
    // Tested before appending, so the buffer never grows past the limit.
    if (static_cast<uint64_t>(bytes.size()) + got > kMaxStreamBytes) return nullptr;
    bytes.append(chunk.data(), static_cast<qsizetype>(got));
    // A short read alone is not the end, as a stream may deliver less than asked. It ends the loop
    // only together with S_FALSE; otherwise reading goes on until nothing arrives.
    if (got < chunk.size() && hr == S_FALSE) break;
  }
  if (bytes.isEmpty()) return nullptr;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Orientation tags are not applied, so pixels keep the order in which they are stored.
  reader.setAutoTransform(false);
  QImage image = ReadBounded(reader, maxPixels, hintWidth, hintHeight);
  if (image.isNull()) return nullptr;
  auto* bitmap = new (std::nothrow) Bitmap();
  if (!bitmap) return nullptr;
  bitmap->m_impl->image = Normalised(image);
  if (bitmap->m_impl->image.isNull()) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

// The palette argument is ignored. The result is RGB32, so it has no alpha channel even if the
// source bitmap had one.
Bitmap* Bitmap::FromHBITMAP(HBITMAP handle, void*) {
  QImage image = plvgdi::BitmapImage(handle);
  if (image.isNull()) return nullptr;
  auto* bitmap = new (std::nothrow) Bitmap();
  if (!bitmap) return nullptr;
  bitmap->m_impl->image = image.convertToFormat(QImage::Format_RGB32);
  return bitmap;
}

// Reverse of QtFormat. Any other internal format, including premultiplied ARGB, is reported as
// 32-bit ARGB.
int Bitmap::GetPixelFormat() const {
  switch (m_impl->image.format()) {
    case QImage::Format_BGR888: return PixelFormat24bppRGB;
    case QImage::Format_RGB32: return PixelFormat32bppRGB;
    case QImage::Format_RGB16: return PixelFormat16bppRGB565;
    case QImage::Format_RGB555: return PixelFormat16bppRGB555;
    default: return PixelFormat32bppARGB;
  }
}

// Flattens the picture onto the background colour, so the new bitmap has no alpha; ToHBITMAP keeps
// it instead. The caller must delete the handle.
Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out) const {
  if (!out) return InvalidParameter;
  *out = nullptr;
  if (m_impl->image.isNull()) return InvalidParameter;
  QImage composed(m_impl->image.size(), QImage::Format_RGB32);
  if (composed.isNull()) return OutOfMemory;
  composed.fill(QColor::fromRgba(background.GetValue()));
  {
    // The inner block ends the painter before the composed image is read.
    QPainter p(&composed);
    p.drawImage(0, 0, m_impl->image);
  }
  *out = plvgdi::CreateBitmapFromImage(composed);
  return *out ? Ok : OutOfMemory;
}

Bitmap* Bitmap::Clone() const {
  auto* copy = new (std::nothrow) Bitmap();
  if (!copy) return nullptr;
  copy->m_impl->image = m_impl->image.copy();
  // A clone of an empty bitmap is rightly empty. Only when the copy is null and the source is not
  // has the allocation failed.
  if (copy->m_impl->image.isNull() != m_impl->image.isNull()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

Bitmap* Bitmap::GetThumbnailImage(int width, int height) const {
  if (m_impl->image.isNull() || width <= 0 || height <= 0) return nullptr;
  auto* thumb = new (std::nothrow) Bitmap();
  if (!thumb) return nullptr;
  thumb->m_impl->image =
      m_impl->image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (thumb->m_impl->image.isNull()) {
    delete thumb;
    return nullptr;
  }
  return thumb;
}

// Gives the caller a converted copy of the rectangle, never the bitmap's own memory, so changes
// have no effect until UnlockBits. The rectangle must lie wholly inside the picture; null means
// all of it.
Status Bitmap::LockBits(const Rect* rect, unsigned flags, int format, BitmapData* data) {
  if (!data || m_impl->image.isNull()) return InvalidParameter;
  if (format != PixelFormat24bppRGB && format != PixelFormat32bppARGB) return InvalidParameter;
  const QRect whole = m_impl->image.rect();
  const QRect wanted = rect ? QRect(rect->X, rect->Y, rect->Width, rect->Height) : whole;
  if (wanted.isEmpty() || !whole.contains(wanted)) return InvalidParameter;
  auto* state = new (std::nothrow) LockState();
  if (!state) return OutOfMemory;
  state->copy = m_impl->image.copy(wanted).convertToFormat(QtFormat(format));
  if (state->copy.isNull()) {
    delete state;
    return OutOfMemory;
  }
  state->rect = wanted;
  state->flags = flags;
  data->Width = static_cast<unsigned>(wanted.width());
  data->Height = static_cast<unsigned>(wanted.height());
  // The stride is that of the copy, not of the full bitmap. Qt pads rows to 4 bytes, so 5 pixels
  // at 24 bits give 16 rather than 15.
  data->Stride = static_cast<int>(state->copy.bytesPerLine());
  data->PixelFormat = format;
  data->Scan0 = state->copy.bits();
  data->Reserved = state;
  return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data) {
  if (!data || !data->Reserved) return InvalidParameter;
  auto* state = static_cast<LockState*>(data->Reserved);
  // Without the write flag the copy is simply discarded, along with any changes made to it.
  if (state->flags & ImageLockModeWrite) {
    QPainter p(&m_impl->image);
    // Source mode replaces the pixels including alpha. The default mode would blend translucent
    // pixels with the old ones.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(state->rect.topLeft(), state->copy);
  }
  delete state;
  // Clearing the field makes a second unlock return InvalidParameter instead of freeing the state
  // twice.
  data->Reserved = nullptr;
  data->Scan0 = nullptr;
  return Ok;
}

// Encodes into memory first and writes to the stream only when that succeeds, so a failed encoding
// leaves the stream untouched.
Status Bitmap::Save(IStream* stream, const CLSID* encoder, const EncoderParameters* parameters) const {
  if (!stream || !encoder || m_impl->image.isNull()) return InvalidParameter;
  const char* format = nullptr;
  int quality = -1;
  if (*encoder == kJpegEncoder) {
    format = "jpeg";
    quality = 75;
    if (parameters) {
      // Only the first parameter is looked at. Its quality is limited to 0 to 100, so 150 becomes
      // 100; without one, 75 is used.
      for (unsigned i = 0; i < parameters->Count && i < 1; ++i) {
        const EncoderParameter& p = parameters->Parameter[i];
        if (p.Guid == EncoderQuality && p.NumberOfValues >= 1 && p.Value) {
          int32_t q = 0;
          std::memcpy(&q, p.Value, sizeof q);
          quality = q < 0 ? 0 : q > 100 ? 100 : q;
        }
      }
    }
  } else if (*encoder == kPngEncoder) {
    format = "png";
  } else if (*encoder == kBmpEncoder) {
    format = "bmp";
  } else {
    return InvalidParameter;
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (quality >= 0) writer.setQuality(quality);
  const QImage& image = m_impl->image;
  // PNG is the one format here that receives the alpha channel; the first letter is enough to tell
  // it from jpeg and bmp.
  const bool ok = writer.write(format[0] == 'p' ? image : image.convertToFormat(QImage::Format_RGB32));
  if (!ok) return GenericError;
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes.constData(), static_cast<ULONG>(bytes.size()), &written);
  // A short write counts as a failure even if the stream reports success.
  return SUCCEEDED(hr) && written == static_cast<ULONG>(bytes.size()) ? Ok : GenericError;
}

Bitmap* Bitmap::FromEncodedData(const void* data, size_t size) {
  // The size is passed on as an int, so anything above its maximum is refused first.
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
  // Outside the picture the result is 0, which cannot be told from a fully transparent black
  // pixel.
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
  // The rectangle takes the exact colour and alpha given; a translucent colour is not blended with
  // what was there.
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
  // A source rectangle wholly outside the picture draws nothing and still counts as success.
  if (source.isEmpty()) return Ok;
  // Scale the clipped part of the source to the matching part of the destination.
  const double sx = double(dest.Width) / srcWidth, sy = double(dest.Height) / srcHeight;
  // Shifts and shrinks the destination by what was clipped. With srcX = -10, srcWidth = 100 and a
  // destination 200 wide at 0, the scale is 2, so the remaining 90 columns go to x = 20 with width
  // 180.
  const QRectF target(dest.X + (source.x() - srcX) * sx, dest.Y + (source.y() - srcY) * sy, source.width() * sx,
                      source.height() * sy);
  QPainter p(&m_target->impl()->image);
  p.drawImage(target, src, QRectF(source));
  return Ok;
}

Status Graphics::DrawImage(const Bitmap* image, int x, int y, int width, int height) {
  if (!m_target || m_target->GetLastStatus() != Ok || !image || image->GetLastStatus() != Ok) return InvalidParameter;
  if (width <= 0 || height <= 0) return InvalidParameter;
  QPainter p(&m_target->impl()->image);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(QRect(x, y, width, height), image->impl()->image);
  return Ok;
}

// Copies the whole picture with SRCCOPY, which replaces the destination without blending. The
// overload taking a source rectangle blends by alpha.
Status DrawBitmapToDC(HDC dc, const Bitmap* image, int x, int y) {
  if (!dc || !image) return InvalidParameter;
  HBITMAP copy = image->ToHBITMAP();
  if (!copy) return GenericError;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, copy);
  BitBlt(dc, x, y, image->GetWidth(), image->GetHeight(), mem, 0, 0, SRCCOPY);
  // The old object must be selected back before the cleanup, because DeleteObject refuses a bitmap
  // that is still selected into a context.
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
  // AlphaBlend with AC_SRC_ALPHA expects colours already multiplied by alpha, hence the
  // premultiplied format.
  HBITMAP copy = plvgdi::CreateBitmapFromImage(src.copy(part).convertToFormat(QImage::Format_ARGB32_Premultiplied));
  if (!copy) return GenericError;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, copy);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Clipping on the left or top moves the destination by the same amount: with x = 10 and srcX =
  // -5 the part starts at 0, so it is drawn at 10 + 0 + 5 = 15. Source and destination sizes are
  // equal, so nothing is scaled.
  const BOOL ok = AlphaBlend(dc, x + part.x() - srcX, y + part.y() - srcY, part.width(), part.height(), mem, 0, 0,
                             part.width(), part.height(), blend);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(copy);
  return ok ? Ok : GenericError;
}

}  // namespace Gdiplus
