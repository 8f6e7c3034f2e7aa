// The load-time registrations (atoms, value types, class factories and the
// globals of many components): a plan of numbered steps that runs once, in
// step order whatever the order of installation, so that atom ids and
// factory order are the same in every run.
//
// The program's entry owns the plan of the program: which component
// registers what at which step. The property-set subsystem offers the plan
// and its own steps.
#pragma once

#include <cstdint>

using StaticRegistrationHook = void (*)();

// The property-set subsystem's own steps, in the order they keep among
// themselves. The global property names come first of all the atoms: the
// first of them creates the atom table, so they receive 256 and up.
enum class PropertySetStep : int32_t {
  kGlobalPropertyNames,  // the 73 global property names: actualRate is 256 ... KeyMap 328
  kValueTypes,           // the value-type registry and its 41 descriptors
  kClassFactories,       // property set, property lock, property-set cast (interning PROPERTY, ENTRY)
  kXMLFactory,           // the XML reader and writer
  kVdfFactory,           // the VDF store
  kCount
};

// The function of one of the property-set subsystem's own steps, or null.
StaticRegistrationHook PropertySetStepHook(PropertySetStep step);

// The steps and their functions.
class StaticRegistrationPlan {
 public:
  static constexpr int32_t kMaxSteps = 64;

  // The plan RegisterAllStatics runs.
  static StaticRegistrationPlan& Program();

  // Installs the function of `step`. False for a step out of range, a null
  // function, a step already taken, and once the plan has run.
  bool Set(int32_t step, StaticRegistrationHook hook);
  // Runs every step that has a function, in step order; the first call only.
  // A plan given no step runs the property-set subsystem's own steps in
  // their order (a tool or test linking only the libraries below the program).
  void Run();
  bool HasRun() const;

 private:
  StaticRegistrationHook hooks_[kMaxSteps] = {};
  bool ran_ = false;
};

// Idempotent: the first call runs the program's plan, later calls do nothing.
void RegisterAllStatics();
