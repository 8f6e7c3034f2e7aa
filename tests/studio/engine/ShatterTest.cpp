// The shattered picture, its force fields, effects and triangle sort on the
// Direct3D stand-in: grid counts, the private generator, repeatable builds,
// breaking loose, fading, the clock, the falloff curve and the sort order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <xmmintrin.h>

#include "studio/engine/ShatterEffects.h"
#include "studio/engine/ShatterRandom.h"
#include "studio/engine/TriangleSort.h"
#include "tests/studio/engine/EngineTestSupport.h"

using enginetest::Ref;

namespace {

// Fixture that registers the engine once for the whole suite and gives each test its own 64 x 48
// device. Tests build shatters on the Direct3D device taken from it and check results by locking
// the vertex buffers. A failed assertion in SetUp keeps the test body from running, so the bodies
// use d3d_ without checking it.
class ShatterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { enginetest::RegisterForTests(); }
  void SetUp() override {
    device_ = enginetest::MakeDevice(64, 48);
    ASSERT_EQ(0, device_->GetDirect3DDevice(d3d_.out()));
  }
  // Copies the values out while the buffer is locked, because the locked pointer must not be used
  // after Unlock. The size is in floats, not vertices: 96 vertices need 96 * 3 for positions and
  // 96 * 2 for texture coordinates.
  std::vector<float> Read(IDirect3DVertexBuffer9* buffer, uint32_t floats) {
    void* data = nullptr;
    EXPECT_GE(buffer->Lock(0, 0, &data, D3DLOCK_READONLY), 0);
    std::vector<float> out(static_cast<const float*>(data), static_cast<const float*>(data) + floats);
    buffer->Unlock();
    return out;
  }
  // Takes the length from the buffers themselves, one 32-bit colour per vertex with alpha in the
  // top byte, so a rebuilt shatter is read at its new size.
  std::vector<uint32_t> Colours(const Qb_Shatter& s) {
    ShatterBuffers b = s.GetBuffers();
    void* data = nullptr;
    EXPECT_GE(b.colours->Lock(0, 0, &data, D3DLOCK_READONLY), 0);
    std::vector<uint32_t> out(static_cast<const uint32_t*>(data), static_cast<const uint32_t*>(data) + b.vertices);
    b.colours->Unlock();
    return out;
  }
  Ref<IQBGraphicDevice> device_;
  Ref<IDirect3DDevice9> d3d_;
};

// These are the first five values of the Microsoft C runtime's rand after srand(0). A change to
// the recurrence or to the bits it returns breaks the sequence and so the repeatable builds.
TEST(ShatterRandomTest, GivesTheLibrarySequenceForSeedZero) {
  ShatterRandom r(0);
  const int expected[5] = {38, 7719, 21238, 2437, 8855};
  for (int e : expected) EXPECT_EQ(e, r.Next());
}

// The float 1.0f / 18 lies slightly above 1/18, so 1 divided by it is just under 18 in double and
// cuts to 17 rows, while single precision would round to 18. With 24 columns that makes 24 * 17
// cells * 2 triangles * 3 vertices = 2448. For 1.0f / 9 it is 12 * 8 * 6 = 576.
TEST_F(ShatterTest, GridCountsFollowThePieceSizeInDouble) {
  struct Case {
    float polySize;
    uint32_t vertices;
  } cases[] = {{1.0f / 18, 2448}, {1.0f / 9, 576}};
  for (const Case& c : cases) {
    ShatterSettings s = ShatterSettingsFor(c.polySize, std::array<float, 3>{0, -16, 0}.data(), 1);
    Qb_Shatter shatter;
    ASSERT_EQ(0, shatter.Build(d3d_.get(), &s, 0, 0, 0, 1, 1, 4.0f / 3, 1));
    EXPECT_EQ(c.vertices, shatter.VertexCount());
    EXPECT_EQ(c.vertices / 3, shatter.Pieces().size());
  }
}

