#include "studio/show/CloneContent.h"

CQBContentClone::CQBContentClone(IQBShowHost* host, int32_t type) : CQBContent(host) {
  contentType_ = type;
  BindProperties();
}

HRESULT CQBContentClone::SetCloneSource(CQBContent* source) {
  if (source == this) return E_INVALIDARG;
  source_ = source;
  return 0;
}

HRESULT CQBContentClone::Prepare(int32_t layer, int32_t slot) {
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentPrepared;
  return 0;
}

HRESULT CQBContentClone::Execute(int32_t layer, int32_t slot, int32_t) {
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentExecuting;
  return 0;
}

HRESULT CQBContentClone::Reset() {
  runState_ = kContentReset;
  return 0;
}

HRESULT CQBContentClone::Unload() {
  runState_ = kContentUnloaded;
  return 0;
}
