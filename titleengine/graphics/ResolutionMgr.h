// The page resolution manager (one static instance): the table of named
// video formats, the current page format and size, the size reported for the
// video hardware, the size read from "CG.ini", the size saved for the
// hardware last time, and the values of a host's resolution menu while the
// user edits them. Lives for the library's life; caller's thread.
#pragma once

#include <cstdint>

class CGResolutionMgr {
 public:
  static constexpr int NTSC_CCIR = 0;
  static constexpr int PAL_CCIR = 5;
  static constexpr int HARDWARE_FORMAT = 10;
  static constexpr int CUSTOM_FORMAT = 11;
  static constexpr int kModeCount = 12;

  // Every field 0.
  void Clear();
  // An index at or past the table's end is the custom row. Custom: the
  // current size, aspect and pixel aspect; hardware with a hardware size:
  // that size; otherwise the row's. The pixel aspect is PixelAspect's.
  void GetModeSize(int index, int32_t* width, int32_t* height, float* aspect, float* pixelAspect) const;
  // aspect / (width / height) of the first row with exactly these values,
  // else 1.0.
  static float PixelAspect(int32_t width, int32_t height, float aspect);
  // The first row with exactly these values, else CUSTOM_FORMAT.
  static int FindMode(int32_t width, int32_t height, float aspect);
  // The first row whose key is a case-insensitive prefix of the text, else CUSTOM_FORMAT.
  static int FindModeByKey(const char* text);
  static const char* GetModeKey(int index);
  static const char* GetModeMenuText(int index);
  // Rows up to the first of width 0.
  static int ModeCount();
  // Stores the current size and picks the matching row.
  void SetSize(int32_t width, int32_t height, float aspect, float pixelAspect);
  // The size start-up opens (from the settings file, the hardware or row 0).
  void ChooseStartupSize(int32_t* width, int32_t* height);
  // Menu editing.
  void MenuInit();
  void SetMenuMode(int index);
  void SetMenuWidth(int32_t w);
  void SetMenuHeight(int32_t h);
  void MenuAccept();

  int32_t width = 720;
  int32_t height = 486;
  float aspect = 1.333333f;
  float pixelAspect = 1.0f;  // width of a pixel over its height; the bevel reads it
  int format = CUSTOM_FORMAT;
  int autoDetect = 1;  // 1: the page follows the hardware size, 0: not, -1: never
  int32_t customWidth = 512, customHeight = 480;
  float customAspect = 1.0f;
  int32_t hardwarePresent = 0;
  int32_t hardwareWidth = 0, hardwareHeight = 0;
  float hardwareAspect = 0;
  int32_t settingsPresent = 0, settingsMode = 0, settingsWidth = 0, settingsHeight = 0;
  float settingsAspect = 0;
  int32_t settingsAutodetect = 0;
  int32_t lastHardwarePresent = 0, lastHardwareWidth = 0, lastHardwareHeight = 0;
  float lastHardwareAspect = 0;
  int32_t menuMode = 0, menuWidth = 0, menuHeight = 0;
  float menuAspect = 0;

 private:
  void MenuModeFromValues();
};

CGResolutionMgr& Engine_Resolution();
