// The page resolution manager (one static instance): the current page size,
// aspect and pixel aspect, and the format table rows the graphics core asks
// for. Lives for the library's life.
#pragma once

#include <cstdint>

class CGResolutionMgr {
 public:
  static constexpr int NTSC_CCIR = 0;
  static constexpr int PAL_CCIR = 5;
  static constexpr int HARDWARE_FORMAT = 10;
  static constexpr int CUSTOM_FORMAT = 11;

  // Rows 0 and 5 of the format table; any other index gives the custom row
  // (the stored custom size and aspect), 10 the detected hardware size when
  // one was detected. The pixel aspect is aspect × height / width.
  void GetModeSize(int index, int32_t* width, int32_t* height, float* aspect, float* pixelAspect) const;
  // Stores the current page size and picks the matching table row.
  void SetSize(int32_t width, int32_t height, float aspect, float pixelAspect);

  int32_t width = 720;
  int32_t height = 486;
  float aspect = 1.333333f;
  float pixelAspect = 1.0f;  // width of a pixel over its height; the bevel reads it
  int format = CUSTOM_FORMAT;
  int autoDetect = 1;
  int32_t customWidth = 512, customHeight = 480;
  float customAspect = 1.0f;
  int32_t hardwareWidth = 0, hardwareHeight = 0;
};

CGResolutionMgr& Engine_Resolution();
