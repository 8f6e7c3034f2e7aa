// Pixels drawn by the rasteriser against values computed from the formulas
// of fixed-function Direct3D 9: coverage and fill rule, point and bilinear
// sampling, addressing, stage operations, blending, tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <tuple>

#include "platform/d3d9/PixelFormat.h"
#include "tests/platform/d3d9/D3dTestUtil.h"

using namespace d3dtest;

namespace {

// Red follows the column, green the row and blue their sum, so a texel read from the wrong place
// changes the colour: x = 1, y = 2 gives red 50, green 105 and blue 60, or 0xFF32693C. Nothing is
// masked, so the size has to keep the channels below 256; the 6 x 5 picture drawn below reaches
// red 210 and green 205.
std::vector<uint32_t> Checker(UINT w, UINT h) {
  std::vector<uint32_t> p(w * h);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) p[y * w + x] = 0xFF000000u | (x * 40 + 10) << 16 | (y * 50 + 5) << 8 | ((x + y) * 20);
  return p;
}

// Sets what a test needs to see single texels: no lighting, so that vertex colours are not
// computed from lights, no culling, so that the winding does not matter, and point filters both
// ways. The mip filter, the address modes and the stage operations are left to the caller.
void PointSampling(Device& d) {
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
}

// Draws texture t unchanged through bilinear filtering.
void LinearSelect(Device& d, IDirect3DTexture9* t) {
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d.dev->SetTexture(0, t);
  // Colour argument 1 is the texture by default, and the alpha operation of stage 0 selects its
  // first argument by default, so setting the colour operation is enough for the texel to pass
  // through whole.
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
}

}  // namespace

TEST(Raster, ClearFillsTargetWithOpaqueColour) {
  Device d(8, 4);
  ASSERT_EQ(D3D_OK, d.hr);
  // The colour is passed with alpha 0 and expected back with alpha 0xFF, so the comparison covers
  // the alpha byte of the read-back as well as the colour.
  ASSERT_EQ(D3D_OK, d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00123456, 1.0f, 0));
  for (uint32_t p : d.Read()) EXPECT_EQ(0xFF123456u, p);
}

TEST(Raster, PointSamplingReproducesTexelsOneToOne) {
  Device d(6, 5);
  std::vector<uint32_t> tex = Checker(6, 5);
  IDirect3DTexture9* t = d.Texture(6, 5, tex);
  PointSampling(d);
  d.dev->SetTexture(0, t);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.dev->BeginScene();
  // The quad has the size of the texture, so pixel (x, y) samples the centre of texel (x, y) and
  // the read-back can be compared with the texture array itself.
  d.Quad(0, 0, 6, 5);
  d.dev->EndScene();
  EXPECT_EQ(tex, d.Read());
  t->Release();
}

TEST(Raster, BilinearAtHalfTexelOffsetsAverages) {
  // A 2 x 2 texture drawn on 1 pixel at the texture's centre averages all four texels.
  Device d(1, 1);
  // Red, green and blue are each 255 in one texel and 0 in the other three, so the three channels
  // must come out equal; a wrong weight for one of these texels shows in its channel.
  std::vector<uint32_t> tex = {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  IDirect3DTexture9* t = d.Texture(2, 2, tex);
  LinearSelect(d, t);
  d.dev->BeginScene();
  d.Quad(0, 0, 1, 1, 0, 0, 1, 1);
  d.dev->EndScene();
  // Every channel: (0 + 0 + 0 + 255) / 4 rounded = 64.
  EXPECT_EQ(0xFF404040u, d.Read()[0]);
  t->Release();
}

TEST(Raster, BilinearAtTheTexturesOwnSizeIsTexelExact) {
  // 1 / size is not exact in float for sizes other than powers of two; each
  // pixel centre must still land on its texel at every vector level.
  const std::pair<UINT, UINT> sizes[] = {{160, 120}, {640, 480}, {720, 486}, {1920, 1080}};
  for (auto [w, h] : sizes) {
    std::vector<uint32_t> tex(w * h);
    // The product is cut to 32 bits before the shift, which leaves 24 colour bits under the fixed
    // alpha of 0xFF. Neighbouring texels are far apart in value, so a small weight given by
    // mistake to the next texel tends to show.
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = 0xFF000000u | (static_cast<uint32_t>(i * 2654435761u) >> 8);
    // Level 0 switches the vector code off; for the others it is switched on first and then
    // capped. The settings are made before the device exists and are not tied to it, which is why
    // the test ends by switching the vector code on again.
    for (uint32_t level = 0; level <= 3; ++level) {
      D3dUseSimd(level != 0);
      if (level != 0) D3dLimitSimd(level);
      Device d(w, h);
      IDirect3DTexture9* t = d.Texture(w, h, tex);
      LinearSelect(d, t);
      d.dev->BeginScene();
      d.Quad(0, 0, static_cast<float>(w), static_cast<float>(h), 0, 0, 1, 1);
      d.dev->EndScene();
      EXPECT_TRUE(tex == d.Read()) << w << "x" << h << " level " << level;
      t->Release();
    }
  }
  D3dUseSimd(true);
}

namespace {

// Vertex colours added to the target: a pixel drawn twice shows.
void AddDiffuse(Device& d) {
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // With both factors one the target gets source plus target: drawn in 0x101010, a pixel covered
  // once over black reads 0x101010, one covered twice reads 0x202020 and a gap keeps the clear
  // colour.
  d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // Colour argument 2 is the current colour by default, which in stage 0 is the vertex colour, so
  // no texture has to be set.
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
}

}  // namespace

TEST(Raster, TopLeftFillRuleCoversEachPixelOnce) {
  // Two triangles sharing a diagonal, additively blended: every pixel once.
  Device d(16, 16);
  AddDiffuse(d);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
  d.dev->BeginScene();
  d.Quad(2.3f, 1.7f, 13.1f, 14.6f, 0, 0, 1, 1, 0xFF101010);
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Pixel centres (x, y) inside [2.3 - 0.5, 13.1 - 0.5) x [1.7 - 0.5, 14.6 - 0.5).
      bool inside = x >= 1.8f && x < 12.6f && y >= 1.2f && y < 14.1f;
      // Columns 2 to 12 and rows 2 to 14 are inside, 143 pixels. On the shared diagonal a pixel
      // taken by both triangles would read 0xFF202020 and one taken by neither 0xFF000000, so
      // comparing with the one colour finds either mistake.
      EXPECT_EQ(inside ? 0xFF101010u : 0xFF000000u, px[y * 16 + x]) << x << "," << y;
    }
}

namespace {

// One pixel drawn with a 1 x 1 texture of colour tex, vertex colour diffuse
// and texture factor tf, through stage 0 set up by `setup`.
uint32_t OnePixel(uint32_t tex, uint32_t diffuse, uint32_t tf, const std::function<void(IDirect3DDevice9*)>& setup,
                  D3DFORMAT target = D3DFMT_A8R8G8B8) {
  Device d(1, 1, target);
  IDirect3DTexture9* t = d.Texture(1, 1, {tex});
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_TEXTUREFACTOR, tf);
  d.dev->SetTexture(0, t);
  // The callback runs after the texture and the factor are in place, so it can fetch the texture
  // from stage 0 and use it in another stage, as the multi-stage test does, and what it sets
  // overrides the states above.
  setup(d.dev);
  // Blending is not enabled here, so the cleared value is simply replaced and the pixel read back
  // is the output of the last active stage. The default target format has an alpha channel, which
  // lets callers check the alpha operation too.
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
  d.dev->BeginScene();
  d.Quad(0, 0, 1, 1, 0, 0, 1, 1, diffuse);
  d.dev->EndScene();
  uint32_t v = d.Read()[0];
  t->Release();
  return v;
}

// Channel 0 is the lowest byte of the result and 3 the alpha; f receives the number for formulas
// that treat alpha differently. The result is cut to eight bits, not clamped, so f has to saturate
// by itself: a sum of 300 returned as it is would become 44.
uint32_t PerChannel(uint32_t a, uint32_t b, const std::function<uint32_t(uint32_t, uint32_t, int)>& f) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) out |= (f(Ch(a, c), Ch(b, c), c) & 0xFF) << (8 * c);
  return out;
}

}  // namespace

