// CQBSpline: the implementation of IQBSpline (IQBSpline.h). It keeps its
// points in time order and one track per keyed property, rebuilt from the
// spline set whenever an edit marked it dirty; every key's formula is
// compiled once at build time against the spline's main environment ("time",
// "A".."D", the editor parameters, the spline parameters, "item").
#pragma once

#include <memory>
#include <vector>

#include "studio/control/ExprEnvironment.h"
#include "studio/properties/IQBSpline.h"
#include "studio/control/SplineParameters.h"
#include "studio/control/SplineTrack.h"
#include "studio/control/SplineValue.h"
#include "studio/core/RefCounted.h"

struct QBSplinePoint {
  QBSplinePoint() = default;
  ~QBSplinePoint() {
    if (set) set->Release();
  }
  QBSplinePoint(const QBSplinePoint&) = delete;
  QBSplinePoint& operator=(const QBSplinePoint&) = delete;

  double time = 0;
  IQBPropertySet* set = nullptr;  // referenced
  std::vector<std::unique_ptr<QBSplineValue>> values;
};

class CQBSpline final : public IQBSpline, public RefCounted {
 public:
  static constexpr size_t kMaxListeners = 10;
  static constexpr int32_t kMaxLevels = 20;

  CQBSpline();
  static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }

  HRESULT EvaluateIntoExisting(double time, IQBPropertySet* target) override;
  HRESULT EvaluateInto(double time, IQBPropertySet** target) override;
  HRESULT GetPoint(double time, IQBPropertySet** set) override;
  HRESULT MergePoint(double time, IQBPropertySet* source, int32_t unused) override;
  HRESULT MovePoint(double time, double newTime) override;
  HRESULT DeletePointAt(double time) override;
  HRESULT GetPointCount() override;
  HRESULT GetPointByIndex(int32_t index, double* time, IQBPropertySet* destination, uint32_t copyMode) override;
  HRESULT SetPointByIndex(int32_t index, double newTime, IQBPropertySet* source, uint32_t copyMode) override;
  HRESULT SetKey(double time, QBAtom atom, int32_t type, const void* data, uint32_t size, const char* formula,
                 IQBPropertySet* parameters) override;
  HRESULT DeletePointByIndex(int32_t index) override;
  HRESULT SetDirty() override;
  HRESULT IsDirty() override;
  IQBPropertySet* GetPropertySet() override;
  HRESULT SetPropertySet(IQBPropertySet* set) override;
  HRESULT NotImplemented18(intptr_t) override { return -1; }
  HRESULT NotImplemented19(intptr_t) override { return -1; }
  HRESULT SetEditorParameters(const QBEditablePropertyDescriptor* descriptors, int32_t count) override;
  HRESULT AppendEditableParameters(QBEditablePropertyList* list) override;
  HRESULT AddListener(IQBPropertySet* target) override;
  HRESULT Evaluate(double time) override;

 private:
  ~CQBSpline() override;

  enum class TrackAction { kInterpolate, kBind };

  void WriteBackIfDirty();
  void Rebuild();
  void DeleteStructure();
  // Builds the keys of `point` from its set.
  void BuildPoint(QBSplinePoint& point);
  // Takes the point's values out of their tracks.
  void ForgetValues(const QBSplinePoint& point);
  void InsertPoint(std::unique_ptr<QBSplinePoint> point);
  QBSplineMasterProp* TrackFor(QBAtom atom, int32_t type, uint32_t size);
  // The remapped time; false when the spline has no points.
  bool Prepare(double* time);
  HRESULT Interpolate(QBSplineMasterProp& track, double x, IQBPropertySet* target);
  HRESULT WalkTracks(IQBPropertySet* root, bool create, TrackAction action, double x);
  // Position of the point with exactly `time` in the point list, or -1.
  int32_t FindPoint(double time) const;
  // Finds or adds (a new set holding "Time") the point at `time`.
  QBSplinePoint* PointAt(double time);
  HRESULT DeletePosition(size_t position);

  IQBPropertySet* set_ = nullptr;
  int32_t count_ = 0;
  std::vector<std::unique_ptr<QBSplinePoint>> points_;     // ascending time
  std::vector<std::unique_ptr<QBSplineMasterProp>> tracks_;  // track order
  bool dirty_ = false;
  bool parametersDirty_ = false;
  std::vector<IQBPropertySet*> listeners_;
  CompiledExpression remap_ = nullptr;
  Environment env_;
  Environment editorEnv_;
  QBSplineParameterList splineParameters_;
  QBSplineParameterList editorParameters_;
  int32_t itemIndex_ = -1;
};
