/*
 * Keeps a spline's keys as points in time order and as one track per keyed property, and evaluates
 * them into property sets or bound targets. The spline's property set is the stored form, from
 * which Rebuild derives points, tracks and compiled expressions. Edits change the points and set a
 * dirty flag; the next evaluation or point count writes them back and rebuilds before it goes on.
 * An evaluation first fills the shared environment with the time and the parameter values, then
 * lets each track pick the segment around that time and compute its value from the environment.
 */
#include "studio/control/Spline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/control/EditableProperty.h"
#include "studio/control/SplineAtoms.h"
#include "studio/control/SplineFactory.h"
#include "studio/control/SplineSetAccess.h"
#include "studio/control/SplineTypes.h"

namespace {

constexpr uint32_t kCopyMerge = QBPS_COPY_OVERWRITE | QBPS_COPY_DEEP;

// Splits a dotted name into at most kMaxPath atoms (a leading dot does not
// split); false for more parts or an empty part.
bool SplitPath(QBAtom atom, QBSplineMasterProp& track) {
  char name[QBATOM_NAME_BUFFER];
  if (NameFromAtom(atom, name) <= 0) return false;
  std::string text = name;
  size_t start = 0;
  // The search starts at 1 so that a leading dot stays in the first part: ".a.b" gives ".a" and
  // "b", while "a.b" gives "a" and "b".
  size_t from = 1;
  track.pathLength = 0;
  while (true) {
    size_t dot = text.find('.', from);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (track.pathLength == QBSplineMasterProp::kMaxPath) return false;
    QBAtom partAtom = AtomFromName(part.c_str());
    if (partAtom <= 0) return false;
    track.path[track.pathLength++] = partAtom;
    if (dot == std::string::npos) break;
    start = from = dot + 1;
  }
  // The last part names the property itself; the parts before it name the child sets that
  // WalkTracks descends through.
  track.leaf = track.path[track.pathLength - 1];
  return true;
}

// The names go in right after the clear and in a fixed order, because Prepare and Interpolate
// write the time through the constant index kSplineTime instead of looking it up.
void ResetSpineVariables(Environment& env) {
  env.Clear();
  for (const char* name : {"time", "A", "B", "C", "D"}) env.Add(name);
}

}  // namespace

CQBSpline::CQBSpline() {
  DefineSplineInterpolationTypes();
  GetSplineAtoms();
  CreatePropertySet(&set_);
  ResetSpineVariables(env_);
}

CQBSpline::~CQBSpline() {
  for (IQBPropertySet* listener : listeners_) listener->Release();
  DeleteStructure();
  if (set_) set_->Release();
}

HRESULT CQBSpline::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (IsEqualIID(iid, IID_IClassFactory)) {
    IClassFactory* factory = SplineClassFactory();
    factory->AddRef();
    *object = factory;
    return S_OK;
  }
  if (!IsEqualIID(iid, IID_IQBSpline)) return E_NOINTERFACE;
  auto* spline = new (std::nothrow) CQBSpline();
  if (!spline) return E_OUTOFMEMORY;
  *object = static_cast<IQBSpline*>(spline);
  return S_OK;
}

HRESULT CQBSpline::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQBSpline)) {
    AddRef();
    *object = static_cast<IQBSpline*>(this);
    return S_OK;
  }
  if (IsEqualIID(iid, IID_IClassFactory)) {
    // The class's factory, the object that really has that interface.
    IClassFactory* factory = SplineClassFactory();
    factory->AddRef();
    *object = factory;
    return S_OK;
  }
  return -1;
}

// The tracks go first because they hold plain pointers to values that the points own. remap_ is
// set to null so that a later call does not release the same expression twice.
void CQBSpline::DeleteStructure() {
  tracks_.clear();
  points_.clear();
  splineParameters_.Clear();
  ReleaseCompiledExpression(remap_);
  remap_ = nullptr;
}