TEST(Raster, StageOperationsFollowTheirFormulas) {
  // The values reach both limits: T + D passes 255 in alpha, green and blue, and T - D falls below
  // 0 in green and blue, where the stage has to stop at 255 and at 0.
  const uint32_t T = 0xC0804020, D = 0x9060C0F0, F = 0x40FF2080;
  struct Case {
    const char* name;
    DWORD op;
    DWORD arg1, arg2;
    uint32_t expected;
  };
  // Takes a signed value because the sum less 128 may be negative. For T and F it gives alpha 192
  // + 64 - 128 = 128, red 128 + 255 - 128 = 255, green 64 + 32 - 128 clamped to 0 and blue 32 +
  // 128 - 128 = 32, so 0x80FF0020 is expected.
  auto sat = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  const Case cases[] = {
      {"selectarg1", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, T},
      {"selectarg2", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D},
      {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       PerChannel(T, D, [](uint32_t a, uint32_t b, int) { return Mul8(a, b); })},
      {"modulate2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       PerChannel(T, D, [](uint32_t a, uint32_t b, int) { return std::min(255u, 2 * Mul8(a, b)); })},
      {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       PerChannel(T, D, [](uint32_t a, uint32_t b, int) { return std::min(255u, a + b); })},
      {"addsigned", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_TFACTOR,
       PerChannel(T, F, [&](uint32_t a, uint32_t b, int) { return sat(static_cast<int>(a + b) - 128); })},
      {"subtract", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       PerChannel(T, D, [](uint32_t a, uint32_t b, int) { return a > b ? a - b : 0; })},
      {"blendtexturealpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TFACTOR, D3DTA_DIFFUSE,
       PerChannel(F, D, [&](uint32_t a, uint32_t b, int) { return Mul8(a, T >> 24) + Mul8(b, 255 - (T >> 24)); })},
      {"tfactor complement", D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, ~F},
      {"alpha replicate", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0xC0C0C0C0},
  };
  for (const Case& c : cases) {
    uint32_t got = OnePixel(T, D, F, [&](IDirect3DDevice9* dev) {
      // The same operation and arguments go to the colour half and the alpha half of the stage, so
      // one formula holds for the four channels and PerChannel can work out the whole pixel.
      for (auto [op, a1, a2] : {std::tuple{D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2},
                                std::tuple{D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2}}) {
        dev->SetTextureStageState(0, op, c.op);
        dev->SetTextureStageState(0, a1, c.arg1);
        dev->SetTextureStageState(0, a2, c.arg2);
      }
    });
    EXPECT_EQ(c.expected, got) << c.name;
  }
}

TEST(Raster, MultiStageChainWithMultiplyAddAndDisable) {
  const uint32_t T = 0xFF804020, D = 0x80204060, F = 0xFF808080;
  // Stage 0: texture x diffuse; stage 1: current + texture x tfactor; stage 2 disabled.
  uint32_t got = OnePixel(T, D, F, [](IDirect3DDevice9* dev) {
    IDirect3DBaseTexture9* t = nullptr;
    // GetTexture adds a reference that has to be given back. The device keeps its own for the
    // texture set in stage 1, so the Release below does not destroy it.
    dev->GetTexture(0, &t);
    dev->SetTexture(1, t);
    t->Release();
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    // Alpha takes a path of its own: stage 0 picks the vertex alpha, 0x80, instead of the
    // texture's 0xFF, and stage 1 hands it on. A mix-up of colour and alpha operations therefore
    // shows in the top byte.
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // The operation gives argument 0 plus argument 1 times argument 2. Red leaves stage 0 as 128 x
    // 32 / 255 = 16 and gains 128 x 128 / 255 = 64, which makes 80; green gives 16 + 32 = 48 and
    // blue 12 + 16 = 28, so with the vertex alpha the pixel is 0x8050301C.
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
    dev->SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    dev->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  });
  uint32_t stage0 = PerChannel(T, D, [](uint32_t a, uint32_t b, int) { return Mul8(a, b); });
  uint32_t expected = PerChannel(stage0, T, [&](uint32_t cur, uint32_t t, int c) {
    return c == 3 ? Ch(D, 3) : std::min(255u, cur + Mul8(t, Ch(F, c)));
  });
  EXPECT_EQ(expected, got);
}

TEST(Raster, EveryBlendFactorPerPixel) {
  const uint32_t S = 0x60C08040, Dst = 0xA0306090, BF = 0x8040C020;
  // Gives the factor of one channel on a scale of 0 to 255. The saturating factor is the smaller
  // of the source alpha and 255 less the target alpha for colour, and full for alpha: with 0x60
  // and 0xA0 that is min(96, 95) = 95, so the limit set by the target alpha is the one that takes
  // effect.
  auto factor = [&](DWORD f, int c) -> uint32_t {
    uint32_t sa = S >> 24, da = Dst >> 24;
    switch (f) {
      case D3DBLEND_ZERO: return 0;
      case D3DBLEND_ONE: return 255;
      case D3DBLEND_SRCCOLOR: return Ch(S, c);
      case D3DBLEND_INVSRCCOLOR: return 255 - Ch(S, c);
      case D3DBLEND_SRCALPHA: return sa;
      case D3DBLEND_INVSRCALPHA: return 255 - sa;
      case D3DBLEND_DESTALPHA: return da;
      case D3DBLEND_INVDESTALPHA: return 255 - da;
      case D3DBLEND_DESTCOLOR: return Ch(Dst, c);
      case D3DBLEND_INVDESTCOLOR: return 255 - Ch(Dst, c);
      case D3DBLEND_SRCALPHASAT: return c == 3 ? 255 : std::min(sa, 255 - da);
      case D3DBLEND_BLENDFACTOR: return Ch(BF, c);
      case D3DBLEND_INVBLENDFACTOR: return 255 - Ch(BF, c);
      default: return 0;
    }
  };
  const DWORD factors[] = {D3DBLEND_ZERO,        D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,    D3DBLEND_INVSRCCOLOR,
                           D3DBLEND_SRCALPHA,    D3DBLEND_INVSRCALPHA,  D3DBLEND_DESTALPHA,   D3DBLEND_INVDESTALPHA,
                           D3DBLEND_DESTCOLOR,   D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT, D3DBLEND_BLENDFACTOR,
                           D3DBLEND_INVBLENDFACTOR};
  // Both factors vary over every value, four pixels at a time and one alone,
  // so the vector paths and the pixel-by-pixel path are both checked.
  Device d(5, 1, D3DFMT_A8R8G8B8);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_BLENDFACTOR, BF);
  // Colour and alpha both come straight from the vertex colour, so the source that reaches the
  // blend is exactly S.
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  for (DWORD sf : factors)
    for (DWORD df : factors) {
      d.dev->SetRenderState(D3DRS_SRCBLEND, sf);
      d.dev->SetRenderState(D3DRS_DESTBLEND, df);
      // The target is cleared anew for each of the 169 pairs, because blending reads what is there
      // and the result of one pair would otherwise become the input of the next.
      d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, Dst, 1, 0);
      d.dev->BeginScene();
      d.Quad(0, 0, 5, 1, 0, 0, 1, 1, S);
      d.dev->EndScene();
      // The two products are worked out separately, then added and limited to 255. With both
      // factors one, alpha is 96 + 160 = 256, held at 255, red 192 + 48 = 240, green 224 and blue
      // 208, so 0xFFF0E0D0 is expected.
      uint32_t expected = 0;
      for (int c = 0; c < 4; ++c)
        expected |= std::min(255u, Mul8(Ch(S, c), factor(sf, c)) + Mul8(Ch(Dst, c), factor(df, c))) << (8 * c);
      for (uint32_t px : d.Read()) ASSERT_EQ(expected, px) << "src " << sf << " dest " << df;
    }
}

TEST(Raster, AddressingModesWithPointSampling) {
  // A 4 x 1 texture drawn over 12 pixels with u from -1 to 2.
  const std::vector<uint32_t> tex = {0xFF000010, 0xFF000020, 0xFF000030, 0xFF000040};
  struct Case {
    DWORD mode;
    int texel[12];
  };
  // The 12 pixels span three texture widths at one texel a pixel, so pixel i asks for texel i - 4.
  // Pixel 0 asks for -4, which clamps to 0, wraps to 0 and mirrors to 3; pixel 8 asks for 4, which
  // becomes 3, 0 and 3. From pixel 9 on, mirroring once stays at 3 while mirroring runs back to 0.
  const Case cases[] = {
      {D3DTADDRESS_CLAMP, {0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3}},
      {D3DTADDRESS_WRAP, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
      {D3DTADDRESS_MIRROR, {3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0}},
      {D3DTADDRESS_MIRRORONCE, {3, 2, 1, 0, 0, 1, 2, 3, 3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    Device d(12, 1);
    IDirect3DTexture9* t = d.Texture(4, 1, tex);
    PointSampling(d);
    d.dev->SetTexture(0, t);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Setting the u mode is enough: v runs from 0 to 1 over the single row and does not leave the
    // texture.
    d.dev->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
    d.dev->BeginScene();
    d.Quad(0, 0, 12, 1, -1, 0, 2, 1);
    d.dev->EndScene();
    std::vector<uint32_t> px = d.Read();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(tex[c.texel[i]], px[i]) << "mode " << c.mode << " pixel " << i;
    t->Release();
  }
}

TEST(Raster, BilinearMagnificationMatchesTheFilterFormula) {
  // 8 x 1 texture magnified 4 times between its texel centres: every pixel's
  // texel coordinate is exact in 1/128 units, t = 208 + 32 i. The same
  // texture laid along v (1 x 8 across the screen) takes the general path.
  std::vector<uint32_t> tex(8);
  // Red rises by 30 a texel, green falls by 31 and blue jumps about, wrapped to eight bits, so a
  // wrong neighbour or a wrong weight moves the three channels in different ways.
  for (int i = 0; i < 8; ++i) tex[i] = 0xFF000000u | static_cast<uint32_t>(i * 30 + 5) << 16 | static_cast<uint32_t>(250 - i * 31) << 8 | static_cast<uint32_t>((i * 97) & 0xFF);
  auto expected = [&](int i) {
    // The centre of pixel i is at u = 0.25 + (i + 0.5) / 32, that is 2 + (i + 0.5) / 4 texels, or
    // 1.625 + i / 4 counted from the centre of texel 0; times 128 this is 208 + 32 i. The low
    // seven bits are the weight of the next texel, the bits above them the texel. At i = 14, t is
    // 656, so texels 5 and 6 are the last ones read.
    int t = 208 + 32 * i, x0 = t >> 7, fx = t & 127;
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      // The factor 128 is the full weight across the other axis, so the weights add up to 128 x
      // 128 = 16384, and adding 8192 before the shift by 14 rounds to nearest. Red of pixel 0
      // mixes 35 and 65 with weights 48 and 80: 6880 / 128 = 53.75, which becomes 54.
      uint32_t v = (Ch(tex[x0], c) * (128 - fx) + Ch(tex[x0 + 1], c) * fx) * 128;
      out |= ((v + 8192) >> 14) << (8 * c);
    }
    return out;
  };
  for (bool alongV : {false, true}) {
    Device d(15, 1);
    IDirect3DTexture9* t = alongV ? d.Texture(1, 8, tex) : d.Texture(8, 1, tex);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d.dev->SetTexture(0, t);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.dev->BeginScene();
    // u from 0.25 at x = -0.5 to 0.75 at x = 15.5 (16 pixels' worth; 15 drawn).
    TlVertex q[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0.25f, 0.5f},
                     {15.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0.75f, 0.5f},
                     {-0.5f, 0.5f, 0, 1, 0xFFFFFFFF, 0.25f, 0.5f},
                     {15.5f, 0.5f, 0, 1, 0xFFFFFFFF, 0.75f, 0.5f}};
    // Swapping u and v in the vertices lets v run along the screen's x, while the rectangle drawn
    // and the expected values stay the same.
    if (alongV)
      for (TlVertex& v : q) std::swap(v.u, v.v);
    d.dev->SetFVF(kTlFvf);
    d.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TlVertex));
    d.dev->EndScene();
    std::vector<uint32_t> px = d.Read();
    for (int i = 0; i < 15; ++i) EXPECT_EQ(expected(i), px[i]) << (alongV ? "v " : "u ") << i;
    t->Release();
  }
}

