// The 3D toolkit of the outline rasteriser: 3- and 2-vectors and row-major
// 3 × 3 matrices in doubles (row vectors: v' = v × M), axis, axis-angle and
// Euler rotations, a camera with a perspective projection and a table of 10
// vertex objects. Destinations may alias sources. Camera and object state is
// module-level and used from one thread; traces go to the engine log.
#pragma once

#include <cstdint>

struct Vector3 {
  double x, y, z;
};
struct Vector2 {
  double x, y;
};
struct Matrix3 {
  double m[3][3];
};

constexpr double kPi3D = 3.141592654;
constexpr double kHalfPi3D = 1.570796327;

void Vector3_Copy(Vector3* out, const Vector3* v);
void Vector2_Copy(Vector2* out, const Vector2* v);
void Vector3_Set(Vector3* out, double x, double y, double z);
void Vector3_Clear(Vector3* out);
void Vector3_AddHalf(Vector3* out, const Vector3* v);
void Vector3_Scale(Vector3* out, double s, const Vector3* v);
void Vector2_Scale(Vector2* out, double s, const Vector2* v);
void Vector3_Lerp(Vector3* out, const Vector3* a, const Vector3* b, double t);
void Vector3_AddScaled(Vector3* out, const Vector3* a, double t, const Vector3* b);
void Vector2_AddScaled(Vector2* out, const Vector2* a, double t, const Vector2* b);
void Vector3_Add(Vector3* out, const Vector3* a, const Vector3* b);
void Vector2_Add(Vector2* out, const Vector2* a, const Vector2* b);
// Second minus first: b − a.
void Vector3_Sub(Vector3* out, const Vector3* a, const Vector3* b);
void Vector2_Sub(Vector2* out, const Vector2* a, const Vector2* b);
void Vector3_Mid(Vector3* out, const Vector3* a, const Vector3* b);
void Vector3_Negate(Vector3* out, const Vector3* v);
void Vector2_Negate(Vector2* out, const Vector2* v);
double Vector3_LengthSq(const Vector3* v);
double Vector2_LengthSq(const Vector2* v);
double Vector3_Length(const Vector3* v);
double Vector2_Length(const Vector2* v);
double Vector3_Dot(const Vector3* a, const Vector3* b);
double Vector2_Dot(const Vector2* a, const Vector2* b);
void Vector3_Cross(Vector3* out, const Vector3* a, const Vector3* b);
double Vector2_Cross(const Vector2* a, const Vector2* b);
void Vector2_Perp(Vector2* out, const Vector2* v);
double Triangle2_DoubleArea(const Vector2* a, const Vector2* b, const Vector2* c);
// Lengths below 1e-7 divide by 0.01 instead.
void Vector3_Normalize(Vector3* out, const Vector3* v);
void Vector3_TranslateArray(Vector3* points, int32_t n, const Vector3* by);
void Matrix3_TransformRow(Vector3* out, const Vector3* v, const Matrix3* m);
void Matrix3_Multiply(Matrix3* out, const Matrix3* a, const Matrix3* b);
void Matrix3_Transpose(Matrix3* out, const Matrix3* m);
// Axis 0, 1, 2 for X, Y, Z; null and M unchanged for any other axis.
Matrix3* Matrix3_AxisRotation(Matrix3* m, double angle, int32_t axis);
void Matrix3_AxisAngle(Matrix3* m, double angle, const Vector3* axis);
void Matrix3_Dump(const char* name, const Matrix3* m);
double Angle_FromXY(double a, double b);
void Vector3_FromAngles(Vector3* out, double r, double elevation, double azimuth);

struct CameraState {
  double screenScale = 243.0, eyeDistance = 1.0, verticalAspect = 1.0, centreX = 0, centreY = 0;
  Vector3 pivot{0, 0, 0};
  int32_t pivotDisabled = 1;
  double roll = 0;
  int32_t cameraCount = 1;
  Vector3 cameraVector{0, 0, 0};
  double distance = 0, elevation = 0, azimuth = 0;
  Matrix3 view{}, viewT{};
};
CameraState& Cam_State();
void Cam_UpdateAngles(const Vector3* v);
void Cam_UpdateView(int32_t camera);
void Cam_Project(Vector3* out, const Vector3* world);
void Cam_Unproject(Vector3* out, const Vector3* projected);
void Cam_Exercise();

class CG3DObject {
 public:
  void Init();
  void Free();
  int Reserve(int32_t n);
  int AddVertex(double x, double y, double z);
  // Degrees, z-x-z Euler matrix on column vectors, about the pivot unless disabled.
  void Rotate(const Vector3* angles);
  void Translate(const Vector3* by);
  void Project();
  void DumpVertices() const;

  int32_t capacity = 0, counts[3] = {0, 0, 0};
  Vector3* lists[3] = {nullptr, nullptr, nullptr};
};
// The table of 10 objects.
CG3DObject* CG3D_Objects();
