/*
 * Drives a shattered picture by moving a force field across it in small fixed time steps. The
 * spiral effect serves the spiral, twirl and tornado kinds, which differ in their field; the path
 * effect follows lists of points. Both place the field first and then let the shatter advance to
 * their own clock, which records how far the simulation has got. The set holds at most one effect
 * of each kind, passes the time on to them and returns the shatter to draw.
 */
#include "studio/engine/ShatterEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265358979f;
// About 1/120, so one unit of time takes 120 steps.
constexpr float kStep = 0.0083333f;

// Most simulation steps one update runs (a whole transition takes 120): a
// huge "FXTime" from a show catches up over later frames instead of hanging.
constexpr int kMaxStepsPerUpdate = 256;
// Most piece steps one update runs: a shatter of more than 1,024 pieces takes
// fewer steps an update, so no frame's stepping grows with the grid.
constexpr uint32_t kMaxPieceStepsPerUpdate = kMaxStepsPerUpdate * 1024;

int StepLimit(const Qb_Shatter& shatter) {
  // At least 1, so a shatter without vertices does not divide by zero. 4,096 pieces allow 64
  // steps, while 500 would allow 524 and are held to 256.
  const uint32_t pieces = std::max<uint32_t>(1, shatter.VertexCount() / 3);
  return static_cast<int>(std::clamp<uint32_t>(kMaxPieceStepsPerUpdate / pieces, 1, kMaxStepsPerUpdate));
}

// A zigzag down the picture: x swings between -0.6 and 0.6 while y falls by 0.2 a leg.
const FieldVector kSixPointPath[6] = {{-0.6f, 0.6f, 0.04f}, {0.6f, 0.4f, 0.04f},  {-0.6f, 0.2f, 0.04f},
                                      {0.6f, 0.0f, 0.04f},  {-0.6f, -0.2f, 0.04f}, {0.6f, -0.4f, 0.04f}};

float Distance(const FieldVector& a, const FieldVector& b) {
  float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

struct SpiralPreset {
  float polySize, strength, radius, start[3], speed, acceleration, direction, gravity[3], stretch, twirl;
};

ShatterEffectConfig SpiralConfig(const SpiralPreset& p, float width, float height) {
  ShatterEffectConfig c{};
  c.width = width, c.height = height, c.step = kStep, c.polySize = p.polySize;
  c.explosionStrength = p.strength, c.explosionRadius = p.radius;
  std::memcpy(c.explosionStartingPos, p.start, sizeof(p.start));
  c.writeSpeed = p.speed, c.writeAcceleration = p.acceleration, c.spiralDirection = p.direction;
  c.pieceLifetime = 1;
  std::memcpy(c.gravity, p.gravity, sizeof(p.gravity));
  // Left, top, right and bottom in the order Build takes them: the whole texture.
  const float rect[4] = {0, 0, 1, 1};
  std::memcpy(c.textureRect, rect, sizeof(rect));
  c.radiusStretch = p.stretch, c.twirlAngle = p.twirl;
  return c;
}

ShatterPathConfig PathConfig(float polySize, float strength, float radius, float speed, float width, float height) {
  ShatterPathConfig c{};
  c.width = width, c.height = height, c.step = kStep, c.polySize = polySize;
  c.explosionStrength = strength, c.explosionRadius = radius, c.writeSpeed = speed, c.pieceLifetime = 1;
  c.gravity[1] = -16;
  c.textureRect[2] = c.textureRect[3] = 1;
  return c;
}

void MakePath(ShatterEffectSet* set, const ShatterPathConfig& c, IDirect3DDevice9* device) {
  set->path = std::make_unique<ShatterPathEffect>();
  set->path->Init(device, c);
  // Must follow Init, which empties the path list.
  set->path->AddPath(kSixPointPath, 6);
}

}  // namespace

ShatterSettings ShatterSettingsFor(float polySize, const float gravity[3], float pieceLifetime) {
  ShatterSettings s;
  s.pieceWidth = s.pieceHeight = polySize;
  std::memcpy(s.gravity, gravity, sizeof(s.gravity));
  // Just above gravity's own strength, so gravity alone breaks nothing loose and a piece waits for
  // the field. Gravity (0, -16, 0) gives 16.01.
  s.breakForce = std::sqrt(gravity[0] * gravity[0] + gravity[1] * gravity[1] + gravity[2] * gravity[2]) + 0.01f;
  s.pieceLifetime = pieceLifetime;
  return s;
}

void ShatterSpiralEffect::SetUpField(const ShatterEffectConfig& c) {
  field_->active = true;
  field_->damping = 0.7f;
  // Parked well below the picture until the first step places it.
  field_->centre = {0, -5, 0};
  field_->radiusFactor = 1;
  field_->strength = c.explosionStrength;
  field_->width = 1.2f * c.explosionRadius;
  field_->radius = c.explosionRadius;
  field_->curve = StandardFalloffCurve();
}