TEST(Raster, AlphaTestDropsPixelsBelowTheReference) {
  Device d(4, 1);
  // The alphas lie below, on and above the reference of 1: 0 is dropped, while 1 equals the
  // reference and passes. Blending is off, so the pixel with alpha 1 is stored in full red and not
  // mixed with the clear colour.
  std::vector<uint32_t> tex = {0x00FF0000, 0x01FF0000, 0x80FF0000, 0xFFFF0000};
  IDirect3DTexture9* t = d.Texture(4, 1, tex);
  PointSampling(d);
  d.dev->SetTexture(0, t);
  d.dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_ALPHAREF, 1);
  d.dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
  d.dev->BeginScene();
  d.Quad(0, 0, 4, 1);
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  EXPECT_EQ(0xFF0000FFu, px[0]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(0xFFFF0000u, px[i]);
  t->Release();
}

TEST(Raster, DepthTestAndWrite) {
  Device d(8, 1, D3DFMT_X8R8G8B8, true);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  // Direct3D 9 has its pixel centres at whole coordinates, so edges moved by half a pixel cover
  // the columns from x0 up to, but not including, x1. The depth is the same at the four corners
  // and so over the whole quad.
  auto quad = [&](float x0, float x1, float z, D3DCOLOR c) {
    TlVertex q[4] = {{x0 - 0.5f, -0.5f, z, 1, c, 0, 0}, {x1 - 0.5f, -0.5f, z, 1, c, 0, 0},
                     {x0 - 0.5f, 0.5f, z, 1, c, 0, 0}, {x1 - 0.5f, 0.5f, z, 1, c, 0, 0}};
    d.dev->SetFVF(kTlFvf);
    d.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TlVertex));
  };
  d.dev->BeginScene();
  quad(0, 6, 0.5f, 0xFFFF0000);  // near
  quad(2, 8, 0.7f, 0xFF00FF00);  // farther: hidden where red is
  // Pixel 0 tells whether the write was really left out: with 0.5 still stored, yellow at 0.3
  // passes, but had blue stored its 0.1, yellow would fail and the pixel would stay blue.
  d.dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  quad(0, 1, 0.1f, 0xFF0000FF);  // nearest, does not write depth
  d.dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  quad(0, 1, 0.3f, 0xFFFFFF00);  // passes: the blue quad left depth at 0.5
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  const uint32_t expected[8] = {0xFFFFFF00, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000,
                                0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], px[i]) << i;
}

TEST(Raster, WholeDepthClearHoldsWhenDrawnLaterOrAfterAChangeOfBuffer) {
  // A clear of the whole depth buffer may wait, but whatever reads the
  // buffer later (a depth-tested draw, a partial clear, another buffer set
  // and set back) sees the cleared values, in order.
  Device d(8, 1, D3DFMT_X8R8G8B8, true);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  auto quad = [&](float x0, float x1, float z, D3DCOLOR c) {
    TlVertex q[4] = {{x0 - 0.5f, -0.5f, z, 1, c, 0, 0}, {x1 - 0.5f, -0.5f, z, 1, c, 0, 0},
                     {x0 - 0.5f, 0.5f, z, 1, c, 0, 0}, {x1 - 0.5f, 0.5f, z, 1, c, 0, 0}};
    d.dev->SetFVF(kTlFvf);
    d.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TlVertex));
  };
  IDirect3DSurface9* own = nullptr;
  IDirect3DSurface9* other = nullptr;
  // This call and the creation below each hand out a reference, which the test gives back at the
  // end, after the read-back.
  ASSERT_EQ(D3D_OK, d.dev->GetDepthStencilSurface(&own));
  ASSERT_EQ(D3D_OK, d.dev->CreateDepthStencilSurface(8, 1, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &other, nullptr));
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  d.dev->BeginScene();
  d.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  quad(0, 8, 0.5f, 0xFF0000FF);  // depth 0.5 everywhere
  // Had this clear been lost, columns 0 to 5 would still hold 0.5 and the green quad at 0.3 would
  // show there; with 0 stored it fails in those columns.
  d.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);  // held back
  d.dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  quad(0, 2, 0.9f, 0xFFFFFFFF);  // no depth test: drawn, the clear still waits
  d.dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  D3DRECT right = {6, 0, 8, 1};
  // The order of the two clears shows in columns 6 and 7: had the partial one been carried out
  // before the one held back, they would end at 0 and the green quad would appear nowhere.
  d.dev->Clear(1, &right, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);  // after the held clear
  d.dev->SetDepthStencilSurface(other);
  // The other buffer is cleared to 1 while the first one is off the device. If the waiting clear
  // belonged to the device and not to its buffer, this one could take its place, and the first
  // buffer would come back with 0.5 in columns 0 to 5.
  d.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  d.dev->SetDepthStencilSurface(own);
  quad(0, 8, 0.3f, 0xFF00FF00);  // passes only where the partial clear left 1
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  const uint32_t expected[8] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFF0000FF, 0xFF0000FF,
                                0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], px[i]) << i;
  own->Release();
  other->Release();
}

TEST(Raster, HeldBackDepthClearCoversTheTargetItWasMadeFor) {
  // The clear is made for a 4 x 2 target; a depth-tested draw into a
  // 4 x 1 target in between must not shrink it to one row.
  Device d(4, 2, D3DFMT_X8R8G8B8, true);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  // h is the height in rows, so the same helper fills both rows of the larger target with h = 2
  // and the single row of the smaller one with h = 1.
  auto quad = [&](float h, float z, D3DCOLOR c) {
    TlVertex q[4] = {{-0.5f, -0.5f, z, 1, c, 0, 0}, {3.5f, -0.5f, z, 1, c, 0, 0},
                     {-0.5f, h - 0.5f, z, 1, c, 0, 0}, {3.5f, h - 0.5f, z, 1, c, 0, 0}};
    d.dev->SetFVF(kTlFvf);
    d.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TlVertex));
  };
  IDirect3DSurface9* bb = nullptr;
  IDirect3DSurface9* small = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->GetRenderTarget(0, &bb));
  ASSERT_EQ(D3D_OK, d.dev->CreateRenderTarget(4, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &small, nullptr));
  d.dev->BeginScene();
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  quad(2, 0.5f, 0xFF0000FF);  // depth 0.5 in both rows
  d.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);  // held back
  // Setting a render target also resets the viewport to that target's size, so the next draw
  // reaches one row, although the depth buffer still set has two and its waiting clear was made
  // for both.
  d.dev->SetRenderTarget(0, small);
  quad(1, 0.2f, 0xFFFFFFFF);  // depth-tested: reads the buffer
  d.dev->SetRenderTarget(0, bb);
  // If just the first row had been cleared to 0, the second would still hold 0.5, and pixels 4 to
  // 7 would turn green because 0.3 is nearer.
  quad(2, 0.3f, 0xFF00FF00);  // hidden in both rows: the buffer holds 0
  d.dev->EndScene();
  std::vector<uint32_t> px = d.Read();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0xFF0000FFu, px[i]) << i;
  small->Release();
  bb->Release();
}

TEST(Raster, CullModesByScreenWinding) {
  for (DWORD mode : {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW}) {
    Device d(4, 4);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetRenderState(D3DRS_CULLMODE, mode);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    // Clockwise on screen (y down): top-left, top-right, bottom-left.
    TlVertex cw[3] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0}, {3.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                      {-0.5f, 3.5f, 0, 1, 0xFFFFFFFF, 0, 0}};
    // Swapping the last two vertices turns the winding round without moving the triangle. Both
    // triangles cover pixel 0, so that one pixel tells whether a triangle was drawn or culled.
    TlVertex ccw[3] = {cw[0], cw[2], cw[1]};
    for (auto* tri : {cw, ccw}) {
      // The target is cleared before each triangle, so that white left by the first is not taken
      // for the second.
      d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
      d.dev->SetFVF(kTlFvf);
      d.dev->BeginScene();
      d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TlVertex));
      d.dev->EndScene();
      bool drawn = d.Read()[0] == 0xFFFFFFFFu;
      // The loop runs over pointers to the two arrays, so comparing tri with cw or ccw compares
      // addresses and tells which winding is being drawn.
      bool culled = (mode == D3DCULL_CW && tri == cw) || (mode == D3DCULL_CCW && tri == ccw);
      EXPECT_EQ(!culled, drawn) << "mode " << mode << (tri == cw ? " cw" : " ccw");
    }
  }
}

