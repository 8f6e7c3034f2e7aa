#include "studio/shell/StaticHooks.h"

#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"

void InstallStaticRegistrationHooks() {
  SetStaticRegistrationHook(StaticStep::kImageModuleFactories, RegisterImagingStatics);
}
