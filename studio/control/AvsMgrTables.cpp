// The engine manager's layer grid, registered contents, release queue and
// running effects.
#include "platform/win32/Threads.h"
#include "studio/control/AvsMgr.h"
#include "studio/control/EngineObjects.h"
#include "studio/show/Content.h"
#include "studio/engine/AudioSource.h"
#include "studio/show/Effect.h"

namespace {
// The unsigned casts fold the lower bound into the upper one: -1 becomes 4294967295 and fails the
// comparison.
bool ValidCell(int32_t layer, int32_t slot) {
  return static_cast<uint32_t>(layer) < static_cast<uint32_t>(CQBAvsMgr::kLayers) &&
         static_cast<uint32_t>(slot) < static_cast<uint32_t>(CQBAvsMgr::kSlots);
}

using CriticalSectionLock = avsmgr::FrameLock;
}  // namespace

IQBAVS1_VideoObject* CQBAvsMgr::EngineObjectOf(CQBContent* content) {
  return content ? content->GetVideoObject() : nullptr;
}

void CQBAvsMgr::ReleaseContent(CQBContent* content) {
  if (content) content->Reset();
}

// A cell does not hold its content directly: the layer's record gives an index into objects_. That
// lets SwapLayers move contents by exchanging indices. An invalid cell, an index out of range and
// an empty cell all give null.
CQBContent* CQBAvsMgr::GetObject(int32_t layer, int32_t slot) {
  if (!ValidCell(layer, slot)) return nullptr;
  const int32_t index = layerRecords_[static_cast<size_t>(layer)].objectIndex[static_cast<size_t>(slot)];
  return index >= 0 && index < kObjects ? objects_[static_cast<size_t>(index)] : nullptr;
}

IQBAVS1_VideoFX* CQBAvsMgr::GetEffect(int32_t layer) {
  if (static_cast<uint32_t>(layer) >= static_cast<uint32_t>(kLayers)) return nullptr;
  const int32_t index = layerRecords_[static_cast<size_t>(layer)].effectIndex;
  return index >= 0 && index < kLayers ? effects_[static_cast<size_t>(index)] : nullptr;
}

IQBAVS1_VideoObject* CQBAvsMgr::GetObjectEngineObject(int32_t layer, int32_t slot) {
  return EngineObjectOf(GetObject(layer, slot));
}

// Puts a content into a cell and keeps the layer's engine effect in step. A content sits in one
// cell at a time, so it first leaves any other cell without being reset; the content it displaces
// is reset. Null is refused here, and emptying a cell is the work of ClearObject.
HRESULT CQBAvsMgr::AssignObject(int32_t layer, int32_t slot, CQBContent* content) {
  if (!content || !ValidCell(layer, slot)) return E_INVALIDARG;
  CriticalSectionLock lock(&lock_);
  IQBAVS1_VideoObject* object = EngineObjectOf(content);
  // Taken out of another cell first.
  for (int32_t l = 0; l < kLayers; ++l) {
    for (int32_t s = 0; s < kSlots; ++s) {
      if ((l == layer && s == slot) || GetObject(l, s) != content) continue;
      if (object && GetEffect(l)) GetEffect(l)->RemoveObject(object);
      objects_[static_cast<size_t>(layerRecords_[static_cast<size_t>(l)].objectIndex[static_cast<size_t>(s)])] =
          nullptr;
    }
  }
  CQBContent* current = GetObject(layer, slot);
  // Checked only after the search above, so a content that was also listed elsewhere still loses
  // its other cells.
  if (current == content) return 0;
  IQBAVS1_VideoFX* fx = GetEffect(layer);
  IQBAVS1_VideoObject* old = EngineObjectOf(current);
  bool order = false;
  if (current) {
    // With engine objects on both sides the new one is swapped in for the old and no ordering
    // follows. If only the old content has one, it is just removed; if only the new one has, it
    // must be added and put in order below.
    if (old && object) {
      if (fx) fx->ReplaceObject(old, object);
    } else if (old) {
      if (fx) fx->RemoveObject(old);
    } else if (object) {
      order = true;
    }
    ReleaseContent(current);
  } else if (object) {
    order = true;
  }
  if (order && fx) {
    fx->AddObject(object);
    bool placed = false;
    // The nearest occupied slot above decides the place, and slots below are tried only when there
    // is none. With slots 0 and 3 filled, a new object in slot 1 goes before that of slot 3; with
    // only slot 0 filled it goes after that one.
    for (int32_t s = slot + 1; s < kSlots && !placed; ++s) {
      IQBAVS1_VideoObject* above = EngineObjectOf(GetObject(layer, s));
      if (above) {
        fx->MoveObjectBefore(above, object);
        placed = true;
      }
    }
    for (int32_t s = slot - 1; s >= 0 && !placed; --s) {
      IQBAVS1_VideoObject* below = EngineObjectOf(GetObject(layer, s));
      if (below) {
        fx->MoveObjectAfter(below, object);
        placed = true;
      }
    }
  }
  objects_[static_cast<size_t>(layerRecords_[static_cast<size_t>(layer)].objectIndex[static_cast<size_t>(slot)])] =
      content;
  return 0;
}

