// The fixed-function vertex path as the engine drives it: its camera, its
// streams and declarations, lighting, texture transforms and generated
// coordinates, clipping at the near plane.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/d3d9/D3dxMath.h"
#include "tests/platform/d3d9/D3dTestUtil.h"

using namespace d3dtest;

namespace {

// The engine's default camera: a picture one unit high at depth 0 fills the
// height of the back buffer.
void EngineCamera(IDirect3DDevice9* dev, UINT w, UINT h, bool halfPixel) {
  D3DXMATRIX view, proj;
  // The field of view is 45 degrees, so half of it is pi / 8 and the eye stands 0.5 / tan(pi / 8),
  // about 1.207, in front of depth 0. There the view reaches 0.5 up and down and, at the 4 : 3
  // aspect, 2/3 to each side: exactly the corners PlaneStreams uses.
  D3DXVECTOR3 eye(0, 0, -0.5f / std::tan(D3DX_PI / 8)), at(0, 0, 1), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 4, 4.0f / 3.0f, 0.1f, 100.0f);
  if (halfPixel) {
    // The video object's shift of half a pixel left and up, so texels meet pixels.
    D3DXMATRIX shift;
    // Clip space is 2 units wide over w pixels, so 1 / w is half a pixel; y points up, hence the
    // positive 1 / h. Direct3D 9 puts pixel centres at whole coordinates, so without the shift
    // pixel 0 would sample u = 0, the border of a texel, instead of its middle.
    D3DXMatrixTranslation(&shift, -1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h), 0);
    // With row vectors the shift applies after the projection. Its translation row is multiplied
    // by w, so the offset is still half a pixel after the perspective divide, at every depth.
    proj = proj * shift;
  }
  dev->SetTransform(D3DTS_VIEW, &view);
  dev->SetTransform(D3DTS_PROJECTION, &proj);
}

// Owns one reference to each object PlaneStreams creates and releases those that are set. The
// tests declare it after their Device, so it is destroyed while the device still exists.
struct Streams {
  IDirect3DVertexBuffer9 *pos = nullptr, *nrm = nullptr, *uv = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  ~Streams() {
    for (IUnknown* u : std::initializer_list<IUnknown*>{pos, nrm, uv, ib, decl})
      if (u) u->Release();
  }
};

