/*
 * Does the vector, matrix, quaternion and plane arithmetic for Direct3D's row-vector convention,
 * where a vector stands left of the matrix and a product applies its left factor first. Operators
 * and the more complex builders rest on a few core functions, such as the matrix product, the
 * four-component transform and the normalisers. Full results are formed before they are stored, so
 * an output may also be one of the inputs. Degenerate input gives zeros or a null return,
 * depending on the function. There is no shared state.
 */
#include "platform/d3d9/D3dxMath.h"

#include <cmath>
#include <cstring>

// Reads 16 floats in row order, so v must point to at least that many.
D3DXMATRIX::D3DXMATRIX(const float* v) : D3DMATRIX{} { std::memcpy(m, v, sizeof(m)); }

D3DXMATRIX::D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
                       float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44)
    : D3DMATRIX{} {
  const float v[16] = {m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44};
  std::memcpy(m, v, sizeof(m));
}

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& o) const {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, this, &o);
  return r;
}

// Compares bytes, not numbers: 0.0 and -0.0 count as different, and NaNs with equal bits count as
// equal.
bool D3DXMATRIX::operator==(const D3DXMATRIX& o) const { return std::memcmp(m, o.m, sizeof(m)) == 0; }

// As with matrices, the left operand's rotation comes first.
D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& o) const {
  D3DXQUATERNION r;
  D3DXQuaternionMultiply(&r, this, &o);
  return r;
}

// Maps 0 to 255 onto 0 to 1, so 0x80 becomes about 0.502. Alpha needs no mask because the shift
// leaves just its 8 bits.
D3DXCOLOR::D3DXCOLOR(D3DCOLOR c)
    : r(static_cast<float>((c >> 16) & 0xFF) / 255.0f),
      g(static_cast<float>((c >> 8) & 0xFF) / 255.0f),
      b(static_cast<float>(c & 0xFF) / 255.0f),
      a(static_cast<float>(c >> 24) / 255.0f) {}

D3DXCOLOR::operator D3DCOLOR() const {
  auto q = [](float v) -> uint32_t {
    // Written as a negated test so that NaN also gives 0; converting NaN to an integer would be
    // undefined.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    // Adding a half rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<uint32_t>(v * 255.0f + 0.5f);
  };
  return D3DCOLOR_ARGB(q(a), q(r), q(g), q(b));
}

// ---------------------------------------------------------------------------
// Vectors

float D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
float D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(D3DXVec3LengthSq(v)); }
float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  // Built in a temporary because each component needs inputs that an output sharing storage with a
  // or b would overwrite.
  D3DXVECTOR3 r(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  *out = r;
  return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  // A zero vector, or one whose length is NaN, fails the l > 0 test and gives (0, 0, 0) without a
  // division.
  float l = D3DXVec3Length(v);
  *out = l > 0 ? D3DXVECTOR3(v->x / l, v->y / l, v->z / l) : D3DXVECTOR3(0, 0, 0);
  return out;
}

// The factor s isn't clamped: 0 gives a, 1 gives b, and 2 goes as far again beyond b.
D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, float s) {
  *out = D3DXVECTOR3(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z));
  return out;
}

D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* out, const D3DXVECTOR3* v, float s) {
  *out = *v * s;
  return out;
}

// Each result component is the dot product of v with one column of m, so the fourth row counts in
// proportion to w.
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41,
                v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42,
                v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43,
                v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44);
  *out = r;
  return out;
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  // With w = 1 the fourth row is added in full, so the point is translated.
  D3DXVECTOR4 in(*v, 1.0f);
  return D3DXVec4Transform(out, &in, m);
}

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  D3DXVec3Transform(&r, v, m);
  // Dividing by w completes a perspective projection. A w of 0 is replaced by 1, which leaves x, y
  // and z undivided instead of infinite.
  float w = r.w != 0 ? r.w : 1.0f;
  *out = D3DXVECTOR3(r.x / w, r.y / w, r.z / w);
  return out;
}

D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  // With w = 0 the translation row drops out, as a direction needs. The result isn't normalised,
  // and under uneven scaling a surface normal stays perpendicular only if m is the inverse
  // transpose.
  D3DXVECTOR4 in(*v, 0.0f), r;
  D3DXVec4Transform(&r, &in, m);
  *out = D3DXVECTOR3(r.x, r.y, r.z);
  return out;
}

// ---------------------------------------------------------------------------
// Matrices

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

// Uses the bytewise comparison, so a matrix with rounding errors or a -0.0 entry is not taken for
// the identity.
bool D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  D3DXMATRIX i;
  D3DXMatrixIdentity(&i);
  return *m == i;
}

