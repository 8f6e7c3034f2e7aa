// The content's volume envelope: a spline of volume points keyed by the
// relative position inside the played part, with the fade-in end point and
// the fade-out start point watched so that dragging them edits the fades.
#include <cmath>

#include "studio/properties/IQBSpline.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Content.h"
#include "studio/show/ShowAtom.h"

namespace {

// The marks are bits, so one point can carry both as 3.
constexpr int32_t kFadeInEnd = 1;
constexpr int32_t kFadeOutStart = 2;

template <typename T>
bool ReadValue(IQBPropertySet* set, QBAtom atom, int32_t wantType, T* out) {
  if (!set) return false;
  int32_t type = 0;
  T value{};
  uint32_t length = sizeof(value);
  // The output is written only when the property exists with the wanted type and size; otherwise
  // the caller's default stays.
  if (set->GetProp(&type, 0, atom, &value, &length) != 0 || type != wantType || length != sizeof(value)) return false;
  *out = value;
  return true;
}

struct PointValues {
  float volume = 0;
  double mediaTime = 0;
  int32_t flags = 0;
};

// A missing or mistyped value reads as 0, so a point without flags counts as unmarked.
PointValues ReadPoint(IQBPropertySet* set) {
  PointValues v;
  ReadValue(set, ShowAtom<"Volume">(), QBATOM_FLOAT32, &v.volume);
  ReadValue(set, ShowAtom<"MediaTime">(), QBATOM_FLOAT64, &v.mediaTime);
  ReadValue(set, ShowAtom<"Flags">(), QBATOM_INT32, &v.flags);
  return v;
}

// The position of point `index` and its set (referenced); false when the
// point or its set cannot be had.
bool PointAt(IQBSpline* spline, int32_t index, double* position, IQBPropertySet** set) {
  *set = nullptr;
  // An index gives only the position; the set is then fetched by that position. On true the caller
  // must release it.
  if (spline->GetPointByIndex(index, position, nullptr, 0) != 0) return false;
  return spline->GetPoint(*position, set) == 0 && *set;
}

// The relative position of `seconds` in a media length; without a usable
// length (unknown media) `fallback`, so no point lands at NaN or infinity.
double Relative(double seconds, double length, double fallback) {
  // Written as a negated comparison so that NaN is caught along with 0 and negative lengths. 2
  // seconds of 10 give 0.2.
  if (!(length > 0.0) || !std::isfinite(length)) return fallback;
  const double position = seconds / length;
  return std::isfinite(position) ? position : fallback;
}

// ApplyFades and RemapKeypoints call this after their last point edit, so the property is written
// when the points are complete.
void MarkReload(IQBSpline* spline) {
  IQBPropertySet* own = spline->GetPropertySet();
  if (!own) return;
  psetf(own, "ReloadKeypoints%i", int32_t{1});
  own->Release();
}

}  // namespace

void CQBContent::FadeDurations(double length, double* fadeIn, double* fadeOut) const {
  const double in = fadeIn_.Value().duration;
  const double out = fadeOut_.Value().duration;
  // Fades of 3 and 4 seconds fit into 10 and are used as they are; 6 and 5 do not, so each becomes
  // 5. A sum equal to the length is split too: 2 and 8 also give 5 and 5. The stored durations are
  // not changed.
  if (in + out < length) {
    *fadeIn = in;
    *fadeOut = out;
  } else {
    *fadeIn = *fadeOut = length * 0.5;
  }
}

// A filled slot owns one reference and one notification on the point's "Time"; both are taken and
// given up together. Passing null empties the slot, and passing the point already watched changes
// nothing, which avoids a second registration.
void CQBContent::Watch(IQBPropertySet** slot, IQBPropertySet* point) {
  if (*slot == point) return;
  if (*slot) {
    (*slot)->RemoveNotification(this, ShowAtom<"Time">(), 0);
    (*slot)->Release();
    *slot = nullptr;
  }
  if (!point) return;
  point->AddRef();
  point->AddNotification(this, 0, ShowAtom<"Time">(), 0);
  *slot = point;
}

