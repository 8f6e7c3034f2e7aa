// The particles a wipe sheds from its moving edge: a small random
// generator, the 1,024 particle slots with their birth and death times and
// velocities, emission from the grey levels that crossed the half-way line
// since the previous step, and the per-step update (motion, fading,
// animation, colour). The particles themselves live in a manual particle
// system; this code moves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "studio/engine/ParticleSystem.h"
#include "studio/engine/WipePalette.h"

constexpr uint32_t kWipeParticleSlots = 1024;

// (s, a) from (0x12345678, 0): a = rotate16(s) + a, s = s + a.
struct WipeRandom {
  uint32_t s = 0x12345678u, a = 0;
  uint32_t Next() {
    a = ((s >> 16) | (s << 16)) + a;
    s = s + a;
    return a;
  }
  uint32_t Draw16() { return Next() & 0xFFFFu; }
};

struct WipeFrame {
  float uL, vT, uR, vB;
};

// Frames of a particle image: square frames along its longer side.
std::vector<WipeFrame> WipeFrameTable(uint32_t width, uint32_t height);

// The grey picture the edge is found in (one level per pixel).
struct WipeGreyPicture {
  const uint8_t* bytes = nullptr;
  ptrdiff_t stride = 0;
  uint32_t step = 1;  // bytes from one pixel to the next
  uint32_t width = 0, height = 0;
};

// The grid the particles are born on (object space, C x R points).
struct WipeGrid {
  const float* positions = nullptr;
  uint32_t columns = 0, rows = 0;
};

class WipeParticleField {
 public:
  WipeParticleField() : slots_(kWipeParticleSlots) {}

  // Every particle dead with death time 0; generator, budget and clock reset.
  void Reset(std::vector<SP_Particle*>& particles, const WipeFrame& first);
  void ResetGenerator() {
    random_ = WipeRandom();
    budget_ = kWipeParticleSlots;
  }
  void SetFrames(std::vector<WipeFrame> frames) { frames_ = std::move(frames); }

  // Births at time t along the pixels whose level's alpha crossed 50 %
  // between `saved` and `now`.
  void Emit(float t, const QBAVS1_WipeParticle& record, const WipePalette& now, const WipePalette& saved,
            const WipeGreyPicture& picture, const WipeGrid& grid, std::vector<SP_Particle*>& particles);
  void Update(float t, const QBAVS1_WipeParticle& record, std::vector<SP_Particle*>& particles);

  float clock = 0;
  uint32_t Budget() const { return budget_; }

 private:
  struct Slot {
    float birth = 0, death = 0;
    float velocity[3] = {0, 0, 0};
  };
  void Birth(SP_Particle* p, Slot* slot, float t, uint32_t px, uint32_t py, const QBAVS1_WipeParticle& r,
             const WipeGreyPicture& picture, const WipeGrid& grid);
  void SetFrame(SP_Particle* p, uint32_t frame);

  std::vector<Slot> slots_;
  // The last emission's rows: edge pixels, first particle and accumulator
  // of each; then each particle's pixel.
  std::vector<uint32_t> rowEdges_, rowStart_, rowAccumulator_;
  struct Pixel {
    uint32_t x, y;
  };
  std::vector<Pixel> birthPixels_;
  std::vector<WipeFrame> frames_{{0, 0, 1, 1}};
  WipeRandom random_;
  uint32_t budget_ = kWipeParticleSlots;
};
