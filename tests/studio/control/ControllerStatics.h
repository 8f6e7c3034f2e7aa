// What a test of a started controller needs once per suite: the window
// layer, the simulated sound card, the language pack, the show's names and
// content kinds, the controller's factory and the launcher's placeholders.
#pragma once

#include "platform/audio/AudioCard.h"
#include "platform/resources/Resources.h"
#include "platform/ui/UiApplication.h"
#include "studio/control/Controller.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/core/ClassRegistry.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/ShowNames.h"

inline void RegisterControllerTestStatics() {
  InitUiApplication();
  plv::audio::SelectAudioCard("sim");
  if (!GetResourcePackModule()) SetResourceModule(LoadLibraryW(u"Plovora30en_US.dll"));
  RegisterShowPropertyNames();
  RegisterContentKinds();
  RegisterControllerFactory();
  RegisterHostPlaceholders();
}

// A controller made through its factory and started with `view` over new
// settings, with the build's program folders; null when either step fails.
inline CQBTavCtrl* StartTestController(IQBTavUIMgr* view) {
  IQBTavCtrl* made = nullptr;
  if (QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made)) != S_OK || !made)
    return nullptr;
  auto* c = static_cast<CQBTavCtrl*>(made);
  c->SetFolders({PLV_BINARY_DIR u"/bin", {}, PLV_BINARY_DIR u"/bin"});
  IQBPropertySet* settings = nullptr;
  CreateRegisteredPropertySet(&settings);
  if (c->Initialize(view, settings, nullptr, nullptr, GetResourcePackModule(), nullptr, nullptr) != 0) {
    c->Release();
    return nullptr;
  }
  c->SetReady(true);
  return c;
}
