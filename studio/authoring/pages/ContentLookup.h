// How the action pages find what they edit: the content entry of an
// action's "Effect" set whose source index pair matches the controller's
// current action.
#pragma once

#include <cstdint>

struct IQBPropertySet;
class CQBTavCtrl;

namespace authoring {

// The "EffectSet[i]" entry of the effect set whose "VidNdx" and "FXLayer"
// equal the pair; its "SoundFX" child for kind 1004, else its "Content" (a
// new reference), or null.
IQBPropertySet* FindContent(IQBPropertySet* effect, int32_t vidIndex, int32_t layer, int32_t kind);
// The first entry's audio content (its "SoundFX" for kind 1004, else its
// "Content" of an audio kind), a new reference, or null.
IQBPropertySet* FindAudioContent(IQBPropertySet* effect, int32_t kind);
// The pair of the controller's current action (false without one).
bool CurrentSourcePair(CQBTavCtrl* controller, int32_t* vidIndex, int32_t* layer);
// The content the page edits for the action set (a new reference), or null.
IQBPropertySet* FindActionContent(CQBTavCtrl* controller, IQBPropertySet* effect, int32_t kind);
CQBTavCtrl* PageController();

}  // namespace authoring
