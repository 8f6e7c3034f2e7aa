/*
 * Births, moves and retires the particles of a wipe's edge. Emit marks the levels whose alpha
 * crossed the half-way bit between two palettes, counts their pixels row by row, spreads the
 * births evenly over them and calls Birth for the particles that are free. Update ages them and
 * hands the budget back as they die. Particle i goes with slot i throughout, and budget_ counts
 * the births still allowed. A run that goes back in t needs Reset first, because Update moves a
 * slot by its death time alone.
 */
#include "studio/engine/WipeParticles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/d3d9/D3dxMath.h"
#include "studio/engine/ParallelBlocks.h"
#include "studio/engine/WipeEdgeScan.h"

namespace {

// cos(i * pi / 256) and sin(i * pi / 256), made once per process.
struct HalfTurnTables {
  // Birth uses these as sine and cosine of a half angle, so the 256 entries cover a full turn of
  // rotation.
  float cosine[256], sine[256];
  HalfTurnTables() {
    for (int i = 0; i < 256; ++i) {
      cosine[i] = static_cast<float>(std::cos(i * std::numbers::pi / 256));
      sine[i] = static_cast<float>(std::sin(i * std::numbers::pi / 256));
    }
  }
};

const HalfTurnTables& Tables() {
  static const HalfTurnTables tables;
  return tables;
}

// Channel by channel from `from` toward `to` by fraction num / 32768.
uint32_t Toward(uint32_t from, uint32_t to, int64_t num) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Signed values let a channel fall as well as rise: from 255 to 0 at num 16384 gives 255 - 127
    // = 128.
    int64_t a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
    int64_t c = std::clamp<int64_t>(a + (b - a) * num / 32768, 0, 255);
    out |= static_cast<uint32_t>(c) << shift;
  }
  return out;
}

// Keeps NaN and infinity in a record from reaching positions, speeds and times.
float Finite(float v, float fallback = 0) { return std::isfinite(v) ? v : fallback; }

}  // namespace

std::vector<WipeFrame> WipeFrameTable(uint32_t w, uint32_t h) {
  std::vector<WipeFrame> frames;
  if (w == 0 || h == 0) return {{0, 0, 1, 1}};
  if (h < w) {
    // An image of 100 x 30 gives three frames, each 0.3 of its width; the last 10 columns belong
    // to no frame.
    uint32_t n = w / h;
    for (uint32_t k = 0; k < n; ++k)
      frames.push_back({static_cast<float>(k) * h / w, 0, static_cast<float>(k + 1) * h / w, 1});
  } else {
    uint32_t n = h / w;
    for (uint32_t k = 0; k < n; ++k)
      frames.push_back({0, static_cast<float>(k) * w / h, 1, static_cast<float>(k + 1) * w / h});
  }
  return frames;
}

void WipeParticleField::Reset(std::vector<SP_Particle*>& particles, const WipeFrame& first) {
  for (Slot& s : slots_) s = Slot{};
  for (SP_Particle* p : particles) {
    // Particles must be dead when the budget is refilled: one left alive would be retired by
    // Update later and raise the budget above the slot count.
    p->alive = 0;
    p->uL = first.uL, p->vT = first.vT, p->uR = first.uR, p->vB = first.vB;
  }
  ResetGenerator();
  clock = 0;
}

void WipeParticleField::SetFrame(SP_Particle* p, uint32_t frame) {
  const WipeFrame& f = frames_[std::min<size_t>(frame, frames_.size() - 1)];
  p->uL = f.uL, p->vT = f.vT, p->uR = f.uR, p->vB = f.vB;
}

