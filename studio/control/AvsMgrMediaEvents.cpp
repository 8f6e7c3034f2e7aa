// The engine manager's per-frame media service (graph events of every
// playing content, registered contents whose media ended), the frame-source
// mark and the refresh of released contents.
#include "studio/control/AvsMgr.h"
#include "studio/control/DataValues.h"
#include "studio/control/EngineObjects.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/show/Content.h"

namespace {

// GetMediaServerRef hands over a reference, so it is given back after the update. A null content,
// a failed call or a null server is passed over.
void ServiceServerOf(CQBContent* content) {
  if (!content) return;
  IQBAVS1_MediaServer* server = nullptr;
  if (FAILED(content->GetMediaServerRef(&server)) || !server) return;
  server->Update();
  server->Release();
}

bool ValidCell(int32_t layer, int32_t slot) {
  return static_cast<uint32_t>(layer) < static_cast<uint32_t>(CQBAvsMgr::kLayers) &&
         static_cast<uint32_t>(slot) < static_cast<uint32_t>(CQBAvsMgr::kSlots);
}

}  // namespace

// Every doubt counts as stopped: no server, no property set or an unreadable mediaInfo returns
// true. Paused media has not stopped, so started 0 with paused 1 gives false.
bool CQBAvsMgr::MediaHasStopped(IQBAVS1_MediaServer* server) {
  if (!server) return true;
  IQBPropertySet* set = nullptr;
  if (FAILED(server->GetPropertySet(&set)) || !set) return true;
  QBMediaInfo info{};
  const bool read = ReadDataValue(set, "mediaInfo", &info, sizeof(info));
  set->Release();
  return !read || (info.started == 0 && info.paused == 0);
}

void CQBAvsMgr::ServiceMediaEvents() {
  for (int32_t l = 0; l < kLayers; ++l)
    for (int32_t s = 0; s < kSlots; ++s) ServiceServerOf(GetObject(l, s));
  for (int32_t input = 0; input < 3; ++input) ServiceServerOf(host_->GetActiveMic(input));
  for (CQBContent* content : registered_) ServiceServerOf(content);
}

// RemoveActiveContent closes the gap itself, so n advances only past a slot that stays. With ended
// contents in slots 2 and 3, slot 2 is emptied twice before n becomes 3.
void CQBAvsMgr::RemoveEndedContents() {
  for (int32_t n = 0; n < kRegisteredSlots;) {
    CQBContent* content = registered_[static_cast<size_t>(n)];
    if (content && MediaHasStopped(content->GetMediaServer())) {
      RemoveActiveContent(n, true);
      continue;  // the entries above moved down into slot n
    }
    ++n;
  }
}

HRESULT CQBAvsMgr::RefreshAllObjects() {
  avsmgr::FrameLock lock(&lock_);
  for (int32_t l = 0; l < kLayers; ++l)
    for (int32_t s = 0; s < kSlots; ++s)
      if (CQBContent* content = GetObject(l, s)) content->RefreshPosition();
  for (CQBContent* content : registered_)
    if (content) content->RefreshPosition();
  // Taking each entry by reference lets the loop empty the queue as it goes. ForgetContent may
  // have left null entries in the middle.
  for (CQBContent*& queued : releaseQueue_) {
    if (!queued) continue;
    queued->RefreshPosition();
    queued = nullptr;
  }
  releaseCount_ = 0;
  return 0;
}

HRESULT CQBAvsMgr::SetObjectFrame(int32_t layer, int32_t slot, bool on) {
  if (!ValidCell(layer, slot)) return E_INVALIDARG;
  const int32_t cell = layer * kSlots + slot;
  if (on) {
    frameSourceCell_ = cell;
  } else {
    // Clears the mark only while it still names this cell, in one atomic step. If another cell was
    // marked in the meantime, switching the old one off leaves the new mark alone.
    int32_t expected = cell;
    frameSourceCell_.compare_exchange_strong(expected, -1);
  }
  return 0;
}

bool CQBAvsMgr::GetFrameSourceCell(int32_t* layer, int32_t* slot) const {
  const int32_t cell = frameSourceCell_;
  if (cell < 0) return false;
  if (layer) *layer = cell / kSlots;
  if (slot) *slot = cell % kSlots;
  return true;
}

// The contents' grid is asked first, since a content placed there may not have reached the engine
// table through SyncContentGrid yet.
CQBContent* CQBAvsMgr::GetFrameSource() {
  int32_t layer = 0, slot = 0;
  if (!GetFrameSourceCell(&layer, &slot)) return nullptr;
  if (CQBContent* placed = showEngine_.Grid()->GetObject(layer, slot)) return placed;
  return GetObject(layer, slot);
}