TEST_F(ShatterTest, BuildsUnitTrianglesWithTheirOwnVerticesAndRepeats) {
  ShatterSettings s = ShatterSettingsFor(0.25f, std::array<float, 3>{0, -16, 0}.data(), 1);
  Qb_Shatter a, b;
  ASSERT_EQ(0, a.Build(d3d_.get(), &s, 0, 0, 0, 1, 1, 1, 1));
  ASSERT_EQ(0, b.Build(d3d_.get(), &s, 0, 0, 0, 1, 1, 1, 1));
  ASSERT_EQ(96u, a.VertexCount());  // 5 x 5 points, 16 cells
  std::vector<float> pa = Read(a.GetBuffers().positions, 96 * 3), pb = Read(b.GetBuffers().positions, 96 * 3);
  // Compared exactly, not within a tolerance: two separate objects built from the same settings
  // must agree to the last bit, so a build may not depend on what was built before it.
  EXPECT_EQ(pa, pb);
  std::vector<float> uv = Read(a.GetBuffers().texCoords, 96 * 2);
  for (uint32_t v = 0; v < 96; ++v) {
    float x = pa[v * 3], y = pa[v * 3 + 1];
    // The 1 x 1 picture is centred on the origin, so x from -0.5 to 0.5 maps to u from 0 to 1.
    // Height runs the other way: y = 0.5 at the top gives v = 0.
    EXPECT_FLOAT_EQ(x + 0.5f, uv[v * 2]);
    EXPECT_FLOAT_EQ(1 - (y + 0.5f), uv[v * 2 + 1]) << "v runs from vB at the bottom to vT at the top";
    EXPECT_EQ(0, pa[v * 3 + 2]);
  }
  // The first cell: a at the bottom left corner, its two triangles (a, b, d), (a, d, e).
  EXPECT_FLOAT_EQ(-0.5f, pa[0]);
  EXPECT_FLOAT_EQ(-0.5f, pa[1]);
  // Float 9 is the x of vertex 3, where the second triangle repeats corner a; floats 6 and 12 are
  // the x of corner d in the first and second triangle. The corners are stored twice so that
  // neighbouring pieces can part.
  EXPECT_EQ(pa[0], pa[9]);
  EXPECT_EQ(pa[6], pa[12]);
  for (uint32_t c : Colours(a)) EXPECT_EQ(0xFFFFFFFFu, c);
}

// Pieces of 0.001 on a 4/3 x 1 picture would need over a million cells and about eight million
// vertices, far more than 16-bit indices can address. The build must fail as a whole and leave a
// vertex count of 0.
TEST_F(ShatterTest, RefusesGridsPastTheIndexRangeAndSizesWithoutFiniteValues) {
  ShatterSettings s = ShatterSettingsFor(0.001f, std::array<float, 3>{0, -16, 0}.data(), 1);
  Qb_Shatter shatter;
  EXPECT_EQ(E_FAIL, shatter.Build(d3d_.get(), &s, 0, 0, 0, 1, 1, 4.0f / 3, 1));
  EXPECT_EQ(0u, shatter.VertexCount());
  // Back to a piece size that builds, so that the failures below come from the infinite width, the
  // NaN height and the null device and not from the grid count.
  s.pieceWidth = s.pieceHeight = 0.25f;
  EXPECT_EQ(E_FAIL, shatter.Build(d3d_.get(), &s, 0, 0, 0, 1, 1, INFINITY, 1));
  EXPECT_EQ(E_FAIL, shatter.Build(d3d_.get(), &s, 0, 0, 0, 1, 1, 1, NAN));
  EXPECT_EQ(E_FAIL, shatter.Build(nullptr, &s, 0, 0, 0, 1, 1, 1, 1));
  shatter.Update(1, nullptr, 0);  // nothing built: nothing to move
}

