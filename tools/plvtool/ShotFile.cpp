/*
 * Encodes a picture as PNG wholly in memory and only then replaces the target file, so a failed
 * encoding leaves the old picture untouched.
 */
#include "tools/plvtool/ShotFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "platform/win32/ReplacementFile.h"

namespace plvtool {

bool SaveShot(const QImage& shot, const std::string& path) {
  if (shot.isNull()) return false;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !shot.save(&buffer, "PNG")) return false;
  return plv::win32::ReplaceFileContents(path, bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace plvtool
