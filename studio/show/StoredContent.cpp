/*
 * Stands in for a content that cannot be played by recording its layer, slot and run state,
 * without loading anything. The input index is not a member: it is read from and written to "ID"
 * in the stored set.
 */
#include "studio/show/StoredContent.h"

#include "studio/properties/Atom.h"
#include "studio/show/BindChecks.h"
#include "studio/show/ShowAtom.h"

CQBContentStored::CQBContentStored(IQBShowHost* host, IQBPropertySet* set, int32_t type) : CQBContent(host, set) {
  if (!set) contentType_ = type;
  BindProperties();
  // A stored type wins; the argument fills in only when the type of a given set reads 0.
  if (set && type != 0 && contentType_.Value() == 0) contentType_ = type;
}

HRESULT CQBContentStored::Prepare(int32_t layer, int32_t slot) {
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentPrepared;
  return 0;
}

HRESULT CQBContentStored::Execute(int32_t layer, int32_t slot, int32_t) {
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentExecuting;
  return 0;
}

HRESULT CQBContentStored::Reset() {
  runState_ = kContentReset;
  return 0;
}

HRESULT CQBContentStored::Unload() {
  runState_ = kContentUnloaded;
  return 0;
}

int32_t CQBContentStored::GetInputIndex() {
  int32_t id = 0;
  // An "ID" that cannot be read gives index 0.
  return showbind::ReadInt32(contentSet_.Value(), ShowAtom<"ID">(), 0, &id) ? id : 0;
}

void CQBContentStored::SetInputIndex(int32_t index) {
  IQBPropertySet* set = contentSet_.Value();
  if (set) set->SetProp(QBATOM_INT32, 0, ShowAtom<"ID">(), &index, 4);
}
