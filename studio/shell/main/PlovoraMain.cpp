#include <vector>

#include "platform/present/D3dWindowSink.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/EngineFactory.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/StaticHooks.h"

int main(int argc, char** argv) {
  InstallWindowPresentSink();
  InstallStaticRegistrationHooks();
  RegisterAllStatics();
  shell::StudioOptions options;
  for (int i = 1; i < argc; ++i) options.args.push_back(Utf8ToUtf16(argv[i]));
  const int code = shell::RunStudio(options);
  ReleaseEngineSharedInstances();
  return code;
}
