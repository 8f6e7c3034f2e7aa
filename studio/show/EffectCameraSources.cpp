// The sources of camera effects: the key background duplicated from the
// show's input, clones of a camera (or the no-camera picture), and the
// missing-input picture for an incoming entry that has none.
#include "studio/properties/Atom.h"
#include "studio/show/Content.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"

namespace {

void WriteFreezeTime(CQBContent* content, int64_t freeze) {
  IQBPropertySet* set = content->GetPropertySet();
  if (!set) return;
  set->SetProp(QBATOM_INT64, 0, ShowAtom<"FreezeTime">(), &freeze, sizeof(freeze));
  set->Release();
}

// `made` becomes the entry's content: a camera input is lent (the input
// control owns it), anything else is taken over.
void PutContent(QBEffectSet* entry, CQBContent* made) {
  if (made->IsCameraInput()) {
    entry->SetInputContent(made);
    return;
  }
  entry->SetContent(made);
  entry->SetInputId(-1);
}

}  // namespace

void CQBEffect::ResolveCameraSources(QBEffectSet* entry, bool stopFirst, bool* stopped) {
  if (!entry || !host_) return;
  auto stopOnce = [&] {
    if (!stopFirst || (stopped && *stopped)) return;
    host_->StopForSourceChange();
    if (stopped) *stopped = true;
  };
  // 1. The key background: a copy of the show's content of the input the keyed entry names.
  if (entry->KeyedNdx() != 0 && !entry->HasSourcePath()) {
    QBEffectSet* named = FindEffectSet(incoming_, entry->KeyedNdx());
    CQBContent* source = named ? host_->ShowInput(named->InputId()) : nullptr;
    CQBContent* copy = nullptr;
    if (source) {
      stopOnce();
      if (FAILED(source->Duplicate(&copy))) copy = nullptr;
    }
    if (copy) {
      PutContent(entry, copy);
      if (copy != source) {
        IQBShowEngine* engine = host_->Engine();
        const int32_t mode = engine ? engine->DirectorMode() : kDirectorIdle;
        const bool shown = (mode & (kDirectorPublish | kDirectorReview)) != 0;
        WriteFreezeTime(copy, fxId_ == 1900 && !shown ? 0 : source->FreezeTime());
      }
    }
  }
  // 2. A clone of the entry's content for the slot "CloneNdx" names.
  CQBContent* content = entry->MainContent();
  QBEffectSet* cloneEntry = entry->CloneNdx() != 0 ? FindEffectSet(incoming_, entry->CloneNdx()) : nullptr;
  if (content && cloneEntry && cloneEntry != entry) {
    CQBContent* clone = nullptr;
    const int32_t type = content->ContentType();
    if (content->IsCameraInput() || type == contenttype::kCamera || type == contenttype::kInputClone) {
      const int32_t input = content->IsCameraInput() ? content->GetInputIndex() : entry->InputId();
      CQBContent* camera = host_->GetActiveCamera(input);
      if (!camera || FAILED(camera->CreateClone(&clone))) clone = nullptr;
      if (!camera) clone = QBEffectSet::NewNoCameraPicture(host_);
    } else if (FAILED(content->CreateClone(&clone))) {
      clone = nullptr;
    }
    if (clone) {
      stopOnce();
      PutContent(cloneEntry, clone);
    }
  }
  // 3. An incoming entry without a content shows the missing-input picture.
  if (entry->Layer() == incoming_ && !entry->MainContent()) {
    CQBContent* missing = host_->MissingInputPicture();
    CQBContent* copy = nullptr;
    if (missing && SUCCEEDED(missing->Duplicate(&copy)) && copy && copy != missing) {
      stopOnce();
      entry->SetContent(copy);
    }
  }
}
