#include "studio/shell/StaticHooks.h"

#include "studio/app/Splash.h"
#include "studio/control/SplineFactory.h"
#include "studio/engine/EngineFactory.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/ShowNames.h"

namespace {

static_assert(static_cast<int32_t>(StaticStep::kCount) <= StaticRegistrationPlan::kMaxSteps);

void RegisterSplashStatics() { RegisterSplashFactory(); }
void RegisterSplineStatics() { RegisterSplineFactory(); }
void RegisterShowStatics() {
  RegisterShowPropertyNames();
  RegisterContentKinds();
}

struct PlannedStep {
  StaticStep step;
  StaticRegistrationHook hook;
};

}  // namespace

void InstallStaticRegistrationHooks() {
  const PlannedStep plan[] = {
      {StaticStep::kGlobalPropertyNames, PropertySetStepHook(PropertySetStep::kGlobalPropertyNames)},
      {StaticStep::kValueTypes, PropertySetStepHook(PropertySetStep::kValueTypes)},
      {StaticStep::kDatabaseFactories, PropertySetStepHook(PropertySetStep::kDatabaseFactories)},
      {StaticStep::kSplashFactory, &RegisterSplashStatics},
      {StaticStep::kEngineFactories, &RegisterEngineStatics},
      {StaticStep::kPropertySetFactories, PropertySetStepHook(PropertySetStep::kClassFactories)},
      {StaticStep::kSplineFactory, &RegisterSplineStatics},
      {StaticStep::kImageModuleFactories, &RegisterImagingStatics},
      {StaticStep::kXMLFactory, PropertySetStepHook(PropertySetStep::kXMLFactory)},
      {StaticStep::kVdfFactory, PropertySetStepHook(PropertySetStep::kVdfFactory)},
      {StaticStep::kShowPropertyNames, &RegisterShowStatics},
  };
  for (const PlannedStep& planned : plan) {
    StaticRegistrationPlan::Program().Set(static_cast<int32_t>(planned.step), planned.hook);
  }
}
