// The content's volume envelope: points made from the fades, fades made
// from the points, in-point trims and dragged fade points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "studio/properties/IQBSpline.h"
#include "studio/control/SplineFactory.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Drives a content's volume spline from both ends: fades stored in the property set become points,
// and changed points become fades again. FillClip prepares a stored set, a content is built over
// it, and LoadVolumeSpline makes the points or loads stored ones. After that, writes to the
// content's property set or to a point's own set take effect at once, with no further call. Points
// copies the spline into this struct for comparison. Positions run from 0 to 1 over the clip,
// while media times are seconds in the source.
struct Point {
  double position;
  float volume;
  double mediaTime;
  int32_t flags;
};

// The duration is kept even when the fade is off, so a case can switch a fade off without changing
// its length.
QBTav2_AudioControl Fade(bool on, float seconds) {
  QBTav2_AudioControl fade{};
  fade.enabled = on ? 1 : 0;
  fade.duration = seconds;
  return fade;
}

// A sound content of `seconds` (in point 0) with the two fades.
void FillClip(IQBPropertySet* set, double seconds, QBTav2_AudioControl in, QBTav2_AudioControl out) {
  // Times are stored in ten-millionths of a second, so 10 seconds become 100000000.
  const int64_t length = static_cast<int64_t>(seconds * 10000000.0);
  Write(set, "ContentType", QBATOM_INT32, int32_t{8});
  Write(set, "InPoint", QBATOM_INT64, int64_t{0});
  Write(set, "OutPoint", QBATOM_INT64, length);
  Write(set, "Length", QBATOM_INT64, length);
  // Entry 0 is the fade-in and entry 1 the fade-out.
  Write(set, "AudioControl", QBATOM_DATA, in, 0);
  Write(set, "AudioControl", QBATOM_DATA, out, 1);
}

std::vector<Point> Points(CQBContent& content) {
  std::vector<Point> points;
  IQBSpline* spline = content.GetVolumeSpline();
  // A content without a spline gives an empty list, the same as a spline without points.
  if (!spline) return points;
  for (int32_t i = 0; i < spline->GetPointCount(); ++i) {
    Set values;
    Point p{};
    EXPECT_EQ(spline->GetPointByIndex(i, &p.position, values.get(), 0), 0);
    p.volume = ReadAs<float>(values.get(), "Volume");
    p.mediaTime = ReadAs<double>(values.get(), "MediaTime");
    p.flags = ReadAs<int32_t>(values.get(), "Flags");
    points.push_back(p);
  }
  return points;
}

void ExpectPoints(CQBContent& content, const std::vector<Point>& expected) {
  std::vector<Point> actual = Points(content);
  // A wrong count leaves this helper before the loop could index past the shorter list; the
  // calling test still goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i].position, expected[i].position, 1e-6) << i;
    EXPECT_FLOAT_EQ(actual[i].volume, expected[i].volume) << i;
    EXPECT_NEAR(actual[i].mediaTime, expected[i].mediaTime, 1e-6) << i;
    EXPECT_EQ(actual[i].flags, expected[i].flags) << i;
  }
}

class VolumeEnvelope : public ::testing::Test {
 protected:
  // Registration runs again before each test and has to succeed each time.
  void SetUp() override { ASSERT_EQ(RegisterSplineFactory(), 0); }
  HeadlessShowHost host;
};

TEST_F(VolumeEnvelope, FadesBecomePointsAndAreStoredWithTheContent) {
  Set stored;
  FillClip(stored.get(), 10, Fade(true, 2), Fade(true, 3));
  {
    CQBContentStored content(&host, stored.get(), 8);
    ASSERT_EQ(content.LoadVolumeSpline(true), 0);
    // A position is the media time over the length: the 2 s fade-in ends at 2/10 = 0.2, and the 3
    // s fade-out starts at 10 - 3 = 7 s, or 0.7. Flag 1 marks the end of the fade-in and flag 2
    // the start of the fade-out; the edge points carry 0.
    ExpectPoints(content, {{0.0, 0, 0, 0}, {0.2, 1, 2, 1}, {0.7, 1, 7, 2}, {1.0, 0, 10, 0}});
    IQBPropertySet* spline = content.AudioSplineSet();
    ASSERT_NE(spline, nullptr);
    EXPECT_FLOAT_EQ(ReadAs<float>(spline, "MediaLength"), 10.0f);
    // Index 3 is the last of the four points, so the full list was written to the stored set.
    EXPECT_EQ(Read(spline, "SplinePoint", 3).type, QBATOM_PROPERTYSET);
  }
  // Reopened over the same set: the stored points load, nothing is added.
  CQBContentStored reopened(&host, stored.get(), 8);
  ASSERT_EQ(reopened.LoadVolumeSpline(true), 0);
  ExpectPoints(reopened, {{0.0, 0, 0, 0}, {0.2, 1, 2, 1}, {0.7, 1, 7, 2}, {1.0, 0, 10, 0}});
}

