// The scans for the edge levels of a wipe step: the vector forms against
// their scalar twins, the range found from the level flags, and births the
// same whether the edge levels are scanned as a range or level by level, on
// the pixels the rate picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "studio/engine/ParticleSystem.h"
#include "studio/engine/WipeEdgeScan.h"
#include "studio/engine/WipeParticles.h"

namespace {

// A particle for every slot of a wipe.
struct SlotParticles {
  std::vector<SP_StandardParticle> storage = std::vector<SP_StandardParticle>(kWipeParticleSlots);
  std::vector<SP_Particle*> particles;
  SlotParticles() {
    for (auto& p : storage) particles.push_back(&p);
  }
};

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
    SlotParticles slots;
    std::vector<SP_Particle*>& particles = slots.particles;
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

TEST(WipeEdgeScanTest, BirthsFallOnTheEdgePixelsTheRateCounts) {
  // Pictures of several row blocks with rows of no edge pixel, of a few and
  // of many, and rates from one particle every few edge pixels to one in
  // thousands: particle m is born on the edge pixel at which the rate's
  // accumulator (started at half the rate) passes its m-th whole.
  struct Case {
    uint32_t width, height;
    int32_t count;
    bool scattered;  // edge levels 60..90 and 200 (no range), else 60..90
  } cases[] = {{300, 400, 5, false}, {300, 400, 200, false}, {97, 1500, 40, true}, {640, 120, 1024, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> grey = Levels(static_cast<size_t>(c.width) * c.height, c.width + c.height);
    // Every third row holds no edge level at all.
    for (uint32_t y = 0; y < c.height; y += 3)
      for (uint32_t x = 0; x < c.width; ++x) grey[static_cast<size_t>(y) * c.width + x] = 10;
    auto edge = [&](uint8_t g) { return (g >= 60 && g <= 90) || (c.scattered && g == 200); };
    SlotParticles slots;
    std::vector<SP_Particle*>& particles = slots.particles;
    WipeParticleField field;
    field.Reset(particles, {0, 0, 1, 1});
    WipePalette before{}, after{};
    for (int g = 0; g < 256; ++g) before.entry[g][3] = 255, after.entry[g][3] = edge(static_cast<uint8_t>(g)) ? 0 : 255;
    const float grid[12] = {-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
    QBAVS1_WipeParticle rec;
    rec.count = c.count;
    field.Emit(0.1f, rec, after, before, WipeGreyPicture{grey.data(), c.width, 1, c.width, c.height},
               WipeGrid{grid, 2, 2}, particles);
    // The pixels by the rule itself.
    uint64_t n = 0;
    for (uint8_t g : grey) n += edge(g);
    ASSERT_GT(n, 0u);
    const uint64_t rate = std::min<uint64_t>(65536, static_cast<uint64_t>(c.count) * 65536 / n);
    uint64_t accumulator = rate / 2;
    std::vector<std::pair<uint32_t, uint32_t>> born;
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        if (!edge(grey[static_cast<size_t>(y) * c.width + x]) || born.size() >= static_cast<size_t>(c.count)) continue;
        accumulator += rate;
        if (accumulator <= 65535) continue;
        accumulator -= 65536;
        born.emplace_back(x, y);
      }
    ASSERT_FALSE(born.empty());
    size_t alive = 0;
    for (SP_Particle* p : particles) alive += p->alive != 0;
    EXPECT_EQ(born.size(), alive) << c.width << "x" << c.height << ", count " << c.count;
    for (size_t m = 0; m < born.size() && m < alive; ++m) {
      const float x = -1 + 2.0f * static_cast<float>(born[m].first) / static_cast<float>(c.width - 1);
      const float y = 1 - 2.0f * static_cast<float>(born[m].second) / static_cast<float>(c.height - 1);
      EXPECT_NEAR(x, particles[m]->x, 1e-4f) << "particle " << m << ", count " << c.count;
      EXPECT_NEAR(y, particles[m]->y, 1e-4f) << "particle " << m << ", count " << c.count;
    }
  }
}

}  // namespace
