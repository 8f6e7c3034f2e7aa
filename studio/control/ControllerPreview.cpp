// The controller's selection and preview of actions: which action and tile
// is selected, previewing an action's source (playing or as a still), its
// preview position, scrubbing through its effect, performing it over the
// action that forms its background, and ending the preview.
#include <cmath>

#include "platform/ui/User.h"
#include "platform/win32/Printf.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/control/Controller.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "studio/show/SyncMedia.h"
#include "studio/engine/MediaServerInterfaces.h"

namespace {

// Selecting, previewing, scrubbing and performing an action all go through the same state:
// selectedIndex_ and selectionKind_ say what is selected, and the show's action list keeps its own
// current index beside them. A preview finds the action's effect, takes a content from it, stops
// the layers, starts the content and hands it to SetPendingContent. Positioning, stopping and
// ending a preview then work on pendingContent_. Scrubbing starts no content and only computes a
// script position, while performing looks for a background action first and then passes the action
// to the engine and the director.
constexpr int32_t kKindNone = 0, kKindEffect = 1, kKindSource = 2, kKindSound = 3, kKindLink = 4;

// The content must not be null. A true result makes the previews restart the live input after they
// stop the layers, and makes PreviewAction leave the renderer running.
bool IsAudioContent(const CQBContent* content) {
  const int32_t t = content->ContentType();
  return t == 8 || t == 36 || t == 37;
}

bool IsPictureContent(const CQBContent* content) {
  const int32_t t = content->ContentType();
  return (t >= 4 && t <= 7) || t == 12 || t == 19 || t == 20 || t == 41;
}

// The main content of the action's source entry, or null.
CQBContent* MainSource(CQBAction* action) {
  // A null action, an action without an effect and an effect without a matching entry all end in
  // null, so callers test just the returned pointer.
  CQBEffect* effect = action ? action->Effect() : nullptr;
  if (!effect) return nullptr;
  QBEffectSet* entry = effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex());
  return entry ? entry->GetContent(true) : nullptr;
}

// True when every source of the action can play; else the missing file's name.
bool SourcesPresent(CQBAction* action, std::u16string* missing) {
  // An action without an effect counts as present, because it has no source to miss.
  // PerformActionNow can therefore still weigh such an action as a background.
  CQBEffect* effect = action ? action->Effect() : nullptr;
  if (!effect) return true;
  int32_t slot = -1, soundSlot = -1;
  return !effect->FindMissingSource(&slot, &soundSlot, missing, 0);
}

// Flag bits of an effect that the choice of a background looks at.
constexpr int32_t kTwoWayBit = 0x1, kOverlayBit = 0x4;

// Decides whether the candidate's picture can lie under the effect. A null candidate counts as
// flags 0, so it qualifies under an effect that is not keyed, but not under 1803, which demands
// the overlay bit.
bool QualifiesAsBackground(CQBEffect* effect, CQBEffect* candidate) {
  const int32_t flags = candidate ? candidate->Flags() : 0;
  if (!effect->IsKeyed()) {
    // With flags 0x4 the mask 0x5 leaves 4 and the candidate is refused; with flags 0x2 it leaves
    // 0 and only the title and 1005 tests remain.
    return !(flags & (kOverlayBit | kTwoWayBit)) && !(candidate && candidate->IsTitleEffect()) &&
           !(candidate && candidate->FXId() == 1005);
  }
  // This test comes before the keyed comparison, so for 1803 the overlay bit alone decides, even
  // when the candidate is keyed too.
  if (effect->FXId() == 1803) return (flags & kOverlayBit) != 0;
  // A keyed candidate qualifies only under the same FXId: 1801 over 1801 passes, 1801 over another
  // keyed id does not.
  if (candidate && candidate->IsKeyed()) return candidate->FXId() == effect->FXId();
  if (flags & kOverlayBit) return false;
  return effect->FXId() != 1801 || !(flags & kTwoWayBit);
}

}  // namespace