// Finds the track of a property or adds one at its sorted place. The first key seen fixes the
// track's type and size; a later key of another type joins it without changing them. Null means
// that the name cannot be split into a path, and BuildPoint then skips the key.
QBSplineMasterProp* CQBSpline::TrackFor(QBAtom atom, int32_t type, uint32_t size) {
  for (auto it = tracks_.rbegin(); it != tracks_.rend(); ++it) {
    if ((*it)->atom == atom) return it->get();
  }
  auto track = std::make_unique<QBSplineMasterProp>();
  track->atom = atom;
  track->type = type;
  track->size = size;
  if (!SplitPath(atom, *track)) return nullptr;
  auto at = std::upper_bound(tracks_.begin(), tracks_.end(), track,
                             [](const auto& a, const auto& b) { return *a < *b; });
  return tracks_.insert(at, std::move(track))->get();
}

// Must run before the point's values are freed, since the tracks would otherwise keep dangling
// pointers. It does not relink the neighbouring keys; that happens in Rebuild, so an edit that
// ends up here must also set dirty_.
void CQBSpline::ForgetValues(const QBSplinePoint& point) {
  for (auto& track : tracks_) {
    auto& v = track->values;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const QBSplineValue* value) {
                             return std::any_of(point.values.begin(), point.values.end(),
                                                [&](const auto& own) { return own.get() == value; });
                           }),
            v.end());
  }
}

// Works in two passes: the keys are listed under the set's lock, and the values are made after it
// is released. The second pass may write to the same set, which must not happen during the
// enumeration.
void CQBSpline::BuildPoint(QBSplinePoint& point) {
  ForgetValues(point);
  point.values.clear();
  const SplineAtoms& names = GetSplineAtoms();
  double time = 0;
  ReadNumber(point.set, names.time, &time);
  point.time = time;
  // The slot exists before the key formulas are compiled below, so they can refer to it.
  // Interpolate sets it to 0 before each kernel run.
  itemIndex_ = env_.Add("item");

  struct Key {
    QBAtom atom;
    int32_t type;
    uint32_t length;
  };
  std::vector<Key> keys;
  point.set->Lock(true);
  point.set->BeginEnum();
  QBPropertySetInfo info = {};
  point.set->GetInfo(&info);
  for (uint32_t position = 0; position < info.propertyCount; ++position) {
    Key key = {};
    uint32_t slots = 0;
    if (point.set->GetPropInfoAt(position, &slots, &key.atom) != 0 || slots == 0) continue;
    if (point.set->GetPropAt(position, &key.type, 0, nullptr, nullptr, &key.length) != 0) continue;
    keys.push_back(key);
  }
  point.set->EndEnum();
  point.set->Lock(false);

  SplineValueSources sources = {&env_, &splineParameters_, &editorParameters_};
  for (const Key& key : keys) {
    QBSplineMasterProp* track = TrackFor(key.atom, key.type, key.length);
    if (!track) continue;
    // A quaternion key takes its spin from the point's own Spin property, or 0. It goes into slot
    // 2, where SetKey keeps a key's parameters, and has to be there before the value is created
    // from the set.
    if (track->type == QBATOM_QUATERNION) {
      double spin = 0;
      ReadNumber(point.set, names.spin, &spin);
      IQBPropertySet* spinSet = nullptr;
      if (CreatePropertySet(&spinSet) == 0) {
        float value = static_cast<float>(spin);
        spinSet->SetProp(QBATOM_FLOAT32, 0, names.spin, &value, sizeof(value));
        point.set->SetProp(QBATOM_PROPERTYSET, 2, key.atom, &spinSet, sizeof(spinSet));
        spinSet->Release();
      }
    }
    std::unique_ptr<QBSplineValue> value = CreateSplineValue(*track, point.set, sources);
    if (!value) continue;
    value->time = point.time;
    // The track only borrows the value. Moving the unique_ptr into the point afterwards does not
    // change the address, so the pointer stays good.
    track->values.push_back(value.get());
    point.values.push_back(std::move(value));
  }
}

// A point goes after others with the same time, so equal times keep the order in which they were
// inserted.
void CQBSpline::InsertPoint(std::unique_ptr<QBSplinePoint> point) {
  auto at = std::upper_bound(points_.begin(), points_.end(), point->time,
                             [](double t, const auto& p) { return t < p->time; });
  points_.insert(at, std::move(point));
}