// Two halves on one object: first gravity with no field must leave the positions bit for bit as
// built, then a rebuild without gravity is broken up by a twirl. The rebuild uses the same piece
// size and picture, so the positions saved from the first build still serve as the starting state.
TEST_F(ShatterTest, PiecesUnderGravityAloneStayAndTheClockOnlyMovesForward) {
  ShatterSettings s = ShatterSettingsFor(0.25f, std::array<float, 3>{0, -16, 0}.data(), 1);
  Qb_Shatter shatter;
  ASSERT_EQ(0, shatter.Build(d3d_.get(), &s, 0, 0, 0, 1, 1, 1, 1));
  std::vector<float> before = Read(shatter.GetBuffers().positions, 96 * 3);
  shatter.Update(0.5f, nullptr, 0);
  EXPECT_EQ(before, Read(shatter.GetBuffers().positions, 96 * 3));

  // Without gravity a twirl breaks everything: pieces move, turn and fade.
  s = ShatterSettingsFor(0.25f, std::array<float, 3>{0, 0, 0}.data(), 1);
  // Building again on a used shatter must reset its clock, which stood at 0.5. Otherwise the
  // update to 0.75 would advance only 0.25 and leave a life of 0.75 instead of 0.25.
  ASSERT_EQ(0, shatter.Build(d3d_.get(), &s, 0, 0, 0, 1, 1, 1, 1));
  Qb_TwirlField field;
  field.active = true;
  field.strength = 1000;
  field.damping = 0.7f;
  field.centre = {0, 0, 0.05f};
  const Qb_ForceField* fields[1] = {&field};
  shatter.Update(0.75f, fields, 1);
  std::vector<float> moved = Read(shatter.GetBuffers().positions, 96 * 3);
  EXPECT_NE(before, moved);
  for (const ShatterPiece& p : shatter.Pieces()) {
    EXPECT_EQ(1, p.free);
    EXPECT_NEAR(0.25f, p.life, 1e-5f);  // the rebuilt clock starts at 0
  }
  // Alpha is the remaining life cut to a whole number: 0.25 * 255 = 63.75 gives 63, so the colour
  // is 0x3FFFFFFF. The fraction is far enough from a whole number that the small error allowed in
  // life can't change it.
  EXPECT_EQ((static_cast<uint32_t>(0.25f * 255) << 24) | 0xFFFFFFu, Colours(shatter)[0]);
  shatter.Update(0.6f, fields, 1);  // earlier: nothing
  EXPECT_EQ(moved, Read(shatter.GetBuffers().positions, 96 * 3));
}

// With a lifetime of 0 there is no span to divide the elapsed time by. Life must come out as
// exactly 0, not as NaN or infinity, after a step of just 0.01.
TEST_F(ShatterTest, ZeroLifetimeFadesAFreePieceAtOnce) {
  ShatterSettings s = ShatterSettingsFor(0.5f, std::array<float, 3>{0, 0, 0}.data(), 0);
  Qb_Shatter shatter;
  ASSERT_EQ(0, shatter.Build(d3d_.get(), &s, 0, 0, 0, 1, 1, 1, 1));
  shatter.Update(0.01f, nullptr, 0);  // gravity 0, break force 0.01: nothing breaks
  // Pieces that are still attached don't fade, even with no lifetime; fading starts when a piece
  // breaks free.
  EXPECT_EQ(0xFFFFFFFFu, Colours(shatter)[0]);
  Qb_TwirlField field;
  field.active = true;
  const Qb_ForceField* fields[1] = {&field};
  shatter.Update(0.02f, fields, 1);
  for (const ShatterPiece& p : shatter.Pieces()) EXPECT_EQ(0, p.life);
  // Only the alpha byte drops to 0. The colour bytes stay white, so the texture's own colours are
  // not tinted during a fade.
  for (uint32_t c : Colours(shatter)) EXPECT_EQ(0x00FFFFFFu, c);
}

