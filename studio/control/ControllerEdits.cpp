// The controller's edits of the action list: adding an action for a file,
// copying, deleting and clearing actions, removing sounds and links, time
// markers for all actions, and moving actions with or without ripple. Each
// edit is one transaction of undo items on the undo manager.
#include <memory>
#include <new>
#include <vector>

#include "studio/control/Controller.h"
#include "studio/control/EditTransaction.h"
#include "studio/show/Action.h"
#include "studio/show/Actions.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Editor.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"
#include "studio/show/SyncMedia.h"

namespace {

// Most edits check the show, the editor and the action first, then hand undo items to a
// transaction on the host's undo manager. Transactions nest: ClearAllItems encloses those of
// DeleteAction, and a drag stays open from BeginMoveAction to EndMoveAction so that its steps join
// it. moveOpen_ and moveAnchor_ carry the drag between those calls. bulkDepth_ tells the editor
// that a bulk edit is running, and EndBulkEdit recalculates the show once it is over.
constexpr UINT kDeleteAction = 11200;
constexpr UINT kAddAction = 11203;
constexpr UINT kCopyAction = 11204;
constexpr UINT kRemoveLink = 11206;
constexpr UINT kAddAllMarkers = 11207;
constexpr UINT kDeleteAllMarkers = 11208;
constexpr char16_t kMoveAction[] = u"Move Action";

// A copy of the pointers, so that a caller can go on looping while its edits change the list. The
// actions still belong to the show.
std::vector<CQBAction*> ActionsOf(CQBShow& show) {
  std::vector<CQBAction*> out;
  for (int32_t i = 0; i < show.Actions().Count(); ++i) out.push_back(show.Actions().GetAction(i));
  return out;
}

// The other actions past the anchor (at it too when `atAnchor`), in the
// order a move by `delta` visits them: from the last down when it moves
// them later, from the first up otherwise.
std::vector<CQBAction*> RippledActions(CQBShow& show, CQBAction* moved, float anchor, bool atAnchor,
                                       float delta) {
  std::vector<CQBAction*> out;
  for (CQBAction* a : ActionsOf(show)) {
    const float offset = a->GetActOffset();
    if (a != moved && (offset > anchor || (atAnchor && offset == anchor))) out.push_back(a);
  }
  // The order keeps an action from being moved past one that still has to move. With 20 and 30
  // moved by 15, 30 goes to 45 first and then 20 to 35; the other way round, 20 would pass 30 for
  // a moment.
  if (delta > 0) return {out.rbegin(), out.rend()};
  return out;
}

}  // namespace

// A given action gets the file as content directly, with no undo item made here. With none given,
// a new action is added as an undo step and returned through inOut; the result is then 0, so the
// caller has to look at *inOut.
HRESULT CQBTavCtrl::AddActionFromFile(const char16_t* path, CQBAction** inOut, IUnknown* object, int32_t kind,
                                      float, float offset) {
  CQBEditor* editor = Editor();
  if (!show_ || !editor || !path || !(offset == offset)) return E_INVALIDARG;
  const std::u16string file = path;
  if (file.size() >= kEditPathChars) return E_INVALIDARG;  // refused, never cut
  CQBActions& list = show_->Actions();
  CQBAction* target = inOut ? *inOut : nullptr;
  if (target && list.IndexOf(target) < 0) return E_INVALIDARG;
  // SetCursor returns the cursor shown before, which is put back at the end; if there was none,
  // the arrow is shown.
  HCURSOR arrow = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  HRESULT hr = 0;
  if (target) {
    hr = editor->CreateContent(kind, file, target, 1, -1, nullptr, false, reinterpret_cast<intptr_t>(object),
                               nullptr);
    // The view, the modified mark and the recalculation follow only if the content was made.
    if (SUCCEEDED(hr)) {
      if (ui_) ui_->UpdateTeleprompterAction(target);
      show_->SetModified();
      editor->RecalculateFrom(nullptr, 0);
    }
  } else {
    // A whole script unit: the new action's anchor.
    const float at = static_cast<float>(static_cast<int32_t>(offset));
    // The index after the last action already at this anchor, taken before the add. For offset 7.9
    // the anchor is 7; with one action there at index 2 the lookup below starts at 3 and so passes
    // over it.
    int32_t from = 0;
    for (int32_t i = list.FindByActOffset(at, 0); i >= 0; i = list.FindByActOffset(at, i + 1)) from = i + 1;
    {
      QBEditTransaction t(EditorHost()->UndoManager(), kAddAction);
      t.Add(new (std::nothrow) UndoRedoActionAdd(editor, file, at, 1, -1, kind, 0));
    }
    if (inOut) *inOut = list.GetAction(list.FindByActOffset(at, from));
  }
  editor->RefreshCommandState();
  SetCursor(arrow ? arrow : LoadCursorW(nullptr, IDC_ARROW));
  return hr;
}

