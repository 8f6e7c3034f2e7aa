// IQBSpline: a keyframe spline over a normalised time 0..1. Its whole state is
// one property set: "Entries", the "SplinePoint" child sets (each a "Time"
// and keyed properties: index 0 the value, 1 the interpolation formula or an
// int32 for hold, 2 the key's parameters), an optional "Parameters" set and an
// optional time-remap "Expression". Evaluating writes every keyed property's
// interpolated value into a target set, at its (possibly dotted) name.
//
// Lifecycle: created through the class registry (CLSID_CQBSpline) with one
// reference; the last Release frees it. A spline takes no lock: use it from
// one thread at a time.
#pragma once

#include <cstdint>

#include "platform/com/Unknown.h"
#include "studio/properties/PropertySet.h"

struct QBEditablePropertyDescriptor;
class QBEditablePropertyList;

// {7B88CE64-39D9-4618-BC3D-7046B57BD9FB}
inline constexpr CLSID CLSID_CQBSpline = {0x7B88CE64, 0x39D9, 0x4618, {0xBC, 0x3D, 0x70, 0x46, 0xB5, 0x7B, 0xD9, 0xFB}};
// {3AE75C81-2130-4F7F-A9D9-067619841FB1}
inline constexpr IID IID_IQBSpline = {0x3AE75C81, 0x2130, 0x4F7F, {0xA9, 0xD9, 0x06, 0x76, 0x19, 0x84, 0x1F, 0xB1}};

// Results other than 0 and E_FAIL.
constexpr HRESULT QBSPLINE_E_ARGUMENT = -1;  // index out of range, missing set
constexpr HRESULT QBSPLINE_E_NOSET = -2;     // the point has no set
constexpr HRESULT QBSPLINE_E_NOPOINT = -3;   // no point at that time; MovePoint's result

struct IQBSpline : IUnknown {
  // Writes every track whose leaf property exists in `target`.
  virtual HRESULT EvaluateIntoExisting(double time, IQBPropertySet* target) = 0;
  // Writes every track into *target (a new set when it holds none), creating
  // missing child sets; also stores "Time".
  virtual HRESULT EvaluateInto(double time, IQBPropertySet** target) = 0;
  // The set of the point at exactly `time`, referenced; E_FAIL when none.
  virtual HRESULT GetPoint(double time, IQBPropertySet** set) = 0;
  virtual HRESULT MergePoint(double time, IQBPropertySet* source, int32_t unused) = 0;
  virtual HRESULT MovePoint(double time, double newTime) = 0;
  virtual HRESULT DeletePointAt(double time) = 0;
  virtual HRESULT GetPointCount() = 0;
  virtual HRESULT GetPointByIndex(int32_t index, double* time, IQBPropertySet* destination, uint32_t copyMode) = 0;
  virtual HRESULT SetPointByIndex(int32_t index, double newTime, IQBPropertySet* source, uint32_t copyMode) = 0;
  // Sets the key of `atom` at the point at `time` (added when missing).
  virtual HRESULT SetKey(double time, QBAtom atom, int32_t type, const void* data, uint32_t size,
                         const char* formula, IQBPropertySet* parameters) = 0;
  virtual HRESULT DeletePointByIndex(int32_t index) = 0;
  virtual HRESULT SetDirty() = 0;
  virtual HRESULT IsDirty() = 0;
  // The spline's set, referenced.
  virtual IQBPropertySet* GetPropertySet() = 0;
  virtual HRESULT SetPropertySet(IQBPropertySet* set) = 0;
  virtual HRESULT NotImplemented18(intptr_t unused) = 0;
  virtual HRESULT NotImplemented19(intptr_t unused) = 0;
  // Replaces the parameters the property editor gives (`count` descriptors).
  virtual HRESULT SetEditorParameters(const QBEditablePropertyDescriptor* descriptors, int32_t count) = 0;
  // Appends one editable property per spline parameter; E_FAIL without any.
  virtual HRESULT AppendEditableParameters(QBEditablePropertyList* list) = 0;
  // Binds the tracks to `target` and keeps it; null releases every listener.
  // At most 10 listeners (-1 beyond).
  virtual HRESULT AddListener(IQBPropertySet* target) = 0;
  // Writes every track into its bound listener.
  virtual HRESULT Evaluate(double time) = 0;

 protected:
  ~IQBSpline() = default;
};

enum IQBSplineOperation : int32_t {
  kSplQueryInterface, kSplAddRef, kSplRelease, kSplEvaluateIntoExisting, kSplEvaluateInto, kSplGetPoint,
  kSplMergePoint, kSplMovePoint, kSplDeletePointAt, kSplGetPointCount, kSplGetPointByIndex, kSplSetPointByIndex,
  kSplSetKey, kSplDeletePointByIndex, kSplSetDirty, kSplIsDirty, kSplGetPropertySet, kSplSetPropertySet,
  kSplNotImplemented18, kSplNotImplemented19, kSplSetEditorParameters, kSplAppendEditableParameters,
  kSplAddListener, kSplEvaluate,
};