TEST(ForceFieldTest, FalloffCurveInterpolatesAndVanishesAtItsEnds) {
  Qb_ForceField f;
  f.curve = StandardFalloffCurve();
  f.width = 2;
  f.strength = 10;
  struct Case {
    float distance, expected;
  } cases[] = {{-2, 0}, {0.6f, 0}, {-1.0f, 10}, {-0.8f, 10}, {-0.4f, 5.75f}, {0, 1.5f}, {0.3f, 0.75f}, {-1.6f, 5}};
  for (const Case& c : cases) EXPECT_NEAR(c.expected, f.Strength(c.distance, 0), 1e-4f) << c.distance;
  // A field whose curve has been dropped must answer 0, here at a distance where the curve gave
  // the full strength of 10.
  f.curve.reset();
  EXPECT_EQ(0, f.Strength(-0.8f, 0));

  // The base field pushes away from its centre; inactive fields push nothing.
  Qb_ForceField base;
  base.curve = StandardFalloffCurve();
  base.width = 1;
  base.radius = 1;
  base.active = true;
  // The point lies on the x axis, so a push straight away from the centre has no y part at all.
  // The strength is left at its default, which is why x is checked by its sign and not by a value.
  FieldVector push = base.Apply({0.5f, 0, 0});
  EXPECT_GT(push[0], 0);
  EXPECT_EQ(0, push[1]);
  base.active = false;
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ((FieldVector{0, 0, 0}), base.Apply({0.5f, 0, 0}));
}

TEST_F(ShatterTest, TwirlPresetFreesEveryPieceAtTheFirstStep) {
  ShatterEffectSet set;
  MakeShatterPreset(&set, 5, 4.0f / 3, 1, d3d_.get());
  ASSERT_TRUE(set.twirl);
  // One step of the preset's clock is enough: the twirl has to overcome the hold on all 816
  // pieces, the 24 x 17 grid of two triangles a cell, before the first picture is drawn.
  Qb_Shatter* s = set.Update(0.0083333f);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(816u, s->Pieces().size());
  for (const ShatterPiece& p : s->Pieces()) EXPECT_EQ(1, p.free);
  // The comma operator runs its parts in order: load another preset into the same set, clear it,
  // then update. With no effect left, the update must return null and not the shatter of an
  // earlier preset.
  EXPECT_EQ(nullptr, (MakeShatterPreset(&set, 8, 1, 1, d3d_.get()), set.Clear(), set.Update(1)));
}

TEST_F(ShatterTest, PresetsMakeTheirEffectKindAndPathEffectsWithoutPathsRunStraight) {
  const struct {
    int preset;
    int kind;  // 0 spiral, 1 path, 2 twirl, 3 tornado
    uint32_t pieces;
  } cases[] = {{1, 0, 816}, {2, 1, 816}, {3, 0, 192}, {4, 1, 192}, {5, 2, 816}, {6, 3, 816}, {7, 3, 816}};
  for (const auto& c : cases) {
    ShatterEffectSet set;
    MakeShatterPreset(&set, c.preset, 4.0f / 3, 1, d3d_.get());
    // The double negation turns the set's pointers into plain booleans. Comparing all four against
    // the expected kind also catches a preset that creates a second effect beside its own.
    const bool kinds[4] = {!!set.spiral, !!set.path, !!set.twirl, !!set.tornado};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(k == c.kind, kinds[k]) << c.preset;
    // Time 0 still has to return the shatter, because the unbroken picture must be drawn, but it
    // takes no step and so frees no piece.
    Qb_Shatter* s = set.Update(0);
    ASSERT_NE(nullptr, s);
    for (const ShatterPiece& piece : s->Pieces()) ASSERT_EQ(0, piece.free) << "FXTime 0 moves nothing";
    EXPECT_EQ(c.pieces, s->Pieces().size()) << c.preset;
  }
  // Value initialisation zeroes whatever isn't set below, including the path, so the effect has to
  // fall back to its straight line. The centre after the update is compared exactly, with x
  // staying on 0.
  ShatterPathConfig p{};
  p.width = p.height = 1;
  p.step = 0.01f, p.polySize = 0.5f, p.explosionStrength = 40, p.explosionRadius = 0.2f, p.writeSpeed = 8;
  p.pieceLifetime = 1, p.textureRect[2] = p.textureRect[3] = 1;
  ShatterPathEffect effect;
  ASSERT_EQ(0, effect.Init(d3d_.get(), p));
  effect.Update(0.5f);
  EXPECT_EQ(0, effect.Field().centre[0]);
  EXPECT_EQ(-5, effect.Field().centre[1]);
}

