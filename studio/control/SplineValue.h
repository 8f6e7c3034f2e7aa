// Key values of a spline track: one QBSplineValue per key, of the class its
// track's value type chooses. A value knows its point's time, its neighbours,
// its compiled interpolation formula and its parameters; its kernel sets the
// formula's variables A..D from the neighbours, runs the formula per
// component and writes the converted result to the track's target.
//
// Lifecycle: made by CreateSplineValue while a point is built, owned by the
// point, freed with it (formula reference, parameters and buffer with it).
#pragma once

#include <cstdint>
#include <memory>

#include "studio/control/ExprCompiled.h"
#include "studio/control/SplineParameters.h"
#include "studio/properties/PropertySet.h"

class Environment;
struct QBSplineMasterProp;

// The variable indices every spline environment starts with.
enum SplineVariable : int32_t { kSplineTime, kSplineA, kSplineB, kSplineC, kSplineD };

// The linear default of keys without a formula that compiles.
inline constexpr const char* kSplineLinearFormula = "time*(C-B)+B";

class QBSplineValue {
 public:
  static constexpr uint32_t kInlineBytes = 16;

  QBSplineValue() = default;
  virtual ~QBSplineValue();
  QBSplineValue(const QBSplineValue&) = delete;
  QBSplineValue& operator=(const QBSplineValue&) = delete;

  // Writes the value interpolated with the neighbours a (previous), this, c
  // (next) and d (after the next) into `target` or the track's bound target.
  virtual HRESULT Kernel(IQBPropertySet* target, Environment& env, const QBSplineValue& a, const QBSplineValue& c,
                         const QBSplineValue& d, int32_t itemIndex) const = 0;

  // The key's bytes, or those of its linked parameter; null without any.
  const uint8_t* Input() const;
  const uint8_t* Bytes() const { return size_ ? (heap_ ? heap_.get() : inline_) : nullptr; }
  uint32_t Size() const { return size_; }
  void SetBytes(const uint8_t* data, uint32_t size);

  QBSplineMasterProp* track = nullptr;
  const QBSplineValue* previous = this;
  const QBSplineValue* next = this;
  CompiledExpression formula = nullptr;
  QBSplineParameterList parameters;
  const QBSplineParameter* linked = nullptr;
  double time = 0;
  uint32_t need = 0;  // bytes a valid key value holds

 private:
  uint8_t inline_[kInlineBytes] = {};
  std::unique_ptr<uint8_t[]> heap_;
  uint32_t size_ = 0;
};

struct SplineValueSources {
  Environment* env;                            // the spline's main environment
  const QBSplineParameterList* splineParameters;
  const QBSplineParameterList* editorParameters;
};

// Spherical interpolation of unit quaternions (x, y, z, w) with `spin`
// extra half-turns; near-parallel keys mix linearly.
void SplineSlerp(const float q0[4], const float q1[4], float s, float spin, float out[4]);

// The value of `track`'s key in `pointSet` (null when memory runs out).
std::unique_ptr<QBSplineValue> CreateSplineValue(QBSplineMasterProp& track, IQBPropertySet* pointSet,
                                                 const SplineValueSources& sources);
