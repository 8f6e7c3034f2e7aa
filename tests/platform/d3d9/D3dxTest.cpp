// D3DX: matrix and quaternion helpers against their defining formulas, mip
// filtering, surface loading and conversion, textures from files, .x meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/d3d9/D3dxMath.h"
#include "platform/d3d9/D3dxMesh.h"
#include "platform/d3d9/D3dxShader.h"
#include "platform/d3d9/D3dxTexture.h"
#include "platform/d3d9/ImageFile.h"
#include "tests/platform/d3d9/D3dTestUtil.h"

using namespace d3dtest;

namespace {

// Compares element by element and prints row and column, so a failure shows which term of a
// formula is off.
void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float eps = 1e-5f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], eps) << i << "," << j;
}

// The files land in the build directory under a common prefix, and each test that writes one
// removes it at its end.
std::string TempPath(const std::string& name) { return std::string(PLV_BINARY_DIR) + "/d3dx_" + name; }

}  // namespace

TEST(D3dxMath, CameraMatricesFollowTheirFormulas) {
  D3DXMATRIX proj;
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 4, 4.0f / 3.0f, 0.1f, 100.0f);
  // This is the cotangent of half the field of view, about 2.414 for 45 degrees. It scales y
  // directly and x after division by the aspect ratio, giving about 1.811.
  float c = std::cos(D3DX_PI / 8) / std::sin(D3DX_PI / 8);
  ExpectMatrixNear(D3DXMATRIX(c / (4.0f / 3.0f), 0, 0, 0, 0, c, 0, 0, 0, 0, 100 / 99.9f, 1, 0, 0, 0.1f * 100 / (0.1f - 100), 0),
                   proj);
  D3DXMATRIX view;
  // The eye looks along +z from z = -3 to z = 5, so in view space the target must come out 8 units
  // ahead and the eye itself at the origin.
  D3DXVECTOR3 eye(1, 2, -3), at(1, 2, 5), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXVECTOR3 p;
  D3DXVec3TransformCoord(&p, &at, &view);  // the look-at point lies ahead on +z
  EXPECT_NEAR(0, p.x, 1e-6);
  EXPECT_NEAR(0, p.y, 1e-6);
  EXPECT_NEAR(8, p.z, 1e-5);
  D3DXVec3TransformCoord(&p, &eye, &view);
  EXPECT_NEAR(0, p.z, 1e-6);
}

TEST(D3dxMath, InverseRotationsAndQuaternionsAgree) {
  D3DXMATRIX r, t, s, m, inv, prod, id;
  D3DXMatrixRotationYawPitchRoll(&r, 0.3f, 0.5f, 0.7f);
  D3DXMatrixTranslation(&t, 1, -2, 3);
  D3DXMatrixScaling(&s, 2, 3, 4);
  // D3DX multiplies row vectors from the left, so this product scales first, then rotates, then
  // translates. The unequal scale factors keep the inverse from being a mere transpose.
  m = s * r * t;
  ASSERT_NE(nullptr, D3DXMatrixInverse(&inv, nullptr, &m));
  prod = m * inv;
  // D3DXMatrixIdentity returns the pointer it was given, which is why the call can be dereferenced
  // in place.
  ExpectMatrixNear(*D3DXMatrixIdentity(&id), prod);
  // The second row is twice the first, so the determinant is zero and no inverse exists. The null
  // return is how D3DXMatrixInverse reports that.
  D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
  EXPECT_EQ(nullptr, D3DXMatrixInverse(&inv, nullptr, &singular));
  // The quaternion of the same rotation gives the same matrix, both ways.
  D3DXQUATERNION q, back;
  D3DXQuaternionRotationYawPitchRoll(&q, 0.3f, 0.5f, 0.7f);
  D3DXMATRIX fromQ;
  D3DXMatrixRotationQuaternion(&fromQ, &q);
  ExpectMatrixNear(r, fromQ);
  D3DXQuaternionRotationMatrix(&back, &r);
  // q and -q describe the same rotation, so the two quaternions may differ in sign. The absolute
  // value of the dot product is 1 in both cases.
  EXPECT_NEAR(1.0f, std::fabs(D3DXQuaternionDot(&q, &back)), 1e-5f);
  // Multiplying quaternions composes rotations in the order of the arguments.
  D3DXQUATERNION a, b, ab;
  D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0);
  D3DXQuaternionRotationAxis(&a, &x, 0.4f);
  D3DXQuaternionRotationAxis(&b, &y, 1.1f);
  // The expected product is ma * mb, which with row vectors turns about x first and about y
  // second. Swapping a and b here would give another rotation, since the axes differ.
  D3DXQuaternionMultiply(&ab, &a, &b);
  D3DXMATRIX ma, mb, mab;
  D3DXMatrixRotationX(&ma, 0.4f);
  D3DXMatrixRotationY(&mb, 1.1f);
  D3DXMatrixRotationQuaternion(&mab, &ab);
  ExpectMatrixNear(ma * mb, mab);
  D3DXQUATERNION half;
  D3DXQuaternionSlerp(&half, &a, &b, 0.5f);
  // Spherical interpolation stays on the unit sphere. A plain average of a and b would come out
  // shorter than 1.
  EXPECT_NEAR(1.0f, D3DXQuaternionLength(&half), 1e-5f);
}