TEST(Raster, SameOutputForEveryThreadCountAndRun) {
  // 30 triangles are drawn row by row, 100 triangle by triangle (each band
  // walking the triangles that reach it), with a clear of a rectangle
  // between them; `flushEvery` 50 draws the same in batches of 50 (row by
  // row) and must give the same picture.
  std::vector<uint32_t> unsplit;
  // The order of the pairs matters: the undivided run of 100 leaves its picture in unsplit, and
  // the last pair compares its own with it. There the flushes come after triangles 50 and 100, so
  // the clear of the rectangle, after the 71st, falls inside the second batch.
  for (auto [count, flushEvery] : {std::pair{30, 0}, std::pair{100, 0}, std::pair{100, 50}}) {
  auto render = [count, flushEvery] {
    Device d(320, 200, D3DFMT_X8R8G8B8, true);
    std::vector<uint32_t> tex(64 * 32);
    // Setting bit 30 keeps the texel alpha at 64 or more, so no texel is fully transparent while
    // the strength still varies from texel to texel.
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint32_t>(i * 2654435761u) | 0x40000000u;
    IDirect3DTexture9* t = d.Texture(64, 32, tex);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d.dev->SetTexture(0, t);
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    d.dev->BeginScene();
    for (int k = 0; k < count; ++k) {
      float a = static_cast<float>(k) * 0.7f;
      // Depths from 0.2 to 0.8 within each triangle make the triangles cut through one another,
      // and blending depends on the order, so triangles drawn in the wrong order in some band tend
      // to change the picture. The fourth value, 1 / w, differs between the corners and brings in
      // perspective.
      TlVertex tri[3] = {
          {160 + 150 * std::cos(a), 100 + 95 * std::sin(a), 0.5f, 1.0f + 0.03f * k, 0xA0FFFFFF - k * 0x10203u, 0, 0},
          {160 + 120 * std::cos(a + 2.1f), 100 + 90 * std::sin(a + 2.1f), 0.2f, 0.5f, 0x80FF8040, 1.7f, 0.3f},
          {160 + 140 * std::cos(a + 4.0f), 100 + 80 * std::sin(a + 4.0f), 0.8f, 2.0f, 0xFF4080FF, 0.2f, 2.1f}};
      d.dev->SetFVF(kTlFvf);
      d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TlVertex));
      if (flushEvery && (k + 1) % flushEvery == 0) D3dFlush(d.dev);
      if (count > 64 && k == 70) {
        const D3DRECT r{40, 30, 250, 170};
        d.dev->Clear(1, &r, D3DCLEAR_TARGET, 0xFF336699, 1, 0);
      }
    }
    // Video layers over it: the fused span path.
    d.dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // With the depth test off, both quads are blended over the triangles whatever depths those
    // left behind, over the full target first and then over a part with fractional edges.
    d.Quad(0, 0, 320, 200, 0, 0, 1, 1, 0x80FFFFFF);
    d.Quad(17.5f, 9.25f, 300, 190, 0.1f, 0.2f, 0.9f, 0.7f, 0xC0FFFFFF);
    d.dev->EndScene();
    std::vector<uint32_t> px = d.Read();
    t->Release();
    return px;
  };
  // The thread count is saved here and put back at the end, because the setter takes no device and
  // its effect outlasts this test. One thread gives the reference picture, since then no two
  // threads can draw out of order.
  uint32_t before = D3dGetRasterThreads();
  D3dSetRasterThreads(1);
  std::vector<uint32_t> reference = render();
  for (uint32_t threads : {2u, 3u, 8u, 16u}) {
    D3dSetRasterThreads(threads);
    // Each count is drawn twice, since the threads may share out the work differently from one run
    // to the next.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(reference, render()) << threads << " threads, " << count;
  }
  D3dSetRasterThreads(before);
  if (count == 100 && !flushEvery) unsplit = reference;
  if (flushEvery) {
    EXPECT_EQ(unsplit, reference) << "batches of " << flushEvery;
  }
  }
}

TEST(Raster, TextureFormatsSampleAsTheirChannels) {
  struct Case {
    D3DFORMAT format;
    uint32_t raw;  // the texel's bytes, little-endian
    uint32_t expected;
  };
  // Narrow channels are widened so that their largest value becomes 255. In 0x8F30 each four-bit
  // digit is doubled, 8 to 0x88, F to 0xFF and 3 to 0x33; in 0x3C alpha 3 gives 0x33 and luminance
  // C gives 0xCC in red, green and blue. Formats without alpha read as opaque, and the alpha-only
  // format reads as black.
  const Case cases[] = {
      {D3DFMT_X8R8G8B8, 0x00123456, 0xFF123456},  {D3DFMT_R5G6B5, 0xF81F, 0xFFFF00FF},
      {D3DFMT_A4R4G4B4, 0x8F30, 0x88FF3300},      {D3DFMT_X1R5G5B5, 0x7C00, 0xFFFF0000},
      {D3DFMT_A1R5G5B5, 0x03E0, 0x0000FF00},      {D3DFMT_A8R3G3B2, 0x80E3, 0x80FF0000 | 0xFF},
      {D3DFMT_A8, 0x7F, 0x7F000000},              {D3DFMT_L8, 0x40, 0xFF404040},
      {D3DFMT_A8L8, 0x2080, 0x20808080},          {D3DFMT_A4L4, 0x3C, 0x33CCCCCC},
  };
  for (const Case& c : cases) {
    Device d(1, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3D_OK, d.dev->CreateTexture(1, 1, 1, 0, c.format, D3DPOOL_MANAGED, &t, nullptr)) << c.format;
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    // One byte is copied for any format, then the whole texel for the wider ones: four bytes for
    // D3DFMT_X8R8G8B8 and two for the rest. Nothing is written beyond the texel, and on a
    // little-endian machine the low-order bytes of raw come first, as the texture stores them.
    std::memcpy(lr.pBits, &c.raw, 1);
    if (c.format != D3DFMT_A8 && c.format != D3DFMT_L8 && c.format != D3DFMT_A4L4)
      std::memcpy(lr.pBits, &c.raw, c.format == D3DFMT_X8R8G8B8 ? 4 : 2);
    t->UnlockRect(0);
    PointSampling(d);
    d.dev->SetTexture(0, t);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d.dev->BeginScene();
    d.Quad(0, 0, 1, 1);
    d.dev->EndScene();
    EXPECT_EQ(c.expected, d.Read()[0]) << "format " << c.format;
    t->Release();
  }
}

TEST(Raster, MipLevelFollowsLevelOfDetailAndBias) {
  // 4 x 4 with levels of one colour each, drawn 1:1 (level of detail 0).
  const uint32_t colors[3] = {0xFF0000C0, 0xFF00C000, 0xFFC00000};
  struct Case {
    DWORD mipFilter;
    float bias;
    uint32_t expected;
  };
  // The bias is added to a level of detail of 0. A bias of 9 lies beyond the last level and stops
  // at level 2, while without a mip filter the bias has no effect and level 0 is read.
  const Case cases[] = {
      {D3DTEXF_POINT, 0, colors[0]},        {D3DTEXF_POINT, 1.0f, colors[1]}, {D3DTEXF_POINT, 2.0f, colors[2]},
      {D3DTEXF_POINT, 9.0f, colors[2]},     {D3DTEXF_NONE, 2.0f, colors[0]},
      {D3DTEXF_LINEAR, 1.5f, 0xFF606000},  // halfway between levels 1 and 2
  };
  for (const Case& c : cases) {
    Device d(4, 4);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3D_OK, d.dev->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr));
    for (UINT l = 0; l < 3; ++l) {
      D3DLOCKED_RECT lr;
      t->LockRect(l, &lr, nullptr, 0);
      // The levels are 4, 2 and 1 texels wide. Each is locked on its own and has its own pitch, so
      // the rows are addressed through the pitch returned by that lock.
      UINT side = 4 >> l;
      for (UINT y = 0; y < side; ++y)
        for (UINT x = 0; x < side; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = colors[l];
      t->UnlockRect(l);
    }
    PointSampling(d);
    d.dev->SetTexture(0, t);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.dev->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mipFilter);
    // Sampler states are DWORDs, so the bias travels as the bit pattern of the float; converted to
    // an integer, 1.5 would lose its fraction.
    d.dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, D3dFloatBits(c.bias));
    d.dev->BeginScene();
    d.Quad(0, 0, 4, 4);
    d.dev->EndScene();
    // Index 5 is pixel (1, 1) of the 4 x 4 target, away from its border.
    EXPECT_EQ(c.expected, d.Read()[5]) << "filter " << c.mipFilter << " bias " << c.bias;
    t->Release();
  }
}

TEST(Raster, SixteenBitTargetClearsAndBlends) {
  Device d(4, 1, D3DFMT_R5G6B5);
  ASSERT_EQ(D3D_OK, d.hr);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
  d.dev->BeginScene();
  // The quad covers columns 2 and 3, so column 0 keeps the clear colour for the first check and
  // column 2 shows the blend.
  d.Quad(2, 0, 4, 1, 0, 0, 1, 1, 0x80FF0000);
  d.dev->EndScene();
  IDirect3DSurface9 *bb = nullptr, *sys = nullptr;
  d.dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  // GetRenderTargetData copies without converting, so the system memory surface has to have the
  // target's size and format. This lets the test look at the stored 16-bit words themselves.
  d.dev->CreateOffscreenPlainSurface(4, 1, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &sys, nullptr);
  ASSERT_EQ(D3D_OK, d.dev->GetRenderTargetData(bb, sys));
  D3DLOCKED_RECT lr;
  sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  const uint16_t* px = static_cast<uint16_t*>(lr.pBits);
  EXPECT_EQ(0x001Fu, px[0]);
  // Red 255 at 128 over blue 255: red 128 -> 16 of 31, blue 127 -> 15 of 31.
  EXPECT_EQ((16u << 11) | 15u, px[2]);
  sys->UnlockRect();
  sys->Release();
  bb->Release();
}

