/*
 * Computes the push a field gives to a point: the distance to the centre sets a magnitude, damping
 * weakens it, and the offset from the centre, turned by twistAngle in the twirl and tornado, sets
 * the direction. An inactive field gives zero. The base field and the tornado need a curve set, or
 * Strength returns 0; the twirl does without.
 */
#include "studio/engine/ForceFields.h"

#include <cmath>

namespace {

float Length(const FieldVector& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

FieldVector Scaled(FieldVector v, float s) {
  float len = Length(v);
  // Written so that a zero or NaN length gives no push.
  if (!(len > 0)) return {0, 0, 0};
  float k = s / len;
  return {v[0] * k, v[1] * k, v[2] * k};
}

FieldVector Twisted(const FieldVector& r, float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  return {r[0] * c - r[1] * s, r[0] * s + r[1] * c, r[2]};
}

float Distance(const FieldVector& a, const FieldVector& b) {
  return Length({a[0] - b[0], a[1] - b[1], a[2] - b[2]});
}

}  // namespace

std::shared_ptr<const FalloffCurve> StandardFalloffCurve() {
  static const auto curve =
      std::make_shared<const FalloffCurve>(FalloffCurve{{-1.0f, 0.0f}, {-0.6f, 1.0f}, {-0.4f, 1.0f}, {0.0f, 0.15f}, {0.3f, 0.0f}});
  return curve;
}

float Qb_ForceField::Strength(float distance, float offset) const {
  if (!curve || curve->size() < 2) return 0;
  // With width 8, strength 10 and the standard curve, distance 18.4 at offset 20 gives s = -0.2,
  // which lies halfway between 1.0 and 0.15 and returns 5.75.
  float s = (distance - offset) / width;
  const FalloffCurve& c = *curve;
  if (!(s > c.front().first && s < c.back().first)) return 0;
  for (size_t k = 1; k < c.size(); ++k) {
    if (c[k].first < s) continue;
    float x0 = c[k - 1].first, y0 = c[k - 1].second, x1 = c[k].first, y1 = c[k].second;
    float y = x1 > x0 ? y0 + (y1 - y0) * (s - x0) / (x1 - x0) : y1;
    return y * strength;
  }
  return 0;
}

FieldVector Qb_ForceField::Apply(const FieldVector& p) const {
  if (!active) return {0, 0, 0};
  float d = Distance(centre, p);
  float v = Strength(d, radius * radiusFactor);
  if (v == 0) return {0, 0, 0};
  v = v / (damping * 0.001f * d * d + 1);
  return Scaled({p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]}, v);
}

FieldVector Qb_TwirlField::Apply(const FieldVector& p) const {
  if (!active) return {0, 0, 0};
  float d = Distance(centre, p);
  float v = strength * 0.02f / (damping * 0.001f * d * d + 1);
  return Scaled(Twisted({p[0] - centre[0], p[1] - centre[1], 0}, twistAngle), v);
}

FieldVector Qb_TornadoField::Apply(const FieldVector& p) const {
  if (!active) return {0, 0, 0};
  FieldVector q{p[0], p[1], p[2] * width};
  float d = Distance(centre, q);
  float v = Strength(d, radius * radiusFactor);
  if (v == 0) return {0, 0, 0};
  v = v / (damping * 0.001f * d * d + 1);
  float z = -(q[2] - centre[2]) * 3.3f;
  // Past the centre, on the side away from zero, the z pull is dropped: with a centre at 5, a
  // scaled z of 2 gives 9.9 and one of 7 gives 0.
  if (centre[2] > 0 ? q[2] > centre[2] : q[2] < centre[2]) z = 0;
  return Scaled(Twisted({p[0] - centre[0], p[1] - centre[1], z}, twistAngle), v);
}
