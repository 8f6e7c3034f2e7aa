// The engine manager's layer grid as the show model sees it: 5 layers of 8
// object slots, each holding the content whose picture is placed there, and
// the list of at most 64 active contents. The grid does not own the contents.
//
// Lifecycle: owned by the host; contents are placed and cleared by the
// effects that show them and must be cleared before they are deleted.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class CQBContent;

class QBLayerGrid {
 public:
  static constexpr int32_t kLayers = 5;
  static constexpr int32_t kSlots = 8;
  static constexpr int32_t kMaxActive = 64;

  // False for a place outside the grid.
  bool AssignObject(int32_t layer, int32_t slot, CQBContent* content);
  CQBContent* GetObject(int32_t layer, int32_t slot) const;
  // Slot -1 clears the whole layer.
  void ClearLayer(int32_t layer, int32_t slot);
  void ClearObject(int32_t layer, int32_t slot) { ClearLayer(layer, slot < 0 ? kSlots : slot); }
  // True when the content is in the grid (its place given) or in the active list (place -1, -1).
  bool FindObject(const CQBContent* content, int32_t* layer, int32_t* slot) const;
  // The new count (the content's 1-based index); -1 and nothing stored when 62 are listed.
  int32_t RegisterContent(CQBContent* content);
  void RemoveActiveContent(int32_t index);
  // The content at a 1-based index of the active list, null outside it.
  CQBContent* GetSlotContent(int32_t index) const;
  int32_t ActiveCount() const { return activeCount_; }
  // Clears every place and entry that holds the content (before it is deleted).
  void Forget(const CQBContent* content);

 private:
  std::array<std::array<CQBContent*, kSlots>, kLayers> places_{};
  std::vector<CQBContent*> active_;  // index 0 is entry 1
  int32_t activeCount_ = 0;
};