TEST_F(ShatterTest, SpiralDirectionMinusOneWindsLikePlusOneAndZeroRunsAlongX) {
  // Builds a new effect for each direction, so no clock or position carries over, and returns a
  // copy of the centre because the effect ends with the call. Time 0.2 at steps of 0.0083333 is
  // about 24 steps.
  auto centre = [&](float direction) {
    ShatterEffectConfig c{};
    c.width = c.height = 1, c.step = 0.0083333f, c.polySize = 0.5f, c.explosionStrength = 100;
    c.explosionRadius = 0.1f, c.writeSpeed = 10, c.writeAcceleration = 30, c.spiralDirection = direction;
    c.pieceLifetime = 1, c.textureRect[2] = c.textureRect[3] = 1;
    ShatterSpiralEffect e;
    EXPECT_EQ(0, e.Init(d3d_.get(), c));
    e.Update(0.2f);
    return e.Field()->centre;
  };
  FieldVector plus = centre(1), minus = centre(-1), straight = centre(0);
  // Exact equality shows that -1 takes the same path; a mirrored spiral would flip the sign of one
  // coordinate. The nonzero y below rules out that both merely ran straight.
  EXPECT_EQ(plus, minus);
  EXPECT_NE(0, plus[1]);
  EXPECT_GT(straight[0], 0);
  EXPECT_EQ(0, straight[1]);
}

TEST(TriangleSortTest, FarthestFirstAndLastMetFirstWithinABucket) {
  // Triangle n at depth z_n: keys 3·z along +z.
  const float depths[4] = {1, 50, 1, -400};
  std::vector<float> positions;
  for (float z : depths)
    for (int v = 0; v < 3; ++v) positions.insert(positions.end(), {0, 0, z});
  const float key[3] = {0, 0, 1};
  std::vector<uint16_t> indices(12), links(4);
  ASSERT_EQ(12u, SortTriangles(indices.data(), positions.data(), 4, key, links.data()));
  // The keys are 3, 150, 3 and -1200. Triangle 1 is farthest, triangles 2 and 0 tie and come out
  // in reverse of their input order, and triangle 3 is nearest.
  EXPECT_EQ((std::vector<uint16_t>{3, 4, 5, 6, 7, 8, 0, 1, 2, 9, 10, 11}), indices);
  positions[2] = positions[5] = positions[8] = NAN;  // unsortable key: the middle bucket
  ASSERT_EQ(12u, SortTriangles(indices.data(), positions.data(), 4, key, links.data()));
  // Place 9 starts the last triangle, and index 9 is triangle 3's first vertex. The NaN triangle
  // therefore sorts ahead of the nearest one and isn't dropped.
  EXPECT_EQ(9, indices[9]);
}

TEST(TriangleSortTest, KeysAtTheClampEdgesAndLoneTriangles) {
  // Depths beyond the clamp land in the first and last bucket; lone
  // triangles and empty lists at either end.
  struct Case {
    std::vector<float> depths;
    std::vector<uint16_t> order;  // triangles, farthest first
  };
  const Case cases[] = {
      {{5000, -5000, 0}, {0, 2, 1}},
      {{-5000}, {0}},
      {{5000}, {0}},
      {{-5000, 5000, -5000, 5000}, {3, 1, 2, 0}},
      {{0, 0}, {1, 0}},
      {{}, {}},
  };
  const float key[3] = {0, 0, 1};
  for (const Case& c : cases) {
    std::vector<float> positions;
    for (float z : c.depths)
      for (int v = 0; v < 3; ++v) positions.insert(positions.end(), {0, 0, z});
    // One spare vertex keeps the position array from being empty in the case without triangles.
    // The count passed to the sort doesn't include it.
    positions.resize(positions.size() + 3);
    std::vector<uint16_t> indices(3 * c.depths.size()), links(c.depths.size()), expected;
    // The casts are needed because 3 * t is an int, and a braced list doesn't allow narrowing it
    // back to 16 bits.
    for (uint16_t t : c.order) expected.insert(expected.end(), {uint16_t(3 * t), uint16_t(3 * t + 1), uint16_t(3 * t + 2)});
    const uint32_t count = static_cast<uint32_t>(c.depths.size());
    ASSERT_EQ(3 * count, SortTriangles(indices.data(), positions.data(), count, key, links.data()));
    EXPECT_EQ(expected, indices) << count;
  }
}