void WipeParticleField::Emit(float t, const QBAVS1_WipeParticle& r, const WipePalette& now, const WipePalette& saved,
                             const WipeGreyPicture& picture, const WipeGrid& grid,
                             std::vector<SP_Particle*>& particles) {
  float lifeMax = Finite(r.LifetimeMax, 1);
  // A life of a whole wipe or more leaves no progress to emit in.
  if (budget_ == 0 || lifeMax >= 1 || lifeMax > 1 - t || !(r.active != 0) || std::isnan(r.active)) return;
  if (!picture.bytes || picture.width == 0 || picture.height == 0 || !grid.positions || grid.columns < 2 ||
      grid.rows < 2)
    return;
  uint8_t edge[256];
  bool anyEdge = false;
  for (int g = 0; g < 256; ++g) {
    // Bit 7 differs when alpha passed between 127 and 128 in either direction: 120 to 130 counts,
    // 130 to 250 does not.
    edge[g] = ((now.entry[g][3] ^ saved.entry[g][3]) & 0x80) ? 1 : 0;
    anyEdge |= edge[g] != 0;
  }
  if (!anyEdge) return;  // no pixel can be on the edge
  // The edge levels of monotonic palettes form one range: the rows are
  // scanned for it; any other set level by level. Each row's count is kept
  // (the rows are counted in blocks on the raster threads).
  uint8_t lo = 0, hi = 0;
  const bool range = EdgeLevelRange(edge, &lo, &hi);
  auto rowAt = [&](uint32_t y) { return picture.bytes + static_cast<ptrdiff_t>(y) * picture.stride; };
  rowEdges_.resize(picture.height);
  ForRowBlocks(picture.width, picture.height, [&](uint32_t y0, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t* row = rowAt(y);
      uint32_t k = 0;
      if (range) {
        k = CountLevelsInRange(row, picture.width, picture.step, lo, hi);
      } else {
        for (uint32_t x = 0; x < picture.width; ++x) k += edge[row[static_cast<size_t>(x) * picture.step]];
      }
      rowEdges_[y] = k;
    }
  });
  uint64_t n = 0;
  for (uint32_t y = 0; y < picture.height; ++y) n += rowEdges_[y];
  if (n == 0) return;
  // The same index is used for slots and particles, so the count is held to the shorter of the two
  // lists.
  uint32_t count = static_cast<uint32_t>(std::clamp<int32_t>(r.count, 0, static_cast<int32_t>(kWipeParticleSlots)));
  count = std::min<uint32_t>(count, static_cast<uint32_t>(particles.size()));
  // The share of edge pixels that bear a particle, in 1/65536. With 2,048 edge pixels and 1,024
  // births allowed it is 32768: starting from 16384, every second pixel passes 65535. With fewer
  // pixels than births the cap gives one birth a pixel. A count of 0 gives rate 0 and so no
  // births.
  uint64_t rate = static_cast<uint64_t>(std::min(count, budget_)) * 65536 / n;
  if (rate > 65536) rate = 65536;
  // Each edge pixel adds the rate to the accumulator (started at half the
  // rate); a particle is born where it passes 65535. Below 65536 before a
  // step and the rate at most 65536, it passes at most once a pixel, so a row
  // of k edge pixels takes floor((a + k * rate) / 65536) particles from an
  // accumulator a: each row's first particle and accumulator are known
  // ahead, and the rows are searched for their pixels in blocks on the
  // raster threads. The births follow in order.
  rowStart_.resize(picture.height);
  rowAccumulator_.resize(picture.height);
  uint64_t accumulator = rate / 2, m = 0;
  for (uint32_t y = 0; y < picture.height; ++y) {
    rowStart_[y] = static_cast<uint32_t>(std::min<uint64_t>(m, count));
    rowAccumulator_[y] = static_cast<uint32_t>(accumulator);
    const uint64_t a = accumulator + rate * rowEdges_[y];
    m += a / 65536;
    accumulator = a % 65536;
  }
  const uint32_t born = static_cast<uint32_t>(std::min<uint64_t>(m, count));
  if (born == 0) return;
  birthPixels_.resize(born);
  ForRowBlocks(picture.width, picture.height, [&](uint32_t y0, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y) {
      uint32_t k = rowStart_[y];
      // Each row owns its own stretch of birthPixels_, from its start up to the next row's, so the
      // blocks can write without a lock.
      const uint32_t end = y + 1 < picture.height ? rowStart_[y + 1] : born;
      if (k >= end) continue;
      uint64_t acc = rowAccumulator_[y];
      const uint8_t* row = rowAt(y);
      for (uint32_t x = 0; x < picture.width && k < end; ++x) {
        if (range) {
          x = NextLevelInRange(row, x, picture.width, picture.step, lo, hi);
          if (x >= picture.width) break;
        } else if (!edge[row[static_cast<size_t>(x) * picture.step]]) {
          continue;
        }
        acc += rate;
        if (acc <= 65535) continue;
        acc -= 65536;
        birthPixels_[k++] = {x, y};
      }
    }
  });
  // Runs in index order on the calling thread, so the random draws keep a fixed sequence. A
  // particle still alive carries on and its pixel goes unused.
  for (uint32_t i = 0; i < born; ++i)
    if (!particles[i]->alive && budget_ > 0)
      Birth(particles[i], &slots_[i], t, birthPixels_[i].x, birthPixels_[i].y, r, picture, grid);
}

