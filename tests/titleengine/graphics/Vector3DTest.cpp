// The 3D toolkit: angles, normalising, rotations and the camera projection.
#include <gtest/gtest.h>

#include <cmath>

#include "titleengine/graphics/Vector3D.h"

namespace {

void ExpectNear(const Vector3& v, double x, double y, double z) {
  EXPECT_NEAR(v.x, x, 1e-6);
  EXPECT_NEAR(v.y, y, 1e-6);
  EXPECT_NEAR(v.z, z, 1e-6);
}

TEST(Vector3D, AnglesNormalisingAndRotations) {
  // Angles start at the positive y axis and grow towards positive x. The literals carry nine
  // decimals and are compared almost exactly, so a fuller value of pi would fail here.
  EXPECT_DOUBLE_EQ(Angle_FromXY(1, 0), 1.570796327);
  EXPECT_DOUBLE_EQ(Angle_FromXY(-1, -1), 3.141592654 + std::atan(1.0));
  EXPECT_DOUBLE_EQ(Angle_FromXY(-1, 0), -1.570796327);
  Vector3 v{1e-8, 0, 0};
  // Output and input are the same vector, so normalising must work in place. A vector this short
  // is not stretched to length 1.
  Vector3_Normalize(&v, &v);
  ExpectNear(v, 1e-6, 0, 0);
  Vector3 a{1, 2, 3}, b{4, 6, 9}, d;
  Vector3_Sub(&d, &a, &b);  // second minus first
  ExpectNear(d, 3, 4, 6);
  const Vector2 p{0, 0}, q{2, 0}, r{0, 3};
  // The sign is kept: (2, 0) crossed with (0, 3) gives 6, twice the area of 3.
  EXPECT_DOUBLE_EQ(Triangle2_DoubleArea(&p, &q, &r), 6);

  Matrix3 z{}, kept{{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}};
  ASSERT_NE(Matrix3_AxisRotation(&z, 1.570796327, 2), nullptr);
  const Vector3 x{1, 0, 0};
  // Vectors multiply from the left as rows, so a positive quarter turn about z takes x to y.
  Matrix3_TransformRow(&v, &x, &z);
  ExpectNear(v, 0, 1, 0);
  // Axes are numbered 0 to 2. Any other number returns null and leaves the matrix as it was.
  EXPECT_EQ(Matrix3_AxisRotation(&kept, 1, 3), nullptr);
  EXPECT_EQ(kept.m[1][2], 7);
  // About the z axis, the axis-angle rotation is the axis rotation.
  const Vector3 up{0, 0, 1};
  Matrix3 aa, zr;
  Matrix3_AxisAngle(&aa, 0.7, &up);
  Matrix3_AxisRotation(&zr, 0.7, 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(aa.m[i][j], zr.m[i][j], 1e-9);
}

TEST(Vector3D, ObjectRotationAndCameraProjection) {
  CG3DObject object;
  object.Init();
  ASSERT_EQ(object.Reserve(4), 1);
  object.AddVertex(0, 1, 0);
  const Vector3 turn{0, 0, 90};
  // Rotate takes degrees and works on list 1 in place. It turns y to x, the opposite sense to the
  // matrix test above.
  object.Rotate(&turn);
  ExpectNear(object.lists[1][0], 1, 0, 0);

  CameraState& cam = Cam_State();
  cam.cameraVector = {0, 0, -1};
  // The view is rebuilt after cameraVector changes and before anything is projected with it.
  Cam_UpdateView(0);
  object.lists[1][0] = {0, 1, 0};
  // Reads the points of list 1 and puts the projected ones in list 2, which Cam_Unproject then
  // takes back.
  object.Project();
  EXPECT_NEAR(object.lists[2][0].x, 0, 1e-3);
  EXPECT_NEAR(object.lists[2][0].y, -243, 0.2);  // the elevation stops just short of -pi/2
  Vector3 back;
  Cam_Unproject(&back, &object.lists[2][0]);
  ExpectNear(back, 0, 1, 0);
  object.Free();
  EXPECT_EQ(object.counts[1], 0);
  Cam_Exercise();
  EXPECT_EQ(CG3D_Objects()[0].counts[2], 1);
  CG3D_Objects()[0].Free();
}

}  // namespace
