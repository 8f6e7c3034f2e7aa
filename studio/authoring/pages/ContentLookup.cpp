#include "studio/authoring/pages/ContentLookup.h"

#include <string>

#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/control/Controller.h"
#include "studio/shell/MainView.h"
#include "studio/show/Action.h"

namespace authoring {

IQBPropertySet* FindContent(IQBPropertySet* effect, int32_t vidIndex, int32_t layer, int32_t kind) {
  if (!effect) return nullptr;
  for (uint32_t i = 0; i < 4096; ++i) {
    IQBPropertySet* entry = ReadChild(effect, "EffectSet", i);
    if (!entry) return nullptr;
    int32_t vid = -1, fx = -1;
    const bool match = ReadInt32(entry, "VidNdx", &vid) && ReadInt32(entry, "FXLayer", &fx) && vid == vidIndex &&
                       fx == layer;
    IQBPropertySet* content = match ? ReadChild(entry, kind == 1004 ? "SoundFX" : "Content") : nullptr;
    entry->Release();
    if (match) return content;
  }
  return nullptr;
}

bool CurrentSourcePair(CQBTavCtrl* controller, int32_t* vidIndex, int32_t* layer) {
  CQBAction* action = nullptr;
  if (!controller || FAILED(controller->GetCurrentAction(&action)) || !action) return false;
  const CQBEffect* effect = action->Effect();
  if (effect) {
    *vidIndex = effect->GetSourceVidIndex();
    *layer = effect->IncomingLayer();
  }
  return effect != nullptr;
}

IQBPropertySet* FindActionContent(CQBTavCtrl* controller, IQBPropertySet* effect, int32_t kind) {
  int32_t vid = 0, layer = 0;
  if (!CurrentSourcePair(controller, &vid, &layer)) return nullptr;
  return FindContent(effect, vid, layer, kind);
}

CQBTavCtrl* PageController() {
  shell::CTavishView* view = shell::CTavishView::Instance();
  return view ? view->Controller() : nullptr;
}

}  // namespace authoring