// The caller holds the lock. The cell is emptied in the contents' grid as well as in the engine
// table, and the content of each is reset once, even when both name the same one.
void CQBAvsMgr::ClearObjectLocked(int32_t layer, int32_t slot) {
  if (!ValidCell(layer, slot)) return;
  const int32_t index = layerRecords_[static_cast<size_t>(layer)].objectIndex[static_cast<size_t>(slot)];
  if (index < 0 || index >= kObjects) return;
  CQBContent* content = objects_[static_cast<size_t>(index)];
  // A content that placed itself in the contents' grid leaves it too, or the
  // next frame would put it back; it may not have reached the table yet.
  QBLayerGrid* grid = showEngine_.Grid();
  CQBContent* placed = grid->GetObject(layer, slot);
  if (placed) grid->ClearObject(layer, slot);
  if (placed && placed != content) ReleaseContent(placed);
  if (!content) return;
  IQBAVS1_VideoObject* object = EngineObjectOf(content);
  if (object && GetEffect(layer)) GetEffect(layer)->RemoveObject(object);
  // The references in syncedObject_ are not touched here. For a cell filled from the grid, the
  // next SyncContentGrid finds no desired content but an object still synced, and releases it
  // then.
  objects_[static_cast<size_t>(index)] = nullptr;
  ReleaseContent(content);
}

HRESULT CQBAvsMgr::ClearObject(int32_t layer, int32_t slot, int32_t) {
  CriticalSectionLock lock(&lock_);
  ClearObjectLocked(layer, slot);
  return 0;
}

// Slot -1 clears the whole layer, any other value just that slot. The lock is taken again inside
// callers that already hold it, such as StopEffect, so it has to allow re-entry by the same
// thread.
HRESULT CQBAvsMgr::ClearLayer(int32_t layer, int32_t slot, int32_t) {
  CriticalSectionLock lock(&lock_);
  if (slot == -1) {
    for (int32_t s = 0; s < kSlots; ++s) ClearObjectLocked(layer, s);
  } else {
    ClearObjectLocked(layer, slot);
  }
  return 0;
}

// Drops the content from the cell unless the slot is 0, 1 or set in the layer's keyMask. With
// keyMask 4 slot 2 stays and slot 3 is emptied. The content itself is not reset, unlike in
// ClearObjectLocked.
void CQBAvsMgr::ResetObjectSettingsLocked(int32_t layer, int32_t slot) {
  CQBContent* content = GetObject(layer, slot);
  IQBAVS1_VideoObject* object = EngineObjectOf(content);
  if (!object) return;
  if (slot != 0 && slot != 1 && !(layerRecords_[static_cast<size_t>(layer)].keyMask & (1u << slot))) {
    if (GetEffect(layer)) GetEffect(layer)->RemoveObject(object);
    objects_[static_cast<size_t>(layerRecords_[static_cast<size_t>(layer)].objectIndex[static_cast<size_t>(slot)])] =
        nullptr;
  }
}