TEST_F(VolumeEnvelope, FadesLongerThanTheClipAreHalved) {
  struct Case {
    float in, out;
    double fadeInEnd, fadeOutStart;
  } cases[] = {{4, 6, 0.5, 0.5}, {3, 6, 0.3, 0.4}, {2, 3, 0.2, 0.7}};
  for (const Case& c : cases) {
    Set stored;
    FillClip(stored.get(), 10, Fade(true, c.in), Fade(true, c.out));
    CQBContentStored content(&host, stored.get(), 8);
    ASSERT_EQ(content.LoadVolumeSpline(true), 0);
    std::vector<Point> points = Points(content);
    // Equal positions merge into one point.
    ASSERT_GE(points.size(), 3u) << c.in;
    EXPECT_NEAR(points[1].position, c.fadeInEnd, 1e-6) << c.in;
    EXPECT_NEAR(points[points.size() - 2].position, c.fadeOutStart, 1e-6) << c.in;
  }
}

TEST_F(VolumeEnvelope, HalvedFadesShareOnePointThatGivesBothBack) {
  Set stored;
  FillClip(stored.get(), 10, Fade(true, 4), Fade(true, 6));
  CQBContentStored content(&host, stored.get(), 8);
  ASSERT_EQ(content.LoadVolumeSpline(true), 0);
  // The shared point carries both marks, 1 + 2 = 3.
  ExpectPoints(content, {{0.0, 0, 0, 0}, {0.5, 1, 5, 3}, {1.0, 0, 10, 0}});
  ASSERT_EQ(content.ReloadKeypointsGuarded(), 0);
  // Reading the points back replaces the stored 4 and 6 s with what was really placed: 5 s up to
  // the shared point and 5 s after it.
  EXPECT_FLOAT_EQ(ReadAs<QBTav2_AudioControl>(stored.get(), "AudioControl", 0).duration, 5.0f);
  EXPECT_FLOAT_EQ(ReadAs<QBTav2_AudioControl>(stored.get(), "AudioControl", 1).duration, 5.0f);
  EXPECT_EQ(ReadAs<QBTav2_AudioControl>(stored.get(), "AudioControl", 1).enabled, 1);
}

TEST_F(VolumeEnvelope, SwitchingFadesRebuildsTheEdgePoints) {
  Set stored;
  FillClip(stored.get(), 10, Fade(true, 2), Fade(false, 0));
  CQBContentStored content(&host, stored.get(), 8);
  ASSERT_EQ(content.LoadVolumeSpline(true), 0);
  ExpectPoints(content, {{0.0, 0, 0, 0}, {0.2, 1, 2, 1}, {1.0, 1, 10, 0}});

  IQBPropertySet* set = content.GetPropertySet();
  Write(set, "AudioControl", QBATOM_DATA, Fade(false, 2), 0);
  // With the fade-in off its inner point goes away and the first edge point rises from volume 0 to
  // 1.
  ExpectPoints(content, {{0.0, 1, 0, 0}, {1.0, 1, 10, 0}});
  EXPECT_EQ(ReadAs<int32_t>(content.AudioSplineSet(), "ReloadKeypoints"), 1);

  Write(set, "AudioControl", QBATOM_DATA, Fade(true, 2), 0);
  ExpectPoints(content, {{0.0, 0, 0, 0}, {0.2, 1, 2, 1}, {1.0, 1, 10, 0}});

  Write(set, "AudioControl", QBATOM_DATA, Fade(true, 4), 1);
  // The new fade-out starts at 10 - 4 = 6 s, and the last edge point drops to volume 0; the
  // fade-in points stay as they were.
  ExpectPoints(content, {{0.0, 0, 0, 0}, {0.2, 1, 2, 1}, {0.6, 1, 6, 2}, {1.0, 0, 10, 0}});
  set->Release();
}

TEST_F(VolumeEnvelope, TrimmingTheInPointRemapsOrDropsPoints) {
  Set stored;
  FillClip(stored.get(), 10, Fade(false, 0), Fade(false, 0));
  CQBContentStored content(&host, stored.get(), 8);
  ASSERT_EQ(content.LoadVolumeSpline(true), 0);
  // The arguments are position, volume, media time and flags; position and media time must agree,
  // here 1 s of 10 s.
  ASSERT_EQ(content.AddVolumeKeypoint(0.1, 0.5f, 1.0, 0, nullptr), 0);
  ASSERT_EQ(content.AddVolumeKeypoint(0.4, 0.25f, 4.0, 0, nullptr), 0);

  IQBPropertySet* set = content.GetPropertySet();
  // The same out point: the media length is unchanged, so nothing moves.
  Write(set, "OutPoint", QBATOM_INT64, int64_t{100000000});
  ExpectPoints(content, {{0.0, 1, 0, 0}, {0.1, 0.5f, 1, 0}, {0.4, 0.25f, 4, 0}, {1.0, 1, 10, 0}});

  Write(set, "Length", QBATOM_INT64, int64_t{80000000});
  Write(set, "InPoint", QBATOM_INT64, int64_t{20000000});
  // The clip now covers 2 to 10 s. The point at 4 s moves to (4 - 2) / 8 = 0.25, the one at 1 s
  // lies before the new in point and is dropped, and the first edge point takes media time 2 but
  // keeps position 0.
  ExpectPoints(content, {{0.0, 1, 2, 0}, {0.25, 0.25f, 4, 0}, {1.0, 1, 10, 0}});
  EXPECT_FLOAT_EQ(ReadAs<float>(content.AudioSplineSet(), "MediaLength"), 8.0f);
  set->Release();
}