// Derives the whole structure from set_ again. Names must be in the environment before an
// expression that uses them is compiled, so the fixed names come first, then the editor values,
// the spline parameters, the keys and at last the remap expression. Pointers to points, values or
// tracks taken before the call are stale after it.
void CQBSpline::Rebuild() {
  const SplineAtoms& names = GetSplineAtoms();
  DeleteStructure();
  ResetSpineVariables(env_);
  env_.SetValues(editorEnv_);
  if (IQBPropertySet* parameters = ReadChildSet(set_, names.parameters, 0)) {
    splineParameters_.BuildFromSet(parameters, env_);
    parameters->Release();
  }
  uint32_t slots = 0;
  uint32_t length = sizeof(slots);
  if (set_->GetProp(nullptr, 0, names.splinePoint, &slots, &length) != 0) slots = 0;
  // Guards against a count that is negative or larger than what is stored: with count_ 5 and three
  // slots, three points are read.
  uint32_t count = std::min(static_cast<uint32_t>(std::max(count_, 0)), slots);
  for (uint32_t i = 0; i < count; ++i) {
    IQBPropertySet* pointSet = ReadChildSet(set_, names.splinePoint, i);
    if (!pointSet) continue;
    auto point = std::make_unique<QBSplinePoint>();
    // The point takes over the reference from ReadChildSet, so skipping it below also releases the
    // set.
    point->set = pointSet;
    double time = 0;
    if (ReadNumber(pointSet, names.time, &time) && std::isnan(time)) continue;  // no place in time order
    BuildPoint(*point);
    InsertPoint(std::move(point));
  }
  // Slots need not be in time order, so sorting and linking wait until the last point is in.
  for (auto& track : tracks_) track->SortAndLink();
  std::string text;
  if (ReadSplineText(set_, names.expression, 0, &text) == SplineTextRead::kText && !text.empty()) {
    remap_ = CompileExpression(text.c_str(), env_);
  }
  dirty_ = false;
  // The bindings went away with the old tracks, so each listener is bound again, and only to
  // properties it already has.
  for (IQBPropertySet* listener : listeners_) WalkTracks(listener, false, TrackAction::kBind, 0);
}

// Stores the points in time order, numbered from 0, and rebuilds from them. A point that cannot be
// stored leaves no gap: if the second of three fails, the others take slots 0 and 1 and Entries
// becomes 2.
void CQBSpline::WriteBackIfDirty() {
  if (!dirty_) return;
  const SplineAtoms& names = GetSplineAtoms();
  // Removing the old slots first keeps surplus ones from surviving a deletion. The point sets live
  // on because each point holds its own reference.
  set_->RemoveProp(names.splinePoint, 0, QBPS_DEFAULT_INDEX, true);
  int32_t stored = 0;
  for (const auto& point : points_) {
    if (!point->set) continue;
    if (set_->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(stored), names.splinePoint, &point->set,
                      sizeof(point->set)) == 0) {
      ++stored;
    }
  }
  count_ = stored;
  set_->SetProp(QBATOM_INT32, 0, names.entries, &count_, sizeof(count_));
  Rebuild();
}

// Makes the structure current and fills env_ for one evaluation. The time is set before the remap
// expression, which may read it, and again after it, so that parameter formulas see the remapped
// time: if the expression squares it, 0.5 becomes 0.25. Callers treat false as success with
// nothing to write.
bool CQBSpline::Prepare(double* time) {
  WriteBackIfDirty();
  if (points_.empty()) return false;
  env_.values[kSplineTime] = static_cast<float>(*time);
  if (remap_) {
    float remapped = RunCompiledExpression(remap_, env_);
    *time = remapped;
    env_.values[kSplineTime] = remapped;
  }
  editorParameters_.Evaluate(0, editorEnv_);
  env_.SetValues(editorEnv_);
  splineParameters_.Evaluate(0, env_);
  return true;
}

