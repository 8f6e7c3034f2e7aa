#include "studio/shell/StaticHooks.h"

#include "studio/app/Splash.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

void RegisterSplashStatics() { RegisterSplashFactory(); }

}  // namespace

void InstallStaticRegistrationHooks() {
  SetStaticRegistrationHook(StaticStep::kSplashFactory, RegisterSplashStatics);
  SetStaticRegistrationHook(StaticStep::kImageModuleFactories, RegisterImagingStatics);
}