TEST_F(VolumeEnvelope, PointsGiveTheFadesBack) {
  Set stored;
  FillClip(stored.get(), 10, Fade(true, 2), Fade(true, 3));
  CQBContentStored content(&host, stored.get(), 8);
  ASSERT_EQ(content.LoadVolumeSpline(true), 0);
  IQBSpline* spline = content.GetVolumeSpline();
  ASSERT_NE(spline, nullptr);

  // Dragging the fade-in end point edits entry 0 and does not rebuild the points.
  Write(content.AudioSplineSet(), "ReloadKeypoints", QBATOM_INT32, int32_t{0});
  IQBPropertySet* point = nullptr;
  ASSERT_EQ(spline->GetPoint(0.2, &point), 0);
  // The media time of the flagged point is the fade's length, so 1.5 here becomes a 1.5 s fade-in;
  // the position written next is the matching 1.5 / 10.
  Write(point, "MediaTime", QBATOM_FLOAT64, 1.5);
  Write(point, "Time", QBATOM_FLOAT64, 0.15);
  point->Release();
  IQBPropertySet* set = content.GetPropertySet();
  QBTav2_AudioControl fade = ReadAs<QBTav2_AudioControl>(set, "AudioControl", 0);
  EXPECT_EQ(fade.enabled, 1);
  EXPECT_FLOAT_EQ(fade.duration, 1.5f);
  EXPECT_EQ(ReadAs<int32_t>(content.AudioSplineSet(), "ReloadKeypoints"), 0);

  // Without the fade-out point, reading the points back switches that fade off.
  ASSERT_EQ(spline->DeletePointAt(0.7), 0);
  ASSERT_EQ(content.ReloadKeypointsGuarded(), 0);
  fade = ReadAs<QBTav2_AudioControl>(set, "AudioControl", 1);
  EXPECT_EQ(fade.enabled, 0);
  fade = ReadAs<QBTav2_AudioControl>(set, "AudioControl", 0);
  EXPECT_EQ(fade.enabled, 1);
  // The fade-in comes back with the dragged 1.5 s and not the 2 s it was filled with.
  EXPECT_FLOAT_EQ(fade.duration, 1.5f);
  set->Release();
}

TEST_F(VolumeEnvelope, AnUnknownMediaLengthPlacesNoPointAtNaN) {
  Set stored;
  // A length of 0 would make a position 0 / 0, which is NaN and has no place in an ordered list of
  // points.
  FillClip(stored.get(), 0, Fade(true, 2), Fade(true, 3));
  CQBContentStored content(&host, stored.get(), 8);
  ASSERT_EQ(content.LoadVolumeSpline(true), 0);
  std::vector<Point> points = Points(content);
  ASSERT_FALSE(points.empty());
  for (const Point& p : points) {
    EXPECT_TRUE(std::isfinite(p.position));
    EXPECT_GE(p.position, 0.0);
    EXPECT_LE(p.position, 1.0);
  }
}

TEST_F(VolumeEnvelope, WithoutASplineNothingHappens) {
  Set stored;
  FillClip(stored.get(), 10, Fade(true, 2), Fade(true, 3));
  CQBContentStored content(&host, stored.get(), 8);
  // False loads no spline, and with none stored that still counts as success.
  EXPECT_EQ(content.LoadVolumeSpline(false), 0);
  EXPECT_EQ(content.GetVolumeSpline(), nullptr);
  // Adding a point needs a spline and fails without one, while the calls that only bring points
  // and fades into line return 0 and do nothing.
  EXPECT_EQ(content.AddVolumeKeypoint(0.5, 1, 5, 0, nullptr), E_FAIL);
  EXPECT_EQ(content.ApplyFades(), 0);
  EXPECT_EQ(content.RemapKeypoints(), 0);
  EXPECT_EQ(content.ReloadKeypoints(true), 0);
  // No point was stored either, so the set stays as it was filled.
  EXPECT_EQ(Read(content.AudioSplineSet(), "SplinePoint").type, 0);
}

}  // namespace