// The plane geometry of the engine in separate streams with declaration A.
void PlaneStreams(IDirect3DDevice9* dev, Streams& s, float nz = 0) {
  // Corners run top left, top right, bottom right, bottom left; the normals and texture
  // coordinates below keep that order. Despite its name, nz is the depth of all four positions,
  // and only depth 0 fills the frame exactly.
  const float pos[] = {-2.f / 3, 0.5f, nz, 2.f / 3, 0.5f, nz, 2.f / 3, -0.5f, nz, -2.f / 3, -0.5f, nz};
  const float nrm[] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  const float uv[] = {0, 0, 1, 0, 1, 1, 0, 1};
  // Both triangles share the diagonal from corner 3 to corner 1 and run clockwise on the screen.
  const uint16_t idx[] = {3, 0, 1, 1, 2, 3};
  auto fill = [&](IDirect3DVertexBuffer9** vb, const void* data, UINT size) {
    // A discarding lock is valid only on a dynamic buffer, and dynamic buffers cannot live in the
    // managed pool. The index buffer below is not dynamic, so it is locked without flags.
    dev->CreateVertexBuffer(size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, vb, nullptr);
    void* p;
    (*vb)->Lock(0, 0, &p, D3DLOCK_DISCARD);
    std::memcpy(p, data, size);
    (*vb)->Unlock();
  };
  fill(&s.pos, pos, sizeof(pos));
  fill(&s.nrm, nrm, sizeof(nrm));
  fill(&s.uv, uv, sizeof(uv));
  dev->CreateIndexBuffer(sizeof(idx), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &s.ib, nullptr);
  void* p;
  s.ib->Lock(0, 0, &p, 0);
  std::memcpy(p, idx, sizeof(idx));
  s.ib->Unlock();
  const D3DVERTEXELEMENT9 decl[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                    {1, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
                                    {2, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
                                    D3DDECL_END()};
  dev->CreateVertexDeclaration(decl, &s.decl);
  dev->SetVertexDeclaration(s.decl);
  // A null vertex shader selects the fixed-function path that these tests exercise.
  dev->SetVertexShader(nullptr);
  // The strides equal the element sizes, three floats or two, because each stream carries a single
  // element at offset 0.
  dev->SetStreamSource(0, s.pos, 0, 12);
  dev->SetStreamSource(1, s.nrm, 0, 12);
  dev->SetStreamSource(2, s.uv, 0, 8);
  dev->SetIndices(s.ib);
}

}  // namespace

TEST(Transform, EngineCameraMapsThePictureTexelForPixel) {
  const UINT W = 64, H = 48;
  Device d(W, H);
  std::vector<uint32_t> tex(W * H);
  // The product wraps at 32 bits and the shift leaves 24, so the colour varies from texel to texel
  // while alpha stays 0xFF.
  for (UINT i = 0; i < W * H; ++i) tex[i] = 0xFF000000u | (i * 0x9E3779B1u >> 8);
  IDirect3DTexture9* t = d.Texture(W, H, tex);
  EngineCamera(d.dev, W, H, true);
  Streams s;
  PlaneStreams(d.dev, s);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // The half-pixel shift puts the left and top edges of the plane just outside the view, so the
  // draw also has to cope with that overhang while clipping is off.
  d.dev->SetRenderState(D3DRS_CLIPPING, FALSE);
  d.dev->SetTexture(0, t);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d.dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  d.dev->BeginScene();
  ASSERT_EQ(D3D_OK, d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
  d.dev->EndScene();
  // Nothing clears the target first, so equality also requires the two triangles to cover every
  // pixel, the shared diagonal included.
  EXPECT_EQ(tex, d.Read());
  t->Release();
}

TEST(Transform, TextureTransformScalesTwoComponentCoordinates) {
  // Scaling (0.5, 0.5) of a 2 x 2 texture: the whole frame shows texel (0, 0).
  const UINT W = 16, H = 12;
  Device d(W, H);
  IDirect3DTexture9* t = d.Texture(2, 2, {0xFF110000, 0xFF220000, 0xFF330000, 0xFF440000});
  EngineCamera(d.dev, W, H, true);
  Streams s;
  PlaneStreams(d.dev, s);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.dev->SetTexture(0, t);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  D3DXMATRIX m;
  // Texel 0 ends at 0.5. The last column samples 15.5 / 16 x 0.49, about 0.475, and so stays
  // inside it; without the transform the right half of the frame would show other texels.
  D3DXMatrixScaling(&m, 0.49f, 0.49f, 1);
  d.dev->SetTransform(D3DTS_TEXTURE0, &m);
  // The matrix alone has no effect: the flags default to disabled, and COUNT2 turns the transform
  // on and passes two coordinates to the sampler.
  d.dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  d.dev->BeginScene();
  d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
  d.dev->EndScene();
  for (uint32_t p : d.Read()) ASSERT_EQ(0xFF110000u, p);
  t->Release();
}

TEST(Transform, CameraSpaceReflectionFacesTheCentreTexel) {
  // A plane facing the camera reflects the view ray back at the screen centre:
  // with the engine's reflection transform that is texture coordinate (0.5, 0.5).
  const UINT W = 16, H = 12;
  Device d(W, H);
  IDirect3DTexture9* t = d.Texture(2, 2, {0xFF110000, 0xFF220000, 0xFF330000, 0xFF440000});
  EngineCamera(d.dev, W, H, false);
  Streams s;
  PlaneStreams(d.dev, s);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.dev->SetTexture(0, t);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // The generated vector replaces the coordinates of the uv stream. It is computed at each vertex
  // and interpolated: the corner (2/3, 0.5, 0) reflects to about (0.45, 0.34, -0.82), which the
  // transform below takes to (0.73, 0.33).
  d.dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
  D3DXMATRIX scale, move;
  // Camera y points up and v points down, hence the negative scale. Scaling comes first in the
  // product; the other order would halve the offset of 0.5 as well.
  D3DXMatrixScaling(&scale, 0.5f, -0.5f, 1);
  // Generated coordinates enter the transform as (x, y, z, 1), so the translation in the fourth
  // row takes effect.
  D3DXMatrixTranslation(&move, 0.5f, 0.5f, 0);
  D3DXMATRIX m = scale * move;
  d.dev->SetTransform(D3DTS_TEXTURE0, &m);
  d.dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  d.dev->BeginScene();
  d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  // Just right of and below the centre the reflected ray bends toward texel (1, 1).
  EXPECT_EQ(0xFF440000u, px[(H / 2) * W + W / 2]);
  t->Release();
}

TEST(Transform, PointLightMaterialAndAmbient) {
  const UINT W = 16, H = 12;
  Device d(W, H);
  EngineCamera(d.dev, W, H, false);
  Streams s;
  PlaneStreams(d.dev, s);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Diffuse = {1, 1, 1, 1};
  light.Specular = {1, 1, 1, 1};
  light.Position = {0, 0, -2};
  light.Range = 1000;
  // With the other two factors zero the attenuation is 1 at any distance, which lets the expected
  // value below leave it out.
  light.Attenuation0 = 1;
  d.dev->SetLight(0, &light);
  d.dev->LightEnable(0, TRUE);
  D3DMATERIAL9 mat{};
  // The plane's vertices carry no colour, so the material supplies the diffuse and ambient terms.
  mat.Diffuse = {0.5f, 0.25f, 1, 1};
  mat.Ambient = {0.2f, 0.2f, 0.2f, 1};
  d.dev->SetMaterial(&mat);
  d.dev->SetRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
  d.dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  d.dev->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // The second argument defaults to the current colour, which at stage 0 is the lit vertex colour,
  // so no texture takes part.
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  d.dev->BeginScene();
  d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
  d.dev->EndScene();
  // At a corner (2/3, 0.5, 0): N = (0, 0, -1), L toward (0, 0, -2).
  auto expect = [&](float x, float y, int px, int py) {
    float lx = -x, ly = -y, lz = -2, len = std::sqrt(lx * lx + ly * ly + lz * lz);
    // At the corner the distance is about 2.167 and N.L = 2 / 2.167 = 0.923. Red is then 0.2 + 0.5
    // x 0.923 = 0.66, or about 169 of 255, green about 110, and blue exceeds 1 and is clamped to
    // 255.
    float ndl = -lz / len;
    uint32_t c = d.Read()[static_cast<size_t>(py) * W + px];
    const float diffuse[3] = {0.5f, 0.25f, 1};
    for (int k = 0; k < 3; ++k) {
      float v = std::min(1.0f, 0.2f + diffuse[k] * ndl) * 255;
      EXPECT_NEAR(v, static_cast<float>(Ch(c, 2 - k)), 3.0f) << px << "," << py << " channel " << k;
    }
  };
  // Lighting is per vertex: all four corners see the light alike, so the
  // whole picture carries the corners' value, the centre too.
  expect(-2.f / 3, 0.5f, 0, 0);
  // The corner's position is passed on purpose for the centre pixel. Lighting computed per pixel
  // would have N.L = 1 there and red near 179, outside the tolerance of 3.
  expect(-2.f / 3, 0.5f, W / 2, H / 2);
}

TEST(Transform, NearPlaneClipsWithoutLosingThePartInFront) {
  const UINT W = 32, H = 32;
  Device d(W, H);
  D3DXMATRIX proj;
  // No view transform is set, so the camera sits at the origin looking along +z, with the near
  // plane at 1 and a 90 degree view. The floor at y = -1 meets the near plane exactly at the
  // bottom edge of the picture.
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 1, 1, 100);
  d.dev->SetTransform(D3DTS_PROJECTION, &proj);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  // A floor running from behind the camera to far ahead, and a triangle wholly behind.
  V floor[4] = {{-10, -1, -5, 0xFFFFFFFF}, {10, -1, -5, 0xFFFFFFFF}, {-10, -1, 50, 0xFFFFFFFF}, {10, -1, 50, 0xFFFFFFFF}};
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  // Dividing by the negative w without clipping would mirror this triangle into the lower half of
  // the view: (0, 3, -3) would land at (0, -1). It is drawn after the floor, so any such red would
  // show.
  V behind[3] = {{-1, 1, -3, 0xFFFF0000}, {1, 1, -3, 0xFFFF0000}, {0, 3, -3, 0xFFFF0000}};
  d.dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  d.dev->BeginScene();
  d.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, floor, sizeof(V));
  d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, behind, sizeof(V));
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  EXPECT_EQ(0xFFFFFFFFu, px[(H - 1) * W + W / 2]);  // the floor below the horizon
  EXPECT_EQ(0xFF000000u, px[W / 2]);                // sky above it, nothing from behind
  for (uint32_t p : px) EXPECT_NE(0xFFFF0000u, p);
}

