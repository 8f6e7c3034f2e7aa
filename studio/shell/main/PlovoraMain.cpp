#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/present/D3dWindowSink.h"
#include "platform/ui/DialogService.h"
#include "platform/win32/ProcessHeap.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/pages/PageStatics.h"
#include "studio/authoring/thumbnails/IconCache.h"
#include "studio/engine/EngineFactory.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/publishing/LiveStreamingGlintra.h"
#include "studio/publishing/LiveStreamingReal.h"
#include "studio/publishing/LiveStreamingWM.h"
#include "studio/publishing/MediaPublisher.h"
#include "studio/publishing/VlogCallback.h"
#include "studio/publishing/NetLiveStreamingClient.h"
#include "studio/shell/CrashHandler.h"
#include "studio/shell/CrashReport.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/StaticHooks.h"

int main(int argc, char** argv) {
  // The report of a crashed instance, started by its crash handler.
  if (argc == 3 && std::string(argv[1]) == "--crash-report") {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
      // Nobody to ask: the report goes to the log, the boxes answer themselves.
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      plvui::ScriptedDialogService unattended;
      return shell::RunCrashReport(argv[2]);
    }
    return shell::RunCrashReport(argv[2]);
  }
  // The studio is a window: without a screen it says so at once rather than
  // run where nobody sees it (an explicit QT_QPA_PLATFORM, offscreen for
  // tests, is taken as it is).
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "plovora: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without a screen)\n");
    return 1;
  }
  plv::win32::KeepLargeBlocksMapped();
  // This program shows its own crash reports (--crash-report above).
  {
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) shell::SetCrashReporter(std::string(path, static_cast<size_t>(n)));
  }
  InstallWindowPresentSink();
  InstallStaticRegistrationHooks();
  authoring::InstallPageStatics();
  RegisterAllStatics();
  // The program's thumbnail cache (the shell below it has only a stand-in).
  RegisterIconCacheFactory();
  // The media publisher the engine manager's publication runs.
  RegisterMediaPublisher();
  // The main view's video-hosting callbacks.
  RegisterVlogCallback();
  // The live streamers of the RTMP, Windows Media, RealMedia and network-receiver kinds.
  RegisterLiveStreamingGlintra();
  RegisterLiveStreamingWM();
  RegisterLiveStreamingReal();
  RegisterNetLiveStreamingClient();
  shell::StudioOptions options;
  for (int i = 1; i < argc; ++i) options.args.push_back(Utf8ToUtf16(argv[i]));
  const int code = shell::RunStudio(options);
  ReleaseEngineSharedInstances();
  return code;
}