void CQBTavCtrl::EndPreview(bool resetPreview) {
  // While manualStopPreview_ is nonzero the pending content stays, whatever the argument;
  // resetPreview still takes effect.
  if (manualStopPreview_ == 0) SetPendingContent(nullptr);
  if (resetPreview) ResetPreview();
}

void CQBTavCtrl::ShowMissingSource(const std::u16string& missing, UINT textId, HWND owner) {
  WCHAR text[1024] = {};
  // The text of textId is used as a format with the file name as its one argument. Without a name
  // the fixed text 11043 is shown instead.
  if (!missing.empty()) FormatW(text, 1024, Text(textId).c_str(), missing.c_str());
  MessageBoxW(owner, missing.empty() ? Text(11043).c_str() : text, Text(11042).c_str(), MB_TOPMOST);
}

HRESULT CQBTavCtrl::ClearSelection() {
  // Unlike ResetSelection, this one also ends the preview and leaves input setup, so it suits a
  // source selection, which can have content pending.
  selectedIndex_ = -1;
  selectionKind_ = kKindNone;
  if (show_) show_->Actions().SetCurrentIndex(-1);
  if (ui_) ui_->ShowContentPage(nullptr, 0, 0);
  if (manualStopPreview_ == 0) EndPreview(true);
  if (inputSetup_) LeaveInputSetup();
  return 0;
}

HRESULT CQBTavCtrl::ResetSelection() {
  selectedIndex_ = -1;
  selectionKind_ = kKindNone;
  if (show_) show_->Actions().SetCurrentIndex(-1);
  if (ui_) ui_->ShowEffectPage(nullptr, 0);
  // Forgetting the effect makes the next ScrubAction check its sources and store the selection
  // again, even for the same effect.
  positionedEffect_ = nullptr;
  return 0;
}

HRESULT CQBTavCtrl::SelectActionEffect(CQBAction* action) {
  // A source selection is cleared first because its preview may still be pending; ClearSelection
  // ends that as well.
  if (selectionKind_ == kKindSource) ClearSelection();
  if (inputSetup_) LeaveInputSetup();
  if (!action || !show_) return 0;
  // Handed over before anything is stored, so that SelectTile records the link kind instead of the
  // effect kind.
  if (action->Effect() && action->Effect()->FXId() == 1010) return SelectActionLink(action);
  const int32_t index = show_->Actions().IndexOf(action);
  selectedIndex_ = index;
  selectionKind_ = kKindEffect;
  show_->Actions().SetCurrentIndex(index);
  CQBEffect* effect = action->Effect();
  if (effect && ui_) {
    IQBPropertySet* set = action->GetPropertySet();
    ui_->ShowEffectPage(set, effect->GetRenderClass());
    // The reference from GetPropertySet is given back once the page call returns; the other
    // selection methods do the same.
    if (set) set->Release();
  }
  return 0;
}

HRESULT CQBTavCtrl::SelectAction(CQBAction* action) {
  if (selectionKind_ == kKindEffect) ResetSelection();
  if (inputSetup_) LeaveInputSetup();
  if (manualStopPreview_ == 0) EndPreview(false);
  if (!action || !show_) return 0;
  const int32_t index = show_->Actions().IndexOf(action);
  selectedIndex_ = index;
  selectionKind_ = kKindSource;
  show_->Actions().SetCurrentIndex(index);
  CQBContent* content = MainSource(action);
  // Content can still be pending here when manualStopPreview_ kept it above. This call keeps it
  // again and only resets the preview.
  if (content && pendingContent_) EndPreview(true);
  if (content && inputCtrl_) {
    // Content that is no camera gives -1 and leaves the input alone. Camera index 2 with input 0
    // current switches to 2, while with input 2 current nothing is selected again.
    const int32_t id = content->IsCameraInput() ? content->GetInputIndex() : -1;
    if (id >= 0 && id != GetCurrentInput()) {
      inputCtrl_->SetCurrentVideoInput(id);
      if (ui_) ui_->RefreshDeviceTabs();
    }
  }
  if (content && content->IsInputPlaceholder()) EnterInputSetup(-1);
  if (ui_) {
    IQBPropertySet* set = action->GetPropertySet();
    ui_->ShowContentPage(set, content ? content->ContentType() : 0, 0);
    if (set) set->Release();
  }
  return 0;
}