// Transforming by the product equals transforming by a and then by b.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] + a->m[i][3] * b->m[3][j];
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  // A separate result is needed because writing in place would overwrite elements whose mirror
  // images are still to be read.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

namespace {

// Cofactor expansion in double precision.
void Cofactors(const D3DXMATRIX* m, double c[4][4], double* det) {
  // Working in double limits the precision lost when the nearly equal products below are
  // subtracted.
  double a[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a[i][j] = m->m[i][j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s[3][3];
      // Collects the 3 x 3 matrix left when row i and column j are struck out; rr and cc advance
      // only on kept elements. For i = 1 and j = 2 it takes rows 0, 2, 3 and columns 0, 1, 3.
      for (int r = 0, rr = 0; r < 4; ++r) {
        if (r == i) continue;
        for (int k = 0, cc = 0; k < 4; ++k) {
          if (k == j) continue;
          s[rr][cc++] = a[r][k];
        }
        ++rr;
      }
      double minor = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                     s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                     s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
      // Signs alternate like a chessboard, with (0,0) positive. The determinant then needs just
      // the first row of cofactors.
      c[i][j] = ((i + j) & 1) ? -minor : minor;
    }
  *det = a[0][0] * c[0][0] + a[0][1] * c[0][1] + a[0][2] * c[0][2] + a[0][3] * c[0][3];
}

}  // namespace

float D3DXMatrixDeterminant(const D3DXMATRIX* m) {
  double c[4][4], det;
  Cofactors(m, c, &det);
  return static_cast<float>(det);
}

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
  double c[4][4], det;
  Cofactors(m, c, &det);
  // Written before the singularity test, so callers get the determinant even when there is no
  // inverse.
  if (determinant) *determinant = static_cast<float>(det);
  // Null is the only sign of failure, and out keeps its old contents. The test is for exactly
  // zero, so a nearly singular matrix still gives an inverse with very large elements.
  if (det == 0 || !std::isfinite(det)) return nullptr;
  D3DXMATRIX r;
  // The inverse is the transposed cofactor matrix over the determinant, hence c[j][i] and not
  // c[i][j].
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = static_cast<float>(c[j][i] / det);
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  out->_41 = x;
  out->_42 = y;
  out->_43 = z;
  return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz) {
  *out = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
  return out;
}

// A positive angle turns +y towards +z: at 90 degrees (0, 1, 0) becomes (0, 0, 1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  *out = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return out;
}

// A positive angle turns +z towards +x, so the minus sign sits in the first row here.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return out;
}

// A positive angle turns +x towards +y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
  D3DXQUATERNION q;
  // The axis needs no unit length, as it is normalised on the way. A zero axis leaves only w in
  // the quaternion, which the conversion turns into the identity matrix.
  D3DXQuaternionRotationAxis(&q, axis, angle);
  return D3DXMatrixRotationQuaternion(out, &q);
}

D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  // Expects a unit quaternion and doesn't normalise it; other lengths distort the result. For 90
  // degrees about z, z and w are both about 0.707, so the first row becomes (0, 1, 0, 0).
  float x = q->x, y = q->y, z = q->z, w = q->w;
  *out = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0,   //
                    2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0,   //
                    2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0,   //
                    0, 0, 0, 1);
  return out;
}

D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll) {
  // The product below applies roll first, then pitch, then yaw.
  D3DXMATRIX r, p, y;
  D3DXMatrixRotationZ(&r, roll);
  D3DXMatrixRotationX(&p, pitch);
  D3DXMatrixRotationY(&y, yaw);
  *out = r * p * y;
  return out;
}

namespace {
// Builds a view matrix whose columns are the camera axes. The direction is taken by value because
// it is normalised in place. An up vector parallel to it makes the cross product zero, so two axes
// vanish and the matrix is singular.
D3DXMATRIX* LookAt(D3DXMATRIX* out, const D3DXVECTOR3& eye, D3DXVECTOR3 zaxis, const D3DXVECTOR3& up) {
  D3DXVec3Normalize(&zaxis, &zaxis);
  D3DXVECTOR3 xaxis, yaxis;
  D3DXVec3Cross(&xaxis, &up, &zaxis);
  D3DXVec3Normalize(&xaxis, &xaxis);
  // Needs no normalising: it is the cross product of two perpendicular unit vectors.
  D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
  *out = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0, xaxis.y, yaxis.y, zaxis.y, 0, xaxis.z, yaxis.z, zaxis.z, 0,
                    -D3DXVec3Dot(&xaxis, &eye), -D3DXVec3Dot(&yaxis, &eye), -D3DXVec3Dot(&zaxis, &eye), 1);
  return out;
}
}  // namespace

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
  // The z axis points from the eye to the target, so visible points have positive z. An eye at (0,
  // 0, -5) looking at the origin puts the origin at z = 5.
  return LookAt(out, *eye, *at - *eye, *up);
}

