// Spline parameters: named float variables that interpolation formulas read.
// A parameter comes from a property of a set (the spline's "Parameters" or a
// key's parameter set: index 0 the value, index 1 an optional formula) or
// from an editor descriptor, whose owner set it then follows. Evaluating a
// parameter for item k sets its variable to its k-th float component, then
// to its formula's value when it has one.
//
// Lifecycle: a QBSplineParameterList owns its parameters; a following
// parameter holds a reference to its set and listens to it until destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "studio/control/ExprCompiled.h"
#include "studio/properties/PropertySet.h"

class Environment;
struct QBEditablePropertyDescriptor;

class QBSplineParameter final : public QBPropertyNotification {
 public:
  static constexpr uint32_t kMaxValueBytes = 128;

  QBSplineParameter() = default;
  ~QBSplineParameter() override;
  QBSplineParameter(const QBSplineParameter&) = delete;
  QBSplineParameter& operator=(const QBSplineParameter&) = delete;

  // From the property at `position` of `set`; false when it has no value.
  bool BuildFromSet(IQBPropertySet* set, uint32_t position, Environment& env);
  // From an editor descriptor; follows its owner set.
  bool BuildFromDescriptor(const QBEditablePropertyDescriptor& descriptor, Environment& env);

  void Evaluate(int32_t item, Environment& env) const;
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  QBAtom atom = 0;
  int32_t type = 0;
  uint32_t size = 0;
  int32_t componentCount = 0;
  int32_t variable = -1;
  uint8_t bytes[kMaxValueBytes] = {};
  float components[kMaxValueBytes / 4] = {};

 private:
  void Convert();

  CompiledExpression formula_ = nullptr;
  IQBPropertySet* followed_ = nullptr;
};

class QBSplineParameterList {
 public:
  QBSplineParameterList() = default;
  ~QBSplineParameterList();
  QBSplineParameterList(const QBSplineParameterList&) = delete;
  QBSplineParameterList& operator=(const QBSplineParameterList&) = delete;

  // One parameter per property of `set`, variables added to `env`.
  void BuildFromSet(IQBPropertySet* set, Environment& env);
  void BuildFromDescriptors(const QBEditablePropertyDescriptor* descriptors, int32_t count, Environment& env);
  void Clear();

  // Every parameter, last to first.
  void Evaluate(int32_t item, Environment& env) const;
  const QBSplineParameter* Find(QBAtom atom) const;
  // The variable's current value, or `fallback` without that parameter.
  float ValueOf(QBAtom atom, const Environment& env, float fallback) const;
  bool Empty() const { return parameters_.empty(); }
  IQBPropertySet* Set() const { return set_; }
  const std::vector<std::unique_ptr<QBSplineParameter>>& Parameters() const { return parameters_; }

 private:
  void Insert(std::unique_ptr<QBSplineParameter> parameter);

  std::vector<std::unique_ptr<QBSplineParameter>> parameters_;  // ascending atom
  IQBPropertySet* set_ = nullptr;
};
