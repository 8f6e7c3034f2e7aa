// Force fields that push shatter pieces: the base field pushes away from its
// centre with a falloff curve over the distance; the twirl pulls toward the
// centre's axis with a swirl; the tornado swirls around a growing column.
// Plain values; the shatter effect that owns a field sets it up and moves it.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

using FieldVector = std::array<float, 3>;
using FalloffCurve = std::vector<std::pair<float, float>>;

// The five-point curve every shatter effect uses.
std::shared_ptr<const FalloffCurve> StandardFalloffCurve();

class Qb_ForceField {
 public:
  Qb_ForceField() = default;
  virtual ~Qb_ForceField() = default;

  virtual FieldVector Apply(const FieldVector& p) const;
  // Falloff at distance d less offset, in widths, times the strength.
  float Strength(float distance, float offset) const;

  FieldVector centre{0, 0, 0};
  float strength = 10;
  float damping = 0;
  bool active = false;
  float radius = 0;
  float radiusFactor = 1;
  float twistAngle = 0;
  std::shared_ptr<const FalloffCurve> curve;
  float width = 8;
};

class Qb_TwirlField final : public Qb_ForceField {
 public:
  Qb_TwirlField() { twistAngle = 2.9845130f; }
  FieldVector Apply(const FieldVector& p) const override;
};

class Qb_TornadoField final : public Qb_ForceField {
 public:
  Qb_TornadoField() { twistAngle = -1.4137167f; }
  FieldVector Apply(const FieldVector& p) const override;
};
