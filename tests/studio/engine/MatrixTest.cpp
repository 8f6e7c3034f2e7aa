// Matrix and quaternion helpers against D3DX and worked values.
#include <gtest/gtest.h>

#include "platform/d3d9/D3dxMath.h"
#include "studio/engine/Matrix.h"

namespace {

// The matrix treats points as row vectors, so the offsets sit in elements (3, 0) to (3, 2).
TEST(MatrixTest, CombinedTranslationLandsInTheFourthRow) {
  QBMatrix m;
  m.SetDiagonal(1);
  m.SetTranslation(1, 2, 3, false);
  EXPECT_FLOAT_EQ(1, m(3, 0));
  EXPECT_FLOAT_EQ(2, m(3, 1));
  EXPECT_FLOAT_EQ(3, m(3, 2));
  EXPECT_FLOAT_EQ(1, m(3, 3));
  // Points are four floats apart. The 9s prove that the input w is ignored: used as a factor, it
  // would give x = 1 + 9 * 1 = 10 instead of 2. The output w is written as 1.
  float in[8] = {1, 1, 1, 9, 0, 0, 0, 9}, out[8];
  m.TransformPoints(out, in, 2);
  EXPECT_FLOAT_EQ(2, out[0]);
  EXPECT_FLOAT_EQ(4, out[2]);
  EXPECT_FLOAT_EQ(1, out[3]);
  EXPECT_FLOAT_EQ(3, out[6]);
}

TEST(MatrixTest, RotationAndPerspectiveMatchD3dx) {
  QBQuaternion q{0.1f, 0.2f, 0.3f, 0.927362f};
  QBMatrix r;
  r.SetRotationQuaternion(q, true);
  D3DXQUATERNION dq{q.x, q.y, q.z, q.w};
  D3DXMATRIX dr;
  D3DXMatrixRotationQuaternion(&dr, &dq);
  QBMatrix p;
  p.SetPerspectiveFov(0.785398f, 4.0f / 3.0f, 0.1f, 100, true);
  D3DXMATRIX dp;
  D3DXMatrixPerspectiveFovLH(&dp, 0.785398f, 4.0f / 3.0f, 0.1f, 100);
  // Comparing all 16 floats in storage order also catches a transposed matrix.
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(reinterpret_cast<const float*>(&dr)[i], r.m[i], 1e-6) << i;
    EXPECT_NEAR(reinterpret_cast<const float*>(&dp)[i], p.m[i], 1e-5) << i;
  }
}

TEST(MatrixTest, EulerAnglesRoundTripAndReadNonUnitQuaternions) {
  QBQuaternion q;
  q.FromEulerAngles(0.3, 0.5, 0.7);
  double yaw, pitch, roll;
  q.ToEulerAngles(&yaw, &pitch, &roll);
  EXPECT_NEAR(0.3, yaw, 1e-6);
  EXPECT_NEAR(0.5, pitch, 1e-6);
  EXPECT_NEAR(0.7, roll, 1e-6);
  // The squared length is 2.19, not 1. Pitch is asin(2(wy - xz)) = asin(2(0.52 - 0.15)) =
  // asin(0.74) = 0.83307, so nothing is divided by that length.
  QBQuaternion odd{0.3f, 0.4f, 0.5f, 1.3f};
  odd.ToEulerAngles(&yaw, &pitch, &roll);
  EXPECT_NEAR(0.84375, yaw, 5e-6);
  EXPECT_NEAR(0.83307, pitch, 5e-6);
  EXPECT_NEAR(0.60953, roll, 5e-6);
  QBQuaternion steep{0.0f, 1.0f, 0.0f, 1.0f};  // asin argument 2
  // The argument must be limited to 1 before asin, which gives NaN beyond it.
  steep.ToEulerAngles(&yaw, &pitch, &roll);
  EXPECT_FLOAT_EQ(static_cast<float>(3.14159265358979 / 2), static_cast<float>(pitch));
}

}  // namespace
