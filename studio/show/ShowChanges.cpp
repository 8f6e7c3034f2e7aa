// The show follows changes of its own sets: the "Show" set (background,
// scroll speed, teleprompter font), its "Publisher" set (an invalidated
// publication) and its "ShowWizard" set (no reaction).
#include "studio/properties/Atom.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"

namespace {

// True when the set holds `atom` with any non-zero byte.
bool IsNonZero(IQBPropertySet* set, QBAtom atom) {
  int32_t type = 0;
  uint8_t bytes[8] = {};
  uint32_t length = sizeof(bytes);
  if (!set || set->GetProp(&type, 0, atom, bytes, &length) != 0) return false;
  for (uint32_t i = 0; i < length && i < sizeof(bytes); ++i) {
    if (bytes[i]) return true;
  }
  return false;
}

}  // namespace

void CQBShow::ListenToShowSet(bool on) {
  for (IQBPropertySet*& listened : listenedSets_) {
    if (listened) listened->RemoveNotification(this, 0, 0);
    listened = nullptr;
  }
  if (!on) return;
  IQBPropertySet* const wanted[3] = {showSet_.Value(), publisher_.Value(), showWizard_.Value()};
  for (size_t i = 0; i < 3; ++i) {
    if (wanted[i] && wanted[i]->AddNotification(this, 0, 0, 0) == 0) listenedSets_[i] = wanted[i];
  }
}

bool CQBShow::DirectorIdle() {
  IQBShowEngine* engine = host_ ? host_->Engine() : nullptr;
  return !engine || engine->DirectorMode() == kDirectorIdle;
}

HRESULT CQBShow::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (!set) return 0;
  if (set == listenedSets_[1]) {
    if (atom == ShowAtom<"Invalidate">() && IsNonZero(set, atom)) MarkModified(true, true);
    return 0;
  }
  if (set != listenedSets_[0]) return 0;
  if (atom == ShowAtom<"BkgdVideo">()) {
    if (host_) host_->StopForBackgroundChange();
    LoadBackgroundFromSetting();
    if (host_) host_->RestartPreviewOf(-1);
    SetModified();
  } else if (atom == ShowAtom<"ScrollSpeed">()) {
    if (host_) host_->TakeScrollSpeed(scrollSpeed_);
    if (DirectorIdle()) SetModified();
  } else if (atom == ShowAtom<"FontHeight">()) {
    if (host_) host_->TakeTeleprompterFont(fontHeight_, fontFlags_, fontUseCustom_, fontName_);
    SetModified();
  }
  return 0;
}