TEST(D3dxMath, PlanarShadowFlattensOntoThePlane) {
  D3DXPLANE plane;
  D3DXVECTOR3 onPlane(0, 0, 6), normal(0, 0, 1);
  // The plane is z = 6, held as (0, 0, 1, -6), so each flattened point must end up with z = 6.
  D3DXPlaneFromPointNormal(&plane, &onPlane, &normal);
  // With w = 1 the light is a point at this position; w = 0 would make it a direction with
  // parallel rays.
  D3DXVECTOR4 light(-0.2f, 0.2f, -1.0f, 1);
  D3DXMATRIX shadow;
  D3DXMatrixShadow(&shadow, &light, &plane);
  // The point (0.5, 0.5, 0) is 1 unit from the light in z and the plane is 7 units away, so its
  // shadow is light + 7 * (0.7, 0.3, 1) = (4.7, 2.3, 6).
  for (D3DXVECTOR3 p : {D3DXVECTOR3(0.5f, 0.5f, 0), D3DXVECTOR3(-2.f / 3, -0.5f, 0), D3DXVECTOR3(1, 2, 3)}) {
    D3DXVECTOR3 s;
    D3DXVec3TransformCoord(&s, &p, &shadow);
    EXPECT_NEAR(6.0f, s.z, 1e-4f);
    // On the line from the light through the point.
    D3DXVECTOR3 l(light.x, light.y, light.z), d1 = p - l, d2 = s - l, cross;
    // The cross product of two vectors vanishes when they are parallel, so a length near zero puts
    // light, point and shadow on one line.
    D3DXVec3Cross(&cross, &d1, &d2);
    EXPECT_NEAR(0, D3DXVec3Length(&cross), 1e-3f);
  }
  // A plane moved by a matrix through its inverse transpose.
  D3DXMATRIX move, inv, it;
  // Shifting the plane z = 6 by 2 must give z = 8. A plane's coefficients do not transform like a
  // point, hence the transposed inverse handed to D3DXPlaneTransform.
  D3DXMatrixTranslation(&move, 0, 0, 2);
  D3DXMatrixInverse(&inv, nullptr, &move);
  D3DXMatrixTranspose(&it, &inv);
  D3DXPLANE moved;
  D3DXPlaneTransform(&moved, &plane, &it);
  D3DXVECTOR3 at8(3, 4, 8);
  // D3DXPlaneDotCoord treats the point as having w = 1, so the result is zero exactly when the
  // point lies on the plane. The x and y of the point do not matter here.
  EXPECT_NEAR(0, D3DXPlaneDotCoord(&moved, &at8), 1e-5f);
}

