/*
 * Turns each edit of the show's action list into undo items. An operation checks its arguments,
 * opens a Transaction on the undo manager and hands a new item to Add, which reports how the
 * item's own work went. DropFile runs Drop and then AddTimeMarker, each under its own transaction,
 * while ClearAll and a drag hold an outer transaction around the ones opened inside. A drag must
 * go BeginMove, MoveStep as often as needed, EndMove, because the transaction and the saved anchor
 * live across those calls.
 */
#include "studio/show/EditOperations.h"

#include <vector>

#include "studio/core/Path.h"
#include "studio/properties/Atom.h"
#include "studio/show/Action.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowFileIO.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"
#include "studio/show/SyncMedia.h"
#include "studio/show/UndoRedoAction.h"

const GUID kStoredVideoContentFile = {0xF05EB0C2, 0xBD57, 0x4B1E, {0xBF, 0x9D, 0x58, 0x65, 0xE6, 0x8D, 0x55, 0x2A}};
const GUID kStoredAudioContentFile = {0x3362B5A2, 0x3CCA, 0x414C, {0xB8, 0x4B, 0x9A, 0x18, 0xCF, 0x4C, 0x19, 0xC7}};

namespace {

// Ids that label a transaction for the undo manager; edits without an id here pass a literal name
// instead.
constexpr UINT kDeleteAction = 11200;
constexpr UINT kChangeEffect = 11201;
constexpr UINT kChangeMedia = 11202;
constexpr UINT kAddAction = 11203;
constexpr UINT kPasteAction = 11204;
constexpr UINT kAddTimeMarker = 11205;
constexpr UINT kRemoveLink = 11206;
constexpr UINT kAddAllLinks = 11207;
constexpr UINT kDeleteAllLinks = 11208;

// A stored action file: its set (one reference) when its "FILE_TYPE" is a
// stored content's, else null.
IQBPropertySet* ReadStoredContentFile(const std::u16string& path) {
  // A nonzero result means failure here, as with Read and GetProp below.
  IQBPropertySet* set = nullptr;
  if (CreateRegisteredPropertySet(&set) || !set) return nullptr;
  GUID kind{};
  int32_t type = 0;
  uint32_t length = sizeof(kind);
  // The order matters: the file must be loaded into the set before its type can be asked for, and
  // the kind is compared only once its type and size are known to be a GUID's.
  const bool ok = showfile::Read(path, set, false, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN) == 0 &&
                  set->GetProp(&type, 0, AtomFromName("FILE_TYPE"), &kind, &length) == 0 && type == QBATOM_GUID &&
                  length == sizeof(kind) &&
                  (IsEqualGUID(kind, kStoredVideoContentFile) || IsEqualGUID(kind, kStoredAudioContentFile));
  if (!ok) {
    set->Release();
    return nullptr;
  }
  // The size is in bytes without the terminator: a path of 10 characters is stored as 20 bytes.
  set->SetProp(QBATOM_WCSTRING, 0, AtomFromName("ReferenceFilename"), path.c_str(),
               static_cast<uint32_t>(path.size() * sizeof(char16_t)));
  return set;
}

// Loads the file into a temporary effect just to learn its id. A file that fails to load gives 0,
// which differs from 1010, so Drop goes on to the ordinary effect change and that item reports the
// failure.
int32_t EffectFileFxId(IQBShowHost* host, const std::u16string& path, int32_t type) {
  CQBEffect effect(host);
  const HRESULT hr = type == 9 ? effect.LoadFromFile(path) : effect.LoadFromXml(path);
  return FAILED(hr) ? 0 : effect.FXId();
}

// Opens a transaction for the scope.
class Transaction {
 public:
  Transaction(UndoRedoable* undo, UINT id) : undo_(undo) { undo_->Begin(id); }
  Transaction(UndoRedoable* undo, const char16_t* name) : undo_(undo) { undo_->Begin(name); }
  // Closing in the destructor keeps Begin and End paired on every early return. In "return
  // Add(...)" the item is added first and the transaction ends afterwards.
  ~Transaction() { undo_->End(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  UndoRedoable* undo_;
};

}  // namespace

// The effect must not be null. Entries of other layers and entries without a main content are
// passed over, and one match is enough.
bool EffectShowsFullFrameTitle(const CQBEffect* effect) {
  for (size_t i = 0; i < effect->EntryCount(); ++i) {
    QBEffectSet* entry = effect->Entry(i);
    CQBContent* c = entry->MainContent();
    if (entry->Layer() != effect->IncomingLayer() || !c) continue;
    if ((c->ContentType() == 6 && !c->HasAlphaFlag()) ||
        (c->ContentType() == contenttype::kAnimatedTitle && c->IsFullscreenAnimatedTitle())) {
      return true;
    }
  }
  return false;
}

HRESULT QBEditOperations::Add(UndoRedoAction* item) {
  if (!item) return E_OUTOFMEMORY;
  // The extra reference keeps the item alive until its result has been read, even if the manager
  // lets go of it during Add.
  item->AddRef();
  Undo()->Add(item);
  const HRESULT hr = item->LastResult();
  item->Release();
  return hr;
}

HRESULT QBEditOperations::AddMediaAction(int32_t contentType, float position, int32_t extra) {
  Transaction t(Undo(), kAddAction);
  return Add(new UndoRedoActionAdd(editor_, std::u16string(), position, 1, -1, contentType, extra));
}

// Without a target the file becomes a new action. With one, an effect file (type 9 or 16) replaces
// the target's effect, unless its id is 1010, which goes in as sync media; other files replace the
// target's media. Type 39 is a stored content file, whose set is read here and passed along.
HRESULT QBEditOperations::Drop(const std::u16string& path, float position, int32_t track, CQBAction* target) {
  // The limit counts the terminator, so 259 characters is the longest path accepted.
  if (path.size() >= kEditPathChars) return E_INVALIDARG;
  const int32_t type = FileTypeOfPath(path);
  IQBShowHost* showHost = Host()->ShowHost();
  if (!target) {
    Transaction t(Undo(), kAddAction);
    if (type == 39) {
      IQBPropertySet* set = ReadStoredContentFile(path);
      if (!set) return E_FAIL;
      const HRESULT hr = Add(new UndoRedoActionAddProps(editor_, set, position, 1, track));
      // This gives back the reference that ReadStoredContentFile returned, and only after Add has
      // finished with the set.
      set->Release();
      return hr;
    }
    return Add(new UndoRedoActionAdd(editor_, path, position, 1, track, 0, 0));
  }
  if (Show() == nullptr || Show()->Actions().IndexOf(target) < 0) return E_INVALIDARG;
  if (type == 9 || type == 16) {
    const int32_t fxId = EffectFileFxId(showHost, path, type);
    if (fxId != 1010) {
      Transaction t(Undo(), kChangeEffect);
      return Add(new UndoRedoActionChgEffect(editor_, target, path, position, 1));
    }
    Transaction t(Undo(), kChangeMedia);
    return Add(new UndoRedoActionChgMedia(editor_, target, path, position, 1, contenttype::kSyncMedia, nullptr));
  }
  Transaction t(Undo(), kChangeMedia);
  if (type == 39) {
    IQBPropertySet* set = ReadStoredContentFile(path);
    if (!set) return E_FAIL;
    // The item needs the type of the content inside the file, not 39, the type of the file around
    // it.
    const int32_t stored = StoredContentType(set);
    const HRESULT hr = Add(new UndoRedoActionChgMedia(editor_, target, path, position, 1, stored, set));
    set->Release();
    return hr;
  }
  return Add(new UndoRedoActionChgMedia(editor_, target, path, position, 1, type, nullptr));
}

CQBShow* QBEditOperations::Show() const { return Host()->Show(); }

HRESULT QBEditOperations::AddTimeMarker(CQBAction* action) {
  CQBEffect* effect = action ? action->Effect() : nullptr;
  // Having nothing to mark counts as success: a null action, no full-frame title, sync media
  // already present or a missing links file all return 0 and leave no transaction behind.
  if (!effect || !EffectShowsFullFrameTitle(effect) || action->HasSyncMedia(false)) return 0;
  IQBShowHost* showHost = Host()->ShowHost();
  const std::u16string links =
      showpaths::Resolve(defaulteffects::kWebLinks, showHost ? showHost->ApplicationFolder() : std::u16string());
  if (!showpaths::FileExists(links)) return 0;
  Transaction t(Undo(), kAddTimeMarker);
  const HRESULT hr =
      Add(new UndoRedoActionChgMedia(editor_, action, links, action->GetActOffset(), 1, contenttype::kSyncMedia,
                                     nullptr));
  if (SUCCEEDED(hr)) {
    // The effect is fetched again, so the marker goes on what the action holds after the edit.
    if (CQBContentSyncMedia* item = action->Effect() ? action->Effect()->GetSyncMedia() : nullptr) {
      item->SetTimeMarker(true);
    }
  }
  return hr;
}

HRESULT QBEditOperations::DropFile(const std::u16string& path, float position, int32_t track, CQBAction* target) {
  CQBShow* show = Show();
  if (!show) return E_FAIL;
  const int32_t before = show->Actions().Count();
  const HRESULT hr = Drop(path, position, track, target);
  if (FAILED(hr)) return hr;
  CQBAction* dropped = target;
  if (!dropped && show->Actions().Count() > before) {
    // The new action: the one after the last already anchored at the position.
    int32_t index = -1;
    // The loop runs to the end, so among equal anchors the later action wins. The position is cut
    // to a whole number first: for 7.8 and anchors 0, 5, 7 and 9 the bound is 7 and index ends at
    // 2.
    for (int32_t i = 0; i < show->Actions().Count(); ++i) {
      if (show->Actions().GetAction(i)->GetActOffset() <= static_cast<float>(static_cast<int32_t>(position))) {
        index = i;
      }
    }
    dropped = show->Actions().GetAction(index);
  }
  // The marker is an extra: its result is dropped and the caller gets the drop's own. A null
  // action is accepted.
  AddTimeMarker(dropped);
  return hr;
}

HRESULT QBEditOperations::PasteAction(CQBAction* source, float position) {
  CQBShow* show = Show();
  if (!show || !source || show->Actions().IndexOf(source) < 0) return E_INVALIDARG;
  // The copy is made from the source's property set; the reference taken here is released after
  // the item has run.
  IQBPropertySet* set = source->GetPropertySet();
  Transaction t(Undo(), kPasteAction);
  const HRESULT hr = Add(new UndoRedoActionCopy(editor_, set, position));
  if (set) set->Release();
  return hr;
}

HRESULT QBEditOperations::DeleteAction(CQBAction* action) {
  CQBShow* show = Show();
  if (!show || !action || show->Actions().IndexOf(action) < 0) return E_INVALIDARG;
  show->SetModified();
  HRESULT hr = 0;
  {
    Transaction t(Undo(), kDeleteAction);
    hr = Add(new UndoRedoActionDel(editor_, action));
  }
  editor_->RefreshCommandState();
  return hr;
}

HRESULT QBEditOperations::ClearAll() {
  CQBShow* show = Show();
  if (!show) return E_FAIL;
  // RecalculateFrom does nothing during a bulk edit, so the deletions below don't each recompute
  // the show's times. The flag has to be cleared again before the single recalculation at the end.
  Host()->SetBulkEdit(true);
  Host()->ResetPreview();
  Host()->ClearSelection();
  HRESULT result = 0;
  {
    Transaction t(Undo(), u"Clear All Items");
    // Going backwards keeps the indexes still to be visited valid as actions disappear. A failed
    // deletion doesn't stop the loop; the first failure is what the caller gets.
    for (int32_t i = show->Actions().Count() - 1; i >= 0; --i) {
      const HRESULT hr = DeleteAction(show->Actions().GetAction(i));
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  Host()->SetBulkEdit(false);
  editor_->RecalculateFrom(nullptr, 0);
  return result;
}

HRESULT QBEditOperations::ClearSound(CQBAction* action) {
  if (!Show() || Show()->Actions().IndexOf(action) < 0) return E_INVALIDARG;
  Transaction t(Undo(), u"Clear Audio");
  // 8 is an audio type, so the item removes the action's sound; ClearLink uses the same item with
  // the sync media type.
  return Add(new UndoRedoActionDelMedia(editor_, action, std::u16string(), action->GetActOffset(), 1, 8));
}

HRESULT QBEditOperations::ClearLink(CQBAction* action) {
  if (!Show() || Show()->Actions().IndexOf(action) < 0) return E_INVALIDARG;
  Transaction t(Undo(), kRemoveLink);
  return Add(new UndoRedoActionDelMedia(editor_, action, std::u16string(), action->GetActOffset(), 1,
                                        contenttype::kSyncMedia));
}

HRESULT QBEditOperations::LinksForAll() {
  CQBShow* show = Show();
  if (!show) return E_FAIL;
  Transaction t(Undo(), kAddAllLinks);
  Add(new UndoRedoSyncMediaBegin(editor_));
  std::vector<CQBAction*> actions;
  // The actions are collected first, so the edits below can't disturb the walk over the list. The
  // begin and end items bracket the whole batch.
  for (int32_t i = 0; i < show->Actions().Count(); ++i) actions.push_back(show->Actions().GetAction(i));
  HRESULT result = 0;
  for (CQBAction* a : actions) {
    if (a->HasSyncMedia(true)) continue;
    const HRESULT hr = Add(new UndoRedoAddSyncMedia(editor_, a));
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  Add(new UndoRedoSyncMediaEnd(editor_));
  return result;
}

HRESULT QBEditOperations::DeleteAllLinks() {
  CQBShow* show = Show();
  if (!show) return E_FAIL;
  Transaction t(Undo(), kDeleteAllLinks);
  Add(new UndoRedoSyncMediaBegin(editor_));
  std::vector<CQBAction*> actions;
  for (int32_t i = 0; i < show->Actions().Count(); ++i) actions.push_back(show->Actions().GetAction(i));
  for (CQBAction* a : actions) {
    if (a->HasSyncMedia(false)) Add(new UndoRedoDeleteSyncMedia(editor_, a));
  }
  Add(new UndoRedoSyncMediaEnd(editor_));
  return 0;
}

void QBEditOperations::BeginMove(CQBAction* action) {
  // This transaction stays open after the return; EndMove must follow even when a step fails.
  Undo()->Begin(u"Move Action");
  dragAnchor_ = action ? action->GetActOffset() : 0.0f;
}

HRESULT QBEditOperations::MoveStep(CQBAction* action, float target) {
  CQBShow* show = Show();
  if (!show || !action || show->Actions().IndexOf(action) < 0) return E_INVALIDARG;
  // The target is absolute but the undo item takes a distance: an action at 10 dragged to 12 and
  // then to 15 yields 2 and then 3.
  const float delta = target - action->GetActOffset();
  std::vector<CQBAction*> followers;
  if (Host()->RippleOn()) {
    for (int32_t i = 0; i < show->Actions().Count(); ++i) {
      CQBAction* a = show->Actions().GetAction(i);
      // The bound is the anchor saved by BeginMove, not the action's present one. With 10 saved,
      // an action at 12 follows and one at 4 stays; an equal anchor follows too.
      if (a != action && a->GetActOffset() >= dragAnchor_) followers.push_back(a);
    }
  }
  Transaction t(Undo(), u"Move Action");
  const HRESULT hr = Add(new UndoRedoActionMove(editor_, action, delta));
  if (FAILED(hr)) return hr;
  if (delta > 0) {
    // Moving later starts with the last follower, so none is pushed past a neighbour that hasn't
    // moved yet: with followers at 12 and 14 and a delta of 3, 14 goes to 17 before 12 goes to 15.
    // Moving earlier needs the opposite order.
    for (auto it = followers.rbegin(); it != followers.rend(); ++it) Add(new UndoRedoActionMove(editor_, *it, delta));
  } else {
    for (CQBAction* a : followers) Add(new UndoRedoActionMove(editor_, a, delta));
  }
  return hr;
}

void QBEditOperations::EndMove() { Undo()->End(); }
