// Undo items of the sync media of all actions: the group markers and the
// adding or removing of one action's item.
#include "studio/show/Action.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "studio/show/SyncMedia.h"
#include "studio/show/UndoRedoAction.h"

namespace {

// Entries on other layers are ignored, and an entry without main content is passed over. An effect
// with no entries gives false.
bool HasTitleOnIncomingLayer(const CQBEffect* effect) {
  for (size_t i = 0; i < effect->EntryCount(); ++i) {
    QBEffectSet* entry = effect->Entry(i);
    CQBContent* c = entry->MainContent();
    if (entry->Layer() == effect->IncomingLayer() && c &&
        (c->ContentType() == 6 || c->ContentType() == contenttype::kAnimatedTitle)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Do and Undo both clear the selection, so no sync-media item stays selected in either direction.
HRESULT UndoRedoSyncMediaBegin::Do() {
  Host()->ClearSyncMediaSelection();
  return Result(0);
}

void UndoRedoSyncMediaBegin::Undo() { Host()->ClearSyncMediaSelection(); }

UndoRedoSyncMediaEnd::UndoRedoSyncMediaEnd(CQBEditor* editor) : UndoRedoAction(editor, nullptr) {
  CQBShow* show = Show();
  // The state is taken at construction, so this item must be made before the show is marked
  // modified; otherwise Undo would restore the changed state.
  value3_ = show ? show->State() : 0;
}

HRESULT UndoRedoSyncMediaEnd::Do() {
  if (CQBShow* show = Show()) show->MarkModified(true, false);
  editor_->RefreshCommandState();
  return Result(0);
}

void UndoRedoSyncMediaEnd::Undo() {
  if (CQBShow* show = Show()) show->SetState(value3_);
  editor_->RefreshCommandState();
}

// Without a kept set a fresh item is created and its set kept; later calls rebuild from that set.
// When this undoes a delete, RemoveItem has already filled the kept set, so the removed item's
// content returns.
HRESULT UndoRedoHandleSyncMedia::AddItem() {
  if (!InList()) return E_FAIL;
  if (kept_) {
    IQBPropertySet* copy = CopyEditSet(kept_);
    CQBContentSyncMedia* item = nullptr;
    HRESULT hr = copy ? Host()->CreateSyncMedia(copy, &item) : E_OUTOFMEMORY;
    if (copy) copy->Release();
    if (SUCCEEDED(hr)) hr = editor_->SetSyncMediaOf(action_, item);
    if (FAILED(hr)) return hr;
  } else {
    HRESULT hr = editor_->CreateContent(contenttype::kSyncMedia, std::u16string(), action_, 0, -1, nullptr, true, 0,
                                        nullptr);
    if (FAILED(hr)) return hr;
    if (CQBContentSyncMedia* item = action_->Effect() ? action_->Effect()->GetSyncMedia() : nullptr) {
      IQBPropertySet* set = item->GetPropertySet();
      Keep(set);
      if (set) set->Release();
    }
  }
  CQBEffect* effect = action_->Effect();
  // Done for both branches, since a newly created item's set was copied before the marker was set.
  if (effect && HasTitleOnIncomingLayer(effect)) {
    if (CQBContentSyncMedia* item = effect->GetSyncMedia()) item->SetTimeMarker(true);
  }
  Host()->UpdateTeleprompterAction(action_);
  return 0;
}

HRESULT UndoRedoHandleSyncMedia::RemoveItem() {
  if (!InList()) return E_FAIL;
  CQBEffect* effect = action_->Effect();
  if (!effect) return E_FAIL;
  CQBContentSyncMedia* item = effect->GetSyncMedia();
  // A set kept by AddItem is not overwritten, so undoing an add and redoing it rebuilds the item
  // as first created.
  if (!kept_ && item) {
    IQBPropertySet* set = item->GetPropertySet();
    Keep(set);
    if (set) set->Release();
  }
  // An action without a sync-media item still returns 0; only a missing effect or an action
  // outside the list fails.
  if (QBEffectSet* entry = effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex())) {
    entry->ClearSyncMedia();
  }
  Host()->UpdateTeleprompterAction(action_);
  return 0;
}
