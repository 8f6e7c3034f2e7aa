// What a test of a started controller needs once per suite: the window
// layer, the simulated sound card, the language pack, the show's names and
// content kinds, the controller's factory and the launcher's placeholders.
#pragma once

#include "platform/audio/AudioCard.h"
#include "platform/resources/Resources.h"
#include "platform/ui/UiApplication.h"
#include "studio/control/Controller.h"
#include "studio/control/HostPlaceholders.h"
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
