// plvtool title pattern: transition patterns as grey pictures.
//   title pattern CODE W H OUT.png [--bands N] [--fill V]
//     the pattern drawn into a buffer whose bytes all start as V (0 by default),
//     written as grey from each pixel's byte 0; CODE in decimal or 0x hex
#include <QImage>
#include <QString>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "titleengine/graphics/TransitionPatterns.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

bool Number(const std::string& s, int64_t* out) {
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char* begin = s.data() + (hex ? 2 : 0);
  auto r = std::from_chars(begin, s.data() + s.size(), *out, hex ? 16 : 10);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int Pattern(const Args& args) {
  const char* usage = "usage: title pattern CODE W H OUT.png [--bands N] [--fill V]";
  std::vector<std::string> plain;
  int64_t bands = 1, fill = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--bands" && more) {
      if (!Number(args[++i], &bands) || bands < -(1 << 30) || bands > (1 << 30)) return Fail(usage);
    } else if (args[i] == "--fill" && more) {
      if (!Number(args[++i], &fill) || fill < 0 || fill > 255) return Fail(usage);
    } else {
      plain.push_back(args[i]);
    }
  }
  int64_t code = 0, w = 0, h = 0;
  if (plain.size() != 4 || !Number(plain[0], &code) || code < 0 || code > 0xFFFFFFFFll || !Number(plain[1], &w) ||
      !Number(plain[2], &h) || w < 1 || h < 1 || w > 16384 || h > 16384)
    return Fail(usage);
  std::vector<uint32_t> buffer(static_cast<size_t>(w * h), static_cast<uint32_t>(fill) * 0x01010101u);
  Trans_MakePattern(static_cast<uint32_t>(code), static_cast<int32_t>(w), static_cast<int32_t>(h),
                    static_cast<int32_t>(bands), buffer.data());
  QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_Grayscale8);
  for (int64_t y = 0; y < h; ++y) {
    uchar* line = image.scanLine(static_cast<int>(y));
    for (int64_t x = 0; x < w; ++x) line[x] = static_cast<uchar>(buffer[static_cast<size_t>(y * w + x)] & 0xFF);
  }
  if (!image.save(QString::fromStdString(plain[3]), "PNG")) return Fail("cannot write " + plain[3]);
  return 0;
}

PLV_COMMAND("title pattern", "CODE W H OUT.png [--bands N] [--fill V]", Pattern);

}  // namespace
}  // namespace plvtool
