// The "mediaServerSetting" block of a media server, read and written whole
// by the contents that push their settings into it.
#pragma once

#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/Atom.h"

namespace showserver {

// E_FAIL when the server has no block of the full length.
inline HRESULT ReadSetting(IQBAVS1_MediaServer* server, QBMediaServerSetting* out) {
  if (!server) return E_POINTER;
  IQBPropertySet* set = nullptr;
  HRESULT hr = server->GetPropertySet(&set);
  if (hr < 0 || !set) return hr < 0 ? hr : E_FAIL;
  int32_t type = 0;
  uint32_t length = sizeof(*out);
  hr = set->GetProp(&type, 0, AtomFromName("mediaServerSetting"), out, &length);
  set->Release();
  if (hr == 0 && length != sizeof(*out)) hr = E_FAIL;
  return hr;
}

inline HRESULT WriteSetting(IQBAVS1_MediaServer* server, const QBMediaServerSetting& setting) {
  IQBPropertySet* set = nullptr;
  HRESULT hr = server->GetPropertySet(&set);
  if (hr < 0 || !set) return hr < 0 ? hr : E_FAIL;
  hr = set->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), &setting, sizeof(setting));
  set->Release();
  return hr;
}

}  // namespace showserver
