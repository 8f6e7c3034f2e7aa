/*
 * Tells whether an action has sync media; effect 1010 answers with the caller's flag.
 */
#include "studio/show/Action.h"

bool CQBAction::HasSyncMedia(bool flag) const {
  if (!effect_) return false;
  if (effect_->FXId() == 1010) return flag;
  return effect_->GetSyncMedia() != nullptr;
}
