// The settings step of the application environment.
#include "platform/resources/Resources.h"
#include "resources/ResourceIds.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/core/ClassRegistry.h"
#include "studio/app/Splash.h"
#include "studio/properties/FormattedAccess.h"

// AppEnvironment.h only declares CQBAppProps, so this must stay where AppProps.h is included:
// deleting an incomplete class would not run its destructor.
void AppEnvironment::DeleteSettings() {
  delete settings;
  settings = nullptr;
}

int32_t AppEnvironment::GetAppVideoType() const {
  if (!settings) return 0;
  IQBPropertySet* app = settings->GetApplicationSet();
  if (!app) return 0;
  int32_t value = 0;
  pgetf(app, "AppVideoType%i", &value);
  app->Release();
  return value;
}

HRESULT AppEnvironment::LoadAppSettings() {
  IQBPMSplash* splash = nullptr;
  QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash));
  delete settings;
  settings = new CQBAppProps();
  // Init must have run before this, since both the path and the folder defaults come from the
  // environment's folders. An unreadable file does not stop start-up, because Load then fills in
  // defaults.
  settings->Load(GetAppSettingsPath());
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
