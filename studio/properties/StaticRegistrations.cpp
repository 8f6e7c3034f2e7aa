#include "studio/properties/StaticRegistrations.h"

#include <mutex>

#include "studio/properties/PropertySetFactory.h"
#include "studio/properties/ValueTypes.h"

void RegisterAllStatics() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each subsystem appends its registrations here, in subsystem order.
    // The global property names come first: the first of them creates the
    // atom table, so they receive 256 and up in every run.
    RegisterGlobalPropertyNames();
    RegisterValueTypes();
    // Class factories, in registration order.
    RegisterPropertySetFactories();
  });
}