// The action must be in the show. Its property set is fetched for the copy and released here once
// the other overload is done with it.
HRESULT CQBTavCtrl::CopyAction(CQBAction* action, int32_t, float targetOffset, int32_t) {
  if (!show_ || !action || show_->Actions().IndexOf(action) < 0) return E_INVALIDARG;
  IQBPropertySet* set = action->GetPropertySet();
  const HRESULT hr = CopyAction(set, 0, targetOffset, 0);
  if (set) set->Release();
  return hr;
}

// Works from the set alone, so the source need not be an action of this show.
HRESULT CQBTavCtrl::CopyAction(IQBPropertySet* set, int32_t, float targetOffset, int32_t) {
  CQBEditor* editor = Editor();
  if (!show_ || !editor || !set || !(targetOffset == targetOffset)) return E_INVALIDARG;
  {
    QBEditTransaction t(EditorHost()->UndoManager(), kCopyAction);
    t.Add(new (std::nothrow) UndoRedoActionCopy(editor, set, targetOffset));
  }
  editor->RefreshCommandState();
  return 0;
}

int32_t CQBTavCtrl::GetActionContentValue(CQBAction*) {
  // No content here answers the value query.
  return 0;
}

HRESULT CQBTavCtrl::DeleteAction(CQBAction* action) {
  CQBEditor* editor = Editor();
  if (!show_ || !editor || !action) return E_INVALIDARG;
  CQBActions& list = show_->Actions();
  const int32_t index = list.IndexOf(action);
  if (index < 0) return E_INVALIDARG;
  // The selection is an index and must follow the list. With 5 selected, deleting 3 makes it 4,
  // deleting 5 makes it -1 and deleting 7 leaves it alone.
  if (selectedIndex_ == index) selectedIndex_ = -1;
  else if (selectedIndex_ > index) --selectedIndex_;
  // The marks and the current action are plain pointers to the action, so they are let go before
  // the undo item takes it out of the show.
  if (startMark_ == action) startMark_ = nullptr;
  if (endMark_ == action) endMark_ = nullptr;
  if (currentAction_ == action) SetCurrentAction(nullptr);
  show_->SetModified();
  {
    QBEditTransaction t(EditorHost()->UndoManager(), kDeleteAction);
    t.Add(new (std::nothrow) UndoRedoActionDel(editor, action));
  }
  editor->RefreshCommandState();
  return 0;
}

HRESULT CQBTavCtrl::ClearAllItems() {
  if (!show_ || !Editor()) return E_FAIL;
  // The preview and the selection are reset first, while the actions they may refer to are still
  // in the list.
  ResetPreview();
  ResetSelection();
  BeginBulkEdit();
  {
    QBEditTransaction t(EditorHost()->UndoManager(), u"Clear All Items");
    const std::vector<CQBAction*> actions = ActionsOf(*show_);
    // Going from last to first keeps the indexes of the remaining actions unchanged. Each
    // DeleteAction opens its own transaction inside this one, so a single undo brings all the
    // actions back.
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) DeleteAction(*it);
  }
  EndBulkEdit();
  return 0;
}