// x is the spline's time, and t is the position within the segment: between keys at 0.2 and 0.6, x
// = 0.3 gives t = 0.25. E_FAIL means that no segment was found for x.
HRESULT CQBSpline::Interpolate(QBSplineMasterProp& track, double x, IQBPropertySet* target) {
  const QBSplineValue* p = track.FindSegment(x);
  if (!p) return E_FAIL;
  double t;
  // A key that is its own next has no later key, so its segment runs to time 1: a key at 0.8 and x
  // = 0.9 give t = 0.5. A key at exactly 1.0 would divide by zero and takes t = 0.
  if (p->next == p) {
    t = p->time == 1.0 ? 0.0 : (x - p->time) / (1.0 - p->time);
  } else {
    t = (x - p->time) / (p->next->time - p->time);
  }
  // From here on "time" in the environment means t. The next track overwrites it, which is why x
  // is passed in separately and not read from there.
  env_.values[kSplineTime] = static_cast<float>(t);
  if (itemIndex_ >= 0 && itemIndex_ < env_.count) env_.values[itemIndex_] = 0.0f;
  // The links are followed without a null check, so even the keys at the ends of a track must have
  // a previous and a next.
  return p->Kernel(target, env_, *p->previous, *p->next, *p->next->next, itemIndex_);
}

// Follows each track's path down from root, then binds the track to the set reached or writes the
// interpolated value there. For "a.b.c" it descends through a and b and acts on c. Without create,
// only properties that already exist are touched; with it, missing child sets are made on the way.
HRESULT CQBSpline::WalkTracks(IQBPropertySet* root, bool create, TrackAction action, double x) {
  for (auto& track : tracks_) {
    IQBPropertySet* level = root;
    // level holds one reference of its own, to root or to a child, so the release at the end is
    // right wherever the descent stops.
    level->AddRef();
    bool reached = true;
    for (int32_t depth = 0; depth + 1 < track->pathLength && depth < kMaxLevels; ++depth) {
      QBAtom name = track->path[depth];
      IQBPropertySet* child = ReadChildSet(level, name, 0);
      if (!child) {
        // No child can mean that the name is absent or that it holds something other than a set.
        // Only an absent name is filled; an existing value is never replaced by a set, and the
        // track is skipped.
        int32_t type = 0;
        uint32_t length = 0;
        bool exists = level->GetProp(&type, 0, name, nullptr, &length) == 0;
        if (exists || !create || CreatePropertySet(&child) != 0 ||
            level->SetProp(QBATOM_PROPERTYSET, 0, name, &child, sizeof(child)) != 0) {
          if (child) child->Release();
          reached = false;
          break;
        }
      }
      level->Release();
      level = child;
    }
    HRESULT hr = 0;
    if (reached) {
      int32_t type = 0;
      uint32_t length = 0;
      bool leafExists = level->GetProp(&type, 0, track->leaf, nullptr, &length) == 0;
      if (create || leafExists) {
        if (action == TrackAction::kBind) {
          track->Bind(level);
        } else {
          hr = Interpolate(*track, x, level);
          if (hr == E_FAIL) hr = 0;  // before the track's first key: nothing written
        }
      }
    }
    level->Release();
    if (hr) return hr;
  }
  return 0;
}

HRESULT CQBSpline::EvaluateIntoExisting(double time, IQBPropertySet* target) {
  if (!Prepare(&time)) return 0;
  if (!target) return QBSPLINE_E_ARGUMENT;
  return WalkTracks(target, false, TrackAction::kInterpolate, time);
}

// If *target is null, a set is made that the caller then owns, even when the spline has no points
// and nothing is written. The stored time is the requested one, put aside before Prepare replaces
// it by the remapped time.
HRESULT CQBSpline::EvaluateInto(double time, IQBPropertySet** target) {
  if (!target) return QBSPLINE_E_ARGUMENT;
  if (!*target && CreatePropertySet(target) != 0) return E_OUTOFMEMORY;
  double requested = time;
  if (!Prepare(&time)) return 0;
  (*target)->SetProp(QBATOM_FLOAT64, 0, GetSplineAtoms().time, &requested, sizeof(requested));
  return WalkTracks(*target, true, TrackAction::kInterpolate, time);
}

