// Which layer carries the keyed source pair of an action's effect.
#include "studio/show/Action.h"
#include "studio/show/Effect.h"
#include "studio/show/ShowHost.h"

HRESULT CQBAction::SetKeyedLayer(int32_t layer) {
  if (!effect_) return E_FAIL;
  const HRESULT hr = effect_->SetKeyedLayer(layer);
  if (hr == 0 && host_) host_->RecalculateTimes();
  return hr;
}

HRESULT CQBAction::GetKeyedLayer(int32_t* layer) const {
  if (!effect_) return E_FAIL;
  return effect_->GetKeyedLayer(layer);
}
