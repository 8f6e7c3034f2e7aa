// The engine manager's look-ups over its layer grid that every manager shares.
#include "studio/show/Content.h"
#include "studio/show/LayerGrid.h"
#include "studio/show/ShowEngine.h"

bool IQBShowEngine::FindObjectById(int32_t id, int32_t* layer, int32_t* slot) {
  QBLayerGrid* grid = Grid();
  if (!grid) return false;
  for (int32_t l = 0; l < QBLayerGrid::kLayers; ++l) {
    for (int32_t s = 0; s < QBLayerGrid::kSlots; ++s) {
      CQBContent* content = grid->GetObject(l, s);
      if (!content || !content->IsCameraInput() || content->GetInputIndex() != id) continue;
      if (layer) *layer = l;
      if (slot) *slot = s;
      return true;
    }
  }
  return false;
}