// Writes through the targets that earlier bindings left in the tracks, so tracks that no listener
// was bound to are passed over. Results of single tracks are not reported.
HRESULT CQBSpline::Evaluate(double time) {
  if (!Prepare(&time)) return 0;
  for (auto& track : tracks_) {
    if (track->target) Interpolate(*track, time, nullptr);
  }
  return 0;
}

// Times are compared exactly: 0.1 + 0.2 does not find a point at 0.3. The binary search relies on
// points_ being in ascending order.
int32_t CQBSpline::FindPoint(double time) const {
  auto at = std::lower_bound(points_.begin(), points_.end(), time,
                             [](const auto& p, double t) { return p->time < t; });
  if (at == points_.end() || (*at)->time != time) return -1;
  return static_cast<int32_t>(at - points_.begin());
}

// A new point lives only in points_ until WriteBackIfDirty stores its set, so the caller must set
// dirty_. The returned pointer is good until the next rebuild or the deletion of the point.
QBSplinePoint* CQBSpline::PointAt(double time) {
  if (int32_t found = FindPoint(time); found >= 0) return points_[static_cast<size_t>(found)].get();
  auto point = std::make_unique<QBSplinePoint>();
  if (CreatePropertySet(&point->set) != 0) return nullptr;
  point->set->SetProp(QBATOM_FLOAT64, 0, GetSplineAtoms().time, &time, sizeof(time));
  point->time = time;
  QBSplinePoint* added = point.get();
  InsertPoint(std::move(point));
  ++count_;
  set_->SetProp(QBATOM_INT32, 0, GetSplineAtoms().entries, &count_, sizeof(count_));
  return added;
}

// Hands out the point's live set, not a copy, with a reference for the caller. After changing it,
// the caller needs SetDirty, or the tracks keep the values built before.
HRESULT CQBSpline::GetPoint(double time, IQBPropertySet** set) {
  if (!set) return E_POINTER;
  *set = nullptr;
  int32_t found = FindPoint(time);
  if (found < 0 || !points_[static_cast<size_t>(found)]->set) return E_FAIL;
  *set = points_[static_cast<size_t>(found)]->set;
  (*set)->AddRef();
  return 0;
}

HRESULT CQBSpline::MergePoint(double time, IQBPropertySet* source, int32_t) {
  if (!source) return QBSPLINE_E_ARGUMENT;
  QBSplinePoint* point = PointAt(time);
  if (!point) return E_OUTOFMEMORY;
  point->set->CopyFrom(source, kCopyMerge);
  BuildPoint(*point);
  dirty_ = true;
  return 0;
}

// The position must be valid. ForgetValues has to come before the erase, which frees the values
// and leaves the local reference dangling.
HRESULT CQBSpline::DeletePosition(size_t position) {
  const SplineAtoms& names = GetSplineAtoms();
  QBSplinePoint& point = *points_[position];
  ForgetValues(point);
  points_.erase(points_.begin() + static_cast<ptrdiff_t>(position));
  if (count_ > 0) --count_;
  set_->SetProp(QBATOM_INT32, 0, names.entries, &count_, sizeof(count_));
  set_->RemoveProp(names.splinePoint, static_cast<uint32_t>(position), static_cast<uint32_t>(position), true);
  dirty_ = true;
  return 0;
}

HRESULT CQBSpline::DeletePointAt(double time) {
  int32_t found = FindPoint(time);
  if (found < 0) return QBSPLINE_E_NOPOINT;
  return DeletePosition(static_cast<size_t>(found));
}