HRESULT CQBAvsMgr::ResetObjectSettingsLayer(int32_t layer, int32_t slot, int32_t) {
  if (static_cast<uint32_t>(layer) >= static_cast<uint32_t>(kLayers)) return E_INVALIDARG;
  CriticalSectionLock lock(&lock_);
  if (slot == -1) {
    for (int32_t s = 0; s < kSlots; ++s) ResetObjectSettingsLocked(layer, s);
  } else if (ValidCell(layer, slot)) {
    ResetObjectSettingsLocked(layer, slot);
  }
  return 0;
}

// An empty cell or a content without an engine object counts as success. The rotation is undone in
// both cases; centre only chooses between the origin and the offset position.
HRESULT CQBAvsMgr::ResetObjectPlacement(int32_t layer, int32_t slot, bool centre) {
  IQBAVS1_VideoObject* object = GetObjectEngineObject(layer, slot);
  if (!object) return 0;
  if (centre) {
    object->SetPosition(0, 0, 0);
  } else {
    object->SetPosition(5.0f, 5.0f, 0);
  }
  const float identity[4] = {0, 0, 0, 1};
  object->SetOrientation(identity);
  return 0;
}

// Indices handed out start at 1: with nothing registered the first content gets 1, and slot 0 is
// not filled here. A null content or a full table gives -1. The index is only returned, not
// written into the content.
int32_t CQBAvsMgr::RegisterContent(CQBContent* content) {
  if (!content) return -1;
  CriticalSectionLock lock(&lock_);
  const int32_t index = registeredCount_ + 1;
  if (index > kMaxRegistered) return -1;
  registered_[static_cast<size_t>(index)] = content;
  registeredCount_ = index;
  return index;
}

CQBContent* CQBAvsMgr::GetSlotContent(int32_t index) {
  if (index < 0 || index >= kRegisteredSlots) return nullptr;
  return registered_[static_cast<size_t>(index)];
}

// Resets the content, takes it out of the table and moves the later entries down one slot. Indices
// held elsewhere are therefore stale afterwards; the moved contents learn their new ones through
// SetRegistration.
HRESULT CQBAvsMgr::RemoveActiveContent(int32_t index, bool queue) {
  if (index < 0 || index >= kRegisteredSlots) return E_INVALIDARG;
  CriticalSectionLock lock(&lock_);
  CQBContent* content = registered_[static_cast<size_t>(index)];
  if (!content) return 0;
  ReleaseContent(content);
  content->SetRegistration(-1);
  registered_[static_cast<size_t>(index)] = nullptr;
  // The content is queued for RefreshAllObjects only while the director is idle and the host has
  // no content pending; otherwise the queue request is dropped.
  if (queue && (host_->DirectorMode() & kDirectorIdle) && !host_->HasPendingContent()) {
    if (releaseCount_ < kRegisteredSlots) {
      releaseQueue_[static_cast<size_t>(releaseCount_)] = content;
      ++releaseCount_;
    } else {
      // A full queue is refreshed at once and keeps the newest entries.
      releaseQueue_.fill(nullptr);
      releaseQueue_[0] = content;
      releaseCount_ = 1;
    }
  }
  // Removing index 2 from entries 1 to 4 moves 3 to 2 and 4 to 3. The last slot is cleared
  // afterwards because nothing moves into it.
  for (int32_t i = index; i + 1 < kRegisteredSlots; ++i) {
    CQBContent* moved = registered_[static_cast<size_t>(i) + 1];
    registered_[static_cast<size_t>(i)] = moved;
    if (moved) moved->SetRegistration(i);
  }
  registered_[kRegisteredSlots - 1] = nullptr;
  if (registeredCount_ > 0) --registeredCount_;
  return 0;
}

HRESULT CQBAvsMgr::ReleaseAllRegisteredContents() {
  CriticalSectionLock lock(&lock_);
  // Going from the top down means each removal has no later entries left to move, and no index is
  // skipped by the shifting.
  for (int32_t i = kRegisteredSlots - 1; i >= 0; --i) RemoveActiveContent(i, false);
  registeredCount_ = 0;
  releaseCount_ = 0;
  return 0;
}