TEST(D3dxTexture, FilterTextureBoxAveragesEachLevel) {
  Device d(4, 4);
  IDirect3DTexture9* t = nullptr;
  // A level count of 0 asks for the whole mip chain down to 1 x 1.
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr));
  ASSERT_EQ(3u, t->GetLevelCount());  // 4x2, 2x1, 1x1
  D3DLOCKED_RECT lr;
  t->LockRect(0, &lr, nullptr, 0);
  // Only the blue byte varies, so the averages can be checked by hand, while the constant alpha of
  // FF must come through unchanged.
  const uint32_t top[8] = {0xFF000000, 0xFF000004, 0xFF000010, 0xFF000020,
                           0xFF000008, 0xFF00000C, 0xFF000030, 0xFF000040};
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, top + 4 * y, 16);
  t->UnlockRect(0);
  // The source level 0 stays as written, and the filter fills levels 1 and 2 from it.
  ASSERT_EQ(D3D_OK, D3DXFilterTexture(t, nullptr, 0, D3DX_FILTER_BOX));
  t->LockRect(1, &lr, nullptr, D3DLOCK_READONLY);
  uint32_t* l1 = static_cast<uint32_t*>(lr.pBits);
  EXPECT_EQ(0xFF000006u, l1[0]);  // (0 + 4 + 8 + 12) / 4
  EXPECT_EQ(0xFF000028u, l1[1]);  // (16 + 32 + 48 + 64) / 4
  // The values are copied out before the unlock, because the locked pointer may not be used
  // afterwards.
  uint32_t a = l1[0], b = l1[1];
  t->UnlockRect(1);
  t->LockRect(2, &lr, nullptr, D3DLOCK_READONLY);
  // Level 2 averages two texels only, since level 1 is one row high: (6 + 40 + 1) / 2 = 23 in
  // integer arithmetic.
  EXPECT_EQ(0xFF000000u | (((a & 0xFF) + (b & 0xFF) + 1) / 2), static_cast<uint32_t*>(lr.pBits)[0]);
  t->UnlockRect(2);
  t->Release();
}

TEST(D3dxTexture, LoadSurfaceFromMemoryConvertsAndScales) {
  Device d(4, 4);
  IDirect3DTexture9* t = nullptr;
  // A default-pool texture without dynamic usage cannot be locked, so the result is later copied
  // to a system-memory texture to look at it.
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(2, 2, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_DEFAULT, &t, nullptr));
  IDirect3DSurface9* s = nullptr;
  t->GetSurfaceLevel(0, &s);
  // A 4 x 4 R8G8B8 picture, each 2 x 2 block one colour: the box filter keeps them.
  uint8_t rgb[4 * 4 * 3];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // R8G8B8 lies in memory as blue, green, red, three bytes per pixel, so a row of four takes
      // 12 bytes.
      uint8_t* p = rgb + (y * 4 + x) * 3;
      p[0] = (x < 2) ? 0xFF : 0x00;  // blue
      p[1] = (y < 2) ? 0x88 : 0x11;  // green
      p[2] = 0x33;                   // red
    }
  RECT src{0, 0, 4, 4};
  // The source rectangle is 4 x 4 and the surface 2 x 2, so one call has to both halve the picture
  // and convert its format.
  ASSERT_EQ(D3D_OK, D3DXLoadSurfaceFromMemory(s, nullptr, nullptr, rgb, D3DFMT_R8G8B8, 12, nullptr, &src,
                                              D3DX_FILTER_BOX, 0));
  IDirect3DTexture9* sys = nullptr;
  d.dev->CreateTexture(2, 2, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_SYSTEMMEM, &sys, nullptr);
  IDirect3DSurface9* ss = nullptr;
  sys->GetSurfaceLevel(0, &ss);
  // Read back through a lockable copy.
  IDirect3DSurface9* dst = nullptr;
  ASSERT_EQ(D3D_OK, D3DXLoadSurfaceFromSurface(ss, nullptr, nullptr, s, nullptr, nullptr, D3DX_FILTER_NONE, 0));
  D3DLOCKED_RECT lr;
  ss->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  const uint16_t* px = static_cast<uint16_t*>(lr.pBits);
  // The source bytes 00, 11, 33, 88 and FF are multiples of 0x11, so cutting them to four bits is
  // exact and no rounding enters. R8G8B8 has no alpha, which therefore reads as full.
  EXPECT_EQ(0xF38Fu, px[0]);  // alpha F, red 3, green 8, blue F
  EXPECT_EQ(0xF380u, px[1]);
  // The second row starts Pitch bytes further on, which need not be the 4 bytes that two texels
  // take.
  const uint16_t* row1 = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(lr.pBits) + lr.Pitch);
  EXPECT_EQ(0xF31Fu, row1[0]);
  ss->UnlockRect();
  // A pitch of 8 is too small for a source row of 4 pixels at 3 bytes each, so the call must
  // refuse rather than read overlapping rows.
  EXPECT_EQ(D3DERR_INVALIDCALL,
            D3DXLoadSurfaceFromMemory(s, nullptr, nullptr, rgb, D3DFMT_R8G8B8, 8, nullptr, &src, D3DX_FILTER_NONE, 0));
  if (dst) dst->Release();
  ss->Release();
  sys->Release();
  s->Release();
  t->Release();
}

