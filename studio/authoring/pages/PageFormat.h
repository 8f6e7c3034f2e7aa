// The small arithmetic of the action pages: shortened path texts, duration
// texts, the volume slider's mapping and the trim page's clamped points.
// Pure functions; every page and test uses the same ones.
#pragma once

#include <cstdint>
#include <string>

namespace authoring {

// Mode 2 keeps the head, mode 1 the head and the tail, mode 0 the tail; a
// text shorter than the limit comes back unchanged, any other has exactly
// `limit` characters (the filler included).
std::u16string AbbreviateString(const std::u16string& text, size_t limit, const std::u16string& filler, int mode);

// "MM:SS.FF" (or "HH:MM:SS.FF" from one hour on) of `count` units at `rate`
// units per second; FF is the unit within its second. A rate of 0 or less,
// or a count or rate that is not finite, gives "00:00.00".
std::u16string FormatDuration(double count, double rate);

// The volume slider: 0 (top) is 2.0, 40 is 0.0, 20 steps per unit.
constexpr int32_t kVolumeSliderMax = 40;
// A stored volume as the page shows it: NaN and values below 0 are 0, above 2 are 2.
double ShownVolume(double stored);
int32_t VolumeSliderPosition(double volume);
double VolumeFromSliderPosition(int32_t position);
// "100%" for 1.0.
std::u16string VolumePercentText(double volume);

// A frame rate as the pages count with it: 30 when not positive or not finite.
double UsableFrameRate(double rate);

// The trim page's points (100 ns): the in point stays below the out point by
// one frame, the out point within the length.
struct TrimPoints {
  int64_t length = 0;
  int64_t in = 0;
  int64_t out = 0;
  double rate = 30;  // frames (or hundredths) per second
  int64_t OneFrame() const;
  void SetIn(int64_t t);
  void SetOut(int64_t t);
  // The reference-file button: the clip is trimmed.
  bool Trimmed() const { return in != 0 || out != length; }
};

// A fade length typed into a fade box: a whole decimal number in [0, 1000)
// ("", "1e3", "nan", "2..", "-1" are refused).
bool ParseFadeSeconds(const std::u16string& text, double* out);

// A content string beginning with "www." (each letter either case) gets the prefix in front.
std::u16string WithWebPrefix(const std::u16string& text, const std::u16string& prefix);

// A show name the file page takes: not empty, no "/", "\", "..", control
// character, at most 255 UTF-8 bytes.
bool IsUsableShowName(const std::u16string& name);

}  // namespace authoring
