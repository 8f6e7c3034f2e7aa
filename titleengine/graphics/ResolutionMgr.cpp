/*
 * Keeps the page format and size, and picks them from a fixed table of video formats, the saved
 * settings or the reported hardware. Named rows are recognised by exact width, height and aspect,
 * and whatever matches none counts as custom. SetSize stores a size together with its matching
 * format, and the start-up choice goes through it. The menu functions edit a separate set of
 * values that MenuAccept copies to the page.
 */
#include "titleengine/graphics/ResolutionMgr.h"

#include <cstring>

namespace {
struct Row {
  const char* key;
  const char* text;
  int32_t width, height;
  float aspect;
};
// Aspects are compared with ==, so a caller has to pass exactly this float to hit a row; 4.0f /
// 3.0f would not match.
constexpr float k43 = 1.3333330f;
constexpr float k169 = 1.7777770f;
// The position of a row is its format index, so the order has to agree with the constants in the
// class, such as PAL_CCIR at 5.
constexpr Row kRows[CGResolutionMgr::kModeCount] = {
    {"NTSC_CCIR", "NTSC CCIR 4:3", 720, 486, k43},
    {"NTSC_720_16:9", "NTSC CCIR 16:9", 720, 486, k169},
    {"NTSC_SQUARE", "NTSC 648x486", 648, 486, k43},
    {"NTSC_640x480", "NTSC 640x480", 640, 480, k43},
    {"NTSC_SIF_320x240", "NTSC SIF 320x240", 320, 240, k43},
    {"PAL_CCIR", "PAL CCIR 4:3", 720, 576, k43},
    {"PAL_720_16:9", "PAL CCIR 16:9", 720, 576, k169},
    {"PAL_SQUARE", "PAL 768x576", 768, 576, k43},
    {"PAL_SIF_384x288", "PAL SIF 384x288", 384, 288, k43},
    {"HDTV_16:9", "HDTV 16:9 1920x1080", 1920, 1080, k169},
    {"HARDWARE_FORMAT", "HARDWARE SETTING", 64, 64, 1.0f},
    {"CUSTOM_FORMAT", "CUSTOM", 512, 480, 1.0f},
};

int Clamp(int index) { return index < 0 || index >= CGResolutionMgr::kModeCount ? CGResolutionMgr::CUSTOM_FORMAT : index; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// Zero is not the constructed state: format becomes 0, the first row, and autoDetect 0.
void CGResolutionMgr::Clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

// For 720 × 486 at 4:3 this is 1.333333 / 1.481481, about 0.9, a pixel narrower than high.
float CGResolutionMgr::PixelAspect(int32_t w, int32_t h, float a) {
  for (const Row& r : kRows)
    if (r.width == w && r.height == h && r.aspect == a && h != 0)
      return a / (static_cast<float>(w) / static_cast<float>(h));
  return 1.0f;
}

int CGResolutionMgr::FindMode(int32_t w, int32_t h, float a) {
  for (int i = 0; i < kModeCount; ++i)
    if (kRows[i].width == w && kRows[i].height == h && kRows[i].aspect == a) return i;
  return CUSTOM_FORMAT;
}

int CGResolutionMgr::FindModeByKey(const char* text) {
  if (!text) return CUSTOM_FORMAT;
  for (int i = 0; i < kModeCount; ++i) {
    const char* k = kRows[i].key;
    const char* t = text;
    while (*k && *t && Upper(*k) == Upper(*t)) ++k, ++t;
    // Only the key has to be used up, so text after it is ignored: "pal_ccir, x" gives row 5. A
    // text shorter than the key does not match.
    if (!*k) return i;
  }
  return CUSTOM_FORMAT;
}

const char* CGResolutionMgr::GetModeKey(int index) { return kRows[Clamp(index)].key; }
const char* CGResolutionMgr::GetModeMenuText(int index) { return kRows[Clamp(index)].text; }

int CGResolutionMgr::ModeCount() {
  int n = 0;
  while (n < kModeCount && kRows[n].width != 0) ++n;
  return n;
}

void CGResolutionMgr::GetModeSize(int index, int32_t* w, int32_t* h, float* a, float* pa) const {
  index = Clamp(index);
  int32_t rw = kRows[index].width, rh = kRows[index].height;
  float ra = kRows[index].aspect, rpa = 0;
  if (index == CUSTOM_FORMAT) {
    rw = width, rh = height, ra = aspect, rpa = pixelAspect;
  } else {
    if (index == HARDWARE_FORMAT && hardwarePresent) rw = hardwareWidth, rh = hardwareHeight, ra = hardwareAspect;
    // The hardware size is looked up in the table as well, so one that fits no row gets a pixel
    // aspect of 1.0.
    rpa = PixelAspect(rw, rh, ra);
  }
  if (w) *w = rw;
  if (h) *h = rh;
  if (a) *a = ra;
  if (pa) *pa = rpa;
}

void CGResolutionMgr::SetSize(int32_t w, int32_t h, float a, float pa) {
  width = w;
  height = h;
  aspect = a;
  // The comparison also turns a NaN into 1.0.
  pixelAspect = pa > 0 ? pa : 1.0f;
  format = FindMode(w, h, a);
  // The custom values change only for a custom size, so choosing a named format keeps the last
  // custom one.
  if (format == CUSTOM_FORMAT) customWidth = w, customHeight = h, customAspect = a;
}

void CGResolutionMgr::ChooseStartupSize(int32_t* outW, int32_t* outH) {
  bool decided = false;
  auto applySettings = [&] {
    SetSize(settingsWidth, settingsHeight, settingsAspect, PixelAspect(settingsWidth, settingsHeight, settingsAspect));
  };
  auto applyHardware = [&] {
    SetSize(hardwareWidth, hardwareHeight, hardwareAspect, PixelAspect(hardwareWidth, hardwareHeight, hardwareAspect));
  };
  if (settingsPresent && autoDetect <= 0) {
    applySettings();
    // Saved settings are final unless hardware was there both last time and now with different
    // values. With autoDetect 0, settings of 720 × 486 and hardware that went from 720 × 486 to
    // 1920 × 1080, the hardware step further down takes over and sets autoDetect to 1.
    decided = !(hardwarePresent && lastHardwarePresent &&
                (lastHardwareWidth != hardwareWidth || lastHardwareHeight != hardwareHeight ||
                 lastHardwareAspect != hardwareAspect));
  }
  if (!decided && settingsPresent) {
    if (autoDetect == 1 && hardwarePresent) {
      applyHardware();
      decided = true;
    } else {
      applySettings();
    }
  }
  // An autoDetect of −1 keeps the hardware size out of this step.
  if (!decided && autoDetect != -1 && hardwarePresent) {
    applyHardware();
    autoDetect = 1;
    decided = true;
  }
  if (!decided) SetSize(kRows[0].width, kRows[0].height, kRows[0].aspect, PixelAspect(kRows[0].width, kRows[0].height, kRows[0].aspect));
  if (outW) *outW = width;
  if (outH) *outH = height;
}

void CGResolutionMgr::MenuInit() { menuMode = format, menuWidth = width, menuHeight = height, menuAspect = aspect; }

void CGResolutionMgr::SetMenuMode(int index) {
  // The format changes at once, without waiting for MenuAccept, while the page size stays until
  // then.
  menuMode = format = index;
  GetModeSize(index, &menuWidth, &menuHeight, &menuAspect, nullptr);
  // Choosing the hardware row makes the page follow the hardware; choosing another row ends that.
  autoDetect = index == HARDWARE_FORMAT ? 1 : 0;
}

// Compares through GetModeSize rather than FindMode so that the hardware row matches by its
// reported size. Earlier rows win: changing the width from 720 to 648 at height 486 and 4:3
// selects row 2.
void CGResolutionMgr::MenuModeFromValues() {
  menuMode = CUSTOM_FORMAT;
  for (int i = 0; i < kModeCount; ++i) {
    int32_t w = 0, h = 0;
    float a = 0;
    GetModeSize(i, &w, &h, &a, nullptr);
    if (w == menuWidth && h == menuHeight && a == menuAspect) {
      menuMode = i;
      return;
    }
  }
}

void CGResolutionMgr::SetMenuWidth(int32_t w) {
  menuWidth = w;
  MenuModeFromValues();
}

void CGResolutionMgr::SetMenuHeight(int32_t h) {
  menuHeight = h;
  MenuModeFromValues();
}

// Copies all four menu values, so MenuInit or SetMenuMode has to have filled them first.
void CGResolutionMgr::MenuAccept() { format = menuMode, width = menuWidth, height = menuHeight, aspect = menuAspect; }

CGResolutionMgr& Engine_Resolution() {
  static CGResolutionMgr manager;
  return manager;
}