HRESULT CQBTavCtrl::PreviewAction(CQBAction* action) {
  // Plays the action's main source from its start. Earlier loaded and pending content goes first,
  // then the sources are checked, the layers stopped and the new content started.
  SetLoadedContent(nullptr);
  EndPreview(false);
  if (selectionKind_ == kKindEffect) ResetSelection();
  if (!action || !show_) {
    if (avsMgr_) avsMgr_->StartRendering();
    return 0;
  }
  std::u16string missing;
  if (SourcesPresent(action, &missing)) {
    const int32_t index = show_->Actions().IndexOf(action);
    show_->Actions().SetCurrentIndex(index);
    CQBContent* content = MainSource(action);
    // A placeholder has nothing to play. The list's current index has moved by now, but
    // selectedIndex_ and selectionKind_ stay as they were.
    if (content && !content->IsInputPlaceholder()) {
      selectedIndex_ = index;
      selectionKind_ = kKindSource;
      const bool audio = IsAudioContent(content);
      // Rendering pauses while the layers change. The StartRendering at the end of the method is
      // reached from success, failed start and missing source alike, so it need not be repeated in
      // the branches.
      if (!audio && enableScrubbing_ != 0 && avsMgr_) avsMgr_->StopRendering();
      StopLayers(true, true, true, true, true);
      // StopLayers has just run, so audio, which brings no picture, gets the live input back
      // behind it.
      if (audio) RestartInputPreview(-1);
      content->ResetObjectTransform();
      // Only content that started becomes pending. A failed start is reported and the live input
      // returns in its place.
      if (FAILED(content->Start(1, 1, 1))) {
        ShowContentLoadError(content);
        RestartInputPreview(-1);
      } else {
        SetPendingContent(content);
        if (ui_) ui_->NotifyCurrentPage9();
      }
    }
  } else {
    ShowMissingSource(missing, 11044, nullptr);
  }
  if (avsMgr_) avsMgr_->StartRendering();
  return 0;
}

HRESULT CQBTavCtrl::PreviewActionStill(CQBAction* action) {
  // Starts the content and pauses it at once, so that SetPreviewPosition has something to move.
  // The selection kind is read but not set.
  SetLoadedContent(nullptr);
  if (selectionKind_ == kKindEffect) ResetSelection();
  if (!action || !show_) return 0;
  std::u16string missing;
  if (SourcesPresent(action, &missing)) {
    show_->Actions().SetCurrentIndex(show_->Actions().IndexOf(action));
    CQBEffect* effect = action->Effect();
    QBEffectSet* entry = effect ? effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex()) : nullptr;
    CQBContent* content = nullptr;
    // With a sound selected, the effect's sound is taken. If it has none, nothing is shown; the
    // entry's main content is not used instead.
    if (selectionKind_ == 3 && effect) {
      content = effect->GetSoundEffect();
    } else if (entry) {
      content = entry->GetContent(true);
    }
    if (content && avsMgr_) {
      avsMgr_->StopRendering();
      StopLayers(true, true, true, true, true);
      const bool audio = IsAudioContent(content);
      if (audio) RestartInputPreview(-1);
      // Layer and slot match the Start call below, because SetPreviewPosition passes them to
      // ExecuteAt later.
      previewLayer_ = 1;
      previewSlot_ = 1;
      content->Start(1, 1, audio ? 0 : 1);
      content->ResetObject(nullptr, true);
      content->Pause();
      avsMgr_->StartRendering();
      SetPendingContent(content);
      // While this is set, EndBatch does not reset the director's seek marks.
      stillPreview_ = true;
    }
  }
  if (avsMgr_) avsMgr_->StartRendering();
  return 0;
}

