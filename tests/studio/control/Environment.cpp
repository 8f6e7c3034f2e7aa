// Runs the program's static registrations before any test, as the program
// does before its entry point, with the built resource packs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

class StaticsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("PLOVORA_PACK_PATH", (std::string(PLV_BINARY_DIR) + "/bin").c_str(), 1);
    RegisterAllStatics();
    RegisterImagingStatics();
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new StaticsEnvironment);

}  // namespace