TEST(Raster, FusedQuadPathEqualsTheStagedPath) {
  // The common video quad (bilinear texture times a constant, blended by
  // source alpha) runs a fused path at every SIMD level, without an alpha
  // test and with one (passing everything, or dropping the faint pixels as
  // particles do); each must give the picture of the scalar staged pipeline.
  // A texture as tall as the quad samples on texel rows exactly. Texels
  // past the row's ends are clamped or wrapped.
  struct Case {
    UINT texWidth, texHeight;
    D3DFORMAT texFormat;
    DWORD alphaOp, alphaArg2;
    bool blend;
  };
  // alphaFunc 0: no alpha test.
  auto render = [](const Case& c, DWORD alphaFunc, DWORD addressU) {
    // 203 is not a multiple of 4 or 8, so a row across the full width ends in a partly filled
    // vector group.
    Device d(203, 37);
    std::vector<uint32_t> tex(c.texWidth * c.texHeight);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint32_t>(i * 2246822519u) ^ 0x5A5A5A5Au;
    IDirect3DTexture9* t = d.Texture(c.texWidth, c.texHeight, tex, c.texFormat);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The factor's alpha, 0xB0, differs from the alphas of the four quads, 0x90, 0x40, 0xC0 and
    // 0x70, so a constant taken from the wrong alpha argument shows in the picture.
    d.dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xB0FFFFFF);
    d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // With 0 the test is off and the function set next has no effect. With D3DCMP_GREATEREQUAL,
    // pixels whose alpha is below 80 after the multiplication are dropped: with the factor 0xB0, a
    // texel alpha of 115 gives 79 and is dropped, while 116 gives 80 and stays.
    d.dev->SetRenderState(D3DRS_ALPHATESTENABLE, alphaFunc != 0);
    d.dev->SetRenderState(D3DRS_ALPHAFUNC, alphaFunc);
    d.dev->SetRenderState(D3DRS_ALPHAREF, 0x50);
    d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d.dev->SetSamplerState(0, D3DSAMP_ADDRESSU, addressU);
    d.dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d.dev->SetTexture(0, t);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1, 0);
    d.dev->BeginScene();
    d.Quad(0, 0, 203, 37, 0, 0, 1, 1, 0x90FFFFFF);
    d.Quad(13.3f, 5.7f, 190.2f, 31.1f, 0.1f, 0.05f, 0.93f, 0.99f, 0x40FFFFFF);
    d.Quad(-20, 2, 230, 30, 0, 0, 1, 1, 0xC0FFFFFF);  // texels outside the row at both ends
    d.Quad(3, 1, 150, 36, 0.95f, 0.9f, 0.02f, 0.1f, 0x70FFFFFF);  // mirrored: coordinates fall along the row
    d.dev->EndScene();
    std::vector<uint32_t> px = d.Read();
    t->Release();
    return px;
  };
  // For the first quad, textures 61 high put pixels between texel rows, so two rows are mixed,
  // while those 37 high match its height. A width of 97 is magnified to 203 pixels, and 509 gives
  // about 2.5 texels a pixel. The X8 format makes every texel opaque, so there the constant alone
  // decides the alpha.
  const Case cases[] = {
      {97, 61, D3DFMT_A8R8G8B8, D3DTOP_MODULATE, D3DTA_TFACTOR, true},
      {97, 61, D3DFMT_A8R8G8B8, D3DTOP_MODULATE, D3DTA_TFACTOR, false},
      {97, 61, D3DFMT_A8R8G8B8, D3DTOP_MODULATE, D3DTA_DIFFUSE, true},
      {97, 61, D3DFMT_A8R8G8B8, D3DTOP_MODULATE, D3DTA_DIFFUSE, false},
      {97, 37, D3DFMT_A8R8G8B8, D3DTOP_MODULATE, D3DTA_DIFFUSE, true},
      {97, 37, D3DFMT_X8R8G8B8, D3DTOP_MODULATE, D3DTA_DIFFUSE, true},
      {97, 37, D3DFMT_A8R8G8B8, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, true},
      {97, 61, D3DFMT_X8R8G8B8, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, false},
      // More than two texels a pixel: every pixel fetches its own four.
      {509, 61, D3DFMT_A8R8G8B8, D3DTOP_MODULATE, D3DTA_DIFFUSE, true},
      {509, 37, D3DFMT_X8R8G8B8, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, false},
      {509, 37, D3DFMT_A8R8G8B8, D3DTOP_MODULATE, D3DTA_TFACTOR, false},
  };
  for (const Case& c : cases)
    for (DWORD alphaFunc : {DWORD{0}, static_cast<DWORD>(D3DCMP_ALWAYS), static_cast<DWORD>(D3DCMP_GREATEREQUAL)})
      for (DWORD addressU : {static_cast<DWORD>(D3DTADDRESS_CLAMP), static_cast<DWORD>(D3DTADDRESS_WRAP)}) {
        // The reference is drawn anew for each combination with the vector code switched off, then
        // compared at the three levels. The failure message prints the value D3dLimitSimd
        // returned, not the level asked for.
        D3dUseSimd(false);
        const std::vector<uint32_t> staged = render(c, alphaFunc, addressU);
        for (uint32_t level = 1; level <= 3; ++level) {
          uint32_t inEffect = D3dLimitSimd(level);
          EXPECT_EQ(render(c, alphaFunc, addressU), staged)
              << "level " << inEffect << ", texture " << c.texWidth << "x" << c.texHeight << ", op " << c.alphaOp
              << ", arg " << c.alphaArg2 << ", blend " << c.blend << ", alpha test " << alphaFunc << ", address "
              << addressU;
        }
      }
  // The cap outlives the devices drawn with it, so it is raised to 3 again for the tests that
  // follow.
  D3dLimitSimd(3);
}

TEST(Raster, SimdAndScalarPathsAgree) {
  // One frame that goes through every vector path: coordinate set-up, the
  // axis-aligned and general bilinear samplers, vector stage operations, the
  // vector blends and the fused quad path.
  auto render = [] {
    Device d(131, 67);
    // Target and texture have odd sizes, so rows end in partly filled vector groups and the
    // texture coordinates fall between texels.
    std::vector<uint32_t> tex(33 * 17);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint32_t>(i * 2654435761u + 12345u);
    IDirect3DTexture9* t = d.Texture(33, 17, tex);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d.dev->SetTexture(0, t);
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
    d.dev->BeginScene();
    const DWORD ops[] = {D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_ADD, D3DTOP_ADDSIGNED, D3DTOP_SUBTRACT,
                         D3DTOP_BLENDTEXTUREALPHA, D3DTOP_SELECTARG1};
    const DWORD blends[][2] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}, {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                               {D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR}};
    int k = 0;
    // Seven operations with three blends give 21 rounds, each drawing a quad and a triangle into
    // the same scene. The positions depend on k and overlap, so later rounds also blend over what
    // earlier ones drew.
    for (DWORD op : ops)
      for (auto& b : blends) {
        d.dev->SetTextureStageState(0, D3DTSS_COLOROP, op);
        // Texture colour with a multiplied alpha is the set-up of the video quad that the fused
        // path is made for; the other six operations are used for colour and alpha alike.
        d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, op == D3DTOP_SELECTARG1 ? D3DTOP_MODULATE : op);
        d.dev->SetSamplerState(0, D3DSAMP_ADDRESSU, k % 2 ? D3DTADDRESS_WRAP : D3DTADDRESS_MIRROR);
        d.dev->SetRenderState(D3DRS_SRCBLEND, b[0]);
        d.dev->SetRenderState(D3DRS_DESTBLEND, b[1]);
        float x = static_cast<float>((k * 17) % 100), y = static_cast<float>((k * 7) % 40);
        // Each round takes a step off the four channels without a borrow from one to the next: k =
        // 1 gives 0x7DFAF8F6 and k = 20 gives 0x449B734B, so the vertex alpha falls from 128 to
        // 68.
        D3DCOLOR c = 0x80FFFFFF - static_cast<D3DCOLOR>(k) * 0x03050709u;
        d.Quad(x, y, x + 31.5f, y + 25.25f, -0.2f, 0.1f, 1.3f, 0.9f, c);  // axis-aligned
        TlVertex tri[3] = {{x, y + 20, 0, 1.0f, c, 0, 0}, {x + 40, y, 0, 0.4f, 0xFF00FF00, 2, 0.3f},
                           {x + 25, y + 30, 0, 2.0f, 0x40FF0000, 0.5f, 1.7f}};  // perspective
        d.dev->SetFVF(kTlFvf);
        d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TlVertex));
        ++k;
      }
    d.dev->EndScene();
    std::vector<uint32_t> px = d.Read();
    t->Release();
    return px;
  };
  D3dUseSimd(false);
  std::vector<uint32_t> scalar = render();
  for (uint32_t level = 1; level <= 3; ++level) {
    uint32_t inEffect = D3dLimitSimd(level);
    EXPECT_EQ(render(), scalar) << "level " << inEffect;
  }
  D3dUseSimd(true);
}

TEST(Raster, RotatedPerspectiveTexturesAgreeAtEveryLevel) {
  // Rotated, perspective triangles of a texture times the texture factor:
  // alpha test, depth test and write, blending, texels inside the texture and
  // past its edges, an alpha and an opaque target, one and several levels.
  struct Case {
    D3DFORMAT target;
    bool alphaTest, depth, blend;
    UINT levels;
    DWORD mipFilter;
    // Cases that leave these out get greater for alpha and less-or-equal for depth. Between them
    // the cases name the six comparisons other than never and always, for alpha as well as for
    // depth; a function matters when its test is enabled in the same case.
    DWORD alphaFunc = D3DCMP_GREATER, zFunc = D3DCMP_LESSEQUAL;
  } cases[] = {
      {D3DFMT_X8R8G8B8, true, false, true, 1, D3DTEXF_LINEAR},
      {D3DFMT_X8R8G8B8, false, true, true, 1, D3DTEXF_NONE},
      {D3DFMT_A8R8G8B8, true, true, false, 1, D3DTEXF_LINEAR, D3DCMP_LESSEQUAL, D3DCMP_GREATER},
      {D3DFMT_A8R8G8B8, false, false, true, 3, D3DTEXF_NONE},
      {D3DFMT_X8R8G8B8, true, true, true, 3, D3DTEXF_LINEAR, D3DCMP_NOTEQUAL, D3DCMP_LESS},
      {D3DFMT_X8R8G8B8, true, true, true, 1, D3DTEXF_LINEAR, D3DCMP_GREATEREQUAL, D3DCMP_NOTEQUAL},
      {D3DFMT_A8R8G8B8, true, true, true, 1, D3DTEXF_LINEAR, D3DCMP_LESS, D3DCMP_GREATEREQUAL},
      {D3DFMT_A8R8G8B8, true, true, true, 1, D3DTEXF_LINEAR, D3DCMP_EQUAL, D3DCMP_EQUAL},
  };
  auto render = [](const Case& c) {
    Device d(97, 71, c.target, c.depth);
    std::vector<uint32_t> tex(64 * 32);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint32_t>(i * 2654435761u + 977u);
    IDirect3DTexture9* t = d.Texture(64, 32, tex, D3DFMT_A8R8G8B8, c.levels);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend ? TRUE : FALSE);
    d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.dev->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest ? TRUE : FALSE);
    // The tested alpha is the filtered texel alpha times 0xC0. A texel alpha of 128 gives 96,
    // equal to the reference, and 129 gives 97, so the random texels fall on both sides of the
    // test.
    d.dev->SetRenderState(D3DRS_ALPHAREF, 0x60);
    d.dev->SetRenderState(D3DRS_ALPHAFUNC, c.alphaFunc);
    d.dev->SetRenderState(D3DRS_ZFUNC, c.zFunc);
    d.dev->SetRenderState(D3DRS_ZENABLE, c.depth ? D3DZB_TRUE : D3DZB_FALSE);
    d.dev->SetRenderState(D3DRS_ZWRITEENABLE, c.depth ? TRUE : FALSE);
    d.dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xC0FFFFFF);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    d.dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d.dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d.dev->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mipFilter);
    d.dev->SetTexture(0, t);
    // The cleared depth suits the comparison: 0 for greater and greater-or-equal, so that the
    // first triangles can pass, and 0.6 for the others, which lies within the drawn depths of 0.1
    // to 0.8, so that a triangle can pass in one part and fail in another.
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | (c.depth ? D3DCLEAR_ZBUFFER : 0), 0xFF203040, c.zFunc == D3DCMP_GREATER || c.zFunc == D3DCMP_GREATEREQUAL ? 0.0f : 0.6f, 0);
    d.dev->BeginScene();
    d.dev->SetFVF(kTlFvf);
    for (int k = 0; k < 24; ++k) {
      const float a = 0.27f * static_cast<float>(k), cx = 20.0f + static_cast<float>((k * 13) % 60), cy = 15.0f + static_cast<float>((k * 7) % 40);
      const float r = 8.0f + static_cast<float>(k % 5) * 6.0f;
      // Every third triangle starts at u = -0.1 and every fourth reaches u = 1.2, outside the
      // texture, where clamping takes over; the rest keep u between 0.05 and 0.9.
      const float u0 = k % 3 == 0 ? -0.1f : 0.05f, u1 = k % 4 == 0 ? 1.2f : 0.9f;
      // The fourth value of a vertex, 1 / w, is 1, 0.35 and 1.7 at the three corners, so the
      // texture coordinates do not run evenly across the screen and have to be divided along the
      // span.
      TlVertex tri[3] = {
          {cx + r * std::cos(a), cy + r * std::sin(a), 0.1f + 0.03f * static_cast<float>(k % 7), 1.0f, 0xFFFFFFFF, u0, 0.1f},
          {cx + r * std::cos(a + 2.1f), cy + r * std::sin(a + 2.1f), 0.5f, 0.35f, 0xFFFFFFFF, u1, 0.2f},
          {cx + r * std::cos(a + 4.2f), cy + r * std::sin(a + 4.2f), 0.8f - 0.02f * static_cast<float>(k), 1.7f, 0xFFFFFFFF, 0.5f, 0.95f}};
      d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TlVertex));
    }
    d.dev->EndScene();
    std::vector<uint32_t> px = d.Read();
    t->Release();
    return px;
  };
  for (const Case& c : cases) {
    D3dUseSimd(false);
    // Each case has its own scalar picture, because target, tests and functions change the result;
    // the three levels below are compared with the one of their case.
    const std::vector<uint32_t> scalar = render(c);
    for (uint32_t level = 1; level <= 3; ++level) {
      uint32_t inEffect = D3dLimitSimd(level);
      EXPECT_EQ(render(c), scalar) << "level " << inEffect << ", target " << c.target << ", alpha test " << c.alphaTest
                                   << ", depth " << c.depth << ", blend " << c.blend << ", levels " << c.levels
                                   << ", functions " << c.alphaFunc << " " << c.zFunc;
    }
  }
  D3dUseSimd(true);
}

