// The bevel effect of an alpha shape: a blurred, lit copy levelled into a
// highlight (red) and its inverse (green), both kept off the shape's dilated
// outside and its inside, plus a blurred, offset shadow (green) kept inside
// the shape; painted into a new channel 32 pixels larger on every side.
#include <array>

#include "titleengine/graphics/ChannelEffects.h"
#include "titleengine/graphics/ChannelFilters.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

constexpr int32_t kMargin = 32;

// The channels the bevel takes, freed when it ends whichever way.
struct Taken {
  std::array<int32_t, 8> numbers{-1, -1, -1, -1, -1, -1, -1, -1};
  ~Taken() {
    for (int32_t n : numbers)
      if (n >= 0) Chan_Free(n);
  }
  int32_t& operator[](size_t i) { return numbers[i]; }
};

enum { kD, kP, kQ, kR, kS, kBlur };

// `into` receives the blur of `source` aligned with it (the kernel's margin cut off).
bool BlurInto(int32_t source, int32_t into, const int32_t* taps, int32_t count, Taken& held) {
  const WorkChannel* c = Chan_Get(into);
  if (!c || !Filter_ConvolveChannel(source, &held[kBlur], taps, count, 255)) return false;
  Chan_CopyRect(held[kBlur], count / 2, count / 2, c->width, c->height, into, 0, 0);
  Chan_Free(held[kBlur]);
  held[kBlur] = -1;
  return true;
}

}  // namespace

int Filter_Bevel(int32_t channel, int32_t* result, int32_t* dx, int32_t* dy) {
  if (dx) *dx = -kMargin;
  if (dy) *dy = -kMargin;
  if (!result) return 0;
  *result = -1;
  const WorkChannel* c = Chan_Get(channel);
  if (!c) return 0;
  const int32_t w = c->width + 2 * kMargin, h = c->height + 2 * kMargin;
  Taken held;
  int32_t taps[kFilterMaxTaps] = {}, count = 0;
  if (!Filter_GaussianKernel(5.0f, 0.7f, taps, &count)) return 0;

  if (!Chan_Alloc(w, h, 0, &held[kD], 0, "fl")) return 0;
  Chan_CopyRect(channel, 0, 0, c->width, c->height, held[kD], kMargin, kMargin);
  if (!Chan_Duplicate(held[kD], &held[kP])) return 0;
  Filter_DilateAlpha(held[kP], 5);
  Filter_InvertAlpha(held[kP]);

  if (!Chan_Alloc(w, h, 0, &held[kQ], 0, "fl") || !BlurInto(held[kD], held[kQ], taps, count, held)) return 0;
  int32_t flat = 0;
  Filter_LightAlpha(held[kQ], 7, 315.0f, 31.0f, &flat);
  if (!Chan_Duplicate(held[kQ], &held[kR])) return 0;
  Filter_LevelsAlpha(held[kQ], flat, 255, 0, 255);
  Filter_InvertAlpha(held[kR]);
  Filter_LevelsAlpha(held[kR], flat, 255, 0, 255);
  for (int32_t mask : {held[kP], held[kD]}) {
    Filter_BlendConstant(held[kQ], mask, 1, 0);
    Filter_BlendConstant(held[kR], mask, 1, 0);
  }

  if (!Chan_Duplicate(held[kD], &held[kS])) return 0;
  Filter_InvertAlpha(held[kS]);
  if (!BlurInto(held[kS], held[kS], taps, count, held)) return 0;
  Filter_OffsetChannel(held[kS], 5, 5);
  Filter_BlendConstant(held[kS], held[kD], 0, 0);

  int32_t out = -1;
  if (!Chan_Alloc(w, h, 0, &out, 0, "fl")) return 0;
  Filter_Colourise(out, 2, 0, 0, held[kQ], 3, 240, 255);
  Filter_Colourise(out, 1, 0, 0, held[kR], 3, 240, 255);
  Filter_Colourise(out, 1, 0, 0, held[kS], 3, 158, 255);
  *result = out;
  return 1;
}