void CQBContent::StopWatching() {
  Watch(&watchedFadeIn_, nullptr);
  Watch(&watchedFadeOut_, nullptr);
}

void CQBContent::ReleaseVolumeSpline() {
  // The watched points are let go first, so no notification stays registered for a spline this
  // content no longer holds.
  StopWatching();
  if (volumeSpline_) volumeSpline_->Release();
  volumeSpline_ = nullptr;
}

HRESULT CQBContent::AddVolumeKeypoint(double position, float volume, double mediaTime, int32_t flags,
                                      IQBPropertySet** watchOut) {
  if (!volumeSpline_) return E_FAIL;
  // The spline keeps one point per position: fades that meet share one
  // point carrying both marks, so both read back.
  IQBPropertySet* existing = nullptr;
  if (volumeSpline_->GetPoint(position, &existing) == 0 && existing) {
    // With a length of 10 and both fades at 5, both inner points fall on 0.5. The first call
    // stores 1; the second passes 2, finds 1 and stores 3.
    flags |= ReadPoint(existing).flags & (kFadeInEnd | kFadeOutStart);
    existing->Release();
  }
  IQBPropertySet* values = nullptr;
  HRESULT hr = CreatePropertySet(&values);
  if (hr != 0) return hr;
  values->SetProp(QBATOM_FLOAT32, 0, ShowAtom<"Volume">(), &volume, sizeof(volume));
  values->SetProp(QBATOM_FLOAT64, 0, ShowAtom<"MediaTime">(), &mediaTime, sizeof(mediaTime));
  values->SetProp(QBATOM_INT32, 0, ShowAtom<"Flags">(), &flags, sizeof(flags));
  hr = volumeSpline_->MergePoint(position, values, 0);
  values->Release();
  if (watchOut) {
    IQBPropertySet* point = nullptr;
    // The point is fetched back from the spline, because `values` is only the input to the merge
    // and the watch belongs on the set the spline hands out.
    volumeSpline_->GetPoint(position, &point);
    Watch(watchOut, point);
    if (point) point->Release();
  }
  return hr;
}