TEST(Raster, TwoTextureStagesAgreeAtEveryLevel) {
  // A picture stage then a second texture added signed (or passed over) with
  // its alpha multiplied in, as wiped pictures draw: rotated triangles with
  // and without perspective, a second texture of the same size (the stages
  // share their coordinates) and of another, every address mode, one and
  // several levels; each SIMD level against the scalar pipeline.
  struct Case {
    DWORD colorOp;
    UINT width, height, levels;
    DWORD address, mipFilter;
    bool perspective, blend;
    bool alphaTest = false;
    // Lets a case feed stage 1 the complement of the second texture or its alpha in place of its
    // colour, or the current colour so that the second texture counts through its alpha alone.
    DWORD colorArg1 = D3DTA_TEXTURE;
  } cases[] = {
      {D3DTOP_ADDSIGNED, 64, 32, 1, D3DTADDRESS_WRAP, D3DTEXF_NONE, true, true},
      {D3DTOP_ADDSIGNED, 64, 32, 1, D3DTADDRESS_MIRROR, D3DTEXF_NONE, true, false},
      {D3DTOP_ADDSIGNED, 40, 24, 1, D3DTADDRESS_CLAMP, D3DTEXF_NONE, true, true},
      {D3DTOP_ADDSIGNED, 64, 32, 1, D3DTADDRESS_WRAP, D3DTEXF_NONE, false, true},
      {D3DTOP_SELECTARG2, 64, 32, 1, D3DTADDRESS_WRAP, D3DTEXF_NONE, true, true},
      {D3DTOP_ADDSIGNED, 64, 32, 3, D3DTADDRESS_WRAP, D3DTEXF_LINEAR, true, true},
      {D3DTOP_ADDSIGNED, 64, 32, 3, D3DTADDRESS_MIRROR, D3DTEXF_POINT, false, true},
      {D3DTOP_ADDSIGNED, 40, 24, 1, D3DTADDRESS_BORDER, D3DTEXF_NONE, true, true},
      {D3DTOP_ADDSIGNED, 64, 32, 1, D3DTADDRESS_WRAP, D3DTEXF_NONE, true, true, true},
      {D3DTOP_SELECTARG1, 40, 24, 1, D3DTADDRESS_WRAP, D3DTEXF_NONE, true, true, true,
       D3DTA_TEXTURE | D3DTA_COMPLEMENT},
      {D3DTOP_SELECTARG1, 64, 32, 1, D3DTADDRESS_MIRROR, D3DTEXF_NONE, false, true, false,
       D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE},
      {D3DTOP_SELECTARG1, 64, 32, 1, D3DTADDRESS_WRAP, D3DTEXF_NONE, true, true, false, D3DTA_CURRENT},
      {D3DTOP_ADDSIGNED, 64, 32, 1, D3DTADDRESS_CLAMP, D3DTEXF_NONE, false, false, false, D3DTA_CURRENT},
  };
  auto render = [](const Case& c) {
    Device d(97, 71);
    std::vector<uint32_t> picture(64 * 32), wipe(c.width * c.height);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint32_t>(i * 2654435761u + 977u);
    // The multiplier and the XOR differ from those of the picture, so reading one texture in place
    // of the other shows in the result.
    for (size_t i = 0; i < wipe.size(); ++i) wipe[i] = static_cast<uint32_t>(i * 2246822519u) ^ 0x3C5A7E91u;
    IDirect3DTexture9* t0 = d.Texture(64, 32, picture);
    IDirect3DTexture9* t1 = d.Texture(c.width, c.height, wipe, D3DFMT_A8R8G8B8, c.levels);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend ? TRUE : FALSE);
    d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xD0FFFFFF);
    d.dev->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest ? TRUE : FALSE);
    d.dev->SetRenderState(D3DRS_ALPHAREF, 0x60);
    d.dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    // With add signed, stage 1 gives the second texture's colour plus the picture's colour less
    // 128, clamped; with D3DTOP_SELECTARG2 the picture's colour passes unchanged. In both cases
    // the alpha is the second texture's alpha times the current one, which already holds the
    // factor 0xD0 from stage 0.
    d.dev->SetTextureStageState(1, D3DTSS_COLOROP, c.colorOp);
    d.dev->SetTextureStageState(1, D3DTSS_COLORARG1, c.colorArg1);
    d.dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d.dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.dev->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    // Stage 1 reads coordinate set 1 by default, but the vertices carry a single set, so the stage
    // is pointed at set 0.
    d.dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD s = 0; s < 2; ++s) {
      // Stage 0 stays clamped and without mipmaps in all the cases; the address mode and mip
      // filter of the case go to the second texture. The border colour is set for both and matters
      // where D3DTADDRESS_BORDER is used.
      d.dev->SetSamplerState(s, D3DSAMP_ADDRESSU, s ? c.address : D3DTADDRESS_CLAMP);
      d.dev->SetSamplerState(s, D3DSAMP_ADDRESSV, s ? c.address : D3DTADDRESS_CLAMP);
      d.dev->SetSamplerState(s, D3DSAMP_BORDERCOLOR, 0x80402010);
      d.dev->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      d.dev->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      d.dev->SetSamplerState(s, D3DSAMP_MIPFILTER, s ? c.mipFilter : D3DTEXF_NONE);
    }
    d.dev->SetTexture(0, t0);
    d.dev->SetTexture(1, t1);
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0);
    d.dev->BeginScene();
    d.dev->SetFVF(kTlFvf);
    for (int k = 0; k < 24; ++k) {
      const float a = 0.27f * static_cast<float>(k), cx = 20.0f + static_cast<float>((k * 13) % 60),
                  cy = 15.0f + static_cast<float>((k * 7) % 40);
      const float r = 8.0f + static_cast<float>(k % 5) * 6.0f;
      const float u0 = k % 3 == 0 ? -0.1f : 0.05f, u1 = k % 4 == 0 ? 1.2f : 0.9f;
      // Equal values of 1 / w at the three corners make the coordinates run evenly across the
      // screen; 1, 0.35 and 1.7 give the perspective form.
      const float w1 = c.perspective ? 0.35f : 1.0f, w2 = c.perspective ? 1.7f : 1.0f;
      TlVertex tri[3] = {{cx + r * std::cos(a), cy + r * std::sin(a), 0.5f, 1.0f, 0xFFFFFFFF, u0, 0.1f},
                         {cx + r * std::cos(a + 2.1f), cy + r * std::sin(a + 2.1f), 0.5f, w1, 0xFFFFFFFF, u1, 0.2f},
                         {cx + r * std::cos(a + 4.2f), cy + r * std::sin(a + 4.2f), 0.5f, w2, 0xFFFFFFFF, 0.5f, 0.95f}};
      d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TlVertex));
    }
    d.dev->EndScene();
    std::vector<uint32_t> px = d.Read();
    t0->Release();
    t1->Release();
    return px;
  };
  for (const Case& c : cases) {
    std::ostringstream what;
    what << "op " << c.colorOp << ", texture " << c.width << "x" << c.height << ", levels " << c.levels
         << ", address " << c.address << ", perspective " << c.perspective << ", alpha test " << c.alphaTest
         << ", argument " << c.colorArg1;
    // The lambda builds a new device and draws the whole picture each time it is called, so a
    // picture drawn at one level leaves no pixels or states behind for the next.
    d3dtest::ExpectEverySimdLevelLikeScalar([&] { return render(c); }, what.str());
  }
}

