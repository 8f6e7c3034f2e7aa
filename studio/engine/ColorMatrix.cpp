/*
 * Builds colour transforms by multiplying small matrices onto the right of the caller's 16 floats.
 * Because colours are row vectors, each new step acts on the result of the steps before it, so the
 * order of calls changes the outcome. SetIdentity or SetSwapRB starts a chain, the modifiers
 * extend it in place, and ToFixed converts the finished matrix to integers.
 */
#include "studio/engine/ColorMatrix.h"

#include <cstring>

namespace QBColorMatrix {
namespace {

void Apply(float* m, const float (&r)[16]) { Multiply(m, m, r); }

}  // namespace

void Multiply(float* out, const float* a, const float* b) {
  // The temporary is needed because Apply passes m as both output and left operand.
  float t[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      t[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] + a[i * 4 + 3] * b[12 + j];
  std::memcpy(out, t, sizeof(t));
}

void SetIdentity(float* m) {
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(m, kIdentity, sizeof(kIdentity));
}

void SetSwapRB(float* m) {
  static constexpr float kSwap[16] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(m, kSwap, sizeof(kSwap));
}

void Scale(float* m, float r, float g, float b) { Apply(m, {b, 0, 0, 0, 0, g, 0, 0, 0, 0, r, 0, 0, 0, 0, 1}); }

// s = 1 gives the identity; s = 0 turns each colour channel into the luminance. Each colour column
// sums to 1, so greys keep their value.
void Saturate(float* m, float s) {
  const float wb = 0.114f * (1 - s), wg = 0.587f * (1 - s), wr = 0.299f * (1 - s);
  Apply(m, {s + wb, wb, wb, 0, wg, s + wg, wg, 0, wr, wr, s + wr, 0, 0, 0, 0, 1});
}

void Offset(float* m, float r, float g, float b, float w) {
  Apply(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, b, g, r, w});
}

void RotateX(float* m, float s, float c) { Apply(m, {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1}); }
void RotateY(float* m, float s, float c) { Apply(m, {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1}); }
void RotateZ(float* m, float s, float c) { Apply(m, {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }

void Shear(float* m, float a, float b) { Apply(m, {1, 0, a, 0, 0, 1, b, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }

void ToFixed(const float* m, int16_t* out) {
  for (int i = 0; i < 16; ++i) {
    // Entries lie strictly inside -32..32; beyond that the value saturates
    // at +-32767, and NaN gives 0.
    float v = m[i] * 1024.0f;
    // NaN would pass both range checks below, and converting it to an integer is undefined.
    if (v != v) v = 0.0f;
    if (v < -32767.0f) v = -32767.0f;
    if (v > 32767.0f) v = 32767.0f;
    // The cast drops the fraction towards zero: -0.3932979 x 1024 = -402.74 becomes -402.
    out[i] = static_cast<int16_t>(v);
  }
}

}  // namespace QBColorMatrix
