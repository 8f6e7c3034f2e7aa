// The editor's placement rules: which content goes on which track and into
// which effect, which effect may replace which, and the track a dragged
// content or effect lands on.
#include "studio/show/Action.h"
#include "studio/show/Editor.h"

namespace {

// The types the placement rules treat as pictures; the track, overlay and drop checks all rely on
// this one list.
bool IsStill(int32_t t) { return (t >= 4 && t <= 7) || t == 12 || t == 19 || t == 20 || t == 41; }
bool IsAudioType(int32_t t) { return contenttype::IsAudio(t); }
bool IsVideoType(int32_t t) { return contenttype::IsVideo(t); }

}  // namespace

bool HasOverlayAlpha(CQBContent* content) {
  if (!content || !content->HasAlphaFlag()) return false;
  const int32_t t = content->ContentType();
  // A full-screen title: an animated title marked full-screen.
  return !(t == contenttype::kAnimatedTitle && content->IsFullscreenAnimatedTitle());
}

bool CanBeOverlay(const CQBEffect* effect) {
  if (!effect) return false;
  return !(effect->IsAudioEffect() || effect->IsControlEffect() || effect->IsCameraEffect() || effect->FXId() == 1005);
}

// With the advanced action window every track has its rule, and track 8 or a negative track is
// refused. Without it only tracks 2, 6 and 7 are checked. Track 2 differs too: a full-screen
// animated title with the alpha flag passes only without the window, because HasOverlayAlpha
// leaves it out. A refusal shows its message here.
HRESULT CQBEditor::CheckTrackPlacement(int32_t type, int32_t track, CQBContent* content) {
  const bool alpha = HasOverlayAlpha(content);
  bool ok = true;
  if (controller_ && controller_->ShowAdvActionWnd()) {
    if (track == 0) {
      ok = IsStill(type) || IsVideoType(type);
    } else if (track == 1) {
      ok = !IsAudioType(type) && !alpha;
    } else if (track == 2) {
      ok = alpha;
    } else if (track == 6 || track == 7) {
      ok = IsAudioType(type) || IsVideoType(type);
    } else if (track > 8) {
      ok = true;
    } else {
      ok = false;
    }
  } else if (track == 2) {
    ok = content && content->HasAlphaFlag();
  } else if (track == 6 || track == 7) {
    ok = IsAudioType(type) || IsVideoType(type);
  }
  if (ok) return 0;
  Message(editormsg::kWrongTrack);
  return E_FAIL;
}

// Effects 1801 and 1802 refuse a content with alpha, and 1803 refuses one without. A null content
// counts as having no alpha, so a keyed 1803 refuses it; audio types pass any keyed effect.
HRESULT CQBEditor::CheckKeyedPlacement(int32_t type, CQBEffect* effect, CQBContent* content) {
  if (!effect) return 0;
  if (effect->IsControlEffect()) {
    Message(editormsg::kControlNoContent);
    return E_FAIL;
  }
  if (!effect->IsKeyed() || IsAudioType(type)) return 0;
  const bool alpha = content && content->HasAlphaFlag();
  const int32_t id = effect->FXId();
  if (alpha && (id == 1801 || id == 1802)) {
    Message(editormsg::kAlphaNotKeyed);
    return E_FAIL;
  }
  if (!alpha && id == 1803) {
    Message(editormsg::kNoAlphaNotKeyed);
    return E_FAIL;
  }
  return 0;
}

// ChangeEffect asks this before it replaces anything. An overlay may only give way to an effect
// that can be one, 1803 needs an old overlay, and a keyed 1801 or 1802 must not follow one.
// Without both effects there is nothing to compare and the change is allowed.
HRESULT CQBEditor::CheckEffectChange(CQBEffect* next, CQBEffect* old) {
  if (!next || !old) return 0;
  const bool oldOverlay = (old->Flags() & kEffectOverlay) != 0;
  UINT refusal = 0;
  if (oldOverlay && !CanBeOverlay(next)) {
    refusal = editormsg::kNotAnOverlay;
  } else if (next->FXId() == 1803 && !oldOverlay) {
    refusal = editormsg::kNeedsOverlay;
  } else if ((next->FXId() == 1801 || next->FXId() == 1802) && next->IsKeyed() && oldOverlay) {
    refusal = editormsg::kKeyedOverOverlay;
  }
  if (!refusal) return 0;
  Message(refusal);
  return E_FAIL;
}

// This check also changes the effect: a picture with alpha switches the overlay on, a picture
// without it or a video switches it off. SetOverlay moves entries between layers, so a caller must
// read the incoming layer again afterwards.
HRESULT CQBEditor::CheckOverlayRule(CQBContent* content, CQBEffect* effect, int32_t type) {
  if (!content || !effect || IsAudioType(type)) return 0;
  const bool picture = IsStill(type) || type == contenttype::kAnimatedTitle;
  if (picture && HasOverlayAlpha(content)) {
    if (effect->Flags() & kEffectOverlay) return 0;
    if (!CanBeOverlay(effect)) {
      Message(editormsg::kCannotOverlay);
      return E_FAIL;
    }
    effect->SetOverlay(true);
    return 0;
  }
  if ((picture || IsVideoType(type)) && (effect->Flags() & kEffectOverlay)) effect->SetOverlay(false);
  return 0;
}

HRESULT CQBEditor::GetTrackForContentType(int32_t type, const std::u16string& /*path*/, int32_t dropKind,
                                          int32_t* track, int32_t* tab) {
  if (!track || !tab) return E_POINTER;
  CQBContent* dragged = controller_ ? controller_->DraggedContent() : nullptr;
  *tab = 0;
  if (IsStill(type) || IsVideoType(type)) {
    // A still with alpha goes to track 2 whatever the drop kind; without alpha, drop kind 0 gives
    // track 0 and any other gives track 1.
    if (IsStill(type) && dragged && dragged->HasAlphaFlag()) {
      *track = 2;
    } else {
      *track = dropKind != 0 ? 1 : 0;
    }
    return 0;
  }
  if (IsAudioType(type)) {
    *track = dropKind == 7 ? 7 : 6;
    return 0;
  }
  // Types 9 and 16 are placed by the dragged effect itself, so without one there is no track to
  // give.
  if (type == 9 || type == 16) {
    CQBEffect* effect = controller_ ? controller_->DraggedEffect() : nullptr;
    if (!effect) {
      *track = -1;
      *tab = -1;
      return QBSHOW_E_NO_TRACK_FOR_TYPE;
    }
    *track = effect->GetTrack();
    *tab = effect->GetEditPage();
    // An effect meant for track 1 but dropped with kind 2 gets track 2 and page 5, the pair
    // GetTrack and GetEditPage give for an overlay.
    if (*track == 1 && dropKind == 2) {
      *track = 2;
      *tab = 5;
    }
    return 0;
  }
  if (type == contenttype::kAnimatedTitle) {
    *track = dragged && dragged->IsFullscreenAnimatedTitle() ? 1 : 2;
    return 0;
  }
  if (type == contenttype::kCamera || type == contenttype::kInputClone || contenttype::IsOle(type) || type == 29) {
    *track = 1;
    return 0;
  }
  *track = -1;
  *tab = -1;
  return QBSHOW_E_NO_TRACK_FOR_TYPE;
}