HRESULT CQBTavCtrl::RefreshShowTimes() {
  if (show_) show_->MarkModified(true, false);
  return 0;
}

HRESULT CQBTavCtrl::RebuildTimelineToEnd() {
  if (!show_) return E_FAIL;
  show_->MarkModified(true, false);
  if (CQBEditor* editor = Editor()) editor->RecalculateFrom(nullptr, show_->Actions().Count() - 1);
  return 0;
}

HRESULT CQBTavCtrl::ClearActionAudio(CQBAction* action) {
  CQBEditor* editor = Editor();
  if (!show_ || !editor || !action || show_->Actions().IndexOf(action) < 0) return E_INVALIDARG;
  QBEditTransaction t(EditorHost()->UndoManager(), u"Clear Audio");
  // The last argument names the content kind to take away: 8 here, kSyncMedia in RemoveActionLink,
  // which is otherwise the same edit.
  t.Add(new (std::nothrow) UndoRedoActionDelMedia(editor, action, std::u16string(), action->GetActOffset(), 1, 8));
  return 0;
}

HRESULT CQBTavCtrl::RemoveActionLink(CQBAction* action) {
  CQBEditor* editor = Editor();
  if (!show_ || !editor || !action || show_->Actions().IndexOf(action) < 0) return E_INVALIDARG;
  QBEditTransaction t(EditorHost()->UndoManager(), kRemoveLink);
  t.Add(new (std::nothrow) UndoRedoActionDelMedia(editor, action, std::u16string(), action->GetActOffset(), 1,
                                                  contenttype::kSyncMedia));
  return 0;
}

HRESULT CQBTavCtrl::AddAllTimeMarkers() {
  CQBEditor* editor = Editor();
  if (!show_ || !editor) return E_FAIL;
  QBEditTransaction t(EditorHost()->UndoManager(), kAddAllMarkers);
  // The begin and end items enclose the items of the single actions, so they must stay first and
  // last in the transaction.
  t.Add(new (std::nothrow) UndoRedoSyncMediaBegin(editor));
  for (CQBAction* a : ActionsOf(*show_)) {
    // Actions that have sync media already are passed over and keep what they have.
    if (!a->HasSyncMedia(true)) t.Add(new (std::nothrow) UndoRedoAddSyncMedia(editor, a));
  }
  t.Add(new (std::nothrow) UndoRedoSyncMediaEnd(editor));
  return 0;
}

HRESULT CQBTavCtrl::DeleteAllTimeMarkers() {
  CQBEditor* editor = Editor();
  if (!show_ || !editor) return E_FAIL;
  QBEditTransaction t(EditorHost()->UndoManager(), kDeleteAllMarkers);
  t.Add(new (std::nothrow) UndoRedoSyncMediaBegin(editor));
  for (CQBAction* a : ActionsOf(*show_)) {
    if (a->HasSyncMedia(false)) t.Add(new (std::nothrow) UndoRedoDeleteSyncMedia(editor, a));
  }
  t.Add(new (std::nothrow) UndoRedoSyncMediaEnd(editor));
  return 0;
}

// Keeps the sync media and only switches off its marker flag. No undo item is made, unlike in
// DeleteAllTimeMarkers.
HRESULT CQBTavCtrl::ClearTimeMarkerFlags() {
  if (!show_) return E_FAIL;
  show_->MarkModified(true, false);
  ClearLinkSelection();
  for (CQBAction* a : ActionsOf(*show_)) {
    if (!a->HasSyncMedia(false)) continue;
    if (CQBContentSyncMedia* item = a->Effect() ? a->Effect()->GetSyncMedia() : nullptr) item->SetTimeMarker(false);
    if (ui_) ui_->UpdateTeleprompterAction(a);
  }
  if (CQBEditor* editor = Editor()) editor->RefreshCommandState();
  return 0;
}

