/*
 * Builds 4x4 transforms, combines them and applies them to arrays of points. The scale,
 * translation, rotation and perspective setters fill a local array and pass it to Set, which
 * either stores it or multiplies it onto the matrix already there, so a chain of calls with
 * replace false applies the transforms in call order. Euler angles reach a matrix by way of a
 * quaternion and SetRotationQuaternion.
 */
#include "studio/engine/Matrix.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

void MultiplyInto(float* out, const float* a, const float* b) {
  // The product is built in r because Set and Multiply pass m as both out and a.
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] + a[i * 4 + 3] * b[12 + j];
  std::memcpy(out, r, sizeof(r));
}

}  // namespace

void QBQuaternion::FromEulerAngles(double yaw, double pitch, double roll) {
  float fy = static_cast<float>(yaw), fp = static_cast<float>(pitch), fr = static_cast<float>(roll);
  // The angles are in radians and enter as halves. A yaw of a quarter turn alone gives z = w =
  // 0.7071 and x = y = 0.
  float cy = std::cos(fy / 2), sy = std::sin(fy / 2);
  float cp = std::cos(fp / 2), sp = std::sin(fp / 2);
  float cr = std::cos(fr / 2), sr = std::sin(fr / 2);
  x = cy * cp * sr - sy * sp * cr;
  y = cy * sp * cr + sy * cp * sr;
  z = sy * cp * cr - cy * sp * sr;
  w = cy * cp * cr + sy * sp * sr;
}

void QBQuaternion::ToEulerAngles(double* yaw, double* pitch, double* roll) const {
  float yawF = std::atan2(2 * (x * y + z * w), w * w + x * x - y * y - z * z);
  float s = -2 * (x * z - y * w);
  // s is the sine of the pitch. Rounding can carry it just past 1, where asin gives NaN, so it is
  // held at a quarter turn.
  float pitchF = s > 1 ? std::numbers::pi_v<float> / 2 : s < -1 ? -std::numbers::pi_v<float> / 2 : std::asin(s);
  float rollF = std::atan2(2 * (y * z + x * w), w * w - x * x - y * y + z * z);
  if (yaw) *yaw = yawF;
  if (pitch) *pitch = pitchF;
  if (roll) *roll = rollF;
}

void QBMatrix::SetDiagonal(float value) {
  std::memset(m, 0, sizeof(m));
  m[0] = m[5] = m[10] = m[15] = value;
}

void QBMatrix::Set(const float values[16], bool replace) {
  if (replace)
    std::memcpy(m, values, sizeof(m));
  else
    MultiplyInto(m, m, values);
}

void QBMatrix::Multiply(const QBMatrix& b) { MultiplyInto(m, m, b.m); }

void QBMatrix::SetRotationQuaternion(const QBQuaternion& q, bool replace) {
  float x = q.x, y = q.y, z = q.z, w = q.w;
  // Holds for a quaternion of length 1. With z = w = 0.7071 the first row becomes (0, 1, 0, 0),
  // which turns the x axis onto y.
  const float r[16] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0,
                       2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0,
                       2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0,
                       0, 0, 0, 1};
  Set(r, replace);
}

void QBMatrix::SetScaleX(float sx, bool replace) {
  const float r[16] = {sx, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Set(r, replace);
}

void QBMatrix::SetScaleY(float sy, bool replace) {
  const float r[16] = {1, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Set(r, replace);
}

void QBMatrix::SetScale(float s, bool replace) {
  const float r[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1};
  Set(r, replace);
}

void QBMatrix::SetTranslation(float x, float y, float z, bool replace) {
  const float r[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  Set(r, replace);
}

void QBMatrix::SetPerspectiveFov(float fov, float aspect, float zNear, float zFar, bool replace) {
  // The cotangent of half the angle, 1 for 90 degrees. After division by the fourth component,
  // zNear maps to 0 and zFar to 1, so the two have to differ.
  float c = std::cos(fov / 2) / std::sin(fov / 2);
  const float r[16] = {c / aspect, 0, 0, 0, 0, c, 0, 0, 0, 0, zFar / (zFar - zNear), 1,
                       0, 0, zNear * zFar / (zNear - zFar), 0};
  Set(r, replace);
}

void QBMatrix::TransformPoints(float* out, const float* in, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) {
    float x = in[i * 4], y = in[i * 4 + 1], z = in[i * 4 + 2];
    // Nothing divides by the fourth component; after a perspective matrix that is left to the
    // caller.
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = x * m[j] + y * m[4 + j] + z * m[8 + j] + m[12 + j];
  }
}

void QBMatrix::TransformCoords(float* out, const float* in, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) {
    float x = in[i * 3], y = in[i * 3 + 1], z = in[i * 3 + 2];
    for (int j = 0; j < 3; ++j) out[i * 3 + j] = x * m[j] + y * m[4 + j] + z * m[8 + j] + m[12 + j];
  }
}
