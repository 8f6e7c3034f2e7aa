// The load-time registrations of the program (atoms, value types, class
// factories and the globals of many components), run in one fixed order so
// atom ids and factory order are the same in every run.
//
// The property-set subsystem makes its own entries. The components above it
// (which it does not link) fill theirs through hooks: each installs, before
// RegisterAllStatics runs, the function of its step; the steps then run in
// the order below whatever the order of installation.
#pragma once

#include <cstdint>

// The steps of the load-time order. Numbers in brackets are positions in
// the class registry.
enum class StaticStep : int32_t {
  kCoreGlobals,            // texts, maps and service objects of the core runtime, the shell and the file
                           // browser, the browser's place table (hook)
  kGlobalPropertyNames,    // the 73 global property names: actualRate is 256 ... KeyMap 328 (own)
  kShowWizardLayout,       // the show wizard's layout records (hook)
  kValueTypes,             // the value-type registry and its 41 descriptors (own)
  kUIManagerFactory,       // [1] the main view's factory (hook)
  kControllerFactory,      // [2] the controller's factory and the control globals (hook)
  kDatabaseFactories,      // [3-6] node database, its containers, the block file (hook)
  kLiveStreamingFactories, // [7-10] the live streamers (hook)
  kMediaPublisherFactory,  // [11] the media publisher and the publishing globals (hook)
  kSplashFactory,          // [12] the splash object, its critical section first (hook)
  kIconCacheFactory,       // [13] the thumbnail cache and the browser's globals (hook)
  kEngineFactories,        // [14-17] engine factories, geometry classes, rounding routines, the clamping
                           // table and the processor features (hook)
  kPropertySetFactories,   // [18-20] property set, property lock, property-set cast (own)
  kRealFactory,            // [21] the RealMedia encoder wrapper (hook)
  kSplineFactory,          // [22] splines and the expression compiler's constant (hook)
  kImageModuleFactories,   // [23-36] the image modules and their manager (hook)
  kXMLFactory,             // [37] the XML reader and writer (own)
  kShellFactories,         // [38-39] system configuration, application launcher (hook)
  kVdfFactory,             // [40] the VDF store and its mutex (hook)
  kCodecFactories,         // [41-44] the frame codecs (hook)
  kCount
};

using StaticRegistrationHook = void (*)();

// Installs the function that makes the registrations of `step`. False when
// the step is one the property-set subsystem makes itself, already has a
// hook, or the registrations have run.
bool SetStaticRegistrationHook(StaticStep step, StaticRegistrationHook hook);

// The steps and their functions; RegisterAllStatics runs the program's plan.
class StaticRegistrationPlan {
 public:
  // The plan of the program, with the property-set subsystem's own steps.
  static StaticRegistrationPlan& Program();

  // A hook of another component (refused for own steps, taken steps, and
  // once the plan has run).
  bool Set(StaticStep step, StaticRegistrationHook hook);
  // A step the property-set subsystem makes itself.
  void SetOwn(StaticStep step, StaticRegistrationHook hook);
  // Runs every step that has a function, in step order; the first call only.
  void Run();
  bool HasRun() const;

 private:
  static constexpr int32_t kSteps = static_cast<int32_t>(StaticStep::kCount);
  StaticRegistrationHook hooks_[kSteps] = {};
  bool own_[kSteps] = {};
  bool ran_ = false;
};

// Idempotent: the first call registers everything, later calls do nothing.
void RegisterAllStatics();
