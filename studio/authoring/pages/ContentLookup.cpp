/*
 * Finds the content child that a page edits inside an action's effect set. FindActionContent ties
 * the steps together: CurrentSourcePair reads the pair, FindContent looks for the entry with that
 * pair, and FindAudioContent is tried for four kinds when this gives nothing. Both walks release
 * the entries they read and leave the returned content's reference to the caller.
 */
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
    // Both reads must succeed, so an entry lacking either number never matches, even when the pair
    // asked for is -1.
    const bool match = ReadInt32(entry, "VidNdx", &vid) && ReadInt32(entry, "FXLayer", &fx) && vid == vidIndex &&
                       fx == layer;
    IQBPropertySet* content = match ? ReadChild(entry, kind == 1004 ? "SoundFX" : "Content") : nullptr;
    entry->Release();
    // The first matching entry decides: if it has no such child the result is null, and later
    // entries are not tried.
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

IQBPropertySet* FindAudioContent(IQBPropertySet* effect, int32_t kind) {
  if (!effect) return nullptr;
  for (uint32_t i = 0; i < 4096; ++i) {
    IQBPropertySet* entry = ReadChild(effect, "EffectSet", i);
    if (!entry) return nullptr;
    // A sound effect's own content first (when it holds one), then the entry's.
    for (const char* name : {"SoundFX", "Content"}) {
      // The first letter tells the two names apart: "SoundFX" is tried for kind 1004 alone,
      // "Content" for every kind.
      if (kind != 1004 && name[0] == 'S') continue;
      IQBPropertySet* content = ReadChild(entry, name);
      int32_t type = 0;
      if (content && ReadInt32(content, "ContentType", &type) && (type == 8 || type == 36 || type == 37)) {
        entry->Release();
        return content;
      }
      if (content) content->Release();
    }
    entry->Release();
  }
  return nullptr;
}

IQBPropertySet* FindActionContent(CQBTavCtrl* controller, IQBPropertySet* effect, int32_t kind) {
  int32_t vid = 0, layer = 0;
  IQBPropertySet* content = CurrentSourcePair(controller, &vid, &layer) ? FindContent(effect, vid, layer, kind) : nullptr;
  // A background sound keeps its audio in an entry beside the source pair.
  if (!content && (kind == 8 || kind == 36 || kind == 37 || kind == 1004)) content = FindAudioContent(effect, kind);
  return content;
}

CQBTavCtrl* PageController() {
  shell::CTavishView* view = shell::CTavishView::Instance();
  return view ? view->Controller() : nullptr;
}

}  // namespace authoring