// Any earlier spline is dropped first. Stored points are then loaded as they are; without them a
// default envelope is built if `create` is set, and otherwise the content stays without a spline,
// which the other methods here treat as nothing to do.
HRESULT CQBContent::LoadVolumeSpline(bool create) {
  ReleaseVolumeSpline();
  IQBPropertySet* stored = audioSpline_.Value();
  bool hasPoints = false;
  if (stored) {
    int32_t type = 0;
    IQBPropertySet* child = nullptr;
    uint32_t length = sizeof(child);
    // Asks for just one point, to tell a set with points from an empty one; the reference received
    // is released at once.
    if (stored->GetProp(&type, 0, ShowAtom<"SplinePoint">(), &child, &length) == 0 && type == QBATOM_PROPERTYSET &&
        length == sizeof(child) && child) {
      hasPoints = true;
      child->Release();
    }
  }
  if (!hasPoints && !create) return 0;
  HRESULT hr = QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&volumeSpline_));
  if (hr != 0 || !volumeSpline_) {
    volumeSpline_ = nullptr;
    return hr != 0 ? hr : E_FAIL;
  }
  const bool fadeInOn = fadeIn_.Value().enabled != 0;
  const bool fadeOutOn = fadeOut_.Value().enabled != 0;
  if (hasPoints) {
    volumeSpline_->SetPropertySet(stored);
    // With both fades off there is no point whose move should edit a fade, so none is watched.
    if (!fadeInOn && !fadeOutOn) return 0;
    for (int32_t i = volumeSpline_->GetPointCount() - 1; i >= 0; --i) {
      double position = 0;
      IQBPropertySet* point = nullptr;
      if (!PointAt(volumeSpline_, i, &position, &point)) continue;
      const int32_t flags = ReadPoint(point).flags;
      if (flags & kFadeInEnd) Watch(&watchedFadeIn_, point);
      if (flags & kFadeOutStart) Watch(&watchedFadeOut_, point);
      point->Release();
    }
    return 0;
  }
  const double L = GetMediaLengthSeconds();
  // In point and length count 10000000 units to the second: 25000000 is 2.5 seconds.
  const double in = inPoint_.Value() / 10000000.0;
  const double end = (inPoint_.Value() + GetEffectiveLength()) / 10000000.0;
  double fadeIn = 0, fadeOut = 0;
  FadeDurations(L, &fadeIn, &fadeOut);
  IQBPropertySet* own = volumeSpline_->GetPropertySet();
  if (own) {
    // Records the length the positions are relative to; RemapKeypoints compares against it to see
    // whether they are out of date.
    psetf(own, "MediaLength%f", static_cast<float>(L));
    audioSpline_ = own;
    own->Release();
  }
  if (fadeInOn) {
    AddVolumeKeypoint(0.0, 0.0f, in, 0, nullptr);
    // With a length of 10, an in point of 2 and a fade of 2 seconds, the volume goes from 0 at
    // position 0.0 (media time 2) to 1 at position 0.2 (media time 4).
    AddVolumeKeypoint(Relative(fadeIn, L, 0.0), 1.0f, in + fadeIn, kFadeInEnd, &watchedFadeIn_);
  } else {
    AddVolumeKeypoint(0.0, 1.0f, in, 0, nullptr);
  }
  if (fadeOutOn) {
    // With a length of 10 and a fade of 3 seconds, the fall starts at 0.7 and reaches 0 at 1.0.
    AddVolumeKeypoint(Relative(L - fadeOut, L, 1.0), 1.0f, end - fadeOut, kFadeOutStart, &watchedFadeOut_);
    AddVolumeKeypoint(1.0, 0.0f, end, 0, nullptr);
  } else {
    AddVolumeKeypoint(1.0, 1.0f, end, 0, nullptr);
  }
  return 0;
}

// Rebuilds the outer and inner points of both fades from the fade settings. Levels found on the
// old points are carried over, and unmarked points between the edges are left alone.
HRESULT CQBContent::ApplyFades() {
  if (!volumeSpline_) return 0;
  const double L = GetMediaLengthSeconds();
  const double in = inPoint_.Value() / 10000000.0;
  const double end = (inPoint_.Value() + GetEffectiveLength()) / 10000000.0;
  double fadeIn = 0, fadeOut = 0;
  FadeDurations(L, &fadeIn, &fadeOut);
  // The marked points are about to be deleted, so the watches on them end first; adding the new
  // ones sets the watches again.
  StopWatching();

  // One side: `edgePosition` is the outer point, `bit` marks the inner one.
  auto scan = [this](double edgePosition, int32_t bit, float* level, float* edge) {
    bool found = false;
    // Counting down keeps the indexes still to be visited valid when a point is deleted.
    for (int32_t i = volumeSpline_->GetPointCount() - 1; i >= 0; --i) {
      double position = 0;
      IQBPropertySet* point = nullptr;
      if (!PointAt(volumeSpline_, i, &position, &point)) continue;
      const PointValues v = ReadPoint(point);
      point->Release();
      if (position == edgePosition) *edge = v.volume;
      if (v.flags & bit) {
        volumeSpline_->DeletePointAt(position);
        *level = v.volume;
        found = true;
      }
    }
    // The outer point goes last, after its volume has been read; the code after each scan adds it
    // again.
    volumeSpline_->DeletePointAt(edgePosition);
    return found;
  };

  float level = 1.0f, edge = 0.0f;
  bool found = scan(0.0, kFadeInEnd, &level, &edge);
  if (fadeIn_.Value().enabled) {
    // No marked point means the fade is new and starts from silence. If one was found, the outer
    // level it had is kept.
    if (!found) edge = 0.0f;
    AddVolumeKeypoint(0.0, edge, in, 0, nullptr);
    AddVolumeKeypoint(Relative(fadeIn, L, 0.0), level, in + fadeIn, kFadeInEnd, &watchedFadeIn_);
  } else {
    // A marked point shows that a fade is being switched off, so the outer point, its quiet end,
    // goes up to full volume. Without one the edge keeps the volume it had.
    if (found) edge = 1.0f;
    AddVolumeKeypoint(0.0, edge, in, 0, nullptr);
  }

  level = 1.0f;
  found = scan(1.0, kFadeOutStart, &level, &edge);
  if (fadeOut_.Value().enabled) {
    if (!found) edge = 0.0f;
    AddVolumeKeypoint(Relative(L - fadeOut, L, 1.0), level, end - fadeOut, kFadeOutStart, &watchedFadeOut_);
    AddVolumeKeypoint(1.0, edge, end, 0, nullptr);
  } else {
    if (found) edge = 1.0f;
    AddVolumeKeypoint(1.0, edge, end, 0, nullptr);
  }
  MarkReload(volumeSpline_);
  return 0;
}