HRESULT CQBTavCtrl::SetPreviewPosition(CQBAction* action, int64_t time) {
  // The action matters only while nothing is pending. Later calls move the content already there,
  // so a caller that changes to another action has to end the preview first.
  if (!pendingContent_) PreviewActionStill(action);
  if (!pendingContent_) return 0;
  const HRESULT hr = pendingContent_->ExecuteAt(time, previewLayer_, previewSlot_);
  // Paused again after the move, so the preview remains a still at the new time.
  pendingContent_->Pause();
  return hr;
}

HRESULT CQBTavCtrl::StopPendingContent() {
  if (!pendingContent_) return 0;
  // Pictures take the layers and the renderer down and stay pending; other content is paused and
  // then dropped.
  if (IsPictureContent(pendingContent_)) {
    StopLayers(true, true, true, true, true);
    if (avsMgr_) avsMgr_->StopRendering();
    return 0;
  }
  // The pause needs the pointer, so it comes before the pending content is let go.
  pendingContent_->Pause();
  SetPendingContent(nullptr);
  return 0;
}

HRESULT CQBTavCtrl::ScrubAction(CQBAction* action, float fraction) {
  CQBEffect* effect = action ? action->Effect() : nullptr;
  if (!action || !show_) return E_FAIL;
  // The checks and the selection run once per effect. Further scrubbing in the same effect skips
  // them and only recomputes the position, which keeps dragging cheap.
  if (!effect || positionedEffect_ != effect) {
    // Refused before any selection, preview or position has changed.
    if (effect && (effect->FXId() == 1005 || effect->IsAudioEffect() || effect->IsControlEffect())) return E_FAIL;
    if (selectionKind_ == kKindSource) ClearSelection();
    EndPreview(false);
    SetLoadedContent(nullptr);
    std::u16string missing;
    if (SourcesPresent(action, &missing)) {
      selectedIndex_ = show_->Actions().IndexOf(action);
      selectionKind_ = kKindEffect;
    } else {
      HWND owner = nullptr;
      if (ui_) ui_->GetFrameWindow(&owner);
      ShowMissingSource(missing, 11041, owner);
    }
  }
  if (!effect) return 0;
  double f = fraction;
  if (!(f > 0)) f = 0;  // below 0 (or not a number) is the start
  if (f == 1.0) {
    f = 1.01;  // just past the effect's end
  } else if (f > 1.0) {
    f = 1.0;
  }
  lastScrubFraction_ = f;
  // A rate of zero or less falls back to 30, which also keeps the division below valid.
  const int32_t rate = renderFramerate_ > 0 ? renderFramerate_.Value() : 30;
  const float offset = action->GetActOffset() - static_cast<float>(lookAhead_);
  // Pauses count as part of the effect. With 90 frames at rate 30 and no pause this gives 3 s, and
  // a fraction of 0.5 then lies 1.5 s in, or 15,000,000 units of 100 ns.
  const double seconds = effect->GetLengthFrames() / rate + effect->GetPauseSeconds(true);
  const double into = std::isfinite(seconds) ? seconds * f * 10000000.0 : 0.0;
  // Adds the action's start in script time, less the look-ahead, the pauses before it and the way
  // into the effect. The clamp to 9.0e18 keeps the cast inside the int64_t range, which ends near
  // 9.22e18.
  const int64_t time = ScriptOffsetToTime(offset) + show_->GetPauseTotalBefore(action->GetActOffset()) +
                       static_cast<int64_t>(std::clamp(into, -9.0e18, 9.0e18));
  previewPosition_ = TimeToScriptOffset(time);
  positionedEffect_ = effect;
  return 0;
}

