// The controller's stand-alone actions for files looked at outside the show:
// an effect file previewed as a transition from picture A to picture B, a
// media file shown on its content page, and the removal of an action's
// media (its main source becomes the missing-input picture).
#include <memory>
#include <string>

#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "studio/control/Controller.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/Editor.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"

namespace {

constexpr UINT kCaption = 11042;
constexpr UINT kBoxFlags = MB_ICONHAND | MB_TOPMOST;
constexpr UINT kOpenWhilePerforming = 11045;
constexpr UINT kUnusableEffect = 11046;
constexpr int32_t kKindEffect = 1, kKindSource = 2;
constexpr int32_t kInputSwitch = 1005;
constexpr DWORD kSourceAShowMs = 500;

// The entry of the effect's incoming layer at its source index, or null.
QBEffectSet* SourceEntry(CQBEffect* effect) {
  return effect ? effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex()) : nullptr;
}

bool SourcesPresent(CQBEffect* effect) {
  int32_t slot = -1, soundSlot = -1;
  std::u16string missing;
  return !effect->FindMissingSource(&slot, &soundSlot, &missing, 0);
}

// Files a stand-alone action shows on its content page: video, the title
// picture, audio.
bool PreviewsAsAction(int32_t type) {
  switch (type) {
    case 1: case 2: case 3: case 6: case 8: case 23: case 36: case 37:
      return true;
    default:
      return false;
  }
}

// A new copy of `content` (owned by the caller), or null.
CQBContent* CopyOf(CQBContent* content) {
  CQBContent* copy = nullptr;
  if (!content || FAILED(content->Duplicate(&copy))) return nullptr;
  return copy;
}

}  // namespace

void CQBTavCtrl::DiscardOpenedAction() {
  if (!openedAction_) return;
  // The engine lets go of the effect at once: without rendering it would never complete.
  if (CQBEffect* effect = openedAction_->Effect()) {
    if (avsMgr_) avsMgr_->StopEffect(effect, false);
    if (runningEffect_ == effect) SetRunningEffect(nullptr);
  }
  if (currentAction_ == openedAction_.get()) SetCurrentAction(nullptr);
  openedAction_.reset();
}

void CQBTavCtrl::KeepOpenedAction(std::unique_ptr<CQBAction> action) {
  if (action.get() == openedAction_.get()) return;
  DiscardOpenedAction();
  openedAction_.reset(action.release());
}

HRESULT CQBTavCtrl::OpenEffectFile(const std::u16string& path) {
  CQBEditor* editor = Editor();
  if (!editor) return 0;
  std::unique_ptr<CQBAction> action;
  editor->CreateActionFromFile(path, 0, -1, &action);
  if (!action) return 0;
  CQBEffect* effect = action->Effect();
  if (QBEffectSet* entry = SourceEntry(effect)) {
    // A title effect keeps its own picture; every other effect shows picture B.
    if (!effect->IsTitleEffect() || !entry->MainContent()) {
      if (CQBContent* pictureB = CopyOf(builtIn_[kSourceB])) entry->SetContent(pictureB);
    }
  }
  // The action lives on while it is the current one.
  CQBAction* shown = action.get();
  PreviewEffectOfAction(shown);
  if (currentAction_ == shown) {
    KeepOpenedAction(std::move(action));
  } else if (avsMgr_ && effect) {
    avsMgr_->StopEffect(effect, false);  // a failed start may have listed it
  }
  return 0;
}

HRESULT CQBTavCtrl::PreviewEffectOfAction(CQBAction* action) {
  CQBEffect* effect = action ? action->Effect() : nullptr;
  if (!effect || effect->FXId() == kInputSwitch || effect->IsAudioEffect() || effect->IsControlEffect() ||
      !SourcesPresent(effect)) {
    ShowMessage(kUnusableEffect, kCaption, kBoxFlags);
    return E_FAIL;
  }
  if (selectionKind_ == kKindSource) ClearSelection();
  if (avsMgr_) avsMgr_->ReleaseAllRegisteredContents();
  FinishCurrentAction(false, true);
  SetLoadedContent(nullptr);
  StopLayers(true, true, true, true, true);
  if (CQBContent* pictureA = builtIn_[kSourceA]) {
    pictureA->ResetObjectTransform();
    pictureA->Start(effect->OutgoingLayer(), 1, 1);
  }
  if (avsMgr_) avsMgr_->StartRendering();
  Sleep(kSourceAShowMs);
  HRESULT hr = action->Prepare();
  if (SUCCEEDED(hr)) hr = action->Execute(1, nullptr);
  if (SUCCEEDED(hr)) {
    // The transition runs on the engine from its start.
    if (avsMgr_) avsMgr_->StartEffect(effect);
    SetCurrentAction(action);
  }
  if (CQBEditor* editor = Editor()) editor->RefreshCommandState();
  if (avsMgr_) avsMgr_->StartRendering();
  return hr;
}

HRESULT CQBTavCtrl::PreviewFileAction(const std::u16string& path) {
  if (!(DirectorMode() & kDirectorIdle)) {
    ShowMessage(kOpenWhilePerforming, kCaption, kBoxFlags);
    return 0;
  }
  CQBEditor* editor = Editor();
  if (!editor || path.empty() || path.size() >= kEditPathChars) return 0;
  const int32_t type = FileTypeOfPath(path);
  if (!PreviewsAsAction(type)) return 0;
  if (!currentAction_) {
    if (selectionKind_ == kKindEffect) {
      ResetSelection();
    } else {
      FinishCurrentAction(true, true);
    }
    if (ui_) ui_->SelectTeleprompterAction(nullptr);
  }
  std::unique_ptr<CQBAction> action;
  editor->CreateActionFromFile(path, 0, -1, &action);
  if (action) {
    CQBAction* made = action.get();
    KeepOpenedAction(std::move(action));
    SetCurrentAction(made);
    if (ui_) {
      IQBPropertySet* set = made->GetPropertySet();
      ui_->ShowContentPage(set, type, 1);
      if (set) set->Release();
    }
  }
  editor->RefreshCommandState();
  if (avsMgr_) avsMgr_->StartRendering();
  return 0;
}

HRESULT CQBTavCtrl::RemoveActionMedia(CQBAction* action) {
  MarkShowModified();
  ResetPreview();
  ClearSelection();
  // Only an action of the show is changed.
  if (action && show_ && show_->Actions().IndexOf(action) >= 0) {
    show_->Actions().SetCurrentIndex(-1);
    CQBEffect* effect = action->Effect();
    if (effect && effect->FXId() == kInputSwitch) {
      show_->ResetActiveInputs();
      RestartInputPreview(-1);
    }
    if (QBEffectSet* entry = SourceEntry(effect)) {
      entry->ClearContent();
      if (CQBContent* missing = CopyOf(builtIn_[kMissingInput])) entry->SetContent(missing);
    }
    if (ui_) {
      ui_->ShowContentPage(nullptr, 0, 0);
      ui_->UpdateTeleprompterAction(action);
    }
  }
  if (CQBEditor* editor = Editor()) editor->RefreshCommandState();
  return 0;
}
