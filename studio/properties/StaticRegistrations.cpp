#include "studio/properties/StaticRegistrations.h"

#include <mutex>

#include "studio/properties/PropertySetCast.h"
#include "studio/properties/PropertySetFactory.h"
#include "studio/properties/ValueTypes.h"

namespace {

// Registration happens on the loading thread before any other thread runs;
// the lock only keeps a careless early caller from racing it.
std::recursive_mutex& PlanLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool ValidStep(StaticStep step) {
  return static_cast<int32_t>(step) >= 0 && step < StaticStep::kCount;
}

}  // namespace

StaticRegistrationPlan& StaticRegistrationPlan::Program() {
  static StaticRegistrationPlan* const plan = [] {
    auto* p = new StaticRegistrationPlan;  // lives for the whole process
    // The property-set subsystem's own steps. The global property names come
    // first of all the atoms: the first of them creates the atom table, so
    // they receive 256 and up in every run.
    p->SetOwn(StaticStep::kGlobalPropertyNames, &RegisterGlobalPropertyNames);
    p->SetOwn(StaticStep::kValueTypes, &RegisterValueTypes);
    p->SetOwn(StaticStep::kPropertySetFactories, [] {
      RegisterPropertySetFactories();
      RegisterPropertySetCastFactory();
    });
    p->SetOwn(StaticStep::kXMLFactory, &RegisterXMLFactory);
    return p;
  }();
  return *plan;
}

bool StaticRegistrationPlan::Set(StaticStep step, StaticRegistrationHook hook) {
  std::lock_guard<std::recursive_mutex> hold(PlanLock());
  if (!ValidStep(step) || !hook || ran_) return false;
  auto i = static_cast<int32_t>(step);
  if (own_[i] || hooks_[i]) return false;
  hooks_[i] = hook;
  return true;
}

void StaticRegistrationPlan::SetOwn(StaticStep step, StaticRegistrationHook hook) {
  std::lock_guard<std::recursive_mutex> hold(PlanLock());
  if (!ValidStep(step) || ran_) return;
  auto i = static_cast<int32_t>(step);
  hooks_[i] = hook;
  own_[i] = true;
}

void StaticRegistrationPlan::Run() {
  std::lock_guard<std::recursive_mutex> hold(PlanLock());
  if (ran_) return;
  ran_ = true;
  for (StaticRegistrationHook hook : hooks_) {
    if (hook) hook();
  }
}

bool StaticRegistrationPlan::HasRun() const {
  std::lock_guard<std::recursive_mutex> hold(PlanLock());
  return ran_;
}

bool SetStaticRegistrationHook(StaticStep step, StaticRegistrationHook hook) {
  return StaticRegistrationPlan::Program().Set(step, hook);
}

void RegisterAllStatics() { StaticRegistrationPlan::Program().Run(); }