// Moves the points to fit a changed media length. Each point keeps its volume and flags, while its
// position is worked out again from the current in point, end and length.
HRESULT CQBContent::RemapKeypoints() {
  if (!volumeSpline_) return 0;
  const double L = GetMediaLengthSeconds();
  IQBPropertySet* own = volumeSpline_->GetPropertySet();
  if (!own) return E_FAIL;
  float stored = 0;
  pgetf(own, "MediaLength%f", &stored);
  // The length is stored as a float, so the new one is narrowed before comparing; a double such as
  // 10.1 would otherwise differ from its own stored value and remap each time.
  if (stored == static_cast<float>(L)) {
    own->Release();
    return 0;
  }
  StopWatching();
  const double in = inPoint_.Value() / 10000000.0;
  const double end = (inPoint_.Value() + GetEffectiveLength()) / 10000000.0;
  double fadeIn = 0, fadeOut = 0;
  FadeDurations(L, &fadeIn, &fadeOut);

  IQBPropertySet* copy = nullptr;
  IQBSpline* snapshot = nullptr;
  // The loop walks a deep copy, because deleting and adding points in the live spline would shift
  // the indexes being read.
  if (CreatePropertySet(&copy) == 0) copy->CopyFrom(own, QBPS_COPY_DEEP);
  if (copy && QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&snapshot)) == 0 &&
      snapshot) {
    snapshot->SetPropertySet(copy);
    const int32_t count = snapshot->GetPointCount();
    for (int32_t i = 0; i < count; ++i) {
      double p = 0;
      IQBPropertySet* values = nullptr;
      if (CreatePropertySet(&values) != 0) break;
      if (snapshot->GetPointByIndex(i, &p, values, 0) != 0) {
        values->Release();
        continue;
      }
      PointValues v = ReadPoint(values);
      values->Release();
      volumeSpline_->DeletePointAt(p);
      // The tests run from fixed to free: the outer points stay at 0 and 1, marked points follow
      // the fade durations, and the rest follow their media time. A free point outside the in
      // point and end is not added again, so it drops out of the envelope.
      if (p == 0.0) {
        AddVolumeKeypoint(0.0, v.volume, in, v.flags, nullptr);
      } else if (v.flags & kFadeInEnd) {
        AddVolumeKeypoint(Relative(fadeIn, L, 0.0), v.volume, in + fadeIn, v.flags, &watchedFadeIn_);
      } else if (p == 1.0) {
        AddVolumeKeypoint(1.0, v.volume, end, v.flags, nullptr);
      } else if (v.flags & kFadeOutStart) {
        AddVolumeKeypoint(Relative(L - fadeOut, L, 1.0), v.volume, end - fadeOut, v.flags, &watchedFadeOut_);
      } else if (in <= v.mediaTime && v.mediaTime <= end) {
        // With an in point of 2, a point at media time 5 sits at 0.3 for a length of 10 and moves
        // to 0.5 for a length of 6.
        AddVolumeKeypoint(Relative(v.mediaTime - in, L, 0.0), v.volume, v.mediaTime, v.flags, nullptr);
      }
    }
  }
  if (snapshot) snapshot->Release();
  if (copy) copy->Release();
  // Written after the points have moved, so the next call with the same length returns early.
  psetf(own, "MediaLength%f", static_cast<float>(L));
  own->Release();
  MarkReload(volumeSpline_);
  return 0;
}