HRESULT CQBSpline::MovePoint(double time, double newTime) {
  int32_t found = FindPoint(time);
  if (found >= 0) {
    const SplineAtoms& names = GetSplineAtoms();
    IQBPropertySet* pointSet = points_[static_cast<size_t>(found)]->set;
    // This reference keeps the set alive through the deletion, and the new point below takes it
    // over.
    pointSet->AddRef();
    DeletePosition(static_cast<size_t>(found));
    // A point already at the new time gives way, so that no two share one time. Finding none there
    // is fine, hence the ignored result.
    DeletePointAt(newTime);
    pointSet->SetProp(QBATOM_FLOAT64, 0, names.time, &newTime, sizeof(newTime));
    auto point = std::make_unique<QBSplinePoint>();
    point->set = pointSet;
    BuildPoint(*point);
    InsertPoint(std::move(point));
    set_->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(count_), names.splinePoint, &pointSet, sizeof(pointSet));
    ++count_;
    set_->SetProp(QBATOM_INT32, 0, names.entries, &count_, sizeof(count_));
    dirty_ = true;
  }
  return QBSPLINE_E_NOPOINT;
}

// Returns the count itself in the HRESULT. The index methods do not write edits back themselves,
// so an index should come from a count taken after the last edit.
HRESULT CQBSpline::GetPointCount() {
  WriteBackIfDirty();
  return static_cast<HRESULT>(points_.size());
}

HRESULT CQBSpline::GetPointByIndex(int32_t index, double* time, IQBPropertySet* destination, uint32_t copyMode) {
  if (index < 0 || static_cast<size_t>(index) >= points_.size()) return QBSPLINE_E_ARGUMENT;
  IQBPropertySet* pointSet = points_[static_cast<size_t>(index)]->set;
  if (!pointSet) return QBSPLINE_E_NOSET;
  if (destination) destination->CopyFrom(pointSet, copyMode);
  if (time) {
    double value = 0;
    if (ReadNumber(pointSet, GetSplineAtoms().time, &value)) *time = value;
  }
  return 0;
}

HRESULT CQBSpline::SetPointByIndex(int32_t index, double newTime, IQBPropertySet* source, uint32_t copyMode) {
  if (index < 0 || static_cast<size_t>(index) >= points_.size()) return QBSPLINE_E_ARGUMENT;
  QBSplinePoint& point = *points_[static_cast<size_t>(index)];
  if (source && point.set) point.set->CopyFrom(source, copyMode);
  if (newTime >= 0.0 && newTime <= 1.0 && point.set) {
    const QBAtom timeAtom = GetSplineAtoms().time;
    // Read from the point and not from its set, because the copy above may have overwritten the
    // set's time, while MovePoint searches by the time in the list.
    double old = point.time;
    point.set->SetProp(QBATOM_FLOAT64, 0, timeAtom, &newTime, sizeof(newTime));
    if (source) source->SetProp(QBATOM_FLOAT64, 0, timeAtom, &newTime, sizeof(newTime));
    // MovePoint frees this point and inserts a new one, so the reference must not be used after
    // it.
    if (old != newTime) MovePoint(old, newTime);
  }
  dirty_ = true;
  parametersDirty_ = true;
  return 0;
}

// A key uses up to three slots of its property: data in 0, formula text in 1, parameters in 2. A
// missing formula is stored as an empty string and missing parameters clear slot 2, so nothing of
// an older key remains. The value is built only by the rebuild that dirty_ brings about.
HRESULT CQBSpline::SetKey(double time, QBAtom atom, int32_t type, const void* data, uint32_t size, const char* formula,
                          IQBPropertySet* parameters) {
  if (atom <= 0) return QBSPLINE_E_ARGUMENT;
  QBSplinePoint* point = PointAt(time);
  if (!point) return E_OUTOFMEMORY;
  IQBPropertySet* set = point->set;
  HRESULT hr = set->SetProp(type, 0, atom, data, size);
  const char* text = formula ? formula : "";
  set->SetProp(QBATOM_STRING, 1, atom, text, static_cast<uint32_t>(std::strlen(text)));
  if (parameters) {
    IQBPropertySet* copy = nullptr;
    if (CreatePropertySet(&copy) == 0) {
      copy->CopyFrom(parameters, kCopyMerge);
      set->SetProp(QBATOM_PROPERTYSET, 2, atom, &copy, sizeof(copy));
      copy->Release();
    }
  } else {
    set->RemoveProp(atom, 2, 2, true);
  }
  dirty_ = true;
  return hr;
}

