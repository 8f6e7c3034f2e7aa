// The program's load-time plan: which subsystem registers what, at which
// step. RegisterAllStatics runs the steps in this order, so that atom ids
// and factory order are the same in every run.
#pragma once

#include <cstdint>

// The steps of the load-time order. Numbers in brackets are positions in
// the class registry; a step no subsystem fills yet is skipped.
enum class StaticStep : int32_t {
  kCoreGlobals,            // texts, maps and service objects of the core runtime, the shell and the file
                           // browser, the browser's place table
  kGlobalPropertyNames,    // the 73 global property names: actualRate is 256 ... KeyMap 328 (property sets)
  kShowWizardLayout,       // the show wizard's layout records
  kValueTypes,             // the value-type registry and its 41 descriptors (property sets)
  kUIManagerFactory,       // [1] the main view's factory
  kControllerFactory,      // [2] the controller's factory and the control globals
  kDatabaseFactories,      // [3-6] node database, its containers, the block file
  kLiveStreamingFactories, // [7-10] the live streamers
  kMediaPublisherFactory,  // [11] the media publisher and the publishing globals
  kSplashFactory,          // [12] the splash object, its critical section first (application services)
  kIconCacheFactory,       // [13] the thumbnail cache and the browser's globals
  kEngineFactories,        // [14-17] engine factories, geometry classes, rounding routines, the clamping
                           // table and the processor features
  kPropertySetFactories,   // [18-20] property set, property lock, property-set cast (property sets)
  kRealFactory,            // [21] the RealMedia encoder wrapper
  kSplineFactory,          // [22] splines and the expression compiler's constant
  kImageModuleFactories,   // [23-36] the image modules and their manager (image modules)
  kXMLFactory,             // [37] the XML reader and writer (property sets)
  kShellFactories,         // [38-39] system configuration, application launcher
  kVdfFactory,             // [40] the VDF store and its mutex
  kCodecFactories,         // [41-44] the frame codecs
  kShowPropertyNames,      // the show model's property names, after every name with a fixed id
  kPageFactory,            // the authoring layer's pages of the main view's frames
  kCount
};

// Installs the program's plan (every step a subsystem fills) as the plan
// RegisterAllStatics runs. Call once before it; later calls change nothing.
void InstallStaticRegistrationHooks();
