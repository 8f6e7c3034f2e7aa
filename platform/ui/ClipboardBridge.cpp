/*
 * Carries clipboard contents between the Win32-style formats and the desktop's MIME data, in both
 * directions. Publish turns a set of format blocks into one QMimeData, and Fetch turns the
 * desktop's data back into blocks, but only after another program has changed it. Two flags, set
 * around Publish and by the clipboard's change signal, tell our own changes from those of others.
 * Both directions do their work only on the GUI thread, and pictures go through the DIB and PNG
 * converters at the end.
 */
#include "platform/ui/ClipboardBridge.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstring>

#include "platform/ui/DropFilesBlock.h"
#include "platform/ui/OleDataTransfer.h"
#include "platform/ui/UiCore.h"
#include "platform/win32/Bitmap.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/KeyboardLayout.h"
#include "platform/win32/WideChar.h"

namespace plvui {
namespace {

// Followed by a format's name, this makes the MIME type under which registered formats travel. The
// name is sent because the number is given out at registration and means nothing to another
// process.
constexpr char kOwnPrefix[] = "application/x-plovora-";

// Text of a block up to its first zero unit (or its end).
std::u16string WideText(const std::string& bytes) {
  // An odd last byte is dropped. The bytes are copied because a std::string's data need not be
  // aligned for 16-bit units.
  std::u16string out(bytes.size() / 2, u'\0');
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  const size_t zero = out.find(u'\0');
  if (zero != std::u16string::npos) out.resize(zero);
  return out;
}

std::string NarrowText(const std::string& bytes) {
  const size_t zero = bytes.find('\0');
  return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

std::u16string FormatName(UINT format) {
  char16_t name[256];
  const int n = GetClipboardFormatNameW(format, name, 256);
  return std::u16string(name, static_cast<size_t>(n > 0 ? n : 0));
}

class Desktop final : public QObject, public plvclip::ClipboardDesktop {
 public:
  Desktop() {
    // Setting our own data can raise this signal too; publishing_ keeps that from being taken for
    // another program's change.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
      if (!publishing_) changed_ = true;
    });
  }

  void Publish(const plvclip::FormatBytes& formats) override {
    if (!IsGuiThread()) return;
    // The clipboard takes ownership in setMimeData, so it is not deleted here.
    auto* data = new QMimeData;
    const std::string* unicode = nullptr;
    const std::string* ansi = nullptr;
    for (const auto& [format, bytes] : formats) {
      // Text blocks are only remembered here and set after the loop, so Unicode text wins over
      // CF_TEXT in whatever order they come.
      if (format == CF_UNICODETEXT) unicode = &bytes;
      else if (format == CF_TEXT) ansi = &bytes;
      else if (format == CF_HDROP) {
        std::vector<std::u16string> paths;
        // A block that cannot be read, or that lists no paths, adds nothing.
        if (ReadDropFilesBlock(bytes.data(), bytes.size(), &paths) && !paths.empty()) {
          const std::string list = MakeUriList(paths);
          data->setData("text/uri-list", QByteArray(list.data(), static_cast<qsizetype>(list.size())));
        }
      }
      else if (format == CF_DIB) {
        std::string png;
        if (DibToPng(bytes, &png)) data->setData("image/png", QByteArray(png.data(), static_cast<qsizetype>(png.size())));
      } else if (format >= 0xC000) {
        // Numbers from 0xC000 up are registered formats. One whose name cannot be found is left
        // out, as the receiver could not identify it.
        const std::u16string name = FormatName(format);
        if (!name.empty())
          data->setData(QString(kOwnPrefix) + QString::fromStdU16String(name),
                        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
      }
    }
    if (unicode) data->setText(QString::fromStdU16String(WideText(*unicode)));
    else if (ansi) data->setText(QString::fromStdString(NarrowText(*ansi)));
    publishing_ = true;
    QGuiApplication::clipboard()->setMimeData(data);
    publishing_ = false;
    // Our data has replaced whatever was there, so an earlier change not yet fetched no longer
    // counts.
    changed_ = false;
  }

  // False means nothing new, so the caller's contents still hold. True means the desktop's
  // contents have changed, even if no format could be added, as with an empty clipboard.
  bool Fetch(plvclip::FormatBytes* formats) override {
    if (!IsGuiThread() || !changed_) return false;
    // Cleared before the data is read, so a change that arrives during the reading is kept for the
    // next call.
    changed_ = false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return true;
    if (data->hasText()) {
      const std::u16string text = data->text().toStdU16String();
      // The extra unit stays zero and ends the text: "ab" gives 6 bytes.
      std::string wide((text.size() + 1) * 2, '\0');
      std::memcpy(wide.data(), text.data(), text.size() * 2);
      formats->emplace_back(CF_UNICODETEXT, std::move(wide));
      std::string narrow = Utf16ToUtf8(text);
      narrow.push_back('\0');
      formats->emplace_back(CF_TEXT, std::move(narrow));
      // Text from another program comes in the input locale, as the system
      // tags any text put without one.
      const uint32_t locale = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)) & 0xFFFF);
      // The low 16 bits of the layout handle are the language identifier, stored here as a 4-byte
      // locale.
      formats->emplace_back(CF_LOCALE, std::string(reinterpret_cast<const char*>(&locale), 4));
    }
    if (data->hasFormat("text/uri-list")) {
      const QByteArray list = data->data("text/uri-list");
      const std::vector<std::u16string> paths = ReadUriList(std::string(list.constData(), static_cast<size_t>(list.size())));
      if (!paths.empty()) formats->emplace_back(CF_HDROP, MakeDropFilesBlock(paths, true));
    }
    if (data->hasFormat("image/png")) {
      const QByteArray png = data->data("image/png");
      std::string dib;
      if (PngToDib(std::string(png.constData(), static_cast<size_t>(png.size())), &dib))
        formats->emplace_back(CF_DIB, std::move(dib));
    }
    for (const QString& mime : data->formats()) {
      if (!mime.startsWith(kOwnPrefix)) continue;
      const std::u16string name = mime.mid(static_cast<qsizetype>(std::strlen(kOwnPrefix))).toStdU16String();
      // Registering the name gives this process's own number for the format, whatever number the
      // sender used.
      const UINT format = name.empty() ? 0 : RegisterClipboardFormatW(name.c_str());
      if (!format) continue;
      const QByteArray bytes = data->data(mime);
      formats->emplace_back(format, std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
    return true;
  }

 private:
  bool publishing_ = false;
  // What the desktop holds at start-up counts as another program's.
  bool changed_ = true;
};

}  // namespace

