#include "platform/ui/D3dWindowSink.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"
#include "studio/engine/EngineFactory.h"

int main(int argc, char** argv) {
  InstallWindowPresentSink();
  InstallStaticRegistrationHooks();
  RegisterAllStatics();
  ReleaseEngineSharedInstances();
  return 0;
}
