/*
 * Checks the stored teleprompter speed and the delay derived from it, which is 14 + 1.5 x (21 -
 * speed) with the fraction dropped: speed 10 gives 30.5, so 30.
 */
#include "studio/app/TeleprompterSpeed.h"

#include <gtest/gtest.h>

namespace Quelbrook {
namespace {

TEST(TeleprompterSpeedTest, EverySpeedGivesItsDelayAndTheStartIsTen) {
  EXPECT_EQ(TeleprompterSpeed(), 10u);
  EXPECT_EQ(TeleprompterSpeedToDelay(), 30.0);
  // Where 21 - speed is odd the half is dropped.
  const double expected[20] = {44, 42, 41, 39, 38, 36, 35, 33, 32, 30, 29, 27, 26, 24, 23, 21, 20, 18, 17, 15};
  for (uint32_t speed = 1; speed <= 20; ++speed) {
    StoreTeleprompterSpeed(speed);
    EXPECT_EQ(TeleprompterSpeedToDelay(), expected[speed - 1]) << "speed " << speed;
  }
  // The stored speed outlives the test, so the starting value is put back.
  StoreTeleprompterSpeed(10);
}

}  // namespace
}  // namespace Quelbrook
