/*
 * Holds the named parameters that spline formulas can use and puts their values into an expression
 * environment. A list is built from a property set, where a parameter may carry a formula, or from
 * editor descriptors, whose values follow later changes in the owning set. Building turns raw
 * bytes into floats and reserves a variable; Evaluate writes one of the floats there and runs the
 * formula, if any. Variables are kept as indices, so Evaluate needs an environment with the same
 * slots as the one used for building.
 */
#include "studio/control/SplineParameters.h"

#include <algorithm>
#include <cstring>

#include "studio/control/EditableProperty.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/control/SplineSetAccess.h"

namespace {

template <typename T>
float Read(const uint8_t* bytes) {
  // Copied instead of cast, since the bytes need not be aligned for T.
  T v;
  std::memcpy(&v, bytes, sizeof(T));
  return static_cast<float>(v);
}

}  // namespace

QBSplineParameter::~QBSplineParameter() {
  ReleaseCompiledExpression(formula_);
  if (followed_) {
    // Without this the set could still notify a parameter that is gone.
    followed_->RemoveNotification(this, atom, 0);
    followed_->Release();
  }
}

// One float for every scalar, the channel bytes of colours, the bytes as
// floats for every other type.
void QBSplineParameter::Convert() {
  std::fill(std::begin(components), std::end(components), 0.0f);
  auto scalar = [&](float v, uint32_t need) {
    // A value too short for its type gets no component, and Evaluate then leaves the variable
    // alone.
    componentCount = size >= need ? 1 : 0;
    if (componentCount) components[0] = v;
  };
  switch (type) {
    case QBATOM_INT8: scalar(size >= 1 ? Read<int8_t>(bytes) : 0, 1); return;
    case QBATOM_UINT8: scalar(size >= 1 ? Read<uint8_t>(bytes) : 0, 1); return;
    case QBATOM_INT16: scalar(size >= 2 ? Read<int16_t>(bytes) : 0, 2); return;
    case QBATOM_UINT16: scalar(size >= 2 ? Read<uint16_t>(bytes) : 0, 2); return;
    case QBATOM_INTEGER:
    case QBATOM_INT32: scalar(size >= 4 ? Read<int32_t>(bytes) : 0, 4); return;
    case QBATOM_UINT32: scalar(size >= 4 ? Read<uint32_t>(bytes) : 0, 4); return;
    case QBATOM_INT64: scalar(size >= 8 ? Read<int64_t>(bytes) : 0, 8); return;
    case QBATOM_FLOAT64: scalar(size >= 8 ? Read<double>(bytes) : 0, 8); return;
    case QBATOM_BOOLEAN: scalar(size >= 4 && Read<int32_t>(bytes) != static_cast<float>(QBATOM_FALSE) ? 1.0f : 0.0f, 4); return;
    case QBATOM_RGB24:
    case QBATOM_ARGB32: {
      componentCount = static_cast<int32_t>(std::min<uint32_t>(size, type == QBATOM_RGB24 ? 3 : 4));
      // Channels stay in the range 0 to 255 and are not scaled to 1.
      for (int32_t i = 0; i < componentCount; ++i) components[i] = bytes[i];
      return;
    }
    default:
      // Only whole floats count: 14 bytes give three components, and the last two bytes are
      // ignored.
      componentCount = static_cast<int32_t>(size / 4);
      std::memcpy(components, bytes, static_cast<size_t>(componentCount) * 4);
      return;
  }
}

bool QBSplineParameter::BuildFromSet(IQBPropertySet* set, uint32_t position, Environment& env) {
  uint32_t length = kMaxValueBytes;
  if (set->GetPropAt(position, &type, 0, &atom, bytes, &length) != 0 || atom <= 0) return false;
  if (type == QBATOM_PROPERTYSET) {
    // A child set is no number; its reference goes back at once.
    IQBPropertySet* child = nullptr;
    if (length == sizeof(child)) std::memcpy(&child, bytes, sizeof(child));
    if (child) child->Release();
    std::memset(bytes, 0, sizeof(bytes));
    length = 0;
  }
  size = length;
  Convert();
  char name[QBATOM_NAME_BUFFER];
  if (NameFromAtom(atom, name) <= 0) return false;
  // Added before the formula is compiled, so that a formula can use its own parameter's name.
  variable = env.Add(name);
  if (variable < 0) return false;
  std::string text;
  if (ReadSplineText(set, atom, 1, &text) == SplineTextRead::kText && !text.empty()) {
    formula_ = CompileExpression(text.c_str(), env);
  }
  return true;
}

