/*
 * Shows another content's picture through a video object of the clone's own, and passes questions
 * about file, length and server on to that source. Constructor and destructor keep each clone in
 * one process-wide list, which ForgetCloneSource walks when a content is destroyed. Prepare makes
 * the video object and Execute hands it the source's current video source before placing it. The
 * Reset that brings the count to zero detaches and releases it.
 */
#include "studio/show/CloneContent.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/show/ShowEngine.h"

namespace {

// Every live clone, so that a destroyed source can be cleared from them.
struct CloneList {
  // Not recursive, and held while ForgetCloneSource calls CloneSource and SetCloneSource, so
  // neither of those may take it.
  std::mutex lock;
  std::vector<CQBContentClone*> clones;
};

CloneList& Clones() {
  static CloneList list;
  return list;
}

}  // namespace

void ForgetCloneSource(const CQBContent* source) {
  if (!source) return;
  CloneList& list = Clones();
  std::lock_guard<std::mutex> guard(list.lock);
  for (CQBContentClone* clone : list.clones)
    if (clone->CloneSource() == source) clone->SetCloneSource(nullptr);
}

CQBContentClone::CQBContentClone(IQBShowHost* host, int32_t type) : CQBContent(host) {
  // The type is set before binding because BindProperties leaves out Volume for still types.
  contentType_ = type;
  BindProperties();
  CloneList& list = Clones();
  std::lock_guard<std::mutex> guard(list.lock);
  list.clones.push_back(this);
}

CQBContentClone::~CQBContentClone() {
  {
    // Leaves the list before the Resets, so that ForgetCloneSource cannot reach a clone that is
    // being taken down.
    CloneList& list = Clones();
    std::lock_guard<std::mutex> guard(list.lock);
    list.clones.erase(std::remove(list.clones.begin(), list.clones.end(), this), list.clones.end());
  }
  while (prepareCount_ > 0) Reset();
}

CQBContent* CQBContentClone::CloneSource() const { return source_; }

HRESULT CQBContentClone::SetCloneSource(CQBContent* source) {
  // A clone that was its own source would call itself without end in the forwarding methods below.
  if (source == this) return E_INVALIDARG;
  source_ = source;
  return 0;
}

HRESULT CQBContentClone::Prepare(int32_t layer, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ++prepareCount_;
  layer_ = layer;
  slot_ = slot;
  if (!videoObject_) {
    HRESULT hr = MakeVideoObject();
    if (hr < 0) return hr;
    if (source_) videoObject_->SetVideoSource(source_->GetVideoSource());
  }
  if (prepareCount_ == 1) ResetObject(nullptr, false);
  runState_ = kContentPrepared;
  return 0;
}

HRESULT CQBContentClone::Execute(int32_t layer, int32_t slot, int32_t) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  // An unprepared clone prepares itself here. If that fails, the place is still recorded but
  // nothing is assigned to the grid.
  if (!videoObject_) {
    HRESULT hr = Prepare(layer, slot);
    if (hr < 0 || !videoObject_) {
      layer_ = layer;
      slot_ = slot;
      return hr < 0 ? hr : E_FAIL;
    }
  }
  // The source may have opened its picture since this clone was prepared.
  if (source_) videoObject_->SetVideoSource(source_->GetVideoSource());
  ApplyWipeSource();
  AssignToGrid(layer, slot);
  runState_ = kContentExecuting;
  layer_ = layer;
  slot_ = slot;
  return 0;
}

HRESULT CQBContentClone::ExecuteAt(int64_t, int32_t layer, int32_t slot) {
  ResolvePlace(&layer, &slot);
  runState_ = kContentExecutedAt;
  AssignToGrid(layer, slot);
  layer_ = layer;
  slot_ = slot;
  return 0;
}

HRESULT CQBContentClone::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Surplus calls do nothing, so the count never falls below zero.
  if (prepareCount_ <= 0) return 0;
  --prepareCount_;
  ResetObject(nullptr, false);
  ReleaseLentSources();
  if (prepareCount_ == 0) {
    if (videoObject_) {
      // The object lets go of the borrowed video source before it is released.
      videoObject_->SetVideoSource(nullptr);
      videoObject_->Release();
    }
    videoObject_ = nullptr;
    runState_ = kContentReset;
  }
  return 0;
}

int32_t CQBContentClone::GetInputIndex() { return source_ ? source_->GetInputIndex() : 0; }
// Without a source the clone counts as existing, whereas its name and path are empty.
bool CQBContentClone::FileExists() { return source_ ? source_->FileExists() : true; }
std::u16string CQBContentClone::GetFileName() { return source_ ? source_->GetFileName() : std::u16string(); }
std::u16string CQBContentClone::GetFullPath() { return source_ ? source_->GetFullPath() : std::u16string(); }
double CQBContentClone::GetLengthSeconds(bool whole) { return source_ ? source_->GetLengthSeconds(whole) : 0.0; }
IQBAVS1_VideoSource* CQBContentClone::GetVideoSource() { return source_ ? source_->GetVideoSource() : nullptr; }

HRESULT CQBContentClone::GetMediaServerRef(IQBAVS1_MediaServer** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return source_ ? source_->GetMediaServerRef(out) : E_FAIL;
}
