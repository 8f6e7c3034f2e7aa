#include "platform/present/D3dWindowSink.h"
#include "studio/engine/EngineFactory.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

int main(int argc, char** argv) {
  InstallWindowPresentSink();
  InstallStaticRegistrationHooks();
  RegisterAllStatics();
  ReleaseEngineSharedInstances();
  return 0;
}