// Looks in the layer grid first, then among the registered contents. For a registered content only
// slot is written, with its index, and layer keeps the caller's value, so a caller can preset
// layer to tell the two apart.
bool CQBAvsMgr::FindObject(const CQBContent* content, int32_t* layer, int32_t* slot) {
  if (!content) return false;
  bool found = false;
  for (int32_t l = 0; l < kLayers; ++l) {
    for (int32_t s = 0; s < kSlots; ++s) {
      if (GetObject(l, s) != content) continue;
      if (layer) *layer = l;
      if (slot) *slot = s;
      found = true;
      // This leaves only the inner loop, so if a content sits in several layers the highest layer
      // is reported, with its lowest slot there.
      break;
    }
  }
  if (found) return true;
  for (int32_t i = 0; i < kRegisteredSlots; ++i) {
    if (registered_[static_cast<size_t>(i)] != content) continue;
    if (slot) *slot = i;
    return true;
  }
  return false;
}

// Carries the contents' grid over into the engine table and the layers' effects. The steps for a
// changed cell are to take the old engine object out, record the new content, then add and order
// the new object.
void CQBAvsMgr::SyncContentGrid() {
  QBLayerGrid* grid = showEngine_.Grid();
  for (int32_t l = 0; l < kLayers; ++l) {
    IQBAVS1_VideoFX* fx = GetEffect(l);
    for (int32_t s = 0; s < kSlots; ++s) {
      const size_t index = static_cast<size_t>(layerRecords_[static_cast<size_t>(l)].objectIndex[static_cast<size_t>(s)]);
      CQBContent* desired = grid->GetObject(l, s);
      // A cell that is empty in the grid and was not filled from it belongs to AssignObject and is
      // left alone.
      if (!desired && !fromGrid_[index]) continue;
      IQBAVS1_VideoObject* wanted = EngineObjectOf(desired);
      // The engine object is compared as well as the content, since a content may have made a new
      // object while staying in its cell.
      if (desired == objects_[index] && wanted == syncedObject_[index]) continue;
      // The stored object is removed, not the one the content has now: the effect was given the
      // stored one, and the content may since have replaced it.
      if (syncedObject_[index]) {
        if (fx) fx->RemoveObject(syncedObject_[index]);
        syncedObject_[index]->Release();
        syncedObject_[index] = nullptr;
      } else if (objects_[index] && EngineObjectOf(objects_[index]) && fx) {
        fx->RemoveObject(EngineObjectOf(objects_[index]));
      }
      objects_[index] = desired;
      fromGrid_[index] = desired != nullptr;
      if (!wanted || !fx) continue;
      // On failure syncedObject_ stays null and so differs from wanted, which makes the next sync
      // try this cell again.
      if (FAILED(fx->AddObject(wanted))) continue;
      // The table's own reference keeps the object valid until it is removed from the effect,
      // whatever the content does with its own.
      wanted->AddRef();
      syncedObject_[index] = wanted;
      // Ordered by slot, as AssignObject orders.
      bool placed = false;
      for (int32_t above = s + 1; above < kSlots && !placed; ++above) {
        const size_t other =
            static_cast<size_t>(layerRecords_[static_cast<size_t>(l)].objectIndex[static_cast<size_t>(above)]);
        IQBAVS1_VideoObject* o = syncedObject_[other] ? syncedObject_[other] : EngineObjectOf(objects_[other]);
        if (o) {
          fx->MoveObjectBefore(o, wanted);
          placed = true;
        }
      }
      for (int32_t below = s - 1; below >= 0 && !placed; --below) {
        const size_t other =
            static_cast<size_t>(layerRecords_[static_cast<size_t>(l)].objectIndex[static_cast<size_t>(below)]);
        IQBAVS1_VideoObject* o = syncedObject_[other] ? syncedObject_[other] : EngineObjectOf(objects_[other]);
        if (o) {
          fx->MoveObjectAfter(o, wanted);
          placed = true;
        }
      }
    }
  }
}