D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
  // The z axis points from the target back to the eye, so visible points have negative z.
  return LookAt(out, *eye, *eye - *at, *up);
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf) {
  // The cotangent of half the vertical angle: at 90 degrees it is 1, so y = z reaches the edge of
  // the view. Aspect is width over height. Depth runs from 0 at zn to 1 at zf: with 1 and 2, z = 2
  // gives (2 * 2 - 2) / 2 = 1.
  float ys = std::cos(fovY / 2) / std::sin(fovY / 2), xs = ys / aspect;
  *out = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf) {
  // Differs from the left-handed form in the third row: w becomes -z, which is positive for points
  // ahead of a right-handed camera.
  float ys = std::cos(fovY / 2) / std::sin(fovY / 2), xs = ys / aspect;
  *out = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

// Leaves w at 1, so size doesn't change with distance; depth goes linearly from 0 at zn to 1 at
// zf.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
  *out = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
  return out;
}

// Maps l to -1, r to 1, b to -1 and t to 1. With l = 0, r = 640, t = 0 and b = 480, pixel
// coordinates with y down can be used directly.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
  *out = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                    (t + b) / (b - t), zn / (zn - zf), 1);
  return out;
}

D3DXMATRIX* D3DXMatrixShadow(D3DXMATRIX* out, const D3DXVECTOR4* light, const D3DXPLANE* plane) {
  D3DXPLANE p;
  D3DXPlaneNormalize(&p, plane);
  const float pv[4] = {p.a, p.b, p.c, p.d};
  const float lv[4] = {light->x, light->y, light->z, light->w};
  // The matrix maps a point v to d * v - dot(plane, v) * light, so points on the plane stay put.
  // For the plane y = 0 and a light at (0, 10, 0, 1), d is 10 and (1, 5, 0) becomes (10, 0, 0, 5),
  // which is (2, 0, 0) after the division by w. A light with w = 0 is directional.
  float d = pv[0] * lv[0] + pv[1] * lv[1] + pv[2] * lv[2] + pv[3] * lv[3];
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = (i == j ? d : 0.0f) - pv[i] * lv[j];
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixReflect(D3DXMATRIX* out, const D3DXPLANE* plane) {
  D3DXPLANE p;
  // The factors of 2 hold only for a unit normal. For the plane y = 2, which is (0, 1, 0, -2), a
  // point at y = 5 goes to -5 + 4 = -1.
  D3DXPlaneNormalize(&p, plane);
  *out = D3DXMATRIX(1 - 2 * p.a * p.a, -2 * p.b * p.a, -2 * p.c * p.a, 0,  //
                    -2 * p.a * p.b, 1 - 2 * p.b * p.b, -2 * p.c * p.b, 0,  //
                    -2 * p.a * p.c, -2 * p.b * p.c, 1 - 2 * p.c * p.c, 0,  //
                    -2 * p.a * p.d, -2 * p.b * p.d, -2 * p.c * p.d, 1);
  return out;
}

// ---------------------------------------------------------------------------
// Quaternions

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
  *out = D3DXQUATERNION(0, 0, 0, 1);
  return out;
}

float D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}

float D3DXQuaternionLength(const D3DXQUATERNION* q) { return std::sqrt(D3DXQuaternionDot(q, q)); }

D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  float l = D3DXQuaternionLength(q);
  *out = l > 0 ? D3DXQUATERNION(q->x / l, q->y / l, q->z / l, q->w / l) : D3DXQUATERNION(0, 0, 0, 0);
  return out;
}

D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  *out = D3DXQUATERNION(-q->x, -q->y, -q->z, q->w);
  return out;
}

D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  // The squared length, so a unit quaternion's inverse equals its conjugate. Zero has no inverse
  // and gives zeros, unlike the matrix version, which returns null.
  float n = D3DXQuaternionDot(q, q);
  if (n == 0) {
    *out = D3DXQUATERNION(0, 0, 0, 0);
    return out;
  }
  *out = D3DXQUATERNION(-q->x / n, -q->y / n, -q->z / n, q->w / n);
  return out;
}

D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  // The Hamilton product b * a: a's rotation first.
  const D3DXQUATERNION& p = *b;
  // The names are swapped so that the expression below reads as the usual product p * q.
  const D3DXQUATERNION& q = *a;
  D3DXQUATERNION r(p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y, p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
                   p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w, p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z);
  *out = r;
  return out;
}