HRESULT CQBSpline::DeletePointByIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= points_.size()) return QBSPLINE_E_ARGUMENT;
  DeletePosition(static_cast<size_t>(index));
  parametersDirty_ = true;
  return 0;
}

HRESULT CQBSpline::SetDirty() {
  dirty_ = true;
  return 0;
}

HRESULT CQBSpline::IsDirty() { return dirty_ ? 1 : 0; }

IQBPropertySet* CQBSpline::GetPropertySet() {
  if (set_) set_->AddRef();
  return set_;
}

// The new set is referenced before the old one is released, so passing the set already in use does
// not free it. Point edits not yet written back are dropped, as Rebuild replaces the points and
// clears dirty_.
HRESULT CQBSpline::SetPropertySet(IQBPropertySet* set) {
  if (set) set->AddRef();
  if (set_) set_->Release();
  set_ = set;
  count_ = 0;
  if (!set_) {
    if (CreatePropertySet(&set_) != 0) return E_OUTOFMEMORY;
  } else {
    double entries = 0;
    if (ReadNumber(set_, GetSplineAtoms().entries, &entries) && entries > 0) {
      // Clamped because converting a double outside the int32_t range is undefined.
      count_ = entries >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(entries);
    }
  }
  parametersDirty_ = false;
  Rebuild();
  return 0;
}

HRESULT CQBSpline::SetEditorParameters(const QBEditablePropertyDescriptor* descriptors, int32_t count) {
  editorEnv_.Clear();
  editorParameters_.BuildFromDescriptors(descriptors, count, editorEnv_);
  // Formulas are compiled against env_, which receives the editor values only in Rebuild.
  dirty_ = true;
  return 0;
}

// A descriptor stored in slot 2 of a parameter is used if its type and size fit exactly; otherwise
// one is made from the parameter's name, type and bytes.
HRESULT CQBSpline::AppendEditableParameters(QBEditablePropertyList* list) {
  if (splineParameters_.Empty() || !list) return E_FAIL;
  IQBPropertySet* owner = splineParameters_.Set();
  for (const auto& parameter : splineParameters_.Parameters()) {
    auto descriptor = std::make_unique<QBEditablePropertyDescriptor>();
    std::memset(descriptor.get(), 0, sizeof(*descriptor));
    int32_t type = 0;
    uint32_t length = sizeof(*descriptor);
    bool stored = ReadValueBytes(owner, parameter->atom, 2, &type, descriptor.get(), &length) &&
                  type == QBATOM_DATA && length == sizeof(*descriptor);
    if (!stored) {
      // The failed read may have left part of another value in the descriptor.
      std::memset(descriptor.get(), 0, sizeof(*descriptor));
      char name[QBATOM_NAME_BUFFER] = {};
      NameFromAtom(parameter->atom, name);
      std::u16string wide = Utf8ToUtf16(name);
      if (wide.size() > 64) wide.resize(64);
      std::memcpy(descriptor->path, wide.data(), wide.size() * sizeof(WCHAR));
      descriptor->atom = parameter->atom;
      descriptor->type = parameter->type;
      descriptor->size = static_cast<int32_t>(parameter->size);
      std::memcpy(descriptor->value, parameter->bytes, parameter->size);
      descriptor->flags = QBEDITABLE_DEFAULT_FLAGS;
    }
    // A pointer read from stored bytes means nothing now, so the owner is set in both cases.
    descriptor->owner = owner;
    list->Append(std::make_unique<QBEditableProperty>(*descriptor));
  }
  return 0;
}

// Null drops all listeners. A new target is bound at once to the present tracks, and a duplicate
// succeeds without being added or bound again.
HRESULT CQBSpline::AddListener(IQBPropertySet* target) {
  if (!target) {
    for (IQBPropertySet* listener : listeners_) listener->Release();
    listeners_.clear();
    return 0;
  }
  if (std::find(listeners_.begin(), listeners_.end(), target) != listeners_.end()) return 0;
  if (listeners_.size() >= kMaxListeners) return QBSPLINE_E_ARGUMENT;
  target->AddRef();
  listeners_.push_back(target);
  return WalkTracks(target, false, TrackAction::kBind, 0);
}
