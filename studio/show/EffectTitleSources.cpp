// An effect's title sources held still while an edit takes its action out,
// and their working copies remade when it comes back.
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"

namespace {

bool IsTitle(const CQBContent* content) { return content->ContentType() == 6 || content->ContentType() == 38; }

bool IsTitleSource(const CQBContent* content) { return content && (IsTitle(content) || content->UsesResourceCopy()); }

}  // namespace

void CQBEffect::SuspendTitleSources() {
  for (const auto& e : entries_) {
    CQBContent* content = e->MainContent();
    if (e->Layer() != incoming_ || !IsTitleSource(content)) continue;
    content->SetKeypointGuard(true);
    content->Reset();
  }
}

void CQBEffect::ResumeTitleSources() {
  for (const auto& e : entries_) {
    CQBContent* content = e->MainContent();
    if (e->Layer() != incoming_ || !IsTitleSource(content)) continue;
    content->SetKeypointGuard(false);
    // A title's picture is rendered by the title engine, which is not reached here.
    if (IsTitle(content)) {
      content->UpdateResourceCopy(false, false);
    } else {
      content->UpdateResourceCopy(true, false);
    }
  }
}

void CQBEffect::RefreshResourceCopies() {
  for (const auto& e : entries_) {
    CQBContent* content = e->MainContent();
    if (IsTitleSource(content)) content->UpdateResourceCopy(true, true);
  }
}
