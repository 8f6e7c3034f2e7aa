/*
 * Checks that GUIDs convert to registry text and back, with upper-case output and either case
 * accepted as input, and that creating a component by class ID is refused.
 */
#include <gtest/gtest.h>

#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

namespace {

constexpr GUID kSample = {0x8AE908E6, 0x2D7E, 0x4A6E, {0x9B, 0x4C, 0x92, 0xD5, 0x41, 0x6D, 0xD8, 0xC6}};

TEST(Guid, RoundTripsThroughRegistryText) {
  // The text form is 38 characters, braces included, plus the terminating zero.
  char text[39];
  GuidToString(kSample, text);
  EXPECT_STREQ(text, "{8AE908E6-2D7E-4A6E-9B4C-92D5416DD8C6}");
  GUID parsed{};
  ASSERT_TRUE(GuidFromString(u"{8ae908e6-2d7e-4a6e-9b4c-92d5416dd8c6}", &parsed));
  EXPECT_EQ(parsed, kSample);
}

TEST(Guid, RefusesAnythingButTheFullForm) {
  const char* bad[] = {
      "",
      "8AE908E6-2D7E-4A6E-9B4C-92D5416DD8C6",
      "{8AE908E6-2D7E-4A6E-9B4C-92D5416DD8C}",
      "{8AE908E6-2D7E-4A6E-9B4C-92D5416DD8C6}x",
      "{8AE908E6 2D7E-4A6E-9B4C-92D5416DD8C6}",
      "{8AE908E6-2D7E-4A6E-9B4C-92D5416DD8CG}",
  };
  for (const char* text : bad) {
    GUID g = GUID_NULL;
    EXPECT_FALSE(GuidFromString(text, &g)) << text;
    EXPECT_EQ(g, GUID_NULL) << text;
  }
  EXPECT_FALSE(GuidFromString(static_cast<const char*>(nullptr), nullptr));
}

TEST(ComponentLoader, NeverLoadsAClass) {
  // Starts as a non-null marker, so the check for null proves that the failing call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kSample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
