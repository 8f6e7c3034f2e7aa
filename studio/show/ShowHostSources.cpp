// The host's defaults for what effects and contents ask of the show.
#include "studio/show/Content.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"

CQBContent* IQBShowHost::ShowInput(int32_t input) {
  CQBShow* show = CurrentShow();
  return show ? show->GetActiveInputContent(input) : nullptr;
}

void IQBShowHost::ForgetContent(CQBContent* content) {
  // Grid and show are cleared independently, because either may hold the pointer while the other
  // is missing.
  if (QBLayerGrid* grid = LayerGrid()) grid->Forget(content);
  if (CQBShow* show = CurrentShow()) show->ForgetInputContent(content);
}

void IQBShowHost::ForgetEffect(CQBEffect*) {}

CQBContent* HeadlessShowHost::CreateDefaultInputContent() {
  CQBContent* copy = nullptr;
  // Each caller gets its own duplicate, so defaultInput_ itself is not handed out; a failed
  // duplication yields null.
  if (!defaultInput_ || defaultInput_->Duplicate(&copy) < 0) return nullptr;
  return copy;
}