HRESULT CQBTavCtrl::PerformActionNow(CQBAction* action) {
  if (!action) return E_INVALIDARG;
  // Performs the action at once over a fitting background. What is running is finished first, even
  // if the action turns out to have no effect.
  if (selectionKind_ == kKindSource) ClearSelection();
  SetLoadedContent(nullptr);
  FinishCurrentAction(false, true);
  CQBEffect* effect = action->Effect();
  if (!show_ || !effect) return 0;
  CQBActions& list = show_->Actions();
  const int32_t index = list.IndexOf(action);
  std::u16string missing;
  bool present = SourcesPresent(action, &missing);
  CQBAction* background = nullptr;
  // 1003 and 1005 look for no background, and neither does the first action or one that is not in
  // the list (index -1).
  if (present && effect->FXId() != 1003 && effect->FXId() != 1005 && index > 0) {
    for (int32_t i = index - 1; i >= 0; --i) {
      CQBAction* candidate = list.GetAction(i);
      // The search goes backwards and the nearest match wins: from index 5, if 4 does not fit and
      // 3 does, 2 is never looked at. Each candidate's sources are checked before its fit, so a
      // missing file in a passed-over action also stops the performance, and the message names
      // that file.
      if (!SourcesPresent(candidate, &missing)) {
        present = false;
        break;
      }
      if (QualifiesAsBackground(effect, candidate->Effect())) {
        background = candidate;
        break;
      }
    }
  }
  HRESULT result = 0;
  if (present) {
    StopLayers(true, true, true, true, true);
    if (director_) director_->StopActionsAt(-1);
    // Something must be on screen before the effect begins: the live input for 1003, otherwise the
    // background's source on the effect's outgoing layer, or else the built-in black.
    if (effect->FXId() == 1003) {
      RestartInputPreview(-1);
    } else if (CQBContent* under = background ? MainSource(background) : nullptr) {
      under->Start(effect->OutgoingLayer(), 1, 1);
    } else if (builtIn_[kBlack]) {
      builtIn_[kBlack]->Start(1, 1, 1);
    }
    if (avsMgr_) avsMgr_->StartRendering();
    // Gives the background half a second of rendering before the effect is prepared. The calling
    // thread is blocked meanwhile.
    Sleep(500);
    selectedIndex_ = index;
    selectionKind_ = kKindEffect;
    // 1005 only loads its sources; it is neither started on the engine nor given to the director.
    if (effect->FXId() == 1005) {
      result = effect->LoadSources();
    } else if (SUCCEEDED(result = action->Prepare())) {
      // The effect runs on the engine from its start; the director executes
      // the prepared action on its next idle frame (at once without one).
      if (avsMgr_) {
        avsMgr_->AddRunningEffect(effect);
        avsMgr_->StartEffect(effect);
      }
      if (director_) {
        director_->SetPendingPreviewAction(action);
      } else {
        action->Execute(1, &list);
      }
    }
    SetRunningEffect(effect);
    SetRunningEffectAction(action);
  } else {
    ShowMissingSource(missing, 11041, nullptr);
  }
  if (avsMgr_) avsMgr_->StartRendering();
  return result;
}

HRESULT CQBTavCtrl::GetMainSourceIndex(CQBAction* action, int32_t* out) {
  CQBEffect* effect = action ? action->Effect() : nullptr;
  // Without an effect the index is 1. The returned 1 is S_FALSE, which FAILED does not treat as an
  // error.
  if (out) *out = effect ? effect->GetMainVidIndex() : 1;
  return 1;
}

HRESULT CQBTavCtrl::GetGapToNextAction(CQBAction* action, double* out) {
  // Set first, so the caller reads -1 on every failing path.
  if (out) *out = -1.0;
  if (!show_ || !action) return E_FAIL;
  const int32_t index = show_->Actions().IndexOf(action);
  // The last action has no successor: with three actions, index 2 fails here.
  if (index < 0 || index >= show_->Actions().Count() - 1) return E_FAIL;
  // The advance delay is the director's smart-trigger computation.
  return E_NOTIMPL;
}

HRESULT CQBTavCtrl::StopPreview() {
  // A manually loaded clip is left playing, with its layers untouched.
  if (IsClipLoadedManual()) return 0;
  if (pendingContent_) EndPreview(true);
  SetLoadedContent(nullptr);
  StopLayers(true, true, true, true, true);
  return 0;
}

