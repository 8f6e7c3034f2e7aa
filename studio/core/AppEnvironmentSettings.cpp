// The settings step of the application environment.
#include "platform/resources/Resources.h"
#include "resources/ResourceIds.h"
#include "studio/core/AppEnvironment.h"
#include "studio/core/AppProps.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/Splash.h"

void AppEnvironment::DeleteSettings() {
  delete settings;
  settings = nullptr;
}

int32_t AppEnvironment::GetAppVideoType() const {
  if (!settings) return 0;
  IQBPropertySet* app = settings->GetApplicationSet();
  if (!app) return 0;
  int32_t type = 0, value = 0;
  // Goes in as the room in value and comes back as the size of the stored data, so a property of
  // another size counts as absent and the answer is 0.
  uint32_t length = sizeof value;
  HRESULT hr = app->GetProp(&type, 0, AtomFromName("AppVideoType"), &value, &length);
  app->Release();
  return SUCCEEDED(hr) && length == sizeof value ? value : 0;
}

HRESULT AppEnvironment::LoadAppSettings() {
  IQBPMSplash* splash = nullptr;
  // The result is not checked: without a splash object the pointer stays null and loading goes on
  // without the status line.
  QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash));
  delete settings;
  settings = new CQBAppProps();
  settings->Load(GetAppSettingsPath());
  if (splash) {
    Quelbrook::String text, prefix;
    text.LoadString(GetResourcePackModule(), IDS_STATUS_SETTINGS);
    prefix.LoadString(GetResourcePackModule(), IDS_STATUS_SETTINGS_PREFIX);
    splash->AddStatus(text, prefix, kStatusToSplash | kStatusToLog);
  }
  // Runs after the settings are loaded, and its result is this method's result.
  HRESULT hr = OpenTitleEngine();
  if (splash) splash->Release();
  return hr;
}