bool QBSplineParameter::BuildFromDescriptor(const QBEditablePropertyDescriptor& descriptor, Environment& env) {
  atom = descriptor.atom;
  type = descriptor.type;
  size = static_cast<uint32_t>(std::clamp<int32_t>(descriptor.size, 0, kMaxValueBytes));
  std::memcpy(bytes, descriptor.value, size);
  Convert();
  char name[QBATOM_NAME_BUFFER];
  if (atom <= 0 || NameFromAtom(atom, name) <= 0) return false;
  variable = env.Add(name);
  if (variable < 0) return false;
  // The owner is told this object's address, so a parameter must not move; holding it through a
  // unique_ptr ensures that. A reference is taken only if the notification was accepted.
  if (descriptor.owner && descriptor.owner->AddNotification(this, 0, atom, 0) == 0) {
    followed_ = descriptor.owner;
    followed_->AddRef();
  }
  return true;
}

HRESULT QBSplineParameter::OnPropertyChanged(IQBPropertySet* set, QBAtom changed, uint32_t) {
  if (changed != atom || !set) return 0;
  int32_t stored = 0;
  uint32_t length = kMaxValueBytes;
  // A separate buffer keeps the old value intact when the read fails, and its zeros clear what a
  // longer old value left behind.
  uint8_t fresh[kMaxValueBytes] = {};
  if (!ReadValueBytes(set, atom, 0, &stored, fresh, &length)) return 0;
  std::memcpy(bytes, fresh, sizeof(bytes));
  size = length;
  Convert();
  return 0;
}

void QBSplineParameter::Evaluate(int32_t item, Environment& env) const {
  if (item < 0 || item >= componentCount || variable < 0 || variable >= env.count) return;
  // The plain value goes in first because the formula may read it, and the result then replaces
  // it.
  env.values[variable] = components[item];
  if (formula_) env.values[variable] = RunCompiledExpression(formula_, env);
}

QBSplineParameterList::~QBSplineParameterList() { Clear(); }

void QBSplineParameterList::Clear() {
  parameters_.clear();
  if (set_) set_->Release();
  set_ = nullptr;
}

// Keeps the list in ascending atom order, which the binary search in Find needs.
void QBSplineParameterList::Insert(std::unique_ptr<QBSplineParameter> parameter) {
  auto at = std::upper_bound(parameters_.begin(), parameters_.end(), parameter->atom,
                             [](QBAtom a, const std::unique_ptr<QBSplineParameter>& p) { return a < p->atom; });
  parameters_.insert(at, std::move(parameter));
}

void QBSplineParameterList::BuildFromSet(IQBPropertySet* set, Environment& env) {
  Clear();
  if (!set) return;
  set_ = set;
  set_->AddRef();
  QBPropertySetInfo info = {};
  if (set->GetInfo(&info) != 0) return;
  for (uint32_t position = 0; position < info.propertyCount; ++position) {
    auto parameter = std::make_unique<QBSplineParameter>();
    if (parameter->BuildFromSet(set, position, env)) Insert(std::move(parameter));
  }
}

void QBSplineParameterList::BuildFromDescriptors(const QBEditablePropertyDescriptor* descriptors, int32_t count,
                                                 Environment& env) {
  Clear();
  for (int32_t i = 0; descriptors && i < count; ++i) {
    auto parameter = std::make_unique<QBSplineParameter>();
    if (parameter->BuildFromDescriptor(descriptors[i], env)) Insert(std::move(parameter));
  }
}

void QBSplineParameterList::Evaluate(int32_t item, Environment& env) const {
  // Runs from the highest atom down. With atoms 5 and 9, the formula of 5 sees the new value of 9,
  // while the formula of 9 sees what the variable of 5 held before.
  for (auto it = parameters_.rbegin(); it != parameters_.rend(); ++it) (*it)->Evaluate(item, env);
}

const QBSplineParameter* QBSplineParameterList::Find(QBAtom atom) const {
  auto at = std::lower_bound(parameters_.begin(), parameters_.end(), atom,
                             [](const std::unique_ptr<QBSplineParameter>& p, QBAtom a) { return p->atom < a; });
  return at != parameters_.end() && (*at)->atom == atom ? at->get() : nullptr;
}

// Reads what the last Evaluate left in env, including a formula's result. The fallback covers an
// unknown atom and a slot outside env.
float QBSplineParameterList::ValueOf(QBAtom atom, const Environment& env, float fallback) const {
  const QBSplineParameter* p = Find(atom);
  if (!p || p->variable < 0 || p->variable >= env.count) return fallback;
  return env.values[p->variable];
}
