#include "studio/show/CloneContent.h"

HRESULT CQBContentClone::SetCloneSource(CQBContent* source) {
  if (source == this) return E_INVALIDARG;
  source_ = source;
  return 0;
}
