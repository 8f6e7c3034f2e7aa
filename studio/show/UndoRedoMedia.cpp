// Undo items that change an action's content and that remove its sound or
// its sync-media item.
#include "studio/show/Action.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/SyncMedia.h"
#include "studio/show/UndoRedoAction.h"

namespace {

// The set of a content or item (one reference), or null.
IQBPropertySet* SetOf(CQBContent* content) { return content ? content->GetPropertySet() : nullptr; }
IQBPropertySet* SetOf(CQBContentSyncMedia* item) { return item ? item->GetPropertySet() : nullptr; }

// The entry is looked up by the incoming layer and the source video index, the same pair
// RemoveItem uses; null when the action has no effect or the lookup finds nothing.
QBEffectSet* MainEntry(CQBAction* action) {
  CQBEffect* effect = action ? action->Effect() : nullptr;
  return effect ? effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex()) : nullptr;
}

// The set of the media a change of `type` replaces or made (one reference).
IQBPropertySet* MediaSet(CQBAction* action, int32_t type) {
  CQBEffect* effect = action->Effect();
  if (!effect) return nullptr;
  // In an audio effect the sound is the main content itself; in other effects it sits beside the
  // main content as the sound effect.
  if (contenttype::IsAudio(type)) {
    return SetOf(effect->IsAudioEffect() ? action->MainContent() : effect->GetSoundEffect());
  }
  if (type == contenttype::kSyncMedia) return SetOf(effect->GetSyncMedia());
  return SetOf(action->MainContent());
}

}  // namespace

UndoRedoActionChgMedia::UndoRedoActionChgMedia(CQBEditor* editor, CQBAction* action, const std::u16string& path,
                                               float position, int32_t sourceIndex, int32_t contentType,
                                               IQBPropertySet* newSet)
    : UndoRedoAction(editor, action) {
  SetPath(path);
  position_ = static_cast<int32_t>(position);
  value1_ = sourceIndex;
  value2_ = action ? action->Track() : -1;
  value3_ = contentType;
  // A null newSet leaves second_ null, and that is what sends the first Do to the file path.
  second_ = CopyEditSet(newSet);
}

UndoRedoActionChgMedia::~UndoRedoActionChgMedia() {
  if (second_) second_->Release();
}

HRESULT UndoRedoActionChgMedia::Do() {
  if (!InList()) return Result(E_FAIL);
  if (pathTooLong_) return Result(E_INVALIDARG);
  if (!kept_) {
    // value3_ is the type being put in, value4_ the type Undo has to restore. Putting type 2 over
    // a content whose kept set stores type 1 gives value4_ 1. Without a kept set the two are
    // equal, and Undo removes what was added.
    value4_ = value3_;
    if (value3_ != contenttype::kSyncMedia) {
      IQBPropertySet* old = MediaSet(action_, value3_);
      Keep(old);
      if (old) old->Release();
      if (kept_) value4_ = StoredContentType(kept_);
    }
  }
  HRESULT hr = 0;
  {
    RenderBracket bracket(Host());
    if (second_) {
      IQBPropertySet* copy = CopyEditSet(second_);
      // Returning from inside the scope still restarts rendering through the bracket's destructor.
      if (!copy) return Result(E_OUTOFMEMORY);
      if (value3_ == contenttype::kSyncMedia) {
        CQBContentSyncMedia* item = nullptr;
        hr = Host()->CreateSyncMedia(copy, &item);
        if (SUCCEEDED(hr)) hr = editor_->SetSyncMediaOf(action_, item);
      } else {
        CQBContent* content = nullptr;
        hr = Host()->CreateContent(copy, value3_, &content);
        if (SUCCEEDED(hr)) hr = editor_->AssignContent(action_, value1_, value2_, content);
      }
      copy->Release();
    } else {
      hr = editor_->ApplyFile(action_, path_, value1_, -1, 1);
      if (SUCCEEDED(hr)) {
        // Read after the file was applied, so second_ describes the new media and the next Do
        // takes the branch above.
        IQBPropertySet* made = MediaSet(action_, value3_);
        second_ = CopyEditSet(made);
        if (made) made->Release();
      }
    }
  }
  // A failed change returns here without a refresh, so the show is not marked modified by this
  // item.
  if (FAILED(hr)) return Result(hr);
  Refresh();
  return Result(0);
}