TEST(Transform, EdgeStripLightingGivesWhiteWithVertexAlpha) {
  // Lighting on, no light, ambient white and a material that is ambient
  // white only: the colour is white and the alpha the vertex's.
  const UINT W = 16, H = 12;
  Device d(W, H);
  EngineCamera(d.dev, W, H, false);
  IDirect3DTexture9* t = d.Texture(1, 1, {0xFF804020});
  struct V {
    float x, y, z, nx, ny, nz;
    D3DCOLOR c;
    float u, v;
  };
  // The vertex layout must match the FVF set below: position and normal 24 bytes, colour 4,
  // texture coordinates 8.
  static_assert(sizeof(V) == 36);
  V strip[4] = {{-2.f / 3, -0.5f, 0, 0, 0, 1, 0x80FFFFFF, 0, 1}, {-2.f / 3, 0.5f, 0, 0, 0, 1, 0x80FFFFFF, 0, 0},
                {2.f / 3, -0.5f, 0, 0, 0, 1, 0x80FFFFFF, 1, 1}, {2.f / 3, 0.5f, 0, 0, 0, 1, 0x80FFFFFF, 1, 0}};
  D3DMATERIAL9 mat{};
  mat.Ambient = {1, 1, 1, 1};
  d.dev->SetMaterial(&mat);
  d.dev->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  d.dev->LightEnable(0, FALSE);
  d.dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  // Vertex colours let the diffuse alpha come from the vertex, 0x80. The zeroed material has a
  // diffuse alpha of 0, which would make the strip invisible under the blending below.
  d.dev->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d.dev->SetTexture(0, t);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d.dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d.dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  d.dev->BeginScene();
  ASSERT_EQ(D3D_OK, d.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(V)));
  d.dev->EndScene();
  // Texture 0x804020 at alpha 128 (255 x 128) over black.
  uint32_t a = Mul8(255, 128);
  // The black background adds nothing, so each texture channel is just scaled by alpha: 0x80, 0x40
  // and 0x20 come out near 0x40, 0x20 and 0x10.
  uint32_t expected = 0xFF000000u | Mul8(Mul8(0x80, a), 255) << 16 | Mul8(Mul8(0x40, a), 255) << 8 | Mul8(0x20, a);
  uint32_t got = d.Read()[(H / 2) * W + W / 2];
  EXPECT_EQ(expected, got);
  t->Release();
}

