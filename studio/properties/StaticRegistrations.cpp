/*
 * Collects registration hooks by step number and runs them once, in ascending order of step. Set
 * fills free steps until Run begins; if no hook was set by then, Run calls the built-in ones from
 * PropertySetStepHook. One lock guards the plan and stays held while the hooks run, so a second
 * thread calling Run waits until they are done.
 */
#include "studio/properties/StaticRegistrations.h"

#include <mutex>

#include "studio/properties/PropertySetCast.h"
#include "studio/properties/PropertySetFactory.h"
#include "studio/properties/VDF.h"
#include "studio/properties/ValueTypes.h"

namespace {

// Registration happens on the loading thread before any other thread runs;
// the lock only keeps a careless early caller from racing it.
std::recursive_mutex& PlanLock() {
  static std::recursive_mutex lock;
  return lock;
}

void RegisterClassFactories() {
  RegisterPropertySetFactories();
  RegisterPropertySetCastFactory();
}

}  // namespace

StaticRegistrationHook PropertySetStepHook(PropertySetStep step) {
  switch (step) {
    case PropertySetStep::kGlobalPropertyNames: return &RegisterGlobalPropertyNames;
    case PropertySetStep::kValueTypes: return &RegisterValueTypes;
    case PropertySetStep::kClassFactories: return &RegisterClassFactories;
    case PropertySetStep::kXMLFactory: return &RegisterXMLFactory;
    case PropertySetStep::kVdfFactory: return &RegisterVdfFactory;
    case PropertySetStep::kCount: break;
  }
  return nullptr;
}

StaticRegistrationPlan& StaticRegistrationPlan::Program() {
  static StaticRegistrationPlan* const plan = new StaticRegistrationPlan;  // lives for the whole process
  return *plan;
}

bool StaticRegistrationPlan::Set(int32_t step, StaticRegistrationHook hook) {
  std::lock_guard<std::recursive_mutex> hold(PlanLock());
  // The first hook for a step wins, and later ones are refused.
  if (step < 0 || step >= kMaxSteps || !hook || ran_ || hooks_[step]) return false;
  hooks_[step] = hook;
  return true;
}

void StaticRegistrationPlan::Run() {
  std::lock_guard<std::recursive_mutex> hold(PlanLock());
  if (ran_) return;
  // Set before the hooks run, so one that calls Run again returns at once; the recursive lock lets
  // it in.
  ran_ = true;
  bool any = false;
  for (StaticRegistrationHook hook : hooks_) {
    if (!hook) continue;
    any = true;
    hook();
  }
  if (any) return;
  for (int32_t i = 0; i < static_cast<int32_t>(PropertySetStep::kCount); ++i) {
    // The result is called unchecked, so each step below kCount needs a case in
    // PropertySetStepHook.
    PropertySetStepHook(static_cast<PropertySetStep>(i))();
  }
}

bool StaticRegistrationPlan::HasRun() const {
  std::lock_guard<std::recursive_mutex> hold(PlanLock());
  return ran_;
}

void RegisterAllStatics() { StaticRegistrationPlan::Program().Run(); }