HRESULT ShatterSpiralEffect::Init(IDirect3DDevice9* device, const ShatterEffectConfig& c) {
  speed_ = c.writeSpeed;
  acceleration_ = c.writeAcceleration;
  clock_ = 0;
  step_ = c.step;
  s_ = 0;
  // The field's radius also sets the spacing of the spiral's turns in Advance.
  pitch_ = c.explosionRadius;
  std::memcpy(origin_, c.explosionStartingPos, sizeof(origin_));
  spiral_ = c.spiralDirection != 0;
  field_ = std::make_unique<Qb_ForceField>();
  SetUpField(c);
  ShatterSettings settings = ShatterSettingsFor(c.polySize, c.gravity, c.pieceLifetime);
  shatter_ = std::make_unique<Qb_Shatter>();
  return shatter_->Build(device, &settings, 0, c.textureRect[0], c.textureRect[1], c.textureRect[2],
                         c.textureRect[3], c.width, c.height);
}

HRESULT ShatterSpiralEffect::InitTwirl(IDirect3DDevice9* device, const ShatterEffectConfig& c) {
  HRESULT hr = Init(device, c);
  // Init has already built the shatter and set the motion; the plain field is swapped for a twirl
  // field, which then needs the same set-up again. The result stays that of the build.
  field_ = std::make_unique<Qb_TwirlField>();
  SetUpField(c);
  field_->twistAngle = c.twirlAngle;
  return hr;
}

HRESULT ShatterSpiralEffect::InitTornado(IDirect3DDevice9* device, const ShatterEffectConfig& c) {
  HRESULT hr = Init(device, c);
  field_ = std::make_unique<Qb_TornadoField>();
  SetUpField(c);
  field_->twistAngle = c.twirlAngle;
  // Makes the field widen as it runs, by growth_ * step_ after each step when Advance is called
  // with grow.
  growth_ = c.radiusStretch;
  return hr;
}

void ShatterSpiralEffect::Advance(float time, bool grow) {
  float remaining = time - clock_;
  if (!(remaining > 0) || !(step_ > 0) || !shatter_) return;
  const Qb_ForceField* fields[1] = {field_.get()};
  const int limit = StepLimit(*shatter_);
  int steps = 0;
  // Runs at least one step, so clock_ may end up to a step past time, and calls with a time not
  // beyond it do nothing. Stopping at the limit loses nothing: clock_ counts the steps done, and
  // the next call goes on from there. With a limit of 256, a jump from 0 to 10 gets to about 2.13.
  do {
    speed_ += step_ * acceleration_;
    // Moves the centre along the spiral at about speed_, however far out it is: distance grows
    // with s_, so the angle gained per step shrinks. For a speed of 10.25, a pitch of 0.1 and s_
    // at 0, the first step gives s_ = 2.32 and a distance of 0.074. With no speed, s_ stays 0 and
    // the centre rests at origin_.
    s_ = std::sqrt(speed_ * 2 * kPi * step_ / pitch_ + s_ * s_);
    float angle = spiral_ ? s_ : 0;
    // One full turn adds two pitches, so neighbouring turns lie two field radii apart.
    float distance = s_ * pitch_ / kPi;
    field_->centre = {origin_[0] + std::cos(angle) * distance, origin_[1] + std::sin(angle) * distance, origin_[2]};
    clock_ += step_;
    shatter_->Update(clock_, fields, 1);
    if (grow) field_->width += growth_ * step_;
    remaining -= step_;
  } while (remaining >= step_ && ++steps < limit);
}

HRESULT ShatterPathEffect::Init(IDirect3DDevice9* device, const ShatterPathConfig& p) {
  paths_.clear();
  path_ = segment_ = 0;
  u_ = 0;
  step_ = p.step;
  speed_ = p.writeSpeed;
  clock_ = 0;
  field_.active = true;
  field_.damping = 1;
  field_.centre = {0, -5, 0};
  field_.radiusFactor = 1;
  field_.strength = p.explosionStrength;
  field_.width = p.explosionRadius;
  field_.radius = p.explosionRadius;
  field_.curve = StandardFalloffCurve();
  ShatterSettings settings = ShatterSettingsFor(p.polySize, p.gravity, p.pieceLifetime);
  shatter_ = std::make_unique<Qb_Shatter>();
  return shatter_->Build(device, &settings, 0, p.textureRect[0], p.textureRect[1], p.textureRect[2],
                         p.textureRect[3], p.width, p.height);
}

void ShatterPathEffect::AddPath(const FieldVector* points, uint32_t count) {
  paths_.emplace_back(points, points + count);
  // The first path's first point is where the field starts.
  if (paths_.size() == 1 && count) field_.centre = points[0];
}

