// Runs the program's static registrations before any test, as the program
// does before its entry point.
#include <gtest/gtest.h>

#include "studio/properties/StaticRegistrations.h"

namespace {

class StaticsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { RegisterAllStatics(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new StaticsEnvironment);

}  // namespace