void InstallClipboardBridge() {
  // Created once and never deleted. A call that fails the checks below leaves it null, so a later
  // call can still install the bridge.
  static Desktop* desktop = nullptr;
  if (desktop || !IsGuiThread() || !QGuiApplication::clipboard()) return;
  desktop = new Desktop;
  plvclip::SetClipboardDesktop(desktop);
}

// Puts a BMP file header in front of the block so that Qt's BMP reader can load it, then saves the
// image as PNG. `png` is written only on success.
bool DibToPng(const std::string& dib, std::string* png) {
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), sizeof h);
  if (h.biSize < 40 || h.biSize > dib.size() || h.biBitCount == 0 || h.biBitCount > 32) return false;
  uint64_t colours = h.biClrUsed;
  // With biClrUsed 0, a depth of 8 bits or less means a full colour table: 256 entries at 8 bits.
  if (colours == 0 && h.biBitCount <= 8) colours = uint64_t{1} << h.biBitCount;
  // Compression 3 (BI_BITFIELDS) puts three 4-byte colour masks behind a 40-byte header; larger
  // headers hold the masks themselves.
  const uint64_t masks = (h.biCompression == 3 && h.biSize == 40) ? 12 : 0;
  // Where the pixels start in the file: 14 + 40 = 54 for plain 24-bit data, and 14 + 40 + 256 * 4
  // = 1078 for 8-bit data with a full table.
  const uint64_t offset = 14 + uint64_t{h.biSize} + masks + colours * 4;
  // Sums in 64 bits cannot wrap here, so a huge biClrUsed is caught, as is a table that runs past
  // the block.
  if (colours > 256 || offset > 14 + dib.size()) return false;
  // A BMP file is the block behind a 14-byte file header.
  std::string file(14, '\0');
  const uint32_t size = static_cast<uint32_t>(14 + dib.size()), off = static_cast<uint32_t>(offset);
  file[0] = 'B', file[1] = 'M';
  // The file header holds the total size at byte 2 and the pixel offset at byte 10.
  std::memcpy(&file[2], &size, 4);
  std::memcpy(&file[10], &off, 4);
  file += dib;
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(file.data()), static_cast<int>(file.size()), "BMP") ||
      image.isNull())
    return false;
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return false;
  png->assign(out.constData(), static_cast<size_t>(out.size()));
  return true;
}

// The reverse path: Qt writes a whole BMP file, and dropping its 14-byte file header leaves the
// DIB block.
bool PngToDib(const std::string& png, std::string* dib) {
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG") ||
      image.isNull())
    return false;
  QByteArray out;
  QBuffer buffer(&out);
  // Output of 14 bytes or fewer would leave no block behind the header, and the subtraction below
  // relies on that being ruled out.
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "BMP") || out.size() <= 14) return false;
  dib->assign(out.constData() + 14, static_cast<size_t>(out.size() - 14));
  return true;
}

}  // namespace plvui
