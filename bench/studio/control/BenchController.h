// The controller as the control benchmarks start it: the registrations a
// program makes (the build's pack in bin/ beside bench/, offscreen Qt, the
// simulated sound card, the director's trace to /dev/null) and a new
// controller, not yet initialised.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/audio/AudioCard.h"
#include "platform/resources/Resources.h"
#include "platform/ui/UiApplication.h"
#include "studio/control/Controller.h"
#include "studio/control/DirectorTrace.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/ShowNames.h"

// The build's bin/ folder (beside bench/).
inline std::filesystem::path BenchBinFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

// The registrations, then a new controller (null when none is made);
// `trace` receives the /dev/null stream the director traces into (the caller closes it).
inline CQBTavCtrl* StartBenchController(FILE** trace) {
  const std::filesystem::path bin = BenchBinFolder();
  setenv("PLOVORA_PACK_PATH", bin.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  RegisterAllStatics();
  RegisterImagingStatics();
  RegisterShowPropertyNames();
  InitUiApplication();
  plv::audio::SelectAudioCard("sim");
  SetResourceModule(LoadLibraryW(u"Plovora30en_US.dll"));
  RegisterControllerFactory();
  RegisterHostPlaceholders();
  *trace = std::fopen("/dev/null", "w");
  SetDirectorTraceStream(*trace);
  IQBTavCtrl* made = nullptr;
  QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made));
  return static_cast<CQBTavCtrl*>(made);
}