void WipeParticleField::Birth(SP_Particle* p, Slot* slot, float t, uint32_t px, uint32_t py,
                              const QBAVS1_WipeParticle& r, const WipeGreyPicture& picture, const WipeGrid& grid) {
  // Position: bilinear over the grid cell holding the pixel (one-pixel
  // pictures sit on the first column or row).
  float cx = picture.width > 1 ? static_cast<float>(grid.columns - 1) * px / (picture.width - 1) : 0;
  float cy = picture.height > 1 ? static_cast<float>(grid.rows - 1) * py / (picture.height - 1) : 0;
  // Held to the last cell so that i0 + 1 exists. With 11 columns and 101 pixels, pixel 25 lies at
  // 2.5 (cell 2, fx 0.5) and pixel 100 at 10 (cell 9, fx 1).
  uint32_t i0 = std::min(static_cast<uint32_t>(cx), grid.columns - 2);
  uint32_t j0 = std::min(static_cast<uint32_t>(cy), grid.rows - 2);
  float fx = cx - static_cast<float>(i0), fy = cy - static_cast<float>(j0);
  auto P = [&](uint32_t i, uint32_t j) { return grid.positions + (static_cast<size_t>(j) * grid.columns + i) * 3; };
  const float *a = P(i0, j0), *b = P(i0 + 1, j0), *c = P(i0, j0 + 1), *d = P(i0 + 1, j0 + 1);
  float pos[3];
  for (int k = 0; k < 3; ++k) {
    float top = a[k] + (b[k] - a[k]) * fx, bottom = c[k] + (d[k] - c[k]) * fx;
    pos[k] = top + (bottom - top) * fy;
  }
  p->x = pos[0], p->y = pos[1], p->z = pos[2];

  // sizeMaxF is an amount per unit of a draw from 0 to 65535, not the largest size; the spread and
  // velocity fields work alike. The default velocities reach 0.01 + 65535 * 1.5305731e-7, about
  // 0.02.
  p->halfSize = Finite(r.sizeMin) + static_cast<float>(random_.Draw16()) * Finite(r.sizeMaxF);
  D3DXQUATERNION dir(Finite(r.emiterDirection[0]), Finite(r.emiterDirection[1]), Finite(r.emiterDirection[2]),
                     Finite(r.emiterDirection[3], 1));
  uint32_t rs = random_.Draw16();
  float spread = Finite(r.emiterSpreadMin) + static_cast<float>(rs) * Finite(r.emiterSpreadMaxF);
  if (spread != 0) {
    // The draw that set the spread also sets the tilt, so a positive spread gives a phi from 0 up
    // to it. j then picks the turn about x.
    float phi = static_cast<float>(rs) * spread / 65535;
    uint32_t j = random_.Next() & 0xFF;
    const HalfTurnTables& tab = Tables();
    D3DXQUATERNION qx(tab.sine[j], 0, 0, tab.cosine[j]);
    D3DXQUATERNION qy(0, std::sin(phi / 2), 0, std::cos(phi / 2));
    dir = dir * qx * qy;
  }
  float speed = Finite(r.emiterVelocityMin) + static_cast<float>(random_.Draw16()) * Finite(r.emiterVelocityMaxF);
  float x = dir.x, y = dir.y, z = dir.z, w = dir.w;
  // The z axis turned by dir, negated and scaled by speed. The default direction has x = y = 0 and
  // gives (0, 0, -speed).
  slot->velocity[0] = -speed * 2 * (x * z + w * y);
  slot->velocity[1] = -speed * 2 * (y * z - w * x);
  slot->velocity[2] = -speed * (1 - 2 * (x * x + y * y));
  // Type 1 gets its colour in Update, where it follows the particle's age.
  if (r.colorType == 0) p->color = r.colorMin;
  if (r.colorType == 2) p->color = Toward(r.colorMin, r.colorMax, random_.Next() & 0x7FFF);
  if (r.animType == 1) SetFrame(p, random_.Draw16() * static_cast<uint32_t>(frames_.size()) / 65536);
  if (r.animType == 0) SetFrame(p, 0);
  float lifeMin = Finite(r.LifetimeMin), lifeMax = Finite(r.LifetimeMax);
  slot->birth = t;
  slot->death = t + lifeMin + static_cast<float>(random_.Draw16()) * (lifeMax - lifeMin) / 65535;
  p->alpha = Finite(r.active);
  p->alive = 1;
  --budget_;
}