// The reverse of ApplyFades: reads the marked points and sets the fade settings from them. With
// `watch` the watches are rebuilt as well; without it they stay as they are.
HRESULT CQBContent::ReloadKeypoints(bool watch) {
  if (!volumeSpline_) return 0;
  if (watch) StopWatching();
  const double in = inPoint_.Value() / 10000000.0;
  const double end = (inPoint_.Value() + GetEffectiveLength()) / 10000000.0;
  QBTav2_AudioControl first = fadeIn_.Value();
  QBTav2_AudioControl second = fadeOut_.Value();
  bool foundIn = false, foundOut = false;
  for (int32_t i = volumeSpline_->GetPointCount() - 1; i >= 0; --i) {
    double position = 0;
    IQBPropertySet* point = nullptr;
    if (!PointAt(volumeSpline_, i, &position, &point)) continue;
    const PointValues v = ReadPoint(point);
    if (v.flags & kFadeInEnd) {
      foundIn = true;
      // An in point of 2 and a mark at media time 5 give a fade-in of 3 seconds.
      first.duration = static_cast<float>(v.mediaTime - in);
      if (watch) Watch(&watchedFadeIn_, point);
    }
    if (v.flags & kFadeOutStart) {
      foundOut = true;
      second.duration = static_cast<float>(end - v.mediaTime);
      if (watch) Watch(&watchedFadeOut_, point);
    }
    point->Release();
  }
  // A missing mark turns the fade off but leaves its duration, since only `enabled` is changed.
  first.enabled = foundIn ? 1 : 0;
  second.enabled = foundOut ? 1 : 0;
  fadeIn_ = first;
  fadeOut_ = second;
  return 0;
}

HRESULT CQBContent::ReloadKeypointsGuarded() {
  // The earlier value is restored rather than false, so a call made while the guard is already up
  // does not take it down for the outer one.
  const bool was = keypointGuard_;
  keypointGuard_ = true;
  HRESULT hr = ReloadKeypoints(true);
  keypointGuard_ = was;
  return hr;
}

// Updates one fade from its watched point. The duration comes from the point's media time, not
// from its relative position, so that value has to be current when this runs.
HRESULT CQBContent::OnFadePointMoved(bool fadeIn) {
  if (!volumeSpline_) return 0;
  IQBPropertySet* point = fadeIn ? watchedFadeIn_ : watchedFadeOut_;
  if (!point) return 0;
  double mediaTime = 0;
  ReadValue(point, ShowAtom<"MediaTime">(), QBATOM_FLOAT64, &mediaTime);
  if (fadeIn) {
    QBTav2_AudioControl entry = fadeIn_.Value();
    // Moving the point also switches the fade on, whatever its setting was.
    entry.enabled = 1;
    entry.duration = static_cast<float>(mediaTime - inPoint_.Value() / 10000000.0);
    fadeIn_ = entry;
  } else {
    QBTav2_AudioControl entry = fadeOut_.Value();
    entry.enabled = 1;
    // With the played part ending at 12 seconds and the point at media time 9, the fade-out lasts
    // 3 seconds.
    entry.duration = static_cast<float>((inPoint_.Value() + GetEffectiveLength()) / 10000000.0 - mediaTime);
    fadeOut_ = entry;
  }
  return 0;
}