TEST(D3dxTexture, TextureFromPngFileA4R4G4B4Managed) {
  // A 3 x 2 picture with alpha, as the particle textures are loaded.
  const uint32_t pixels[6] = {0xFFFF0000, 0x80FFFFFF, 0x00000000, 0xFF00FF00, 0xFF0000FF, 0x40808080};
  std::string path = TempPath("particle.png");
  ASSERT_TRUE(d3d9::WritePngFile(path, pixels, 3, 2, true));
  Device d(4, 4);
  IDirect3DTexture9* t = nullptr;
  D3DXIMAGE_INFO info;
  // D3DX_DEFAULT_NONPOW2 keeps the file's own 3 x 2 size, where D3DX_DEFAULT would round it up to
  // powers of two.
  ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileExA(d.dev, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1,
                                                 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED,
                                                 D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_DEFAULT, 0, &info,
                                                 nullptr, &t));
  EXPECT_EQ(3u, info.Width);
  EXPECT_EQ(2u, info.Height);
  D3DSURFACE_DESC desc;
  t->GetLevelDesc(0, &desc);
  EXPECT_EQ(D3DFMT_A4R4G4B4, desc.Format);
  EXPECT_EQ(D3DPOOL_MANAGED, desc.Pool);
  EXPECT_EQ(3u, desc.Width);
  D3DLOCKED_RECT lr;
  t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
  const uint16_t* px = static_cast<uint16_t*>(lr.pBits);
  // Full and zero channels have exact four-bit values, so dithering has nothing to spread. Pixels
  // in between may vary and are not checked.
  EXPECT_EQ(0xFF00u, px[0]);          // opaque red exactly, whatever the dither
  EXPECT_EQ(0x0000u, px[2] & 0xF000);  // transparent stays transparent
  t->UnlockRect(0);
  t->Release();
  // Wide path, power-of-two default, missing file.
  std::u16string wide(path.begin(), path.end());
  // The wide path is widened character by character, which holds for plain ASCII paths. This call
  // takes no size, so the width 3 grows to 4 while the height 2 already is a power of two.
  ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileW(d.dev, reinterpret_cast<const WCHAR*>(wide.c_str()), &t));
  t->GetLevelDesc(0, &desc);
  EXPECT_EQ(4u, desc.Width);
  EXPECT_EQ(2u, desc.Height);
  t->Release();
  EXPECT_EQ(D3DERR_NOTFOUND, D3DXCreateTextureFromFileA(d.dev, (path + ".missing").c_str(), &t));
  std::remove(path.c_str());
}

TEST(D3dxShader, CompilerIsNotImplemented) {
  // The pointer starts as a non-null dummy, so finding null afterwards proves that the failing
  // call cleared it. The shader pointer below is checked in the same way.
  ID3DXBuffer* code = reinterpret_cast<ID3DXBuffer*>(1);
  EXPECT_EQ(E_NOTIMPL, D3DXCompileShader("float4 main() : COLOR { return 0; }", 30, nullptr, nullptr, "main",
                                         "ps_2_0", 0, &code, nullptr, nullptr));
  EXPECT_EQ(nullptr, code);
  Device d(4, 4);
  EXPECT_EQ(nullptr, D3DXGetPixelShaderProfile(d.dev));
  IDirect3DPixelShader9* ps = reinterpret_cast<IDirect3DPixelShader9*>(1);
  EXPECT_EQ(E_NOTIMPL, d.dev->CreatePixelShader(nullptr, &ps));
  EXPECT_EQ(nullptr, ps);
}

namespace {

// Two triangles share four vertices, both faces use material 0, and one normal serves all corners.
// The vertices at y = 1 have v = 0, so the texture stands upright.
const char* kQuadX = R"(xof 0303txt 0032
Material Red {
 1.0;0.0;0.0;1.0;;
 8.0;
 0.5;0.5;0.5;;
 0.0;0.0;0.0;;
 TextureFilename { "quad.png"; }
}
Mesh Quad {
 4;
 -1.0;-1.0;0.0;,
 -1.0;1.0;0.0;,
 1.0;1.0;0.0;,
 1.0;-1.0;0.0;;
 2;
 3;0,1,2;,
 3;0,2,3;;
 MeshMaterialList {
  1;
  2;
  0,
  0;;
  {Red}
 }
 MeshNormals {
  1;
  0.0;0.0;-1.0;;
  2;
  3;0,0,0;,
  3;0,0,0;;
 }
 MeshTextureCoords {
  4;
  0.0;1.0;,
  0.0;0.0;,
  1.0;0.0;,
  1.0;1.0;;
 }
}
)";

}  // namespace