// Runs both key functions on the same input and compares first the raw keys, then the finished
// order, so the two must agree on rounding, clamping and NaN as well as on ordinary depths.
TEST(TriangleSortTest, SseKeysMatchTheScalarTwin) {
  // Corner values at the clamp edges, signed zeros, infinities and NaN among
  // ordinary depths; counts around the four-triangle blocks and the chunks.
  const float special[] = {0.0f, -0.0f, 341.2f, -341.5f, 1023.0f / 3, 1024.0f / 3, -1024.0f / 3, 1e30f, -1e30f,
                           INFINITY, -INFINITY, NAN, 0.33333334f, -1e-30f, 7.9f};
  std::vector<float> positions;
  // A fixed seed makes a mismatch come back on the next run. The generator relies on unsigned
  // wraparound, and its low bits are dropped below because they repeat after short periods.
  uint32_t seed = 12345;
  for (int i = 0; i < 9 * 1100; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 8;
    positions.push_back(r % 5 == 0 ? special[r % (sizeof(special) / sizeof(special[0]))]
                                   : (static_cast<float>(r % 200000) - 100000.0f) / 97.0f);
  }
  const float keys[][3] = {{0, 0, 200}, {-3.5f, 120.25f, 160}, {1e-3f, -2, 0.5f}};
  for (uint32_t count : {0u, 1u, 4u, 5u, 8u, 9u, 255u, 256u, 257u, 1100u}) {
    for (const auto& key : keys) {
      // One slot more than there are triangles, filled with 7 in both arrays: if one function
      // writes past its count and the other doesn't, the arrays differ there. It also gives count
      // 0 something to compare.
      std::vector<int32_t> a(count + 1, 7), b(count + 1, 7);
      TriangleKeysScalar(a.data(), positions.data(), count, key);
      TriangleKeysSse2(b.data(), positions.data(), count, key);
      EXPECT_EQ(a, b) << count;
      std::vector<uint16_t> ia(3 * count), ib(3 * count), links(count);
      ASSERT_EQ(3 * count, SortTrianglesWith(&TriangleKeysScalar, ia.data(), positions.data(), count, key, links.data()));
      // Reuses the links left by the sort before it, so the sort must not depend on what that
      // scratch array holds on entry.
      ASSERT_EQ(3 * count, SortTrianglesWith(&TriangleKeysSse2, ib.data(), positions.data(), count, key, links.data()));
      EXPECT_EQ(ia, ib) << count;
    }
  }
}

}  // namespace