// Strikes a content from the grid, the engine table, the registered contents and the release
// queue, without resetting it. After this the tables hold no pointer to it.
void CQBAvsMgr::ForgetContent(const CQBContent* content) {
  if (!content) return;
  CriticalSectionLock lock(&lock_);
  showEngine_.Grid()->Forget(content);
  for (size_t index = 0; index < static_cast<size_t>(kObjects); ++index) {
    if (objects_[index] != content || !syncedObject_[index]) continue;
    // An index does not tell which layer uses it, so the object is removed from every layer's
    // effect.
    for (int32_t l = 0; l < kLayers; ++l)
      if (GetEffect(l)) GetEffect(l)->RemoveObject(syncedObject_[index]);
    syncedObject_[index]->Release();
    syncedObject_[index] = nullptr;
    objects_[index] = nullptr;
    fromGrid_[index] = false;
  }
  for (int32_t l = 0; l < kLayers; ++l) {
    for (int32_t s = 0; s < kSlots; ++s) {
      if (GetObject(l, s) != content) continue;
      IQBAVS1_VideoObject* object = EngineObjectOf(const_cast<CQBContent*>(content));
      if (object && GetEffect(l)) GetEffect(l)->RemoveObject(object);
      objects_[static_cast<size_t>(layerRecords_[static_cast<size_t>(l)].objectIndex[static_cast<size_t>(s)])] =
          nullptr;
    }
  }
  for (int32_t i = kRegisteredSlots - 1; i >= 0; --i) {
    if (registered_[static_cast<size_t>(i)] != content) continue;
    for (int32_t j = i; j + 1 < kRegisteredSlots; ++j) registered_[static_cast<size_t>(j)] = registered_[static_cast<size_t>(j) + 1];
    registered_[kRegisteredSlots - 1] = nullptr;
    if (registeredCount_ > 0) --registeredCount_;
  }
  // Entries are nulled in place and the queue is not closed up, so releaseCount_ still counts
  // them; RefreshAllObjects skips nulls.
  for (auto& queued : releaseQueue_)
    if (queued == content) queued = nullptr;
}

// Effects.

CQBAvsMgr::RunningEffect* CQBAvsMgr::FindRunning(CQBEffect* effect) {
  for (RunningEffect& r : running_)
    if (r.effect == effect) return &r;
  return nullptr;
}

void CQBAvsMgr::RemoveRunning(CQBEffect* effect) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->effect != effect) continue;
    running_.erase(it);
    return;
  }
}

HRESULT CQBAvsMgr::AddRunningEffect(CQBEffect* effect) {
  if (!effect) return 0;
  CriticalSectionLock lock(&lock_);
  if (FindRunning(effect)) return 0;
  // Ordered by script offset; equal offsets keep the order they came in.
  auto it = running_.begin();
  while (it != running_.end() && it->effect->ActOffset() <= effect->ActOffset()) ++it;
  // Listed is not yet running: all three marks begin false, and StartEffect or RestartEffect sets
  // started.
  running_.insert(it, RunningEffect{effect, false, false, false, effect->RelativeStartFrame()});
  return 0;
}

// An effect that is not listed still has its progress set to -1, and a null effect only switches
// progress on for the draw thread.
HRESULT CQBAvsMgr::StartEffect(CQBEffect* effect) {
  if (effect) {
    CriticalSectionLock lock(&lock_);
    if (RunningEffect* r = FindRunning(effect)) {
      r->started = true;
      r->finishRequested = false;
      r->reversed = false;
      r->startFrame = 0;
    }
    effect->SetProgressValue(-1.0f);
  }
  effectProgressActive_ = true;
  return 0;
}

// Asks for the effect to be finished, and with wait set stays until that is done or the time limit
// ends. An effect that is not listed, or was already asked to finish, returns at once without
// waiting.
HRESULT CQBAvsMgr::FinishEffect(CQBEffect* effect, bool wait) {
  if (!effect) return 0;
  {
    CriticalSectionLock lock(&lock_);
    RunningEffect* r = FindRunning(effect);
    if (!r || r->finishRequested) return 0;
    // StopEffect flips this mark for flag bit 1 and keeps the effect listed if it comes out true.
    // Setting it now makes the coming stop the final one.
    if ((effect->Flags() & 1) && !r->reversed) r->reversed = true;
    r->finishRequested = true;
    effectProgressActive_ = true;
  }
  // Only the draw thread completes the request: it never waits for itself.
  if (!wait || GetCurrentThreadId() == drawThreadId_) return 0;
  // The lock was released with the block above, so the draw thread can take it and finish the
  // effect. Each check looks the effect up again because its entry may be gone.
  WaitWhile(
      [&] {
        CriticalSectionLock lock(&lock_);
        RunningEffect* r = FindRunning(effect);
        return r && r->finishRequested;
      },
      4000);
  return 0;
}

