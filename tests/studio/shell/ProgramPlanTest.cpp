// The program's load-time plan: the property-set steps keep their ids with
// the other subsystems' steps around them.
#include <gtest/gtest.h>

#include "studio/app/Splash.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/Atom.h"
#include "studio/properties/DBPropertySetContainer.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetCast.h"
#include "studio/properties/XML.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

// Runs the registration plan and then looks at its results: the listed atom names must have their
// expected numbers and the class registry must find each listed CLSID. The hooks go in before the
// plan runs, because a plan that has run refuses further steps, which the last check shows by
// trying to set one.
TEST(ProgramPlan, RegistersEverySubsystemsStepsWithTheFixedIds) {
  InstallStaticRegistrationHooks();
  RegisterAllStatics();
  EXPECT_EQ(AtomFromName("actualRate"), 256);
  EXPECT_EQ(AtomFromName("KeyMap"), 328);
  EXPECT_EQ(AtomFromName("PROPERTY"), 329);
  EXPECT_EQ(AtomFromName("ENTRY"), 330);
  const ClassRegistry& registry = GetClassRegistry();
  // Find gives null for a class that no step has registered, so each of these checks covers one
  // registration.
  EXPECT_NE(registry.Find(CLSID_CQBPMSplash), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBDatabase), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBDBPropertySetContainer), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBDBContainerOnly), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBBlockFile), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBPropertySet), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBPropertySetCast), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBImageIOManager), nullptr);
  EXPECT_NE(registry.Find(CLSID_CQBXML), nullptr);
  // The plan has run: nothing more is taken.
  EXPECT_FALSE(StaticRegistrationPlan::Program().Set(static_cast<int32_t>(StaticStep::kCodecFactories), [] {}));
}

}  // namespace