HRESULT CQBTavCtrl::ClearSoundSelection() {
  // Like ClearSelection, but it empties the audio page and does not touch input setup.
  selectedIndex_ = -1;
  selectionKind_ = kKindNone;
  if (show_) show_->Actions().SetCurrentIndex(-1);
  if (ui_) ui_->ShowAudioPage(nullptr);
  if (manualStopPreview_ == 0) EndPreview(true);
  return 0;
}

HRESULT CQBTavCtrl::ClearLinkSelection() {
  selectedIndex_ = -1;
  selectionKind_ = kKindNone;
  if (show_) show_->Actions().SetCurrentIndex(-1);
  if (ui_) ui_->ShowContentPage(nullptr, 0, 0);
  if (manualStopPreview_ == 0) EndPreview(true);
  return 0;
}

bool CQBTavCtrl::SelectTile(CQBAction* action, int32_t kind) {
  // Shared by the sound and link selections. An effect or source preview ends here even when the
  // action is null and false is returned.
  if (manualStopPreview_ == 0 && (selectionKind_ == kKindEffect || selectionKind_ == kKindSource)) EndPreview(true);
  if (!action || !show_) return false;
  const int32_t index = show_->Actions().IndexOf(action);
  selectedIndex_ = index;
  selectionKind_ = kind;
  show_->Actions().SetCurrentIndex(index);
  // Catches content still pending after the first test, such as a previewed sound, and drops it
  // without resetting the preview.
  if (pendingContent_ && manualStopPreview_ == 0) EndPreview(false);
  return true;
}

HRESULT CQBTavCtrl::SelectActionSound(CQBAction* action) {
  // SelectTile is evaluated first, so the selection is stored even without a user interface.
  if (!SelectTile(action, kKindSound) || !ui_) return 0;
  IQBPropertySet* set = action->GetPropertySet();
  ui_->ShowAudioPage(set);
  if (set) set->Release();
  return 0;
}

HRESULT CQBTavCtrl::SelectActionLink(CQBAction* action) {
  if (!SelectTile(action, kKindLink)) return 0;
  // The page shows the property set of the effect's sync media, not the action's own.
  CQBContentSyncMedia* link = action->Effect() ? action->Effect()->GetSyncMedia() : nullptr;
  if (!link || !ui_) return 0;
  IQBPropertySet* set = link->GetPropertySet();
  ui_->ShowContentPage(set, 24, 0);
  if (set) set->Release();
  return 0;
}

HRESULT CQBTavCtrl::PreviewActionSound(CQBAction* action) {
  SetLoadedContent(nullptr);
  if (selectionKind_ == kKindEffect || selectionKind_ == kKindSource) EndPreview(true);
  CQBEffect* effect = action ? action->Effect() : nullptr;
  QBEffectSet* entry = effect ? effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex()) : nullptr;
  if (!show_ || !entry) return 0;
  // Stored before the sound is looked up, so an action without one is still selected as a sound.
  selectedIndex_ = show_->Actions().IndexOf(action);
  selectionKind_ = kKindSound;
  CQBContent* sound = entry->SoundEffect();
  if (!sound) return 0;
  StopLayers(true, true, true, true, true);
  // A sound covers no layer, so the live input is brought back after the layers stopped.
  RestartInputPreview(-1);
  const HRESULT hr = sound->Start(effect->IncomingLayer(), 1, 1);
  if (FAILED(hr)) {
    ShowContentLoadError(sound);
    return hr;
  }
  SetPendingContent(sound);
  if (ui_) ui_->NotifyCurrentPage9();
  return hr;
}

