// The settings step of the application environment.
#include "resources/ResourceIds.h"
#include "platform/resources/Resources.h"
#include "studio/core/AppEnvironment.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/Splash.h"

void AppEnvironment::DeleteSettings() {}

int32_t AppEnvironment::GetAppVideoType() const { return 0; }

HRESULT AppEnvironment::LoadAppSettings() {
  IQBPMSplash* splash = nullptr;
  QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash));
  if (splash) {
    Quelbrook::String text, prefix;
    text.LoadString(GetResourcePackModule(), IDS_STATUS_SETTINGS);
    prefix.LoadString(GetResourcePackModule(), IDS_STATUS_SETTINGS_PREFIX);
    splash->AddStatus(text, prefix, kStatusToSplash | kStatusToLog);
  }
  HRESULT hr = OpenTitleEngine();
  if (splash) splash->Release();
  return hr;
}
