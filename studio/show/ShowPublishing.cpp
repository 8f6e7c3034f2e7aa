// The show's media description: the set "Plovora" of the VDF store that the
// publisher reads, holding the show's settings, one "Action" set per action
// and the keywords, with the show's picture in the store's standard part.
#include "studio/core/ClassRegistry.h"
#include "studio/properties/Atom.h"
#include "studio/properties/Property.h"
#include "studio/properties/VDF.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"

namespace {

void SetText(IQBPropertySet* set, QBAtom atom, const std::u16string& text) {
  set->SetProp(QBATOM_WCSTRING, 0, atom, text.data(), static_cast<uint32_t>(text.size() * 2));
}

// The action's set without its "Effect" child, with "ContentPath" when its
// main content has a full path; null when no set can be made.
IQBPropertySet* DescribeAction(CQBAction* action) {
  IQBPropertySet* described = nullptr;
  if (CreateRegisteredPropertySet(&described) != 0 || !described) return nullptr;
  IQBPropertySet* source = action->GetPropertySet();
  if (source) {
    described->CopyFrom(source, 0);
    source->Release();
  }
  described->RemoveProp(ShowAtom<"Effect">(), 0, QBPS_DEFAULT_INDEX, true);
  CQBContent* content = action->MainContent();
  const std::u16string path = content ? content->GetFullPath() : std::u16string();
  if (!path.empty()) SetText(described, ShowAtom<"ContentPath">(), path);
  return described;
}

}  // namespace

HRESULT CQBShow::WriteMediaDescription() {
  IQBVDF* store = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, reinterpret_cast<void**>(&store));
  if (FAILED(hr) || !store) return FAILED(hr) ? hr : E_FAIL;
  IQBPropertySet* root = nullptr;
  hr = store->CreateNamedSet("Plovora", &root);
  if (FAILED(hr) || !root) {
    store->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  root->CopyFrom(showSet_.Value(), QBPS_COPY_DEEP);
  StoreScriptOffsets(root);
  if (!script_.empty()) SetText(root, ShowAtom<"TPScript">(), script_);
  for (QBAtom atom : {ShowAtom<"CQBContentCam">(), ShowAtom<"CQBContentMic">(), ShowAtom<"ReferenceCount">(),
                      ShowAtom<"ContentType">(), ShowAtom<"PublishableState">(), ShowAtom<"RerecordState">(),
                      ShowAtom<"State">(), ShowAtom<"SaveCount">(), ShowAtom<"Publisher">(), ShowAtom<"ICONDATA">()}) {
    root->RemoveProp(atom, 0, QBPS_DEFAULT_INDEX, true);
  }
  for (int32_t i = 0; i < actions_.Count(); ++i) {
    IQBPropertySet* described = DescribeAction(actions_.GetAction(i));
    if (!described) continue;
    root->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(i), ShowAtom<"Action">(), &described, sizeof(described));
    described->Release();
  }
  hr = store->CreateStandard();
  IQBVDFStandard* standard = nullptr;
  if (SUCCEEDED(hr)) hr = store->QueryInterface(IID_IQBVDFStandard, reinterpret_cast<void**>(&standard));
  if (SUCCEEDED(hr) && standard && thumbnail_.Picture().plane[0]) hr = standard->SetThumbnail(&thumbnail_.Picture());
  if (standard) standard->Release();
  SetText(root, ShowAtom<"Keywords">(), CollectKeywords());
  root->Release();
  if (mediaDescription_) mediaDescription_->Release();
  mediaDescription_ = store;
  return FAILED(hr) ? hr : 0;
}
