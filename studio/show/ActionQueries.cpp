// What the teleprompter's tiles ask of an action.
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/EffectSet.h"

// Answers from the action's effect, so without one there is no content, no sound effect and
// nothing hidden; the caller must release the set it gets from GetContent.
HRESULT CQBAction::GetContent(IQBPropertySet** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  CQBContent* content = MainContent();
  if (!content) return E_FAIL;
  *out = content->GetPropertySet();
  return *out ? 0 : E_FAIL;
}

bool CQBAction::HasSoundEffect() const { return effect_ && effect_->GetSoundEffect() != nullptr; }

bool CQBAction::IsHidden() const { return effect_ && (effect_->Flags() & kEffectOverlay) != 0; }
