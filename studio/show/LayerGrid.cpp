/*
 * Keeps two separate records of content pointers: a fixed table of places by layer and slot, and
 * an ordered active list addressed by 1-based index. Placing a content does not list it, and
 * listing does not place it; FindObject looks in both and Forget removes from both. Places and
 * indexes out of range are refused without changing anything. activeCount_ follows the size of the
 * list, so code that changes one must change the other.
 */
#include "studio/show/LayerGrid.h"

#include <algorithm>

#include "studio/show/ShowEngine.h"

namespace {

bool InGrid(int32_t layer, int32_t slot) {
  return layer >= 0 && layer < QBLayerGrid::kLayers && slot >= 0 && slot < QBLayerGrid::kSlots;
}

}  // namespace

// A content already in the place is simply replaced, and null empties it. The same content may
// stand in several places.
bool QBLayerGrid::AssignObject(int32_t layer, int32_t slot, CQBContent* content) {
  if (!InGrid(layer, slot)) return false;
  places_[layer][slot] = content;
  return true;
}

CQBContent* QBLayerGrid::GetObject(int32_t layer, int32_t slot) const {
  return InGrid(layer, slot) ? places_[layer][slot] : nullptr;
}

// A slot of 8 or more does nothing. ClearObject relies on this: it turns a negative slot into
// kSlots so that it can't wipe the whole layer.
void QBLayerGrid::ClearLayer(int32_t layer, int32_t slot) {
  if (layer < 0 || layer >= kLayers) return;
  if (slot < 0) {
    places_[layer].fill(nullptr);
  } else if (slot < kSlots) {
    places_[layer][slot] = nullptr;
  }
}

// The lowest layer wins, then the lowest slot, when a content is placed more than once.
bool QBLayerGrid::FindObject(const CQBContent* content, int32_t* layer, int32_t* slot) const {
  if (!content) return false;
  for (int32_t l = 0; l < kLayers; ++l) {
    for (int32_t s = 0; s < kSlots; ++s) {
      if (places_[l][s] != content) continue;
      if (layer) *layer = l;
      if (slot) *slot = s;
      return true;
    }
  }
  if (std::find(active_.begin(), active_.end(), content) == active_.end()) return false;
  if (layer) *layer = -1;
  if (slot) *slot = -1;
  return true;
}

int32_t QBLayerGrid::RegisterContent(CQBContent* content) {
  // A full list (62 entries) takes nothing and keeps its count.
  if (activeCount_ + 1 > kMaxActive - 2) return -1;
  active_.push_back(content);
  activeCount_ = static_cast<int32_t>(active_.size());
  return activeCount_;
}

// Later entries move down by one: after entry 2 of 4 is removed, the old entry 3 answers to index
// 2. Indexes kept from RegisterContent must be adjusted accordingly.
void QBLayerGrid::RemoveActiveContent(int32_t index) {
  if (index < 1 || index > static_cast<int32_t>(active_.size())) return;
  active_.erase(active_.begin() + (index - 1));
  if (activeCount_ > 0) --activeCount_;
}

CQBContent* QBLayerGrid::GetSlotContent(int32_t index) const {
  if (index < 1 || index > static_cast<int32_t>(active_.size())) return nullptr;
  return active_[static_cast<size_t>(index - 1)];
}

void QBLayerGrid::Forget(const CQBContent* content) {
  if (!content) return;
  for (auto& layer : places_) {
    for (CQBContent*& place : layer) {
      if (place == content) place = nullptr;
    }
  }
  // A content may be listed more than once, so the count drops by the number of entries actually
  // erased.
  const auto before = active_.size();
  active_.erase(std::remove(active_.begin(), active_.end(), content), active_.end());
  activeCount_ -= static_cast<int32_t>(before - active_.size());
  if (activeCount_ < 0) activeCount_ = 0;
}

CQBContent* IQBShowEngine::GetSlotContent(int32_t index) {
  QBLayerGrid* grid = Grid();
  return grid ? grid->GetSlotContent(index) : nullptr;
}