TEST(Transform, FourStreamDeclarationWithColours) {
  // Position, normal, texture coordinates and colour from separate streams
  // (strides 12, 12, 8, 4), as the shattered picture draws.
  const UINT W = 16, H = 12;
  Device d(W, H);
  EngineCamera(d.dev, W, H, true);
  Streams s;
  PlaneStreams(d.dev, s);
  const D3DVERTEXELEMENT9 declB[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                     {1, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
                                     {2, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
                                     {3, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                                     D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->CreateVertexDeclaration(declB, &decl));
  IDirect3DVertexBuffer9* colors = nullptr;
  d.dev->CreateVertexBuffer(16, 0, 0, D3DPOOL_MANAGED, &colors, nullptr);
  uint32_t* c;
  colors->Lock(0, 0, reinterpret_cast<void**>(&c), 0);
  for (int i = 0; i < 4; ++i) c[i] = 0xFF00FF00;
  colors->Unlock();
  // Stream bindings are kept apart from the declaration, so streams 0 to 2 stay as PlaneStreams
  // bound them and only the colours in stream 3 are added.
  d.dev->SetVertexDeclaration(decl);
  d.dev->SetStreamSource(3, colors, 0, 4);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  IDirect3DTexture9* t = d.Texture(1, 1, {0xFF80FF80});
  d.dev->SetTexture(0, t);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d.dev->BeginScene();
  ASSERT_EQ(D3D_OK, d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
  d.dev->EndScene();
  // Green vertex colour times the texture 0x80FF80 leaves pure green. If stream 3 were ignored,
  // the diffuse colour would default to white and the texture's red and blue would remain.
  for (uint32_t p : d.Read()) ASSERT_EQ(0xFF00FF00u, p);
  decl->Release();
  colors->Release();
  t->Release();
}
