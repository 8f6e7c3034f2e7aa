// The scans for the edge levels of a wipe step: the vector forms against
// their scalar twins, the range found from the level flags, and births the
// same whether the edge levels are scanned as a range or level by level.
#include <gtest/gtest.h>

#include <vector>

#include "studio/engine/ParticleSystem.h"
#include "studio/engine/WipeEdgeScan.h"
#include "studio/engine/WipeParticles.h"

namespace {

std::vector<uint8_t> Levels(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  return v;
}

TEST(WipeEdgeScanTest, VectorScansEqualTheirScalarTwins) {
  const struct {
    uint8_t lo, hi;
  } ranges[] = {{0, 0}, {0, 255}, {255, 255}, {17, 18}, {100, 180}, {0, 127}, {128, 255}};
  const std::vector<uint8_t> levels = Levels(4 * 300, 77);
  for (const auto& r : ranges)
    for (uint32_t step : {1u, 4u})
      for (uint32_t width = 0; width <= 300; width += width < 40 ? 1 : 37) {
        EXPECT_EQ(CountLevelsInRangeScalar(levels.data(), width, step, r.lo, r.hi),
                  CountLevelsInRange(levels.data(), width, step, r.lo, r.hi))
            << "range " << int(r.lo) << ".." << int(r.hi) << ", step " << step << ", width " << width;
        for (uint32_t from = 0; from <= width; from += 3)
          EXPECT_EQ(NextLevelInRangeScalar(levels.data(), from, width, step, r.lo, r.hi),
                    NextLevelInRange(levels.data(), from, width, step, r.lo, r.hi))
              << "range " << int(r.lo) << ".." << int(r.hi) << ", step " << step << ", width " << width << ", from "
              << from;
      }
  // A count past 255 blocks of one row, every level inside.
  std::vector<uint8_t> wide(16 * 600 + 5, 9);
  EXPECT_EQ(wide.size(), CountLevelsInRange(wide.data(), static_cast<uint32_t>(wide.size()), 1, 9, 9));
}

TEST(WipeEdgeScanTest, LevelFlagsFormARangeOnlyWhenContiguous) {
  struct Case {
    std::vector<int> set;
    bool range;
    int lo, hi;
  } cases[] = {
      {{}, false, 0, 0},          {{0}, true, 0, 0},           {{255}, true, 255, 255},
      {{3, 4, 5}, true, 3, 5},    {{3, 5}, false, 0, 0},       {{0, 255}, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t flags[256] = {};
    for (int g : c.set) flags[g] = 1;
    uint8_t lo = 0, hi = 0;
    EXPECT_EQ(c.range, EdgeLevelRange(flags, &lo, &hi)) << c.set.size() << " levels";
    if (c.range) {
      EXPECT_EQ(c.lo, lo);
      EXPECT_EQ(c.hi, hi);
    }
  }
}

TEST(WipeEdgeScanTest, BirthsAreTheSameForARangeAndForScatteredLevels) {
  // Edge levels 50..120, then the same with level 250 too, which the picture
  // never holds: the same pixels cross, so the same particles are born.
  const uint32_t width = 75, height = 9;
  std::vector<uint8_t> grey = Levels(width * height, 5);
  for (auto& g : grey) g = static_cast<uint8_t>(g % 201);
  auto births = [&](bool scattered) {
    std::vector<SP_StandardParticle> storage(kWipeParticleSlots);
    std::vector<SP_Particle*> particles;
    for (auto& p : storage) particles.push_back(&p);
    WipeParticleField field;
    field.Reset(particles, {0, 0, 1, 1});
    WipePalette before{}, after{};
    for (int g = 0; g < 256; ++g) {
      before.entry[g][3] = 255;
      after.entry[g][3] = (g >= 50 && g <= 120) || (scattered && g == 250) ? 0 : 255;
    }
    const float grid[12] = {-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
    QBAVS1_WipeParticle rec;
    rec.count = 90;
    field.Emit(0.1f, rec, after, before, WipeGreyPicture{grey.data(), width, 1, width, height}, WipeGrid{grid, 2, 2},
               particles);
    std::vector<float> out;
    for (SP_Particle* p : particles)
      if (p->alive) out.insert(out.end(), {p->x, p->y, p->z, p->halfSize});
    return out;
  };
  const std::vector<float> range = births(false);
  EXPECT_EQ(90u * 4, range.size());
  EXPECT_EQ(range, births(true));
}

}  // namespace