void WipeParticleField::Update(float t, const QBAVS1_WipeParticle& r, std::vector<SP_Particle*>& particles) {
  size_t n = std::min(particles.size(), slots_.size());
  float friction = Finite(r.friction, 1), active = Finite(r.active);
  float gravity[3] = {Finite(r.gravity[0]), Finite(r.gravity[1]), Finite(r.gravity[2])};
  uint32_t frames = static_cast<uint32_t>(frames_.size());
  for (size_t i = 0; i < n; ++i) {
    SP_Particle* p = particles[i];
    Slot& s = slots_[i];
    if (t < s.death) {
      float span = s.death - s.birth;
      float e = span > 0 ? (t - s.birth) / span : 1;
      p->alpha = active * (1 - e);
      // Adds a whole velocity per call, whatever time has passed, and does so before friction and
      // gravity change it.
      p->x += s.velocity[0], p->y += s.velocity[1], p->z += s.velocity[2];
      for (int k = 0; k < 3; ++k) s.velocity[k] = s.velocity[k] * friction + gravity[k];
      if (r.animType == 2) SetFrame(p, random_.Draw16() * frames / 65536);
      if (r.animType == 3) {
        int64_t step = static_cast<int64_t>(std::clamp(e, 0.0f, 1.0f) * 65536);
        // The age runs through the frames animCount times. At e = 0.75 with a count of 2 and 4
        // frames, 98304 wraps to 32768, which is frame 2. A negative count plays backwards, hence
        // the correction below.
        int64_t turns = (step * static_cast<int64_t>(r.animCount)) % 65536;
        if (turns < 0) turns += 65536;
        SetFrame(p, static_cast<uint32_t>(turns * frames / 65536));
      }
      if (r.colorType == 1) {
        int64_t f = static_cast<int64_t>(std::clamp(e, 0.0f, 1.0f) * 32768);
        p->color = Toward(r.colorMin, r.colorMax, f);
      }
    } else if (p->alive) {
      // The alive test hands each birth's budget back once, however many steps the slot then stays
      // dead.
      p->alive = 0;
      ++budget_;
    }
  }
}
