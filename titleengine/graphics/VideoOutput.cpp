/*
 * Converts YCbCr colours to composite and scope levels and keeps the flicker filter and PAL
 * switch. Those two live in file-level atomics, so they are shared by all CGVideoSettings objects,
 * unlike the four plain settings.
 */
#include "titleengine/graphics/VideoOutput.h"

#include <atomic>
#include <cmath>

#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/ResolutionMgr.h"

namespace {
std::atomic<int32_t> g_softwareFlickerFilter{0};
std::atomic<int32_t> g_pal{0};
}  // namespace

CompositeLevels Video_CompositeLevels(double y, double cb, double cr) {
  constexpr double k = 0.3627450980392157;  // 92.5 / 255
  // Stretches 16-235 to 0-255, so y = 16 gives luma 7.5 and y = 235 gives 100.
  const double yp = (y - 16) * 1.1643835616438356;
  CompositeLevels out;
  out.luma = yp * k + 7.5;
  const double g = yp - 16, h = cr - 128, l = cb - 128;
  // The brackets are red, green and blue with their U weights multiplied in. The g factors cancel
  // here and in v, so a grey (cb = cr = 128) has no chroma beyond rounding.
  out.u = k * (-(0.171234 * g + 0.234784 * h) - (0.336168 * g - 0.234798 * h - 0.112922 * l) +
               (0.507402 * g + 0.87967 * l));
  out.v = k * ((0.7156 * g + 0.981184 * h) - (0.599226 * g - 0.418532 * h - 0.201286 * l) -
               (0.116374 * g + 0.201756 * l));
  const double c = std::sqrt(out.u * out.u + out.v * out.v);
  out.peak = out.luma + c;
  out.trough = out.luma - c;
  out.chroma = 2 * c;
  return out;
}

// cr goes before cb in the output, the reverse of the parameters.
void Video_ScopeLevels(int32_t y, int32_t cb, int32_t cr, float out[3]) {
  out[0] = static_cast<float>(y - 16) * 0.671f;
  out[1] = static_cast<float>(cr - 128) * 0.572f;
  out[2] = static_cast<float>(cb - 128) * 0.809f;
}

void CGVideoSettings::SetSoftwareFlickerFilter(int32_t value) {
  // 65535 becomes -1 and 32768 becomes -32768.
  g_softwareFlickerFilter = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

int32_t CGVideoSettings::GetSoftwareFlickerFilter() const { return g_softwareFlickerFilter; }

void Video_StoreSoftwareFlickerFilter(int32_t value) { g_softwareFlickerFilter = value; }

// Any non-zero value picks PAL, and GetPal returns it as given, not reduced to 1.
void CGVideoSettings::SetPal(int32_t on) {
  g_pal = on;
  CGResolutionMgr& r = Engine_Resolution();
  int32_t w = 0, h = 0;
  float aspect = 0, pixelAspect = 0;
  r.GetModeSize(on ? CGResolutionMgr::PAL_CCIR : CGResolutionMgr::NTSC_CCIR, &w, &h, &aspect, &pixelAspect);
  r.SetSize(w, h, aspect, pixelAspect);
  r.autoDetect = 0;
  Ini_WriteConfig();
  // Stored again so that the requested value holds whatever the calls above did to it.
  g_pal = on;
}

int32_t CGVideoSettings::GetPal() const { return g_pal; }

CGVideoSettings& Video_Settings() {
  static CGVideoSettings settings;
  return settings;
}

int Hw_IsPresent(int32_t) { return 1; }
int Hw_QueryString(const char16_t*) { return 0; }
int Hw_QueryFirst() { return 1; }
int Hw_QuerySecond() { return 1; }