void CQBTavCtrl::MoveWithRipple(CQBAction* action, float offset) {
  CQBEditor* editor = Editor();
  if (!show_ || !editor || !action || show_->Actions().IndexOf(action) < 0 || !(offset == offset)) return;
  // The distance and the list of others are worked out before the first move, since that move
  // changes the action's offset. From 10 to 14 the distance is 4, and another action at 25 goes to
  // 29.
  const float delta = offset - action->GetActOffset();
  const std::vector<CQBAction*> others =
      ripple_ != 0 ? RippledActions(*show_, action, moveAnchor_, true, delta) : std::vector<CQBAction*>();
  UndoRedoable* undo = EditorHost()->UndoManager();
  {
    QBEditTransaction t(undo, kMoveAction);
    t.Add(new (std::nothrow) UndoRedoActionMove(editor, action, delta));
  }
  // Each action gets a transaction of its own. They become one undo step only because both callers
  // hold the drag's transaction open around this call.
  for (CQBAction* other : others) {
    QBEditTransaction t(undo, kMoveAction);
    t.Add(new (std::nothrow) UndoRedoActionMove(editor, other, delta));
  }
}

HRESULT CQBTavCtrl::BeginMoveAction(CQBAction* action, float offset) {
  if (!show_ || !Editor() || !action || show_->Actions().IndexOf(action) < 0) return E_INVALIDARG;
  // Stays open after this call, so each successful BeginMoveAction needs an EndMoveAction to close
  // it.
  EditorHost()->UndoManager()->Begin(kMoveAction);
  moveOpen_ = true;
  // Must be set before MoveWithRipple, which picks the actions to take along by this starting
  // offset and not by where the action is now.
  moveAnchor_ = action->GetActOffset();
  MoveWithRipple(action, offset);
  return 0;
}

// One step of a move. Others come along only if the ripple setting and the argument both ask for
// it, and those exactly at the anchor stay, unlike in MoveWithRipple.
HRESULT CQBTavCtrl::MoveAction(CQBAction* action, float offset, bool ripple) {
  CQBEditor* editor = Editor();
  if (!show_ || !editor || !action || !(offset == offset)) return E_INVALIDARG;
  if (show_->Actions().IndexOf(action) < 0) return E_INVALIDARG;
  const float delta = offset - action->GetActOffset();
  const std::vector<CQBAction*> others = ripple_ != 0 && ripple
                                             ? RippledActions(*show_, action, moveAnchor_, false, delta)
                                             : std::vector<CQBAction*>();
  if (moveOpen_) {
    // Inside a drag the steps join its transaction, so that undoing the
    // drag puts every action back.
    QBEditTransaction t(EditorHost()->UndoManager(), kMoveAction);
    t.Add(new (std::nothrow) UndoRedoActionMove(editor, action, delta));
    for (CQBAction* other : others) t.Add(new (std::nothrow) UndoRedoActionMove(editor, other, delta));
    return 0;
  }
  // Outside a drag the editor moves the actions directly, with no undo items made here.
  editor->MoveAction(action, offset);
  for (CQBAction* other : others) editor->MoveAction(other, other->GetActOffset() + delta);
  return 0;
}

// The last move has to come before End so that it belongs to the drag's undo step. If the action
// is no longer valid that move does nothing, but the transaction is still closed.
HRESULT CQBTavCtrl::EndMoveAction(CQBAction* action, float offset) {
  if (!moveOpen_) return E_FAIL;
  MoveWithRipple(action, offset);
  moveOpen_ = false;
  EditorHost()->UndoManager()->End();
  return 0;
}

HRESULT CQBTavCtrl::BeginBulkEdit() {
  bulkDepth_ = 1;
  return 0;
}

HRESULT CQBTavCtrl::EndBulkEdit() {
  // Cleared before the recalculation, so that the editor no longer finds InBulkEdit() true while
  // it works.
  bulkDepth_ = 0;
  if (show_) {
    if (CQBEditor* editor = Editor()) editor->RecalculateFrom(nullptr, 0);
  }
  return 0;
}
