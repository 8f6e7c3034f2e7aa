/*
 * Fills the process-wide StaticRegistrationPlan with one hook for each step that has a row in a
 * local table. Nothing is registered while the table is installed: the small wrapper functions
 * only run when the plan calls their hooks. The wrappers exist to give registrations from
 * different subsystems one hook signature, or to group several of them under one step.
 */
#include "studio/shell/StaticHooks.h"

#include "studio/app/Splash.h"
#include "studio/control/Controller.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/control/SplineFactory.h"
#include "studio/engine/EngineFactory.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/prompter/ZebTitleEngine.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/ShowNames.h"
#include "studio/shell/Coach.h"
#include "studio/shell/standins/ShellFactories.h"

namespace {

// A step's enum value is used directly as its slot number in the plan, so an enum that outgrows
// the plan stops the build here.
static_assert(static_cast<int32_t>(StaticStep::kCount) <= StaticRegistrationPlan::kMaxSteps);

void RegisterSplashStatics() { RegisterSplashFactory(); }
void RegisterSplineStatics() { RegisterSplineFactory(); }
void RegisterControllerStatics() { RegisterControllerFactory(); }
void RegisterViewStatics() { shell::RegisterViewFactory(); }
void RegisterIconCacheStatics() { RegisterIconCachePlaceholder(); }
void RegisterShellStatics() {
  shell::RegisterShellFactories();
  InstallTitleEngineAdapter();
  // The provider calls GetCoach each time it is asked, so no coach object has to exist when this
  // step runs.
  QBCOACH::SetCoachProvider([]() -> QBCOACH::IQBCoach* { return QBCOACH::GetCoach(); });
}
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
  // The order of the rows has no effect, because each row names its own slot. kDatabaseFactories,
  // for example, is listed before kUIManagerFactory but has the higher step number.
  const PlannedStep plan[] = {
      {StaticStep::kGlobalPropertyNames, PropertySetStepHook(PropertySetStep::kGlobalPropertyNames)},
      {StaticStep::kValueTypes, PropertySetStepHook(PropertySetStep::kValueTypes)},
      {StaticStep::kDatabaseFactories, PropertySetStepHook(PropertySetStep::kDatabaseFactories)},
      {StaticStep::kUIManagerFactory, &RegisterViewStatics},
      {StaticStep::kControllerFactory, &RegisterControllerStatics},
      {StaticStep::kSplashFactory, &RegisterSplashStatics},
      {StaticStep::kIconCacheFactory, &RegisterIconCacheStatics},
      {StaticStep::kEngineFactories, &RegisterEngineStatics},
      {StaticStep::kPropertySetFactories, PropertySetStepHook(PropertySetStep::kClassFactories)},
      {StaticStep::kSplineFactory, &RegisterSplineStatics},
      {StaticStep::kImageModuleFactories, &RegisterImagingStatics},
      {StaticStep::kXMLFactory, PropertySetStepHook(PropertySetStep::kXMLFactory)},
      {StaticStep::kShellFactories, &RegisterShellStatics},
      {StaticStep::kVdfFactory, PropertySetStepHook(PropertySetStep::kVdfFactory)},
      {StaticStep::kShowPropertyNames, &RegisterShowStatics},
  };
  for (const PlannedStep& planned : plan) {
    StaticRegistrationPlan::Program().Set(static_cast<int32_t>(planned.step), planned.hook);
  }
}