void UndoRedoActionChgMedia::Undo() {
  if (!InList()) return;
  bool ok = false;
  {
    RenderBracket bracket(Host());
    // Do keeps no set for sync media, so undoing means taking the item off; the selection is
    // cleared if this action is the selected one.
    if (value4_ == contenttype::kSyncMedia) {
      editor_->SetSyncMediaOf(action_, nullptr);
      if (Host()->IsSelectedAction(action_)) Host()->ClearSyncMediaSelection();
      ok = true;
    }
    if (kept_) {
      IQBPropertySet* copy = CopyEditSet(kept_);
      CQBContent* content = nullptr;
      if (copy && SUCCEEDED(Host()->CreateContent(copy, value4_, &content))) {
        ok = SUCCEEDED(editor_->AssignContent(action_, value1_, value2_, content));
      }
      // No kept set for a sound means the action had none before, so a null sound effect takes the
      // added one away.
      if (copy) copy->Release();
    } else if (contenttype::IsAudio(value4_)) {
      ok = SUCCEEDED(editor_->SetSoundEffectOf(action_, nullptr));
      if (Host()->IsSelectedAction(action_)) Host()->ClearSelection();
    }
    // Runs with rendering still halted, unlike in Do, and is skipped when nothing was restored.
    if (ok) Refresh();
  }
}

UndoRedoActionDelMedia::UndoRedoActionDelMedia(CQBEditor* editor, CQBAction* action, const std::u16string& path,
                                               float position, int32_t sourceIndex, int32_t contentType)
    : UndoRedoAction(editor, action) {
  SetPath(path);
  position_ = static_cast<int32_t>(position);
  value1_ = sourceIndex;
  value2_ = action ? action->Track() : -1;
  // The type is reduced to two cases: sync media stays, and any other value becomes 8, the type
  // Undo passes when it recreates the sound. A contentType of 1 is therefore handled as 8.
  value3_ = contentType == contenttype::kSyncMedia ? contenttype::kSyncMedia : 8;
}

UndoRedoActionDelMedia::~UndoRedoActionDelMedia() {
  if (second_) second_->Release();
}

HRESULT UndoRedoActionDelMedia::Do() {
  if (!InList()) return Result(E_FAIL);
  CQBEffect* effect = action_->Effect();
  QBEffectSet* entry = MainEntry(action_);
  // Kept before anything is cleared, because the set is read from the live item. If there is no
  // item, the kept set stays null and Undo does nothing.
  if (!kept_ && effect) {
    IQBPropertySet* set = nullptr;
    if (value3_ == 8) {
      set = SetOf(effect->GetSoundEffect());
    } else if (action_->HasSyncMedia(false)) {
      set = SetOf(effect->GetSyncMedia());
    }
    Keep(set);
    if (set) set->Release();
  }
  CQBShow* show = Show();
  if (value3_ == 8) {
    // The selection and the current index are dropped before the sound goes, so neither refers to
    // it afterwards.
    Host()->ClearSoundSelection();
    show->Actions().SetCurrentIndex(-1);
    if (entry) {
      // The host has to be told first: once the entry is cleared, the pointer to the content can
      // no longer be read from it.
      if (IQBShowHost* host = Host()->ShowHost(); host && entry->SoundEffect()) host->ForgetContent(entry->SoundEffect());
      entry->ClearSoundEffect();
    }
  } else {
    Host()->ClearSyncMediaSelection();
    show->Actions().SetCurrentIndex(-1);
    if (entry) entry->ClearSyncMedia();
  }
  // These are the steps of Refresh without its StopActionsAt call.
  editor_->RecalculateFrom(action_, 0);
  show->SetModified();
  Host()->UpdateTeleprompterAction(action_);
  return Result(0);
}

void UndoRedoActionDelMedia::Undo() {
  if (!kept_ || !InList()) return;
  IQBPropertySet* copy = CopyEditSet(kept_);
  if (!copy) return;
  HRESULT hr = E_FAIL;
  // The live object is rebuilt from a copy, so kept_ is still intact for another round of Do and
  // Undo.
  if (value3_ == 8) {
    CQBContent* content = nullptr;
    hr = Host()->CreateContent(copy, 8, &content);
    if (SUCCEEDED(hr)) hr = editor_->SetSoundEffectOf(action_, content);
  } else {
    CQBContentSyncMedia* item = nullptr;
    hr = Host()->CreateSyncMedia(copy, &item);
    if (SUCCEEDED(hr)) hr = editor_->SetSyncMediaOf(action_, item);
  }
  copy->Release();
  // On failure the show is neither recalculated nor marked modified.
  if (FAILED(hr)) return;
  editor_->RecalculateFrom(action_, 0);
  Show()->SetModified();
  Host()->UpdateTeleprompterAction(action_);
}
