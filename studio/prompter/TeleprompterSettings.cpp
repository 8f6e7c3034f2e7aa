// The settings groups the teleprompter observes: Application (the video
// type: PAL timecodes), Devices (the recorded takes) and Timeline (ripple
// selection, the spacing of dropped files, reversed colours).
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {

HRESULT CD3DTeleprompter::SettingsListener::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // A detached slot is null, so the test of set keeps a null sender from matching it. Other atoms
  // and other sets fall through and still return 0.
  if (set && set == p_.devices_ && atom == AtomFromName("RefreshTakes")) p_.RefreshTakes(set);
  else if (set && set == p_.application_ && atom == AtomFromName("AppVideoType")) p_.ReadVideoType();
  return 0;
}

void CD3DTeleprompter::ReadVideoType() {
  int32_t type = 0, kind = 0;
  uint32_t size = sizeof(type);
  // A failed read or a value of another size counts as 0, so pal_ becomes false instead of keeping
  // its former value.
  if (!application_ || application_->GetProp(&kind, 0, AtomFromName("AppVideoType"), &type, &size) != 0 ||
      size != sizeof(type))
    type = 0;
  pal_ = type != 0;
}

void CD3DTeleprompter::AttachAppSettings(IQBPropertySet* application, IQBPropertySet* devices,
                                         IQBPropertySet* timeline) {
  // The old sets lose their listener and reference before the slots are overwritten. This release
  // precedes the AddRef below, so a caller that passes an attached set again must hold its own
  // reference.
  DetachAppSettings();
  if (!listener_) listener_ = std::make_unique<SettingsListener>(*this);
  IQBPropertySet** slots[3] = {&application_, &devices_, &timeline_};
  IQBPropertySet* sets[3] = {application, devices, timeline};
  for (int i = 0; i < 3; ++i) {
    *slots[i] = sets[i];
    if (!sets[i]) continue;
    sets[i]->AddRef();
    sets[i]->AddNotification(listener_.get(), 0, 0, 2);
  }
  ReadVideoType();
  int32_t reverse = 0, kind = 0;
  uint32_t size = sizeof(reverse);
  // Unlike pal_, reverse_ keeps its value when this read fails. LoadSkin picks the background
  // picture by it.
  if (timeline_ && timeline_->GetProp(&kind, 0, AtomFromName("ReverseColors"), &reverse, &size) == 0 &&
      size == sizeof(reverse))
    reverse_ = reverse != 0;
  RefreshTakes(devices_);
}

void CD3DTeleprompter::DetachAppSettings() {
  for (IQBPropertySet** s : {&application_, &devices_, &timeline_}) {
    if (!*s) continue;
    // The listener must leave the set before the reference goes. The listener object itself stays
    // for the next attach.
    if (listener_) (*s)->RemoveNotification(listener_.get(), 0, 2);
    (*s)->Release();
    *s = nullptr;
  }
}

}  // namespace Quelbrook