// The engine's order is set from the records as they stand, so after SwapLayers has exchanged
// records 1 and 2 this puts the effect now in layer 2 before that in layer 1.
void CQBAvsMgr::RestoreLayerOrder() {
  if (scene_ && GetEffect(1) && GetEffect(2)) scene_->MoveEffectBefore(GetEffect(2), GetEffect(1));
  layerOrder_ = 0;
}

// Ends an effect, optionally tidies the layers it used, and reports it to the host. Flag bit 1
// marks an effect that is stopped twice: the first stop turns reversed on and keeps it listed, the
// second turns it off, clears the layers and removes it.
HRESULT CQBAvsMgr::StopEffect(CQBEffect* effect, bool clearLayers) {
  if (!effect) return 0;
  CriticalSectionLock lock(&lock_);
  RunningEffect* r = FindRunning(effect);
  if (r) r->started = false;
  effect->SetProgressValue(-1.0f);
  const int32_t flags = effect->Flags();
  const int32_t in = effect->IncomingLayer();
  const int32_t out = effect->OutgoingLayer();
  bool remove = true;
  if (clearLayers) {
    if (flags & 1) {
      if (r) r->reversed = !r->reversed;
      if (r && r->reversed) {
        remove = false;
      } else if (effect->IsKeyed()) {
        ClearLayer(in, 2, 1);
        if (!(flags & 4)) ResetObjectSettingsLayer(in, 1, 1);
      } else {
        ClearLayer(in, -1, 1);
        if (!(flags & 4)) {
          ClearLayer(0, -1, 1);
          ResetObjectSettingsLayer(out, -1, 1);
          if (static_cast<uint32_t>(in) < kLayers) layerRecords_[static_cast<size_t>(in)].keyMask = 0;
          RestoreLayerOrder();
        }
      }
    } else if (flags & 2) {
      if (effect->IsFXId2100Range()) ClearLayer(2, 7, 1);
      if (effect->IsKeyed()) {
        // Slot 1 has to be read before it is cleared, as its content decides whether slot 0 goes
        // too.
        CQBContent* keyed = GetObject(out, 1);
        if (keyed && keyed->IsKeyingEnabled()) ClearLayer(out, 0, 1);
        ClearLayer(out, 1, 1);
        ResetObjectSettingsLayer(out, 1, 1);
      } else {
        ClearLayer(0, -1, 1);
        ClearLayer(out, -1, 1);
        ResetObjectSettingsLayer(in, -1, 1);
        if (static_cast<uint32_t>(out) < kLayers) layerRecords_[static_cast<size_t>(out)].keyMask = 0;
      }
      // The outgoing side is cleared before the swap, which then gives the incoming contents its
      // place. Swapping first would make the clearing above hit the contents that should stay.
      SwapLayers(effect->IsKeyed(), in);
      if (!effect->IsKeyed()) RestoreLayerOrder();
    } else if (!effect->IsAudioEffect()) {
      if (effect->IsFXId2100Range()) ClearLayer(2, 7, 1);
      ClearLayer(in, -1, 1);
      ResetObjectSettingsLayer(out, -1, 1);
      if (!(flags & 4)) RestoreLayerOrder();
    }
  }
  if (remove) RemoveRunning(effect);
  host_->OnEffectCompleted(effect);
  // The removal may have erased the entry, so it is looked up again rather than reached through r.
  // For an effect kept for its way back, clearing the request ends the wait in FinishEffect.
  if (RunningEffect* still = FindRunning(effect)) still->finishRequested = false;
  return 0;
}

HRESULT CQBAvsMgr::StopRunningEffects() {
  CriticalSectionLock lock(&lock_);
  const size_t n = running_.size();
  // The front entry is stopped each time, as the stop removes it. The count taken at the start
  // bounds the loop: with three listed there are at most three stops, even if the host adds
  // effects when told of a completion.
  for (size_t i = 0; i < n && !running_.empty(); ++i) {
    RunningEffect& r = running_.front();
    if ((r.effect->Flags() & 1) && !r.reversed) r.reversed = true;
    r.effect->SetProgressValue(1.0f);
    StopEffect(r.effect, true);
  }
  effectProgressActive_ = false;
  return 0;
}

