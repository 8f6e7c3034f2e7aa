// 4 x 4 colour matrices: floats row by row, applied to colour row vectors
// (c0, c1, c2, 1) x M in the channel order B, G, R, A; the last row is the
// translation. Free functions over a 16-float array; no state.
#pragma once

#include <cstdint>

namespace QBColorMatrix {

// out = a x b; out may be a or b.
void Multiply(float* out, const float* a, const float* b);
void SetIdentity(float* m);
// Rows (0,0,1,0), (0,1,0,0), (1,0,0,0), (0,0,0,1): channels 0 and 2 exchanged.
void SetSwapRB(float* m);
// m = m x diag(b, g, r, 1).
void Scale(float* m, float r, float g, float b);
// m = m x the saturation matrix with luminance weights 0.114, 0.587, 0.299.
void Saturate(float* m, float s);
// m = m x (identity with fourth row (b, g, r, w)).
void Offset(float* m, float r, float g, float b, float w);
// m = m x the rotation about channel axis 0, 1 or 2 with sine s, cosine c.
void RotateX(float* m, float s, float c);
void RotateY(float* m, float s, float c);
void RotateZ(float* m, float s, float c);
// m = m x rows (1,0,a,0), (0,1,b,0), (0,0,1,0), (0,0,0,1).
void Shear(float* m, float a, float b);
// out[i] = trunc(m[i] x 1024).
void ToFixed(const float* m, int16_t* out);

}  // namespace QBColorMatrix