D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, axis);
  // Half the angle, because a quaternion acts twice when it rotates a vector.
  float s = std::sin(angle / 2);
  *out = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, std::cos(angle / 2));
  return out;
}

D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m) {
  // The trace and diagonal choose a component that is surely not small, so the divisor s stays
  // well away from zero. A half turn about x has diagonal 1, -1, -1: the trace is -1, the second
  // branch gives s = 4 and x = 1. The matrix is expected to be a pure rotation without scaling.
  float trace = m->_11 + m->_22 + m->_33;
  D3DXQUATERNION q;
  if (trace > 0) {
    float s = std::sqrt(trace + 1.0f) * 2;
    q = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
  } else if (m->_11 > m->_22 && m->_11 > m->_33) {
    float s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2;
    q = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_31 + m->_13) / s, (m->_23 - m->_32) / s);
  } else if (m->_22 > m->_33) {
    float s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2;
    q = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
  } else {
    float s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2;
    q = D3DXQUATERNION((m->_31 + m->_13) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
  }
  *out = q;
  return out;
}

D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll) {
  // One half-angle quaternion per axis, multiplied in the same order as in
  // D3DXMatrixRotationYawPitchRoll, so both describe the same rotation.
  D3DXQUATERNION qr(0, 0, std::sin(roll / 2), std::cos(roll / 2));
  D3DXQUATERNION qp(std::sin(pitch / 2), 0, 0, std::cos(pitch / 2));
  D3DXQUATERNION qy(0, std::sin(yaw / 2), 0, std::cos(yaw / 2));
  *out = qr * qp * qy;
  return out;
}

D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b, float t) {
  float d = D3DXQuaternionDot(a, b);
  float sign = 1;
  // q and -q are the same rotation, so a negative dot product means the path to -b is shorter. The
  // sign is put on b's weight at the end.
  if (d < 0) {
    d = -d;
    sign = -1;
  }
  float wa, wb;
  // For nearly equal rotations sin(theta) approaches 0 and the division loses its precision, so
  // plain linear weights are used. This also keeps acos from getting a value just above 1. The
  // result isn't renormalised.
  if (d > 0.9995f) {
    wa = 1 - t;
    wb = t;
  } else {
    float theta = std::acos(d), s = std::sin(theta);
    wa = std::sin((1 - t) * theta) / s;
    wb = std::sin(t * theta) / s;
  }
  wb *= sign;
  *out = D3DXQUATERNION(wa * a->x + wb * b->x, wa * a->y + wb * b->y, wa * a->z + wb * b->z, wa * a->w + wb * b->w);
  return out;
}

void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle) {
  // The axis isn't normalised: for a unit quaternion its length is sin(angle / 2), and it is zero
  // for no rotation.
  if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  // Rounding can push w slightly outside -1 to 1, where acos gives NaN, hence the clamp.
  if (angle) *angle = 2 * std::acos(q->w < -1 ? -1 : (q->w > 1 ? 1 : q->w));
}

// ---------------------------------------------------------------------------
// Planes

D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal) {
  *out = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
  return out;
}

D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, const D3DXVECTOR3* c) {
  // The order of the points decides which side the normal faces; swapping b and c turns it round.
  // Points on one line give a zero normal and so an all-zero plane.
  D3DXVECTOR3 e1 = *b - *a, e2 = *c - *a, n;
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(out, a, &n);
}

D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p) {
  // Measures the normal only but divides d as well, which keeps the plane where it is.
  float l = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
  *out = l > 0 ? D3DXPLANE(p->a / l, p->b / l, p->c / l, p->d / l) : D3DXPLANE(0, 0, 0, 0);
  return out;
}

D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m) {
  // Multiplies the plane by m as given. To move a plane along with points transformed by some
  // matrix, pass that matrix's inverse transpose.
  D3DXVECTOR4 v(p->a, p->b, p->c, p->d), r;
  D3DXVec4Transform(&r, &v, m);
  *out = D3DXPLANE(r.x, r.y, r.z, r.w);
  return out;
}

// With a unit normal this is the signed distance from the plane, positive on the side the normal
// faces.
float D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d; }

float D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z; }

D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* a,
                                    const D3DXVECTOR3* b) {
  D3DXVECTOR3 dir = *b - *a;
  float den = D3DXPlaneDotNormal(p, &dir);
  // A line parallel to the plane, even one lying in it, gives null and leaves out untouched.
  if (den == 0) return nullptr;
  // The line is endless in both directions, so t may lie outside 0 to 1. For the plane y = 0 with
  // a at y = 4 and b at y = 2, t is -4 / -2 = 2, a point beyond b.
  float t = -D3DXPlaneDotCoord(p, a) / den;
  *out = *a + dir * t;
  return out;
}
