#include "studio/shell/StaticHooks.h"

#include "studio/core/Splash.h"
#include "studio/engine/EngineFactory.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

void RegisterSplashStatics() { RegisterSplashFactory(); }

}  // namespace

void InstallStaticRegistrationHooks() {
  SetStaticRegistrationHook(StaticStep::kSplashFactory, RegisterSplashStatics);
  SetStaticRegistrationHook(StaticStep::kEngineFactories, RegisterEngineStatics);
  SetStaticRegistrationHook(StaticStep::kImageModuleFactories, RegisterImagingStatics);
}
