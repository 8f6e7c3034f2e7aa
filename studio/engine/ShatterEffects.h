// The shatter effects: a force field moved along an Archimedean spiral (with
// twirl and tornado forms) or along point paths, breaking a Qb_Shatter
// apart as the transition progress "FXTime" grows. The video object makes
// at most one from a preset, updates it every frame under its lock and
// deletes it at the next preset change.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "studio/engine/ForceFields.h"
#include "studio/engine/Shatter.h"

struct ShatterEffectConfig {
  float width, height, step, polySize, explosionStrength, explosionRadius;
  float explosionStartingPos[3];
  float writeSpeed, writeAcceleration, spiralDirection, pieceLifetime;
  float gravity[3];
  float textureRect[4];
  float radiusStretch, twirlAngle;
};

struct ShatterPathConfig {
  float width, height, step, polySize, explosionStrength, explosionRadius, writeSpeed, pieceLifetime;
  float gravity[3];
  float textureRect[4];
};

class ShatterSpiralEffect {
 public:
  HRESULT Init(IDirect3DDevice9* device, const ShatterEffectConfig& c);
  HRESULT InitTwirl(IDirect3DDevice9* device, const ShatterEffectConfig& c);
  HRESULT InitTornado(IDirect3DDevice9* device, const ShatterEffectConfig& c);
  void Update(float time) { Advance(time, false); }
  void UpdateTornado(float time) { Advance(time, true); }

  Qb_Shatter* Shatter() const { return shatter_.get(); }
  const Qb_ForceField* Field() const { return field_.get(); }

 private:
  void Advance(float time, bool grow);
  void SetUpField(const ShatterEffectConfig& c);

  float speed_ = 0, acceleration_ = 0, clock_ = 0, step_ = 0, s_ = 0, pitch_ = 0, growth_ = 0;
  float origin_[3] = {0, 0, 0};
  bool spiral_ = false;
  std::unique_ptr<Qb_Shatter> shatter_;
  std::unique_ptr<Qb_ForceField> field_;
};

class ShatterPathEffect {
 public:
  HRESULT Init(IDirect3DDevice9* device, const ShatterPathConfig& p);
  void AddPath(const FieldVector* points, uint32_t count);
  void Update(float time);

  Qb_Shatter* Shatter() const { return shatter_.get(); }
  const Qb_ForceField& Field() const { return field_; }

 private:
  float speed_ = 0, clock_ = 0, step_ = 0, u_ = 0;
  std::vector<std::vector<FieldVector>> paths_;
  size_t path_ = 0, segment_ = 0;
  Qb_ForceField field_;
  std::unique_ptr<Qb_Shatter> shatter_;
};

// Settings of a shatter from an effect's piece size, gravity and lifetime.
ShatterSettings ShatterSettingsFor(float polySize, const float gravity[3], float pieceLifetime);

// The video object's shatter effects, at most one of each kind.
struct ShatterEffectSet {
  std::unique_ptr<ShatterSpiralEffect> spiral;
  std::unique_ptr<ShatterPathEffect> path;
  std::unique_ptr<ShatterSpiralEffect> twirl;
  std::unique_ptr<ShatterSpiralEffect> tornado;

  void Clear();
  bool Empty() const { return !spiral && !path && !twirl && !tornado; }
  // Updates every effect to `fxTime` (spiral, path, twirl, tornado) and
  // returns the shatter of the last one, or null when none was built.
  Qb_Shatter* Update(float fxTime);
};

// Makes the effect of shatter preset 1 to 7 for a picture of width x height
// scene units; `sixPointPath` makes the path effect of preset 2 at 4/3 x 1.
// Other presets make nothing.
void MakeShatterPreset(ShatterEffectSet* set, int32_t preset, float width, float height, IDirect3DDevice9* device);
void MakeSixPointPathShatter(ShatterEffectSet* set, IDirect3DDevice9* device);
