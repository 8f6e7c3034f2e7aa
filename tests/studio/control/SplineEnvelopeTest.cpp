// A content's volume spline as the media server's envelope notification:
// the level pair follows the spline's "Volume" at the played fraction.
#include <gtest/gtest.h>

#include <cmath>

#include "studio/control/SplineFactory.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/IQBSpline.h"
#include "studio/show/SplineEnvelope.h"
#include "tests/studio/show/ShowTestSupport.h"

namespace {

using showtest::Set;
using showtest::Write;

// Builds a spline from pairs of position and volume and hands the caller its one reference. The
// factory has to be registered before the instance can be created by class id. An empty list gives
// a spline without points.
IQBSpline* FadeSpline(const std::vector<std::pair<double, float>>& points) {
  RegisterSplineFactory();
  IQBSpline* spline = nullptr;
  EXPECT_EQ(QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&spline)), 0);
  for (auto [position, volume] : points) {
    Set values;
    Write(values.get(), "Volume", QBATOM_FLOAT32, volume);
    EXPECT_EQ(spline->MergePoint(position, values.get(), 0), 0);
  }
  return spline;
}

TEST(SplineEnvelope, LevelsFollowTheSplinesVolumeAtThePlayedFraction) {
  // A 2 s fade-in and a 3 s fade-out on 10 s.
  IQBSpline* spline = FadeSpline({{0.0, 0.0f}, {0.2, 1.0f}, {0.7, 1.0f}, {1.0, 0.0f}});
  QBSplineEnvelope* envelope = QBSplineEnvelope::Create(spline);
  ASSERT_NE(envelope, nullptr);
  spline->Release();  // the envelope keeps its own reference
  // At 0.1 and 0.85, inside the fades, only a level strictly between silence and full is asked
  // for, so the shape of the curve stays open; the points and the plateau between 0.2 and 0.7 are
  // exact.
  const struct {
    double fraction;
    float low, high;  // the level lies within
  } cases[] = {{0.0, 0.0f, 0.0f},   {0.1, 0.01f, 0.99f}, {0.2, 1.0f, 1.0f}, {0.45, 1.0f, 1.0f},
               {0.7, 1.0f, 1.0f},   {0.85, 0.01f, 0.99f}, {1.0, 0.0f, 0.0f}};
  // Lower than any expected level, so the first case, whose level is 0, also counts as rising.
  float previous = -1.0f;
  for (const auto& c : cases) {
    // The start value lies outside the range of levels, so an entry that was not written shows up.
    float levels[2] = {-7.0f, -7.0f};
    ASSERT_EQ(envelope->OnPlayedFraction(c.fraction, levels), 0) << c.fraction;
    EXPECT_GE(levels[1], c.low - 1e-6f) << c.fraction;
    EXPECT_LE(levels[1], c.high + 1e-6f) << c.fraction;
    EXPECT_EQ(levels[0], levels[1]) << "both levels of the pair";
    if (c.fraction <= 0.2) {
      EXPECT_GT(levels[1], previous) << "rising through the fade-in";
    }
    previous = levels[1];
  }
  // Refused calls return an error code and leave the pair as it was: 0.5 goes in and 0.5 is still
  // there after the NaN.
  float levels[2] = {0.5f, 0.5f};
  EXPECT_EQ(envelope->OnPlayedFraction(std::nan(""), levels), E_INVALIDARG);
  EXPECT_EQ(levels[1], 0.5f) << "a fraction that is not a number changes nothing";
  EXPECT_EQ(envelope->OnPlayedFraction(0.5, nullptr), E_POINTER);
  envelope->Release();
}

// With no points there is no volume to follow, and the level becomes 1. The pair starts at 0 to
// show that 1 is really written and not just left alone. A null spline gives no envelope at all.
TEST(SplineEnvelope, ASplineWithoutPointsKeepsFullLevel) {
  IQBSpline* spline = FadeSpline({});
  QBSplineEnvelope* envelope = QBSplineEnvelope::Create(spline);
  ASSERT_NE(envelope, nullptr);
  float levels[2] = {0, 0};
  EXPECT_EQ(envelope->OnPlayedFraction(0.3, levels), 0);
  EXPECT_EQ(levels[1], 1.0f);
  envelope->Release();
  spline->Release();
  EXPECT_EQ(QBSplineEnvelope::Create(nullptr), nullptr);
}

}  // namespace
