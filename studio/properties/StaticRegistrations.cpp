#include "studio/properties/StaticRegistrations.h"

#include <mutex>

void RegisterAllStatics() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each subsystem appends its registrations here, in subsystem order.
  });
}
