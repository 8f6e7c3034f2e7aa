/*
 * Turns stored values into the texts and positions the pages show, and turns typed or dragged
 * input back into values in range. Bad numbers are replaced by usable ones, such as volume 0 or 30
 * frames per second, while bad text is refused. The trim setters clamp against the other fields of
 * their struct, so length and rate have to be filled in before the points are set.
 */
#include "studio/authoring/pages/PageFormat.h"

#include <cmath>
#include <cstdio>

#include "platform/win32/WideChar.h"

namespace authoring {

std::u16string AbbreviateString(const std::u16string& text, size_t limit, const std::u16string& filler, int mode) {
  if (text.size() < limit) return text;
  // With limit 10 and filler "..." seven characters are kept; mode 1 splits them into 3 from the
  // head and 4 from the tail. A filler as long as the limit leaves nothing to keep, and the filler
  // comes back alone.
  const size_t keep = limit > filler.size() ? limit - filler.size() : 0;
  if (mode == 2) return text.substr(0, keep) + filler;
  if (mode == 1) {
    const size_t head = keep / 2;
    return text.substr(0, head) + filler + text.substr(text.size() - (keep - head));
  }
  return filler + text.substr(text.size() - keep);
}

std::u16string FormatDuration(double count, double rate) {
  if (!(rate > 0) || !std::isfinite(rate) || !std::isfinite(count)) return u"00:00.00";
  const double seconds = count / rate;
  const double hours = std::floor(seconds / 3600);
  const double rest = seconds - hours * 3600;
  const double minutes = std::floor(rest / 60);
  const double whole = std::floor(rest - minutes * 60);
  // The small addition makes up for binary rounding: 59 units at 30 per second may come out a hair
  // under 29, and plain truncation would then show 28.
  const double fraction = std::trunc((seconds - std::trunc(seconds)) * rate + 0.0003);
  char buffer[80];
  if (hours <= 0)
    std::snprintf(buffer, sizeof buffer, "%2.2d:%2.2d.%2.2d", static_cast<int>(minutes), static_cast<int>(whole),
                  static_cast<int>(fraction));
  else
    std::snprintf(buffer, sizeof buffer, "%2.2d:%2.2d:%2.2d.%2.2d", static_cast<int>(std::fmin(hours, 1e9)),
                  static_cast<int>(minutes), static_cast<int>(whole), static_cast<int>(fraction));
  return Utf8ToUtf16(buffer);
}

double ShownVolume(double stored) {
  if (!(stored > 0)) return 0;  // NaN too
  return stored > 2 ? 2 : stored;
}

int32_t VolumeSliderPosition(double volume) {
  // The slider runs downwards: volume 1.5 gives 40 - 30 = 10.
  const int32_t pos = static_cast<int32_t>(kVolumeSliderMax - ShownVolume(volume) * 20);
  return pos < 0 ? 0 : (pos > kVolumeSliderMax ? kVolumeSliderMax : pos);
}

double VolumeFromSliderPosition(int32_t position) {
  if (position < 0) position = 0;
  if (position > kVolumeSliderMax) position = kVolumeSliderMax;
  return 2.0 - position / 20.0;
}

std::u16string VolumePercentText(double volume) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f%%", ShownVolume(volume) * 100);
  return Utf8ToUtf16(buffer);
}

double UsableFrameRate(double rate) { return rate > 0 && std::isfinite(rate) ? rate : 30.0; }

int64_t TrimPoints::OneFrame() const { return static_cast<int64_t>(10000000.0 / UsableFrameRate(rate)); }

void TrimPoints::SetIn(int64_t t) {
  if (t < 0) t = 0;
  // At 30 frames per second one frame is 333333 units, so with the out point at 10000000 a later
  // in point lands on 9666667.
  if (t > out && t != 0) t = out - OneFrame();
  if (t < 0) t = 0;  // an out point of 0 (or within a frame) would go negative
  in = t;
}

void TrimPoints::SetOut(int64_t t) {
  if (t > length) t = length;
  if (t < in && t != 0) t = in + OneFrame();
  if (t > length) t = length;
  out = t;
}

bool ParseFadeSeconds(const std::u16string& text, double* out) {
  if (text.empty() || text.size() > 32) return false;
  double whole = 0, fraction = 0, scale = 1;
  bool dot = false, digits = false;
  for (char16_t c : text) {
    if (c == u'.') {
      if (dot) return false;
      dot = true;
    } else if (c >= u'0' && c <= u'9') {
      digits = true;
      if (dot) {
        scale /= 10;
        fraction += (c - u'0') * scale;
      } else {
        whole = whole * 10 + (c - u'0');
      }
    } else {
      return false;
    }
  }
  const double value = whole + fraction;
  // The output is written only on success, so a refused text leaves the caller's value as it was.
  // "2.25" adds up as 2 + 0.2 + 0.05.
  if (!digits || !(value < 1000)) return false;
  *out = value;
  return true;
}

std::u16string WithWebPrefix(const std::u16string& text, const std::u16string& prefix) {
  if (text.size() >= 4 && (text[0] | 0x20) == u'w' && (text[1] | 0x20) == u'w' && (text[2] | 0x20) == u'w' &&
      text[3] == u'.')
    return prefix + text;
  return text;
}

bool IsUsableShowName(const std::u16string& name) {
  if (name.empty() || name.find(u"..") != std::u16string::npos) return false;
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) return false;
  }
  // The limit counts encoded bytes, not characters: 128 letters of two bytes each make 256 and are
  // refused.
  return Utf16ToUtf8(name).size() <= 255;
}

}  // namespace authoring
