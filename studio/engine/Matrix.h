// 4x4 float matrices stored row by row and applied to row vectors
// (v' = v x M, translation in the fourth row, A x B applies A first), and
// quaternions (x, y, z, w; (0, 0, 0, 1) is no rotation) with Euler angles.
#pragma once

#include <cstdint>

struct QBQuaternion {
  float x = 0, y = 0, z = 0, w = 1;

  // Yaw about z, then pitch about y, then roll about x.
  void FromEulerAngles(double yaw, double pitch, double roll);
  void ToEulerAngles(double* yaw, double* pitch, double* roll) const;
};

struct QBMatrix {
  float m[16] = {};

  // Diagonal = value, everything else 0.
  void SetDiagonal(float value);
  // replace: this = given; otherwise this = this x given.
  void Set(const float values[16], bool replace);
  void Multiply(const QBMatrix& b);
  void SetRotationQuaternion(const QBQuaternion& q, bool replace);
  void SetScaleX(float sx, bool replace);
  void SetScaleY(float sy, bool replace);
  void SetScale(float s, bool replace);
  void SetTranslation(float x, float y, float z, bool replace);
  void SetPerspectiveFov(float fov, float aspect, float zNear, float zFar, bool replace);
  // (x, y, z, 1) x M, four floats per point; in and out may be one array.
  void TransformPoints(float* out, const float* in, uint32_t count) const;
  // The first three components of (x, y, z, 1) x M, three floats per point.
  void TransformCoords(float* out, const float* in, uint32_t count) const;

  float& operator()(int row, int column) { return m[row * 4 + column]; }
  float operator()(int row, int column) const { return m[row * 4 + column]; }
};
