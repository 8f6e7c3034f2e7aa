// Video output pieces: composite-video levels of a YCbCr colour (for checking
// legal colours), the scope's scaled levels, the video settings object (four
// plain settings, the software flicker filter and the PAL switch, for the
// library's life) and the video-hardware queries, whose answers are fixed.
#pragma once

#include <cstdint>

struct CompositeLevels {
  double luma = 0, peak = 0, trough = 0, chroma = 0, u = 0, v = 0;
};

// Levels in IRE: luma, luma +/- the chroma amplitude, its peak-to-peak, U and V.
CompositeLevels Video_CompositeLevels(double y, double cb, double cr);
void Video_ScopeLevels(int32_t y, int32_t cb, int32_t cr, float out[3]);

class CGVideoSettings {
 public:
  CGVideoSettings& SetSetting0(int32_t v) { settings_[0] = v; return *this; }
  CGVideoSettings& SetSetting1(int32_t v) { settings_[1] = v; return *this; }
  CGVideoSettings& SetSetting2(int32_t v) { settings_[2] = v; return *this; }
  CGVideoSettings& SetSetting3(int32_t v) { settings_[3] = v; return *this; }
  int32_t GetSetting0() const { return settings_[0]; }
  int32_t GetSetting1() const { return settings_[1]; }
  int32_t GetSetting2() const { return settings_[2]; }
  int32_t GetSetting3() const { return settings_[3]; }
  // Keeps the low 16 bits, sign-extended.
  void SetSoftwareFlickerFilter(int32_t value);
  int32_t GetSoftwareFlickerFilter() const;
  // Picks the PAL (720 x 576) or NTSC (720 x 486) page format as the
  // resolution manager's size, switches its format detection off and writes
  // "CG.ini".
  void SetPal(int32_t on);
  int32_t GetPal() const;

 private:
  int32_t settings_[4]{};
};

CGVideoSettings& Video_Settings();
// The software flicker filter as "CG.ini" gives it (all 32 bits).
void Video_StoreSoftwareFlickerFilter(int32_t value);

int Hw_IsPresent(int32_t any);
int Hw_QueryString(const char16_t* text);
int Hw_QueryFirst();
int Hw_QuerySecond();