TEST(D3dxMesh, LoadsXFileWithMaterialsAndDrawsSubsets) {
  std::string path = TempPath("quad.x");
  {
    // The inner block closes the stream, which flushes the text to disk before the loader opens
    // the file.
    std::ofstream f(path);
    f << kQuadX;
  }
  Device d(32, 32);
  ID3DXBuffer* materials = nullptr;
  DWORD count = 0;
  ID3DXMesh* mesh = nullptr;
  ASSERT_EQ(D3D_OK, D3DXLoadMeshFromXA(path.c_str(), D3DXMESH_MANAGED, d.dev, nullptr, &materials, nullptr, &count, &mesh));
  ASSERT_EQ(1u, count);
  EXPECT_EQ(2u, mesh->GetNumFaces());
  EXPECT_EQ(4u, mesh->GetNumVertices());
  // The buffer holds an array of `count` D3DXMATERIAL entries. The texture name points into it, so
  // it must be read before the buffer is released.
  auto* mat = static_cast<D3DXMATERIAL*>(materials->GetBufferPointer());
  EXPECT_FLOAT_EQ(1.0f, mat[0].MatD3D.Diffuse.r);
  EXPECT_FLOAT_EQ(0.0f, mat[0].MatD3D.Diffuse.g);
  ASSERT_NE(nullptr, mat[0].pTextureFilename);
  EXPECT_STREQ("quad.png", mat[0].pTextureFilename);

  // Seen from -z, the texture's (0, 0) corner is the quad's top left.
  IDirect3DTexture9* t = d.Texture(2, 2, {0xFF110000, 0xFF220000, 0xFF330000, 0xFF440000});
  D3DXMATRIX view, proj;
  D3DXVECTOR3 eye(0, 0, -3), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  // At 90 degrees and distance 3 the quad reaches a third of the way from the centre to each edge:
  // 16 ± 5.33 pixels, so it spans about 10.7 to 21.3 and its texels meet at 16.
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 1, 0.1f, 100);
  d.dev->SetTransform(D3DTS_VIEW, &view);
  d.dev->SetTransform(D3DTS_PROJECTION, &proj);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Counter-clockwise faces are dropped. The quad's faces run clockwise when seen from -z, so they
  // are drawn only if the loader keeps their winding.
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  d.dev->SetTexture(0, t);
  // The first argument defaults to the texture, so the texel reaches the target without being
  // multiplied by the vertex colour.
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  d.dev->BeginScene();
  ASSERT_EQ(D3D_OK, mesh->DrawSubset(0));
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  // Columns and rows 12 and 19 lie well inside the four texel areas, clear of the edges and of the
  // seam at 16. Pixel 0 lies outside the quad and keeps the clear colour.
  EXPECT_EQ(0xFF110000u, px[12 * 32 + 12]);
  EXPECT_EQ(0xFF220000u, px[12 * 32 + 19]);
  EXPECT_EQ(0xFF330000u, px[19 * 32 + 12]);
  EXPECT_EQ(0xFF440000u, px[19 * 32 + 19]);
  EXPECT_EQ(0xFF000000u, px[0]);
  t->Release();
  materials->Release();
  mesh->Release();

  EXPECT_EQ(D3DERR_NOTFOUND, D3DXLoadMeshFromXA((path + ".none").c_str(), 0, d.dev, nullptr, nullptr, nullptr,
                                                nullptr, &mesh));
  const char garbage[] = "xof 0303txt 0032\nMesh { 4; broken";
  // sizeof counts the closing zero byte as well. The mesh data breaks off after the vertex count,
  // which must be reported as invalid data.
  EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXLoadMeshFromXInMemory(garbage, sizeof(garbage), 0, d.dev, nullptr, nullptr,
                                                           nullptr, nullptr, &mesh));
  // Releasing the mesh above did not reset the variable, so null here shows that a failed load
  // clears its output pointer.
  EXPECT_EQ(nullptr, mesh);
  std::remove(path.c_str());
}