HRESULT CQBTavCtrl::SetPreviewPositionAudio(CQBAction* action, int64_t time) {
  // Works like SetPreviewPosition, except that the media server runs on from the new time instead
  // of pausing, so the sound can be heard.
  if (!pendingContent_) PreviewActionStill(action);
  if (!pendingContent_) return 0;
  const HRESULT hr = pendingContent_->ExecuteAt(time, previewLayer_, previewSlot_);
  if (IQBAVS1_MediaServer* server = pendingContent_->GetMediaServer()) {
    // Removed before Run, so that playback starts without an earlier envelope notification
    // attached.
    server->SetEnvelopeNotification(nullptr);
    server->Run();
  }
  return hr;
}

HRESULT CQBTavCtrl::UpdatePendingThumbnail(CQBAction* action) {
  if (!pendingContent_) return 0;
  pendingContent_->UpdateThumbnail();
  if (ui_ && action) ui_->UpdateTeleprompterAction(action);
  return 0;
}

HRESULT CQBTavCtrl::GoToAction(CQBAction* action) {
  if (!action || !show_) return 0;
  // Moves only the list's current index. GetCurrentAction prefers selectedIndex_ when that is 0 or
  // more, so an existing selection still wins there.
  show_->Actions().SetCurrentIndex(show_->Actions().IndexOf(action));
  if (CQBEffect* effect = action->Effect()) {
    StopLayers(true, true, true, true, true);
    effect->PrepareSources();
  }
  if (ui_) {
    IQBPropertySet* set = action->GetPropertySet();
    ui_->ShowContentPage(set, 0, 0);
    if (set) set->Release();
  }
  return 0;
}

int32_t CQBTavCtrl::GetCurrentActionType() {
  if (!show_) return 0;
  // While a show reads its actions, the type is the stored one of the action
  // being built (its contents take the wizard's paths by it); once the
  // stored actions are gone the lookup finds nothing.
  if (show_->IsLoading() && show_->LoadingIndex() >= 0) {
    IQBPropertySet* set = show_->GetPropertySet();
    int32_t type = 0;
    // With a loading index of 2 this reads Action[2].ActType. A failed read falls through to the
    // list's current action.
    const bool stored = set && SUCCEEDED(pgetf(set, "Action[*].ActType%i", show_->LoadingIndex(), &type));
    if (set) set->Release();
    if (stored) return type;
  }
  const int32_t index = show_->Actions().CurrentIndex();
  // No current action answers 5, whereas no show, or an index without an action, answers 0.
  if (index == -1) return 5;
  CQBAction* action = show_->Actions().GetAction(index);
  return action ? action->ActType() : 0;
}

void CQBTavCtrl::ResetAllActions(bool resetEffects) {
  if (!show_) return;
  CQBActions& list = show_->Actions();
  for (int32_t i = 0; i < list.Count(); ++i) list.GetAction(i)->Reset(resetEffects);
  if (!resetEffects) return;
  // The pause records go before the times are recalculated, so that the recalculation does not
  // find the old ones.
  show_->ClearPauseRecords();
  show_->RecalculateTimes(0, -1);
}

HRESULT CQBTavCtrl::RequestShowIcon(int32_t kind) {
  // First of two steps: the kind is kept and an image requested, and ApplyShowIcon uses both
  // later.
  showIconKind_ = kind;
  if (avsMgr_) avsMgr_->RequestShowImage();
  return 0;
}

HRESULT CQBTavCtrl::ApplyShowIcon() {
  if (!show_) return 0;
  // Only kind 1 needs the engine's image; other kinds go straight to SetUserIcon. If no image can
  // be taken, the thumbnail stays as it was.
  if (showIconKind_ != 1) return show_->SetUserIcon(showIconKind_);
  ImageBuffer image;
  if (!avsMgr_ || !avsMgr_->TakeShowImage(&image)) return E_FAIL;
  HRESULT hr = show_->SetThumbnailPicture(image);
  if (SUCCEEDED(hr)) hr = show_->StoreThumbnail();
  show_->SetModified();
  return hr;
}

HRESULT CQBTavCtrl::RestartRunningContent() {
  if (!runningEffect_) return 0;
  // The layers are emptied before the running effect loads its sources again.
  StopLayers(true, true, true, true, true);
  return runningEffect_->LoadSources();
}