TEST(Raster, WideWipedPicturesAgreeAcrossChunks) {
  // A picture under a wipe mask on triangles wide enough for spans of
  // several chunks, their texels leaving the picture at one end (clamped):
  // targets with and without alpha, blended or stored, with a depth test
  // (drawn by the staged path) and without; each SIMD level against the
  // scalar pipeline.
  struct Case {
    D3DFORMAT format;
    bool blend, depth;
  } cases[] = {
      {D3DFMT_X8R8G8B8, true, false},
      {D3DFMT_A8R8G8B8, true, false},
      {D3DFMT_A8R8G8B8, false, false},
      {D3DFMT_X8R8G8B8, true, true},
  };
  auto render = [](const Case& c) {
    Device d(300, 90, c.format, c.depth);
    std::vector<uint32_t> picture(96 * 48), wipe(96 * 48);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint32_t>(i * 2654435761u + 977u);
    for (size_t i = 0; i < wipe.size(); ++i) wipe[i] = static_cast<uint32_t>(i * 2246822519u) ^ 0x3C5A7E91u;
    IDirect3DTexture9* t0 = d.Texture(96, 48, picture);
    IDirect3DTexture9* t1 = d.Texture(96, 48, wipe);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.dev->SetRenderState(D3DRS_ZENABLE, c.depth ? D3DZB_TRUE : D3DZB_FALSE);
    d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend ? TRUE : FALSE);
    d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xE0FFFFFF);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    d.dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADDSIGNED);
    d.dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d.dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.dev->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    d.dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD s = 0; s < 2; ++s) {
      // Where u runs past 1, up to 1.3, the picture is clamped while the mask wraps, so the two
      // textures are read at different texels there although their sizes and coordinates are the
      // same.
      d.dev->SetSamplerState(s, D3DSAMP_ADDRESSU, s ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP);
      d.dev->SetSamplerState(s, D3DSAMP_ADDRESSV, s ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP);
      d.dev->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      d.dev->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    }
    d.dev->SetTexture(0, t0);
    d.dev->SetTexture(1, t1);
    // The clear colour has an alpha of 0x80, which lets the target with alpha show what blending
    // and storing do to that channel. The depth of 0.7 lies between the two depths drawn, so in
    // the case with a depth test the triangles at 0.9 fail and those at 0.4 pass.
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | (c.depth ? D3DCLEAR_ZBUFFER : 0), 0x80203040, 0.7f, 0);
    d.dev->BeginScene();
    d.dev->SetFVF(kTlFvf);
    for (int k = 0; k < 6; ++k) {
      // Wide and shallow, perspective, u running past 1 on the right.
      const float y0 = 5.0f + static_cast<float>(k) * 13.0f, x0 = 3.0f + static_cast<float>(k) * 7.0f;
      const float z = k % 2 ? 0.4f : 0.9f;
      // Each triangle is 280 pixels wide and 30 high. The first three stay inside the 300 columns,
      // and the last three end at 304, 311 and 318 and are cut at the right edge.
      TlVertex tri[3] = {{x0, y0, z, 1.0f, 0xFFFFFFFF, 0.02f, 0.05f},
                         {x0 + 280.0f, y0 + 9.0f, z, 0.6f, 0xFFFFFFFF, 1.3f, 0.4f},
                         {x0 + 40.0f, y0 + 30.0f, z, 1.4f, 0xFFFFFFFF, 0.2f, 0.95f}};
      d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TlVertex));
    }
    d.dev->EndScene();
    std::vector<uint32_t> px = d.Read();
    t0->Release();
    t1->Release();
    return px;
  };
  for (const Case& c : cases) {
    std::ostringstream what;
    what << "format " << c.format << ", blend " << c.blend << ", depth " << c.depth;
    const std::vector<uint32_t> scalar = d3dtest::ExpectEverySimdLevelLikeScalar([&] { return render(c); }, what.str());
    size_t drawn = 0;
    // Counts the pixels that no longer have the clear colour, leaving the alpha out. More than a
    // third of the 27000 must have changed, since pictures left empty at every level would agree
    // as well.
    for (uint32_t p : scalar) drawn += (p & 0xFFFFFF) != 0x203040;
    EXPECT_GT(drawn, scalar.size() / 3);
  }
}

TEST(Raster, TextureUploadConversionIsTheSameAtEveryLevel) {
  // Every stored format decoded to A8R8G8B8 on rows of every length to 40,
  // with the vector forms and without.
  const D3DFORMAT formats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8, D3DFMT_R8G8B8, D3DFMT_R5G6B5,
                               D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_L8,       D3DFMT_A8L8};
  uint32_t seed = 12345;
  for (D3DFORMAT f : formats)
    for (uint32_t n = 0; n <= 40; ++n) {
      // The buffer is exactly as long as the row, without padding at its end; n = 0 gives an empty
      // one.
      std::vector<uint8_t> row(n * d3d9::BytesPerPixel(f));
      // The seed runs on from row to row, so the rows differ, yet it starts from a fixed value and
      // the bytes are the same in every run. They are taken from bit 16 upwards because the low
      // bits of such a generator repeat after short periods.
      for (auto& b : row) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
      // The entry after the row holds a marker. Comparing the vectors whole therefore also checks
      // that a vector form leaves the same entries untouched as the scalar one, down to the empty
      // row.
      std::vector<uint32_t> reference(n + 1, 0xDEADBEEF);
      D3dLimitSimd(0);
      d3d9::DecodeRow(f, row.data(), reference.data(), n, nullptr);
      for (uint32_t level = 1; level <= 3; ++level) {
        uint32_t inEffect = D3dLimitSimd(level);
        std::vector<uint32_t> out(n + 1, 0xDEADBEEF);
        d3d9::DecodeRow(f, row.data(), out.data(), n, nullptr);
        EXPECT_EQ(reference, out) << "format " << f << ", " << n << " pixels, level " << inEffect;
      }
    }
  // Level 0 was set again for each row, so the cap has to be raised once more when the loops are
  // done.
  D3dLimitSimd(3);
}

TEST(Raster, LargeReadBackIsTheSameOnEveryThreadCount) {
  // A read-back of several megabytes is copied on the device's threads.
  auto render = [](uint32_t threads) {
    D3dCapsProfile profile;
    // The count goes through the profile of this one device and not through D3dSetRasterThreads,
    // so there is nothing to put back afterwards.
    profile.rasterThreads = threads;
    // At four bytes a pixel the picture takes 1024 x 1100 x 4 = 4505600 bytes.
    Device d(1024, 1100, D3DFMT_X8R8G8B8, false, profile);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0);
    d.dev->BeginScene();
    // Each quad is 100 x 120 pixels and starts 80 to the right of the one before and 90 below it,
    // so neighbours overlap by 20 x 30 pixels and the later one has to win. The last would end at
    // row 1110 and is cut at 1100.
    for (int k = 0; k < 12; ++k)
      d.Quad(static_cast<float>(k * 80), static_cast<float>(k * 90), static_cast<float>(k * 80 + 100),
             static_cast<float>(k * 90 + 120), 0, 0, 1, 1, 0xFF000000u | static_cast<uint32_t>(k * 0x151515));
    d.dev->EndScene();
    return d.Read();
  };
  std::vector<uint32_t> one = render(1);
  ASSERT_EQ(one.size(), 1024u * 1100u);
  EXPECT_EQ(0xFF123456u, one.back());
  // Pixel (885, 995) lies where quads 10 and 11 overlap, so it has to read 11 x 0x15 = 0xE7 in
  // each channel and not the 0xD2 of quad 10. The corner pixel checked above lies outside the
  // quads and keeps the clear colour.
  EXPECT_EQ(0xFF000000u | 11u * 0x151515u, one[static_cast<size_t>(11 * 90 + 5) * 1024 + 11 * 80 + 5]);
  EXPECT_EQ(one, render(4));
  // 1100 rows divide evenly by 4 but not by 7, so the two counts differ in whether equal shares of
  // rows are possible.
  EXPECT_EQ(one, render(7));
}

TEST(Raster, ManyLitVerticesDrawTheSameOnEveryThreadCount) {
  // Thousands of transformed, lit vertices are processed in blocks on the
  // device's threads; strips and lists through an index buffer that skips
  // vertices and uses some twice.
  auto render = [](uint32_t threads) {
    D3dCapsProfile profile;
    profile.rasterThreads = threads;
    Device d(160, 120, D3DFMT_X8R8G8B8, false, profile);
    struct Vertex {
      float x, y, z, nx, ny, nz;
    };
    // 48 x 48 gives 2304 vertices, so the largest index, 2303, fits the 16-bit index buffer.
    constexpr int kSide = 48;
    std::vector<Vertex> grid;
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        const float x = -1 + 2.0f * static_cast<float>(i) / (kSide - 1);
        const float y = -1 + 2.0f * static_cast<float>(j) / (kSide - 1);
        // The surface is a shallow wave, at most 0.2 high. The normals lean to the sides but point
        // towards negative z, against a light that shines towards positive z, so the grid faces
        // the light.
        grid.push_back({x, y, 0.2f * std::sin(3 * x + 2 * y), 0.3f * std::cos(5 * x), 0.2f * std::sin(4 * y), -1});
      }
    std::vector<uint16_t> indices;
    for (int j = 0; j + 1 < kSide; j += 1)
      for (int i = 0; i + 1 < kSide; i += (j % 3 == 0 ? 2 : 1)) {
        // The corners a and b and, one row further on, c and e form the triangles a b c and b e c,
        // which share the edge from b to c: the first cell gives 0, 1, 48 and 1, 49, 48. Rows 0,
        // 3, 6 and so on take every second cell, which leaves 1841 cells, or 3682 triangles.
        const uint16_t a = static_cast<uint16_t>(j * kSide + i), b = static_cast<uint16_t>(a + 1),
                       c = static_cast<uint16_t>(a + kSide), e = static_cast<uint16_t>(c + 1);
        indices.insert(indices.end(), {a, b, c, b, e, c});
      }
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 0.8f, 0.6f, 1};
    light.Direction = {0.3f, -0.4f, 1};
    d.dev->SetLight(0, &light);
    d.dev->LightEnable(0, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {0.9f, 0.7f, 0.5f, 1};
    material.Ambient = {0.1f, 0.1f, 0.2f, 1};
    d.dev->SetMaterial(&material);
    d.dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    d.dev->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
    d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3DMATRIX world{};
    // _43 = 2 moves the grid to depths of 1.8 to 2.2 from the eye, and _34 = 1 in the projection
    // copies the depth into w, so x and y are divided by it. _12 and _21 slant and turn the grid,
    // so its rows do not follow the pixel rows.
    world._11 = 0.8f, world._22 = 0.7f, world._33 = 1, world._43 = 2, world._44 = 1;
    world._12 = 0.2f, world._21 = -0.25f;
    D3DMATRIX projection{};
    projection._11 = 1.2f, projection._22 = 1.6f, projection._33 = 1.0f, projection._34 = 1, projection._43 = -0.1f;
    d.dev->SetTransform(D3DTS_WORLD, &world);
    d.dev->SetTransform(D3DTS_PROJECTION, &projection);
    // The vertex format has no colour, so the diffuse colour selected here is the one that
    // lighting works out from the light and the material.
    d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    d.dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d.dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    d.dev->BeginScene();
    // EXPECT_EQ and not ASSERT_EQ, because the latter leaves the function without a value and this
    // lambda returns a picture.
    EXPECT_EQ(D3D_OK, d.dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, kSide * kSide,
                                                   static_cast<UINT>(indices.size() / 3), indices.data(),
                                                   D3DFMT_INDEX16, grid.data(), sizeof(Vertex)));
    d.dev->EndScene();
    return d.Read();
  };
  const std::vector<uint32_t> one = render(1);
  // Black pictures from a draw that produced nothing would agree as well, so more than an eighth
  // of the pixels must be lit before the thread counts are compared.
  size_t lit = 0;
  for (uint32_t p : one) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, one.size() / 8);
  EXPECT_EQ(one, render(4));
  EXPECT_EQ(one, render(5));
}