void ShatterPathEffect::Update(float time) {
  float remaining = time - clock_;
  if (!(remaining > 0) || !shatter_) return;
  const Qb_ForceField* fields[1] = {&field_};
  // Takes the pieces to time in one go with the field standing still; used at the end of a segment
  // and once the paths have run out.
  auto finish = [&] {
    shatter_->Update(time, fields, 1);
    clock_ = time;
  };
  const int limit = StepLimit(*shatter_);
  for (int steps = 0;; ++steps) {
    // clock_ keeps what was reached, so the next call carries on from here.
    if (steps >= limit) return;
    // A path of fewer than two points has no segment: it is passed over.
    while (path_ < paths_.size() && paths_[path_].size() < 2) ++path_, segment_ = 0;
    if (path_ >= paths_.size()) return finish();
    const std::vector<FieldVector>& points = paths_[path_];
    const FieldVector &a = points[segment_], &b = points[segment_ + 1];
    float length = Distance(a, b);
    // u_ is the part of the segment covered. At speed 8 the first zigzag leg, 1.217 long, gains
    // 0.055 a step and is passed on the 19th. A segment of no length gets 2, which ends it at
    // once.
    u_ += length > 0 ? step_ * speed_ / length : 2;
    if (u_ <= 1) {
      field_.centre = {a[0] + (b[0] - a[0]) * u_, a[1] + (b[1] - a[1]) * u_, a[2] + (b[2] - a[2]) * u_};
      clock_ += step_;
      shatter_->Update(clock_, fields, 1);
      remaining -= step_;
      if (remaining >= step_ && step_ > 0) continue;
      return;
    }
    // The field stops exactly on the corner and the overshoot is dropped, so the next segment
    // starts from 0.
    u_ = 0;
    field_.centre = b;
    // Six points make segments 0 to 4: after the last one segment_ becomes 5, 5 + 1 reaches 6 and
    // the next path begins.
    if (++segment_ + 1 >= points.size()) {
      segment_ = 0;
      ++path_;
    }
    return finish();
  }
}

void ShatterEffectSet::Clear() {
  spiral.reset();
  path.reset();
  twirl.reset();
  tornado.reset();
}

// Each effect present is advanced, and the last one in this order is returned. Null means there is
// nothing to draw, which includes a shatter whose build failed and left no vertices.
Qb_Shatter* ShatterEffectSet::Update(float fxTime) {
  Qb_Shatter* last = nullptr;
  if (spiral) spiral->Update(fxTime), last = spiral->Shatter();
  if (path) path->Update(fxTime), last = path->Shatter();
  if (twirl) twirl->Update(fxTime), last = twirl->Shatter();
  if (tornado) tornado->UpdateTornado(fxTime), last = tornado->Shatter();
  return last && last->VertexCount() ? last : nullptr;
}

// Replaces the effect of the chosen kind and leaves the other kinds in the set. An unknown preset
// changes nothing.
void MakeShatterPreset(ShatterEffectSet* set, int32_t preset, float width, float height, IDirect3DDevice9* device) {
  static const SpiralPreset kSpiral1{1.0f / 18, 100, 0.1f, {0, 0, -0.04f}, 10, 30, 1, {0, -16, 0}, 0, 0};
  static const SpiralPreset kSpiral3{1.0f / 9, 100, 0.11f, {0, 0, -0.04f}, 8, 20, -1, {0, -16, 0}, 0, 0};
  // Without speed or acceleration, this preset and the two tornados keep the field at its start
  // point.
  static const SpiralPreset kTwirl5{1.0f / 18, 1000, 0.08f, {0, 0, 0.05f}, 0, 0, 1, {0, 0, 0}, 0, 2.9845130f};
  static const SpiralPreset kTornado6{1.0f / 18, 100, 0.08f, {0, 0, -0.05f}, 0, 0, 1, {0, 0, -2}, 8, -1.8849558f};
  static const SpiralPreset kTornado7{1.0f / 18, 100, 0.08f, {0, 0, -0.05f}, 0, 0, 1, {0, 0, -2}, 8, -16.022123f};
  switch (preset) {
    case 1:
    case 3:
      set->spiral = std::make_unique<ShatterSpiralEffect>();
      set->spiral->Init(device, SpiralConfig(preset == 1 ? kSpiral1 : kSpiral3, width, height));
      break;
    case 2: MakePath(set, PathConfig(1.0f / 18, 40, 0.22f, 8, width, height), device); break;
    case 4: MakePath(set, PathConfig(1.0f / 9, 50, 0.2f, 12, width, height), device); break;
    case 5:
      set->twirl = std::make_unique<ShatterSpiralEffect>();
      set->twirl->InitTwirl(device, SpiralConfig(kTwirl5, width, height));
      break;
    case 6:
    case 7:
      set->tornado = std::make_unique<ShatterSpiralEffect>();
      set->tornado->InitTornado(device, SpiralConfig(preset == 6 ? kTornado6 : kTornado7, width, height));
      break;
    default: break;
  }
}

// The same values as preset 2, for a fixed picture of 4/3 by 1.
void MakeSixPointPathShatter(ShatterEffectSet* set, IDirect3DDevice9* device) {
  MakePath(set, PathConfig(1.0f / 18, 40, 0.22f, 8, 4.0f / 3, 1), device);
}