bool CQBAvsMgr::AllEffectsStopped() {
  CriticalSectionLock lock(&lock_);
  for (const RunningEffect& r : running_)
    if (r.started) return false;
  return true;
}

// The list is ordered by script offset, so this is the effect furthest along in the script, not
// the one started last.
CQBEffect* CQBAvsMgr::GetLastRunningEffect() {
  CriticalSectionLock lock(&lock_);
  return running_.empty() ? nullptr : running_.back().effect;
}

CQBEffect* CQBAvsMgr::GetRunningOverlayEffect() {
  CriticalSectionLock lock(&lock_);
  for (const RunningEffect& r : running_)
    if (r.effect->Flags() & 4) return r.effect;
  return nullptr;
}

// Order 0 puts layer 2's effect before layer 1's, any other value after it. The order is
// remembered even when the scene or an effect is missing.
HRESULT CQBAvsMgr::SetOverlayOrder(int32_t order) {
  if (order == layerOrder_) return 0;
  if (scene_ && GetEffect(1) && GetEffect(2)) {
    if (order == 0) {
      scene_->MoveEffectBefore(GetEffect(2), GetEffect(1));
    } else {
      scene_->MoveEffectAfter(GetEffect(2), GetEffect(1));
    }
  }
  layerOrder_ = order;
  return 0;
}

// Exchanges places, not contents. If slots 1 and 2 hold indices 9 and 10, a keyed swap makes them
// 10 and 9 while objects_ stays as it is. Without keying the whole records of layers 1 and 2
// change places, including effect index and keyMask.
HRESULT CQBAvsMgr::SwapLayers(bool keyed, int32_t layer) {
  CriticalSectionLock lock(&lock_);
  // The contents' grid names places as the records do: its cells follow the
  // swap, or the next sync would move the contents back to their old places.
  QBLayerGrid* grid = showEngine_.Grid();
  const auto swapCells = [grid](int32_t l1, int32_t s1, int32_t l2, int32_t s2) {
    CQBContent* first = grid->GetObject(l1, s1);
    grid->AssignObject(l1, s1, grid->GetObject(l2, s2));
    grid->AssignObject(l2, s2, first);
  };
  if (keyed) {
    if (static_cast<uint32_t>(layer) >= static_cast<uint32_t>(kLayers)) return E_INVALIDARG;
    auto& ids = layerRecords_[static_cast<size_t>(layer)].objectIndex;
    std::swap(ids[1], ids[2]);
    swapCells(layer, 1, layer, 2);
  } else {
    std::swap(layerRecords_[1], layerRecords_[2]);
    for (int32_t s = 0; s < kSlots; ++s) swapCells(1, s, 2, s);
  }
  return 0;
}

void CQBAvsMgr::SetProgramAudioRing(IQBAudioBuffer* ring) {
  // The new reference is taken before the old one is released, so passing the ring already held
  // cannot destroy it.
  if (ring) ring->AddRef();
  avsmgr::ReleaseInto(programAudioRing_);
  programAudioRing_ = ring;
}

// The caller owns the returned source; on failure the result stays null. A program ring overrides
// the other two, and the publishing buffer is used only if it exists and engine audio is live or a
// publisher is set.
HRESULT CQBAvsMgr::CreateAudioSource(IQBAVS1_AudioSource** source) {
  if (!source) return E_POINTER;
  *source = nullptr;
  // A publication's sources mix into its own ring, which the sample writer
  // reads frame by frame; otherwise into the sound device's.
  IQBAudioBuffer* ring = (liveEngineAudio_ || mediaPublisher_) && publishAudioBuffer_ ? publishAudioBuffer_ : audioBuffer_;
  if (programAudioRing_) ring = programAudioRing_;
  if (!ring) return E_FAIL;
  IQBAVS1_AudioSource* made = NewAudioSource();
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->Initialize(ring);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *source = made;
  return 0;
}
