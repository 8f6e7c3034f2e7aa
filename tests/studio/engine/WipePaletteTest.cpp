// The wipe's palette, its refresh into 32- and 16-bit texels, the random
// generator and frame table of the wipe particles, and the particle
// manager's lists, sort, texture cache and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "studio/engine/ParticleSystem.h"
#include "studio/engine/WipePalette.h"
#include "studio/engine/WipeParticles.h"

namespace {

std::vector<int> Alphas(const QBAVS1_WipeConfig& c, float x, bool invert = false) {
  WipePalette p;
  ComputeWipePalette(c, x, invert, false, &p);
  std::vector<int> a(256);
  for (int i = 0; i < 256; ++i) a[static_cast<size_t>(i)] = p.entry[i][3];
  return a;
}

TEST(WipePaletteTest, ProgressSweepsTheThresholdAcrossTheGreyLevels) {
  QBAVS1_WipeConfig c;
  for (int a : Alphas(c, 0)) EXPECT_EQ(255, a);
  for (int a : Alphas(c, 1)) EXPECT_EQ(0, a);
  // value 0.5, softness 8: offset -112.0625, A = trunc((T + offset) * 8).
  std::vector<int> half = Alphas(c, 0.5f);
  for (int i = 0; i <= 112; ++i) EXPECT_EQ(0, half[static_cast<size_t>(i)]) << i;
  for (int i = 113; i <= 144; ++i)
    EXPECT_EQ(static_cast<int>((i - 112.0625) * 8) > 255 ? 255 : static_cast<int>((i - 112.0625) * 8),
              half[static_cast<size_t>(i)])
        << i;
  for (int i = 145; i < 256; ++i) EXPECT_EQ(255, half[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(7, half[113]);
  // The particle record's invert turns the progress round.
  EXPECT_EQ(Alphas(c, 0.25f), Alphas(c, 0.75f, true));
}

TEST(WipePaletteTest, ReversePosterisationAndBadSettings) {
  QBAVS1_WipeConfig c;
  uint8_t map[256];
  c.count = 1;
  WipeGreyMap(c, map);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(127, map[i]) << i;
  for (int i = 128; i < 256; ++i) EXPECT_EQ(255, map[i]) << i;
  c.count = 3;  // four bands ending at 63, 127, 191, 255
  WipeGreyMap(c, map);
  EXPECT_EQ(63, map[0]);
  EXPECT_EQ(63, map[63]);
  EXPECT_EQ(127, map[64]);
  EXPECT_EQ(255, map[200]);
  c.reverse = 1;
  WipeGreyMap(c, map);
  EXPECT_EQ(255 - 63, map[0]);
  // Counts outside 0..255 are held to it.
  c.reverse = 0;
  c.count = -7;
  WipeGreyMap(c, map);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(i, map[i]);
  c.count = 100000;
  WipeGreyMap(c, map);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(i, map[i]);  // 256 bands of one level each
  // Reverse mirrors which levels vanish first.
  QBAVS1_WipeConfig r;
  r.reverse = 1;
  std::vector<int> plain = Alphas(QBAVS1_WipeConfig{}, 0.5f), reversed = Alphas(r, 0.5f);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(plain[static_cast<size_t>(255 - i)], reversed[static_cast<size_t>(i)]);
  // Softness 0, below 0 or NaN: a hard edge (softness 255, at most one
  // level between hidden and shown).
  for (float s : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    QBAVS1_WipeConfig h;
    h.softness = s;
    std::vector<int> a = Alphas(h, 0.5f);
    int partial = 0;
    for (int v : a) partial += v != 0 && v != 255;
    EXPECT_LE(partial, 1) << s;
    EXPECT_EQ(0, a[127]);
    EXPECT_EQ(255, a[129]);
  }
  // A NaN progress gives a defined (transparent) palette.
  for (int v : Alphas(QBAVS1_WipeConfig{}, std::numeric_limits<float>::quiet_NaN())) EXPECT_EQ(0, v);
}

TEST(WipePaletteTest, TintLeansTheRampTowardTheColourInEitherByteOrder) {
  QBAVS1_WipeConfig c;
  c.color = 0xFF20E080;  // R 0x20, G 0xE0, B 0x80
  WipePalette bgra, rgba;
  ComputeWipePalette(c, 0.5f, false, false, &bgra);
  ComputeWipePalette(c, 0.5f, false, true, &rgba);
  for (int i : {0, 113, 120, 144, 200}) {
    int A = bgra.entry[i][3], cc = 255 - A;
    auto tint = [&](int d) { return std::min(255, std::max(0, 128 + (2 * cc * d) / 256)); };
    EXPECT_EQ(tint(0x80 - 128), bgra.entry[i][0]) << i;
    EXPECT_EQ(tint(0xE0 - 128), bgra.entry[i][1]) << i;
    EXPECT_EQ(tint(0x20 - 128), bgra.entry[i][2]) << i;
    EXPECT_EQ(bgra.entry[i][2], rgba.entry[i][0]);
    EXPECT_EQ(bgra.entry[i][0], rgba.entry[i][2]);
    EXPECT_EQ(A, rgba.entry[i][3]);
  }
  // Opaque entries carry no tint (mid grey); C division rounds toward zero.
  EXPECT_EQ(128, bgra.entry[255][0]);
  EXPECT_EQ(0, bgra.entry[120][2]);  // dark tints clamp at 0
  EXPECT_EQ(255, bgra.entry[120][1]);  // bright ones at 255
  // (2 * c * d) / 256 rounds toward zero: level 113 has c = 248; d = -1
  // gives 128 - 1 (floor division would give 126).
  QBAVS1_WipeConfig n;
  n.color = 0xFF7F7F7F;
  WipePalette q;
  ComputeWipePalette(n, 0.5f, false, false, &q);
  ASSERT_EQ(7, q.entry[113][3]);
  EXPECT_EQ(127, q.entry[113][0]);
}

TEST(WipePaletteTest, RefreshWritesEntriesAndTheTopNibbles) {
  WipePalette p;
  for (int i = 0; i < 256; ++i) {
    p.entry[i][0] = static_cast<uint8_t>(i), p.entry[i][1] = static_cast<uint8_t>(255 - i);
    p.entry[i][2] = 0x5A, p.entry[i][3] = static_cast<uint8_t>(i ^ 0xC3);
  }
  // 11 x 2 grey pixels, 4 bytes apart (the green level of a 32-bit source).
  std::vector<uint8_t> grey(64 * 2, 0);
  for (int x = 0; x < 11; ++x) grey[static_cast<size_t>(x) * 4 + 1] = static_cast<uint8_t>(x * 23), grey[64 + static_cast<size_t>(x) * 4 + 1] = 7;
  std::vector<uint32_t> out32(16 * 2, 0);
  std::vector<uint16_t> out16(16 * 2, 0);
  RefreshWipeArgb32(grey.data() + 1, 64, 4, 11, 2, p, reinterpret_cast<uint8_t*>(out32.data()), 64);
  RefreshWipeArgb16(grey.data() + 1, 64, 4, 11, 2, p, reinterpret_cast<uint8_t*>(out16.data()), 32);
  for (int x = 0; x < 11; ++x) {
    int g = x * 23;
    uint32_t e = static_cast<uint32_t>(g) | static_cast<uint32_t>(255 - g) << 8 | 0x5Au << 16 | static_cast<uint32_t>(g ^ 0xC3) << 24;
    EXPECT_EQ(e, out32[static_cast<size_t>(x)]) << x;
    EXPECT_EQ(((g ^ 0xC3) >> 4) << 12 | (0x5A >> 4) << 8 | ((255 - g) >> 4) << 4 | (g >> 4), out16[static_cast<size_t>(x)]);
  }
  EXPECT_EQ(0u, out32[11]);  // nothing past the picture
  EXPECT_EQ(static_cast<uint32_t>(7 | 248 << 8 | 0x5A << 16 | (7 ^ 0xC3) << 24), out32[16]);
}

TEST(WipeParticlesTest, GeneratorAndFrameTable) {
  WipeRandom r;
  // a = rotate16(0x12345678) + 0 = 0x56781234, s = 0x12345678 + a = 0x68AC68AC.
  EXPECT_EQ(0x1234u, r.Draw16());
  EXPECT_EQ(0x68AC68ACu, r.s);
  uint32_t a = ((0x68AC68ACu >> 16) | (0x68AC68ACu << 16)) + 0x56781234u;
  EXPECT_EQ(a & 0xFFFF, r.Draw16());
  auto across = WipeFrameTable(64, 16);
  ASSERT_EQ(4u, across.size());
  EXPECT_FLOAT_EQ(0.5f, across[2].uL);
  EXPECT_FLOAT_EQ(0.75f, across[2].uR);
  EXPECT_FLOAT_EQ(1, across[2].vB);
  auto down = WipeFrameTable(16, 40);  // 2 frames, the rest unused
  ASSERT_EQ(2u, down.size());
  EXPECT_FLOAT_EQ(0.4f, down[1].vT);
  EXPECT_FLOAT_EQ(0.8f, down[1].vB);
  EXPECT_EQ(1u, WipeFrameTable(0, 5).size());
}

// Births happen only where a level crossed the half-way line, the count and
// budget bound them, one-pixel pictures and lives past the wipe emit safely.
TEST(WipeParticlesTest, EmissionFollowsTheEdgeAndItsLimits) {
  std::vector<SP_StandardParticle> storage(kWipeParticleSlots);
  std::vector<SP_Particle*> particles;
  for (auto& p : storage) particles.push_back(&p);
  WipeParticleField field;
  field.Reset(particles, {0, 0, 1, 1});
  WipePalette before{}, after{};
  for (int g = 0; g < 256; ++g) before.entry[g][3] = 255, after.entry[g][3] = g < 100 ? 0 : 255;
  std::vector<uint8_t> grey(64 * 8);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>((i % 64) * 4);  // levels < 100: 25 columns
  const float grid[12] = {-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
  WipeGrid g{grid, 2, 2};
  WipeGreyPicture picture{grey.data(), 64, 1, 64, 8};
  QBAVS1_WipeParticle rec;
  rec.count = 50;
  field.Emit(0.1f, rec, after, before, picture, g, particles);
  int alive = 0;
  for (SP_Particle* p : particles) {
    if (!p->alive) continue;
    ++alive;
    EXPECT_LE(p->x, -1 + 2.0f * 24 / 63 + 1e-5f);  // born on the crossed columns
    EXPECT_FLOAT_EQ(1, p->alpha);
  }
  EXPECT_EQ(50, alive);
  EXPECT_EQ(kWipeParticleSlots - 50, field.Budget());
  // No crossing: nothing more.
  field.Emit(0.11f, rec, after, after, picture, g, particles);
  EXPECT_EQ(kWipeParticleSlots - 50, field.Budget());
  // Lives of a whole wipe, active 0, a count past the slots, a 1 x 1 picture.
  WipeParticleField other;
  other.Reset(particles, {0, 0, 1, 1});
  QBAVS1_WipeParticle longLife;
  longLife.LifetimeMax = 1;
  other.Emit(0, longLife, after, before, picture, g, particles);
  QBAVS1_WipeParticle idle;
  idle.active = 0;
  other.Emit(0.1f, idle, after, before, picture, g, particles);
  EXPECT_EQ(kWipeParticleSlots, other.Budget());
  QBAVS1_WipeParticle many;
  many.count = 1 << 30;
  uint8_t one = 0;
  other.Emit(0.1f, many, after, before, WipeGreyPicture{&one, 1, 1, 1, 1}, g, particles);
  EXPECT_EQ(kWipeParticleSlots - 1, other.Budget());
  EXPECT_TRUE(std::isfinite(particles[0]->x));
  // Deaths give the budget back.
  other.Update(10, many, particles);
  EXPECT_EQ(kWipeParticleSlots, other.Budget());
}

TEST(ParticleMgrTest, InitLimitsAndTheTextureCache) {
  ParticleMgr m;
  auto* fake = reinterpret_cast<IDirect3DDevice9*>(&m);  // checked for null only
  auto* d3d = reinterpret_cast<IDirect3D9*>(&m);
  EXPECT_TRUE(m.Init({5000, 5000, d3d, fake}));
  EXPECT_FALSE(m.Init({5001, 480, d3d, fake}));
  EXPECT_FALSE(m.Init({640, 5001, d3d, fake}));
  EXPECT_FALSE(m.Init({-1, 480, d3d, fake}));
  EXPECT_FALSE(m.Init({640, 480, nullptr, fake}));
  EXPECT_FALSE(m.Init({640, 480, d3d, nullptr}));
  m.Shutdown();
  // Without a device nothing loads and nothing is cached.
  EXPECT_EQ(nullptr, m.GetTexture("/nonexistent.png", true));
  EXPECT_EQ(nullptr, m.GetTexture("/nonexistent.png", false));
}

class CountdownSystem final : public SP_ParticleSystem {
 public:
  CountdownSystem(int id, int lives, std::vector<int>* order) : SP_ParticleSystem(nullptr), id_(id), lives_(lives), order_(order) {}
  bool Update(float) override {
    order_->push_back(id_);
    return --lives_ > 0;
  }
  void RenderBack(const D3DXMATRIX&) override {}
  void RenderFront(const D3DXMATRIX&) override {}
  SP_Particle* NewParticle() override { return new SP_StandardParticle(); }
  bool SetCount(uint32_t n) override {
    while (particles_.size() < n) particles_.push_back(NewParticle());
    return true;
  }

 private:
  int id_, lives_;
  std::vector<int>* order_;
};

TEST(ParticleMgrTest, FinishedSystemsMakeRoomForTheLastAndListsSortFarthestFirst) {
  std::vector<int> order;
  ParticleMgr m;
  m.AddSystem(new CountdownSystem(0, 1, &order));
  m.AddSystem(new CountdownSystem(1, 5, &order));
  m.AddSystem(new CountdownSystem(2, 5, &order));
  m.Update(0);
  EXPECT_EQ((std::vector<int>{0, 2, 1}), order);  // the last took the first one's place
  EXPECT_EQ(2u, m.SystemCount());

  CountdownSystem s(9, 100, &order);
  s.SetCount(6);
  const float zs[6] = {0.5f, -2, 3, 3, 1, -0.25f};
  for (int i = 0; i < 6; ++i) {
    s.Particles()[static_cast<size_t>(i)]->z = zs[i];
    s.Particles()[static_cast<size_t>(i)]->vz = zs[i];
  }
  s.Particles()[4]->alive = 0;
  s.SplitAndSort();
  std::vector<float> front, back;
  for (SP_Particle* p : s.FrontList()) front.push_back(p->vz);
  for (SP_Particle* p : s.BackList()) back.push_back(p->vz);
  EXPECT_EQ((std::vector<float>{-0.25f, -2}), front);  // z <= 0 faces the camera
  EXPECT_EQ((std::vector<float>{3, 3, 0.5f}), back);
  s.SetSplit(false);
  s.SplitAndSort();
  EXPECT_TRUE(s.BackList().empty());
  EXPECT_EQ(5u, s.FrontList().size());
}

TEST(ParticleMgrTest, VerticesCarryTheTruncatedAlphaAndTheRectangle) {
  SP_StandardParticle p;
  p.x = 1, p.y = 2, p.z = 3;
  p.alpha = 0.5f;
  p.color = 0xFF336699u;
  p.halfSize = 0.25f;
  p.uL = 0.1f, p.vT = 0.2f, p.uR = 0.3f, p.vB = 0.4f;
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 10, 20, 30);
  ParticleVertex v[4];
  p.WriteVertices(v, m);
  EXPECT_EQ(0x7F336699u, v[0].color);
  EXPECT_FLOAT_EQ(10.75f, v[0].x);
  EXPECT_FLOAT_EQ(22.25f, v[0].y);
  EXPECT_FLOAT_EQ(33, v[2].z);
  EXPECT_FLOAT_EQ(11.25f, v[2].x);
  EXPECT_FLOAT_EQ(0.3f, v[1].u);
  EXPECT_FLOAT_EQ(0.4f, v[3].v);
  EXPECT_FLOAT_EQ(33, p.vz);
  uint16_t idx[6];
  p.WriteIndices(idx, 8);
  EXPECT_EQ((std::vector<uint16_t>{8, 9, 10, 8, 10, 11}), std::vector<uint16_t>(idx, idx + 6));
}

}  // namespace
