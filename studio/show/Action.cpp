/*
 * Holds an action's values in properties bound to its "Action" set and keeps the effect object in
 * step with the "Effect" child. A new action creates its set and binds at once; an action over a
 * stored set starts unbound, and SetPropertySet then binds it before building the effect.
 * SetEffect and DeleteEffect change the effect, its flag bit and the child together. Moving the
 * start time carries the effect's times and the end time along.
 */
#include "studio/show/Action.h"

#include "studio/properties/Atom.h"
#include "studio/show/BindChecks.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowResults.h"

using showbind::BindChecked;

CQBAction::CQBAction(IQBShowHost* host, std::nullptr_t)
    : host_(host),
      actionSet_(ShowAtom<"Action">()),
      collapseTray_(ShowAtom<"CollapseTray">()),
      effectChild_(ShowAtom<"Effect">()),
      startTime_(ShowAtom<"StartTime">()),
      endTime_(ShowAtom<"EndTime">()),
      flags_(ShowAtom<"Flags">()),
      actOffset_(ShowAtom<"ActOffset">()),
      actType_(ShowAtom<"ActType">()),
      track_(ShowAtom<"Track">()) {
  // -1 marks a time as not set, which SetStartTime relies on. These defaults are in place before
  // any binding, since the other constructor delegates here first.
  startTime_ = -1;
  endTime_ = -1;
  track_ = -1;
}

CQBAction::CQBAction(IQBShowHost* host) : CQBAction(host, nullptr) {
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  actionSet_ = set;
  if (set) set->Release();
  BindProperties();
}

CQBAction::~CQBAction() {
  // First, while the action and its effect are whole.
  if (host_) host_->ForgetAction(this);
  // Notifications are switched off before the effect goes, so changes to the set during its
  // destruction do not reach this object.
  showbind::ListenToSet(actionSet_.Value(), this, false, &listening_);
  effect_.reset();
}

HRESULT CQBAction::SetPropertySet(IQBPropertySet* set) {
  if (!set) return E_INVALIDARG;
  actionSet_ = set;
  BindProperties();
  // If no effect can be built, the new set stays bound and effect_ keeps its earlier value.
  return CreateEffectFromSet();
}

void CQBAction::BindProperties() {
  IQBPropertySet* set = actionSet_.Value();
  if (!set) return;
  BindChecked(collapseTray_, set, QBATOM_INT32, 4);
  int64_t legacy = 0;
  int32_t type = 0;
  uint32_t length = 0;
  const QBAtom actFrame = ShowAtom<"ActFrame">();
  // The first GetProp asks only for type and length; the value is read only when it is 8 bytes
  // long, the size of `legacy`.
  const bool hasLegacy = set->GetProp(&type, 0, actFrame, nullptr, &length) == 0 && length == 8 &&
                         (length = 8, set->GetProp(&type, 0, actFrame, &legacy, &length) == 0);
  BindChecked(startTime_, set, QBATOM_INT64, 8);
  // An "ActFrame" value replaces the start time and is then removed, so a later bind finds only
  // "StartTime".
  if (hasLegacy) {
    startTime_ = legacy;
    set->RemoveProp(actFrame, 0, QBPS_DEFAULT_INDEX, true);
  }
  BindChecked(endTime_, set, QBATOM_INT64, 8);
  BindChecked(flags_, set, QBATOM_INT32, 4);
  showbind::BindFloatKey(actOffset_, set);
  BindChecked(track_, set, QBATOM_INT32, 4);
  BindChecked(actType_, set, QBATOM_INT32, 4);
  showbind::DropMismatched(set, ShowAtom<"Effect">(), 0, QBATOM_PROPERTYSET, 0);
  effectChild_.Bind(set, true, false);
  showbind::ListenToSet(set, this, true, &listening_);
}

HRESULT CQBAction::CreateEffectFromSet() {
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  IQBPropertySet* set = actionSet_.Value();
  if (!set || set->GetProp(&type, 0, ShowAtom<"Effect">(), &child, &length) || type != QBATOM_PROPERTYSET || !child) {
    if (child && type == QBATOM_PROPERTYSET) child->Release();
    return E_FAIL;
  }
  int32_t fxId = 0;
  // The child reference from GetProp must be released on each path out, including this one.
  if (!showbind::ReadInt32(child, ShowAtom<"FXId">(), 0, &fxId) || fxId <= 0) {
    child->Release();
    return E_FAIL;
  }
  effect_ = std::make_unique<CQBEffect>(host_, child);
  child->Release();
  return 0;
}

void CQBAction::SetEffect(std::unique_ptr<CQBEffect> effect) {
  effect_ = std::move(effect);
  // A null argument only drops the current effect; clearing the flag and the child is left to
  // DeleteEffect.
  if (!effect_) return;
  effect_->SetActOffset(actOffset_);
  flags_ = flags_ | 1;
  IQBPropertySet* set = effect_->GetPropertySet();
  effectChild_.Bind(nullptr, false);
  effectChild_ = set;
  effectChild_.Bind(actionSet_.Value(), false);
  if (set) set->Release();
}

void CQBAction::DeleteEffect() {
  effect_.reset();
  flags_ = flags_ & ~1;
  if (IQBPropertySet* set = actionSet_.Value()) set->RemoveProp(ShowAtom<"Effect">(), 0, QBPS_DEFAULT_INDEX, true);
  // The binding is cut before the null is assigned, so the assignment does not reach the set from
  // which "Effect" was just removed.
  effectChild_.Bind(nullptr, false);
  effectChild_ = nullptr;
}

void CQBAction::SetActOffset(float position) {
  actOffset_ = position;
  if (effect_) effect_->SetActOffset(position);
}

void CQBAction::SetStartTime(int64_t t) {
  const int64_t old = startTime_;
  startTime_ = t;
  if (effect_) {
    // Times are in 100 ns units: 2.5 occupied seconds add 25000000 to the start.
    effect_->SetTimes(t, t + static_cast<int64_t>(effect_->GetOccupiedSeconds() * 10000000.0));
    effect_->SetContentTimes(t, -1);
  }
  // The end moves by the same distance, keeping the length: a start going from 10000000 to
  // 30000000 takes an end of 50000000 to 70000000. If either was -1, the end is left alone.
  if (old != -1 && endTime_.Value() != -1) SetEndTime(endTime_.Value() + (t - old));
}

HRESULT CQBAction::CheckEffectAvailable() const {
  if (!effect_) return 0;
  const int32_t id = effect_->FXId();
  return id == 1003 || id == 1005 || id == 1006 || id == 1007 || id == 1009 ? QBSHOW_E_NOT_ALLOWED : 0;
}

CQBContent* CQBAction::MainContent() const {
  if (!effect_) return nullptr;
  return effect_->FindContent(effect_->IncomingLayer(), effect_->GetSourceVidIndex());
}

IQBPropertySet* CQBAction::GetPropertySet() {
  IQBPropertySet* set = actionSet_.Value();
  if (set) set->AddRef();
  return set;
}

int32_t CQBAction::CompareByActOffset(const CQBAction& other) const {
  // Offsets 1.5 and 2.0 give -0.5 and so -1. A NaN difference fails both tests and counts as
  // equal.
  const float d = actOffset_.Value() - other.actOffset_.Value();
  return d < 0.0f ? -1 : (d > 0.0f ? 1 : 0);
}