namespace {

// At steps of about 0.008, reaching 1e30 would never end, so an update has to stop after a limited
// number of steps and still return a shatter. For infinity and NaN it is enough that the call
// returns.
TEST_F(ShatterTest, AHugeProgressCatchesUpOverLaterUpdates) {
  for (int preset : {1, 2, 6}) {
    ShatterEffectSet set;
    MakeShatterPreset(&set, preset, 4.0f / 3, 1, d3d_.get());
    for (int frame = 0; frame < 3; ++frame) ASSERT_NE(nullptr, set.Update(1e30f)) << preset;
    set.Update(INFINITY);
    set.Update(NAN);
  }
}

// A far "FXTime" is caught up by whole steps, at most 256 an update and
// fewer for shatters of more than 1,024 pieces, so a fine grid's frame ends
// as soon as a preset's.
TEST_F(ShatterTest, StepsAnUpdateShrinkWithThePieceCount) {
  // The expected steps fit a budget of 256 * 1024 = 262,144 piece steps an update: 262,144 / 9,322
  // = 28.1 gives 28, and 262,144 / 16,748 = 15.7 gives 15. The 816 pieces would allow 321, so
  // there the limit of 256 holds.
  const struct {
    float polySize;
    uint32_t pieces;
    int steps;  // an update to a far time
  } cases[] = {{1.0f / 18, 816, 256}, {1.0f / 60, 9322, 28}, {1.0f / 80, 16748, 15}};
  for (const auto& c : cases) {
    ShatterEffectConfig config{};
    config.width = 4.0f / 3, config.height = 1, config.step = 0.0083333f, config.polySize = c.polySize;
    config.explosionStrength = 40, config.explosionRadius = 0.2f, config.writeSpeed = 1, config.spiralDirection = 1;
    config.pieceLifetime = 1, config.textureRect[2] = config.textureRect[3] = 1;
    ShatterSpiralEffect effect;
    ASSERT_EQ(0, effect.Init(d3d_.get(), config)) << c.polySize;
    ASSERT_EQ(c.pieces, effect.Shatter()->Pieces().size());
    // Saves the SSE control register, which holds the rounding and denormal modes, so the check
    // below can tell whether the update left it changed for its caller.
    const unsigned csr = _mm_getcsr();
    // Time 16 is about 1,920 steps away, more than two updates of 256, so both updates here end at
    // the limit and not at the requested time.
    effect.Update(16);
    EXPECT_EQ(csr, _mm_getcsr()) << "the caller's floating-point modes are restored";
    EXPECT_NEAR(c.steps * config.step, effect.Shatter()->Clock(), 1e-4f) << c.pieces;
    effect.Update(16);
    EXPECT_NEAR(2 * c.steps * config.step, effect.Shatter()->Clock(), 2e-4f) << "the next update goes on";
  }
}

TEST(ShatterSurfaceTest, AsASurfaceGeometryItCarriesFXTimeAndHandsOutNoBuffers) {
  enginetest::RegisterForTests();
  Ref<IQBGraphicDevice> device = enginetest::MakeDevice(64, 48);
  Ref<IQBAVS1_SurfaceGeometry> shatter(new Qb_Shatter());
  void* other = nullptr;
  EXPECT_EQ(E_NOINTERFACE, shatter->QueryInterface(IID_IQBGraphicDeviceCallback, &other));
  ASSERT_EQ(0, shatter->QueryInterface(IID_IQBAVS1_SurfaceGeometry, &other));
  // The successful QueryInterface added a reference, which is given back here through the first
  // pointer because both count on the same object.
  shatter->Release();
  Ref<IQBPropertySet> set;
  // Before Initialize there is no property set to hand out, so this order of calls has to fail and
  // not return an empty set.
  EXPECT_EQ(E_FAIL, shatter->GetPropertySet(set.out()));
  ASSERT_EQ(0, shatter->Initialize(device.get()));
  EXPECT_EQ(QBAVS_S_ALREADY_INITIALIZED, shatter->Initialize(device.get()));
  ASSERT_EQ(0, shatter->GetPropertySet(set.out()));
  EXPECT_EQ(0.0f, enginetest::ReadRecord<float>(set.get(), "FXTime"));
  // The pointers and counts start with values that are neither null nor 0, so the checks below
  // prove that the calls wrote their outputs and didn't just return success.
  IDirect3DVertexBuffer9* p = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
  IDirect3DIndexBuffer9* i = reinterpret_cast<IDirect3DIndexBuffer9*>(1);
  uint32_t vertices = 7, triangles = 7;
  EXPECT_EQ(0, shatter->GetVertexBuffers(&p, nullptr, nullptr));
  EXPECT_EQ(0, shatter->GetIndexBuffer(&i, &vertices, &triangles));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(nullptr, i);
  EXPECT_EQ(0u, vertices + triangles);
}

}  // namespace