TEST(Raster, LargeDrawsAssembleTheSameOnEveryThreadCount) {
  // Draws of hundreds of primitives are assembled in blocks on the device's
  // threads: overlapping translucent triangles (their order shows), lists,
  // strips and fans, some crossing the near plane and the screen's edges.
  struct Case {
    D3DPRIMITIVETYPE type;
    UINT primitives;
    bool transformed;
  };
  const Case cases[] = {{D3DPT_TRIANGLELIST, 1500, true},
                        {D3DPT_TRIANGLESTRIP, 1300, true},
                        {D3DPT_TRIANGLEFAN, 700, true},
                        {D3DPT_TRIANGLELIST, 900, false}};
  for (const Case& c : cases) {
    auto render = [&c](uint32_t threads) {
      D3dCapsProfile profile;
      profile.rasterThreads = threads;
      Device d(200, 150, D3DFMT_X8R8G8B8, false, profile);
      d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
      d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
      d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      // A list takes three vertices a triangle, 4500 for 1500; a strip or a fan takes two more
      // than it has triangles, so 1302 and 702 here.
      const UINT vertices = c.type == D3DPT_TRIANGLELIST ? 3 * c.primitives : c.primitives + 2;
      d.dev->BeginScene();
      // These cases send positions through the world and projection matrices. The other branch
      // hands over screen positions with x from -10 to 210 and y from -10 to 160, which pass the
      // 200 x 150 target on its four sides.
      if (c.transformed) {
        struct Vertex {
          float x, y, z;
          DWORD color;
        };
        std::vector<Vertex> v;
        for (UINT i = 0; i < vertices; ++i) {
          // The radius repeats every 97 vertices and the depth below every 13, so the two together
          // repeat after 1261, and neighbouring triangles differ in size and slope.
          const float a = static_cast<float>(i) * 2.39996f, r = 0.2f + 1.1f * static_cast<float>(i % 97) / 97;
          // Some vertices lie behind the eye (z below the near plane).
          v.push_back({r * std::cos(a), r * std::sin(a) * 0.8f, 0.4f + 1.6f * static_cast<float>(i % 13) / 13 - 0.5f,
                       0x30000000u | (i * 2654435761u & 0xFFFFFFu)});
        }
        D3DMATRIX projection{};
        projection._11 = 1, projection._22 = 1.3f, projection._33 = 1, projection._34 = 1, projection._43 = -0.05f;
        D3DMATRIX world{};
        world._11 = world._22 = world._33 = world._44 = 1, world._43 = 0.6f;
        d.dev->SetTransform(D3DTS_PROJECTION, &projection);
        d.dev->SetTransform(D3DTS_WORLD, &world);
        d.dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        EXPECT_EQ(D3D_OK, d.dev->DrawPrimitiveUP(c.type, c.primitives, v.data(), sizeof(Vertex)));
      } else {
        std::vector<TlVertex> v;
        for (UINT i = 0; i < vertices; ++i) {
          const float a = static_cast<float>(i) * 0.77f;
          v.push_back({100 + 110 * std::cos(a), 75 + 85 * std::sin(1.3f * a), 0.5f, 1.0f,
                       0x40000000u | (i * 40503u & 0xFFFFFFu), 0, 0});
        }
        d.dev->SetFVF(kTlFvf);
        EXPECT_EQ(D3D_OK, d.dev->DrawPrimitiveUP(c.type, c.primitives, v.data(), sizeof(TlVertex)));
      }
      d.dev->EndScene();
      return d.Read();
    };
    const std::vector<uint32_t> one = render(1);
    // More than a quarter of the picture, 7500 of 30000 pixels, has to be drawn before equal
    // pictures count as agreement.
    size_t drawn = 0;
    for (uint32_t p : one) drawn += (p & 0xFFFFFF) != 0;
    EXPECT_GT(drawn, one.size() / 4) << c.type;
    EXPECT_EQ(one, render(4)) << c.type << " " << c.primitives;
    EXPECT_EQ(one, render(3)) << c.type << " " << c.primitives;
  }
}

TEST(Raster, TriangleRowsStepLikeDividingEveryRow) {
  // A fan of thin triangles, additively blended, reaching past the target's
  // edges: its shared edges cover every pixel once. Drawn with and without
  // off-screen triangles after it, its spans come from the rows stepped
  // triangle by triangle (many items) and from dividing on every row (few).
  // Cells of 12 x 8 split on alternating diagonals (pixel centres on their
  // edges every other row) and a fan of thin triangles reaching past the target's edges.
  auto render = [](int fan, int extra) {
    Device d(80, 64);
    AddDiffuse(d);
    d.dev->SetFVF(kTlFvf);
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
    d.dev->BeginScene();
    // The farthest pixel centre, (0, 63), is about 52 from the centre of the fan, within the
    // radius of 61, so a full fan covers the whole target and its outer edge lies outside.
    const float cx = 40.3f, cy = 30.7f, radius = 61.0f;
    // With fan = 0 the cells are drawn in its place: 8 across and 9 down, from -4 to 92 and from
    // -4 to 68, so they cover the 80 x 64 target with a margin on its four sides.
    for (int k = 0; fan == 0 && k < 72; ++k) {
      const float x = -4.0f + static_cast<float>(k % 8 * 12), y = -4.0f + static_cast<float>(k / 8 * 8);
      // Adding the row number makes the split alternate downwards as well as sideways; with 8
      // cells in a row, k alone would give the same split all the way down a column.
      const bool flip = (k + k / 8) % 2 != 0;
      TlVertex cell[4] = {{x, y, 0.5f, 1, 0xFF101010, 0, 0},
                          {x + 12, y, 0.5f, 1, 0xFF101010, 0, 0},
                          {x + 12, y + 8, 0.5f, 1, 0xFF101010, 0, 0},
                          {x, y + 8, 0.5f, 1, 0xFF101010, 0, 0}};
      // This split runs from cell[0] to cell[2], the flipped one below from cell[1] to cell[3].
      // The corners lie on whole coordinates, where pixel centres are, so the fill rule has to
      // give the pixels on shared edges to exactly one triangle.
      TlVertex tris[6] = {cell[0], cell[1], cell[2], cell[0], cell[2], cell[3]};
      if (flip) {
        TlVertex other[6] = {cell[0], cell[1], cell[3], cell[1], cell[2], cell[3]};
        std::copy(other, other + 6, tris);
      }
      d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, tris, sizeof(TlVertex));
    }
    for (int k = 0; k < fan; ++k) {
      // b is worked out by the same expression as the a of the next triangle, so neighbours get
      // identical corners and share their edge exactly; corners that differed by rounding could
      // leave gaps or cover pixels twice.
      const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(fan);
      const float b = 6.2831853f * static_cast<float>(k + 1) / static_cast<float>(fan);
      TlVertex tri[3] = {{cx, cy, 0.5f, 1, 0xFF101010, 0, 0},
                         {cx + radius * std::cos(a), cy + radius * std::sin(a), 0.5f, 1, 0xFF101010, 0, 0},
                         {cx + radius * std::cos(b), cy + radius * std::sin(b), 0.5f, 1, 0xFF101010, 0, 0}};
      d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TlVertex));
    }
    // These triangles lie wholly to the left of the target and above it, so they raise the number
    // of primitives without touching a pixel. They are white, so one that did reach the target
    // would show.
    for (int k = 0; k < extra; ++k) {
      TlVertex tri[3] = {{-30, -20, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                         {-10, -25, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                         {-20, -5, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
      d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TlVertex));
    }
    d.dev->EndScene();
    return d.Read();
  };
  for (int fan : {0, 60, 200}) {
    const std::vector<uint32_t> stepped = render(fan, 70);
    // The one expected colour finds both kinds of mistake: a gap would read 0xFF000000 and a pixel
    // drawn twice 0xFF202020.
    for (size_t i = 0; i < stepped.size(); ++i) ASSERT_EQ(0xFF101010u, stepped[i]) << fan << " fan, pixel " << i;
    // Here the same fan is drawn again without the extra triangles, 60 primitives against 130, and
    // the two pictures have to be equal.
    if (fan == 60) {
      EXPECT_EQ(render(fan, 0), stepped);
    }
  }
}
