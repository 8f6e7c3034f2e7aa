// Operation 134: an action whose content was edited outside the show editor
// (the title page editor) applied to the show.
#include "studio/control/Controller.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/ImageContent.h"

namespace {

bool IsTitle(const CQBContent* content) { return content && (content->ContentType() == 6 || content->ContentType() == 38); }

}  // namespace

HRESULT CQBTavCtrl::ApplyAction(CQBAction* action) {
  if (!action) return E_FAIL;
  if (runningEffect_) FinishCurrentAction(true, true);
  // The title contents of the incoming layer's two sources show their stored
  // texts again: the working copy takes them and its picture and thumbnail
  // are made anew.
  if (CQBEffect* effect = action->Effect()) {
    CQBContent* done = nullptr;
    for (int32_t slot : {1, 0}) {
      CQBContent* content = effect->FindContent(effect->IncomingLayer(), slot);
      if (!IsTitle(content) || content == done) continue;
      if (auto* title = dynamic_cast<CQBContentImg*>(content)) title->ApplyStoredFieldTexts();
      done = content;
    }
  }
  if (ui_) ui_->UpdateTeleprompterAction(action);
  return 0;
}
