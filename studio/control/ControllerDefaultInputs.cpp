// The content a show input shows until an input switch gives it another:
// a copy of the controller's default input picture.
#include "studio/control/Controller.h"
#include "studio/properties/Atom.h"
#include "studio/show/Content.h"
#include "studio/show/ShowAtom.h"

CQBContent* CQBTavCtrl::CreateDefaultInputContent() {
  CQBContent* picture = BuiltIn(kDefaultInput);
  if (!picture) return nullptr;
  CQBContent* copy = nullptr;
  if (FAILED(picture->Duplicate(&copy)) || !copy || copy == picture) return nullptr;
  if (IQBPropertySet* set = copy->GetPropertySet()) {
    const int32_t off = 0;
    set->SetProp(QBATOM_INT32, 0, ShowAtom<"UseResCopyInt">(), &off, sizeof(off));
    set->Release();
  }
  return copy;
}
