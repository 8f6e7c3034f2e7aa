/*
 * Does the vector and matrix arithmetic of a small 3D pipeline and keeps one shared camera and ten
 * vertex objects. Vertices enter an object's list 1, are rotated and shifted there in place, and
 * are projected through the camera into list 2. Cam_UpdateView has to run after the camera vector
 * or roll changes, because projection uses the matrices it stored; before its first run these are
 * zero and points land on the screen centre.
 */
#include "titleengine/graphics/Vector3D.h"

#include <cmath>

#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/TrackedAllocator.h"

void Vector3_Copy(Vector3* out, const Vector3* v) { *out = *v; }
void Vector2_Copy(Vector2* out, const Vector2* v) { *out = *v; }
void Vector3_Set(Vector3* out, double x, double y, double z) { *out = {x, y, z}; }
void Vector3_Clear(Vector3* out) { *out = {0, 0, 0}; }
void Vector3_AddHalf(Vector3* out, const Vector3* v) { *out = {v->x + 0.5, v->y + 0.5, v->z + 0.5}; }
void Vector3_Scale(Vector3* out, double s, const Vector3* v) { *out = {s * v->x, s * v->y, s * v->z}; }
void Vector2_Scale(Vector2* out, double s, const Vector2* v) { *out = {s * v->x, s * v->y}; }
// t is not clamped: values outside 0-1 extrapolate beyond a or b.
void Vector3_Lerp(Vector3* out, const Vector3* a, const Vector3* b, double t) {
  *out = {a->x + (b->x - a->x) * t, a->y + (b->y - a->y) * t, a->z + (b->z - a->z) * t};
}
void Vector3_AddScaled(Vector3* out, const Vector3* a, double t, const Vector3* b) {
  *out = {a->x + t * b->x, a->y + t * b->y, a->z + t * b->z};
}
void Vector2_AddScaled(Vector2* out, const Vector2* a, double t, const Vector2* b) {
  *out = {a->x + t * b->x, a->y + t * b->y};
}
void Vector3_Add(Vector3* out, const Vector3* a, const Vector3* b) { *out = {a->x + b->x, a->y + b->y, a->z + b->z}; }
void Vector2_Add(Vector2* out, const Vector2* a, const Vector2* b) { *out = {a->x + b->x, a->y + b->y}; }
void Vector3_Sub(Vector3* out, const Vector3* a, const Vector3* b) { *out = {b->x - a->x, b->y - a->y, b->z - a->z}; }
void Vector2_Sub(Vector2* out, const Vector2* a, const Vector2* b) { *out = {b->x - a->x, b->y - a->y}; }
void Vector3_Mid(Vector3* out, const Vector3* a, const Vector3* b) {
  *out = {(a->x + b->x) / 2, (a->y + b->y) / 2, (a->z + b->z) / 2};
}
void Vector3_Negate(Vector3* out, const Vector3* v) { *out = {-v->x, -v->y, -v->z}; }
void Vector2_Negate(Vector2* out, const Vector2* v) { *out = {-v->x, -v->y}; }
double Vector3_LengthSq(const Vector3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
double Vector2_LengthSq(const Vector2* v) { return v->x * v->x + v->y * v->y; }
double Vector3_Length(const Vector3* v) { return std::sqrt(Vector3_LengthSq(v)); }
double Vector2_Length(const Vector2* v) { return std::sqrt(Vector2_LengthSq(v)); }
double Vector3_Dot(const Vector3* a, const Vector3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
double Vector2_Dot(const Vector2* a, const Vector2* b) { return a->x * b->x + a->y * b->y; }
// The full result is built before the assignment, so out may be a or b although each component
// reads the other two.
void Vector3_Cross(Vector3* out, const Vector3* a, const Vector3* b) {
  *out = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
}
double Vector2_Cross(const Vector2* a, const Vector2* b) { return a->x * b->y - a->y * b->x; }
void Vector2_Perp(Vector2* out, const Vector2* v) { *out = {-v->y, v->x}; }
// Signed: (0,0), (1,0), (0,1) gives 1, and swapping two corners gives -1.
double Triangle2_DoubleArea(const Vector2* a, const Vector2* b, const Vector2* c) {
  return a->x * b->y - a->y * b->x + b->x * c->y - b->y * c->x + a->y * c->x - a->x * c->y;
}
void Vector3_Normalize(Vector3* out, const Vector3* v) {
  double length = Vector3_Length(v);
  // Keeps a zero vector at zero instead of NaN; a vector 1e-8 long comes out 1e-6 long, not at
  // unit length.
  if (length < 1e-7) length = 0.01;
  *out = {v->x / length, v->y / length, v->z / length};
}
// by must not point into the array: that element changes during the loop, and later points would
// move by the changed amount.
void Vector3_TranslateArray(Vector3* points, int32_t n, const Vector3* by) {
  for (int32_t i = 0; i < n; ++i) Vector3_Add(&points[i], &points[i], by);
}

void Matrix3_TransformRow(Vector3* out, const Vector3* v, const Matrix3* m) {
  const Vector3 s = *v;
  *out = {s.x * m->m[0][0] + s.y * m->m[1][0] + s.z * m->m[2][0], s.x * m->m[0][1] + s.y * m->m[1][1] + s.z * m->m[2][1],
          s.x * m->m[0][2] + s.y * m->m[1][2] + s.z * m->m[2][2]};
}
// Row i of the product is row i of a sent through b, so on a row vector a acts first. Collecting
// in r lets out be a or b.
void Matrix3_Multiply(Matrix3* out, const Matrix3* a, const Matrix3* b) {
  Matrix3 r;
  for (int i = 0; i < 3; ++i) {
    const Vector3 row{a->m[i][0], a->m[i][1], a->m[i][2]};
    Vector3 t;
    Matrix3_TransformRow(&t, &row, b);
    r.m[i][0] = t.x, r.m[i][1] = t.y, r.m[i][2] = t.z;
  }
  *out = r;
}
void Matrix3_Transpose(Matrix3* out, const Matrix3* m) {
  Matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
}
// Radians, with signs for row vectors: axis 2 at a quarter turn takes (1,0,0) to (0,1,0).
Matrix3* Matrix3_AxisRotation(Matrix3* m, double angle, int32_t axis) {
  const double c = std::cos(angle), s = std::sin(angle);
  switch (axis) {
    case 0: *m = {{{1, 0, 0}, {0, c, s}, {0, -s, c}}}; break;
    case 1: *m = {{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}}; break;
    case 2: *m = {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}}; break;
    default: return nullptr;
  }
  return m;
}
// Builds a basis b with the axis as its first row, then multiplies bt × x × b: into the basis, a
// turn about its first direction, and back. The axis need not have unit length but must not be
// zero.
void Matrix3_AxisAngle(Matrix3* m, double angle, const Vector3* axis) {
  Vector3 a = *axis, u{-a.y, a.x, 0};
  // (-y, x, 0) is perpendicular to the axis but vanishes when the axis lies along Z; X is
  // perpendicular there.
  if (u.x == 0 && u.y == 0) u = {1, 0, 0};
  else Vector3_Normalize(&u, &u);
  Vector3_Normalize(&a, &a);
  Vector3 w;
  Vector3_Cross(&w, &a, &u);
  const Matrix3 b{{{a.x, a.y, a.z}, {u.x, u.y, u.z}, {w.x, w.y, w.z}}};
  Matrix3 bt, x, t;
  Matrix3_Transpose(&bt, &b);
  Matrix3_AxisRotation(&x, angle, 0);
  Matrix3_Multiply(&t, &bt, &x);
  Matrix3_Multiply(m, &t, &b);
}
void Matrix3_Dump(const char* name, const Matrix3* m) {
  Engine_Log("dump mat %s\n", name);
  for (int i = 0; i < 3; ++i) Engine_Log("%f %f %f \n", m->m[i][0], m->m[i][1], m->m[i][2]);
}
// Angle whose tangent is a / b. Results run from -pi/2 to 3pi/2, unlike atan2: a = b = -1 gives
// pi/4 + pi, about 3.927. With b within 1e-7 of zero the division is skipped, and a = 0 then gives
// -pi/2.
double Angle_FromXY(double a, double b) {
  if (b > 1e-7) return std::atan(a / b);
  if (b >= -1e-7) return a > 0 ? kHalfPi3D : -kHalfPi3D;
  return std::atan(a / b) + kPi3D;
}
void Vector3_FromAngles(Vector3* out, double r, double e, double a) {
  *out = {r * std::cos(e) * std::cos(a), r * std::cos(e) * std::sin(a), r * std::sin(e)};
}

CameraState& Cam_State() {
  static CameraState state;
  return state;
}

void Cam_UpdateAngles(const Vector3* v) {
  CameraState& c = Cam_State();
  c.distance = Vector3_Length(v);
  // With x = 0 the sum is exactly 1e-7 and takes the middle branch of Angle_FromXY: (0,0,-1) gives
  // -pi/2, just as (0,-0.05,-1) does.
  c.azimuth = Angle_FromXY(v->y, v->x + 1e-7);
  // The added 1e-7 gives a zero vector elevation 0 rather than 0 / 0.
  c.elevation = std::asin(v->z / (c.distance + 1e-7));
}

// Composes roll, tilt and azimuth so that (0,0,1) × view points along cameraVector. A camera
// number out of range leaves both matrices as they were; cameras above 0 use the same vector
// without roll.
void Cam_UpdateView(int32_t camera) {
  CameraState& c = Cam_State();
  if (camera < 0 || camera >= c.cameraCount) return;
  Cam_UpdateAngles(&c.cameraVector);
  const double roll = camera == 0 ? c.roll : 0;
  Matrix3 z, x, t, za;
  Matrix3_AxisRotation(&z, roll, 2);
  Matrix3_AxisRotation(&x, kHalfPi3D - c.elevation, 0);
  Matrix3_Multiply(&t, &z, &x);
  Matrix3_AxisRotation(&za, c.azimuth + kHalfPi3D, 2);
  Matrix3_Multiply(&c.view, &t, &za);
  // A rotation's transpose is its inverse: viewT takes world to camera in Cam_Project, view takes
  // camera to world in Cam_Unproject.
  Matrix3_Transpose(&c.viewT, &c.view);
}

void Cam_Project(Vector3* out, const Vector3* world) {
  CameraState& c = Cam_State();
  Matrix3_Dump("rot mat", &c.viewT);
  Engine_Log("%s %f %f %f\n", "wld vect", world->x, world->y, world->z);
  Vector3 p;
  Matrix3_TransformRow(&p, world, &c.viewT);
  // The eye sits at z = eyeDistance in camera space, so nearer points grow: with scale 243 and
  // distance 1, z = 0 gives 243 and z = 0.5 gives 486. z must not equal eyeDistance, where the
  // divisor is 0.
  const double f = c.screenScale / (c.eyeDistance - p.z);
  *out = {f * p.x + c.centreX, f * c.verticalAspect * p.y + c.centreY, p.z};
  Engine_Log("%s %f %f %f\n", "proj vect", out->x, out->y, out->z);
}

// Undoes Cam_Project using the depth it left in z. The camera must be unchanged since then, and
// screenScale and verticalAspect non-zero.
void Cam_Unproject(Vector3* out, const Vector3* q) {
  CameraState& c = Cam_State();
  const double f = c.screenScale / (c.eyeDistance - q->z);
  const Vector3 p{(q->x - c.centreX) / f, (q->y - c.centreY) / (f * c.verticalAspect), q->z};
  Matrix3_TransformRow(out, &p, &c.view);
}

CG3DObject* CG3D_Objects() {
  static CG3DObject objects[10];
  return objects;
}

// Drops the list pointers without freeing them, so an object that holds lists needs Free first.
void CG3DObject::Init() { *this = CG3DObject(); }

void CG3DObject::Free() {
  for (Vector3*& list : lists) {
    if (list) Mem_Free(list);
    list = nullptr;
  }
  capacity = counts[0] = counts[1] = counts[2] = 0;
}

// The old lists go first, so earlier vertices are lost even when n is refused.
int CG3DObject::Reserve(int32_t n) {
  Free();
  // At the limit one list takes 16777216 × 24 = 402653184 bytes, which still fits the 32-bit size.
  if (n <= 0 || n > (1 << 24)) return 0;
  for (Vector3*& list : lists) {
    list = static_cast<Vector3*>(Mem_AllocZeroed(0, n * static_cast<int32_t>(sizeof(Vector3))));
    if (!list) {
      // Releases the lists already obtained, so an object ends up with all three or none.
      Free();
      return 0;
    }
  }
  capacity = n;
  return 1;
}

int CG3DObject::AddVertex(double x, double y, double z) {
  // Also refuses before Reserve and after Free, when capacity is 0.
  if (counts[1] >= capacity) return 0;
  lists[1][counts[1]++] = {x, y, z};
  return 1;
}

// Overwrites list 1, so successive calls accumulate. The turn runs opposite to
// Matrix3_AxisRotation: angles (90,0,0) take (1,0,0) to (0,-1,0).
void CG3DObject::Rotate(const Vector3* angles) {
  const double phi = angles->x * kPi3D / 180, theta = angles->y * kPi3D / 180, psi = angles->z * kPi3D / 180;
  const double cf = std::cos(phi), sf = std::sin(phi), ct = std::cos(theta), st = std::sin(theta),
               cp = std::cos(psi), sp = std::sin(psi);
  const double m[3][3] = {{cp * cf - ct * sp * sf, cp * sf + ct * sp * cf, st * sp},
                          {-ct * cp * sf - sp * cf, ct * cp * cf - sp * sf, st * cp},
                          {st * sf, -st * cf, ct}};
  const CameraState& c = Cam_State();
  const bool aboutPivot = !c.pivotDisabled && (c.pivot.x != 0 || c.pivot.y != 0 || c.pivot.z != 0);
  for (int32_t i = 0; i < counts[1]; ++i) {
    Vector3 v = lists[1][i];
    if (aboutPivot) v = {v.x - c.pivot.x, v.y - c.pivot.y, v.z - c.pivot.z};
    Vector3 r{m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
              m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
    if (aboutPivot) r = {r.x + c.pivot.x, r.y + c.pivot.y, r.z + c.pivot.z};
    lists[1][i] = r;
  }
}

void CG3DObject::Translate(const Vector3* by) { Vector3_TranslateArray(lists[1], counts[1], by); }

// List 2 has the same capacity as list 1, so each vertex keeps its index.
void CG3DObject::Project() {
  for (int32_t i = 0; i < counts[1]; ++i) Cam_Project(&lists[2][i], &lists[1][i]);
  counts[2] = counts[1];
}

// Project has to run first: the loop counts list 1 but also prints list 2.
void CG3DObject::DumpVertices() const {
  Engine_Log("\n");
  for (int32_t i = 0; i < counts[1]; ++i)
    Engine_Log("obj_vert %f %f %f -> %f %f %f\n", lists[1][i].x, lists[1][i].y, lists[1][i].z, lists[2][i].x,
               lists[2][i].y, lists[2][i].z);
}

// Overwrites the shared camera settings and replaces object 0's vertices. One vertex is then
// logged from ten views, the camera vector's y going from 0 to -0.45; the lists stay allocated
// afterwards.
void Cam_Exercise() {
  CameraState& c = Cam_State();
  c.cameraCount = 1;
  c.screenScale = 243.0;
  c.eyeDistance = 1.0;
  c.verticalAspect = 1.0;
  c.centreX = c.centreY = 0;
  c.pivot = {0, 0, 0};
  CG3DObject& object = CG3D_Objects()[0];
  if (!object.Reserve(100)) return;
  object.AddVertex(0, 1, 0);
  c.pivotDisabled = 1;
  double t = 0;
  for (int step = 0; step < 10; ++step, t -= 0.05) {
    c.cameraVector = {0, t, -1};
    Cam_UpdateView(0);
    object.Project();
    object.DumpVertices();
  }
}
