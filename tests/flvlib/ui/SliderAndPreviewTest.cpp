// The seek and trim slider's model (geometry, keys with their hold steps on
// a virtual clock, trim clamps, notifications and listeners) and the
// preview's fit and crop frame.
#include <gtest/gtest.h>

#include <vector>

#include "flvlib/ui/TrimSlider.h"
#include "flvlib/ui/VideoPreviewStatic.h"
#include "platform/win32/Clock.h"

namespace {

using FLVCore::CVideoPreviewStatic;
using FLVCore::MediaSeekSlider;
using FLVCore::TrimSliderControlListener;

struct Recorder : TrimSliderControlListener {
  std::vector<std::string> heard;
  void TimeChanged(bool f) override { heard.push_back(std::string("time") + (f ? "!" : "")); }
  void InPointChanged(bool f) override { heard.push_back(std::string("in") + (f ? "!" : "")); }
  void OutPointChanged(bool f) override { heard.push_back(std::string("out") + (f ? "!" : "")); }
  void CuePointTimeChanged(bool f) override { heard.push_back(std::string("cue") + (f ? "!" : "")); }
};

TEST(TrimSliderTest, TrackGeometry) {
  const RECT c{0, 0, 221, 30};  // drawn track 10..210, 200 pixels
  EXPECT_EQ(MediaSeekSlider::Position(c, 0, 1000, false), 10);
  EXPECT_EQ(MediaSeekSlider::Position(c, 500, 1000, false), 110);
  EXPECT_EQ(MediaSeekSlider::Position(c, 1000, 1000, false), 210);
  EXPECT_EQ(MediaSeekSlider::Position(c, 999, 1000, false), 209);  // floor
  EXPECT_EQ(MediaSeekSlider::Position(c, 500, 1000, true), 110 + 1);
  EXPECT_EQ(MediaSeekSlider::TimeAt(c, 110, 0, 1000), 500u);
  EXPECT_EQ(MediaSeekSlider::TimeAt(c, -40, 0, 1000), 0u);
  EXPECT_EQ(MediaSeekSlider::TimeAt(c, 400, 0, 1000), 1000u);
  EXPECT_EQ(MediaSeekSlider::TimeAt(c, 115, 5, 1000), 500u);
  // A duration of 0: every marker at the start, every position time 0.
  EXPECT_EQ(MediaSeekSlider::Position(c, 0, 0, false), 10);
  EXPECT_EQ(MediaSeekSlider::Position(c, 1234, 0, true), 11);
  EXPECT_EQ(MediaSeekSlider::TimeAt(c, 150, 0, 0), 0u);
}

TEST(TrimSliderTest, HeldArrowStepsGrowAndReleaseStartsAgain) {
  VirtualClock clock(kClockTicksPerSecond);
  ScopedClock scoped(&clock);
  MediaSeekSlider s;
  s.SetDuration(60000);
  const struct {
    int64_t advanceMs;
    uint64_t expected;
  } presses[] = {{0, 1}, {1000, 2}, {1999, 3}, {1, 13}, {6999, 23}, {1, 123}, {5000, 223}};
  for (const auto& p : presses) {
    clock.AdvanceMs(p.advanceMs);
    EXPECT_TRUE(s.KeyDown(VK_RIGHT));
    EXPECT_EQ(s.GetTime(), p.expected) << "after " << p.advanceMs << " ms more";
  }
  EXPECT_TRUE(s.KeyUp(VK_RIGHT));
  clock.AdvanceMs(20000);
  s.KeyDown(VK_LEFT);
  EXPECT_EQ(s.GetTime(), 222u);
}

TEST(TrimSliderTest, KeysKeepTheTrimOrder) {
  MediaSeekSlider s;
  Recorder r;
  s.AddListener(&r);
  s.SetDuration(100);
  EXPECT_EQ(s.GetOutPoint(), 100u);
  s.SetInPoint(40);
  s.SetOutPoint(41);
  s.SetTime(40);
  r.heard.clear();
  // Time cannot leave the trim.
  s.KeyDown(VK_LEFT);
  s.KeyUp(VK_LEFT);
  EXPECT_EQ(s.GetTime(), 40u);
  for (int i = 0; i < 5; ++i) s.KeyDown(VK_RIGHT), s.KeyUp(VK_RIGHT);
  EXPECT_EQ(s.GetTime(), 41u);
  EXPECT_EQ(r.heard, std::vector<std::string>(6, "time!"));
  // Up and down change the mode only with the focus (there is no window here).
  EXPECT_FALSE(s.KeyDown(VK_UP));
  EXPECT_EQ(s.DragMode(), MediaSeekSlider::kModeTime);
  EXPECT_FALSE(s.KeyDown('A'));
  // SetTime with the same value tells nobody.
  r.heard.clear();
  s.SetTime(41);
  EXPECT_TRUE(r.heard.empty());
}

TEST(TrimSliderTest, NothingMovesWithoutADuration) {
  MediaSeekSlider s;
  Recorder r;
  s.AddListener(&r);
  s.SetDuration(0);
  EXPECT_FALSE(s.KeyDown(VK_RIGHT));
  EXPECT_FALSE(s.KeyDown(VK_LEFT));
  EXPECT_EQ(s.GetTime(), 0u);
  EXPECT_TRUE(r.heard.empty());
}

TEST(TrimSliderTest, ListenersDetachBothWays) {
  Recorder kept;
  {
    MediaSeekSlider s;
    auto* gone = new Recorder;
    s.AddListener(&kept);
    s.AddListener(gone);
    s.AddListener(nullptr);
    delete gone;  // removes itself
    s.SetDuration(10);
    s.SetTime(5);
    EXPECT_EQ(kept.owner, &s);
    EXPECT_EQ(kept.heard, std::vector<std::string>{"time!"});
  }
  EXPECT_EQ(kept.owner, nullptr);
}

// A listener that moves the slider while it is told does not hear its own kind again.
TEST(TrimSliderTest, NotificationDoesNotRecurseIntoItsKind) {
  struct Mover : TrimSliderControlListener {
    MediaSeekSlider* s = nullptr;
    int calls = 0;
    void TimeChanged(bool) override {
      ++calls;
      s->SetTime(s->GetTime() + 1);
    }
  } mover;
  MediaSeekSlider s;
  mover.s = &s;
  s.SetDuration(100);
  s.AddListener(&mover);
  s.SetTime(10);
  EXPECT_EQ(mover.calls, 1);
  EXPECT_EQ(s.GetTime(), 11u);
}

TEST(VideoPreviewTest, PictureFitsWithoutDistortionAndCentred) {
  const struct {
    RECT item;
    int bw, bh;
    RECT picture;
  } cases[] = {
      {{0, 0, 320, 180}, 640, 480, {40, 0, 280, 180}},   // 4:3 in 16:9: full height, centred across
      {{0, 0, 320, 240}, 1280, 720, {0, 30, 320, 210}},  // 16:9 in 4:3: full width, centred down
      {{0, 0, 320, 240}, 640, 480, {0, 0, 320, 240}},    // same aspect
      {{5, 7, 105, 57}, 101, 50, {5, 7, 105, 56}},       // 100 x 49.5: truncated, half the rest (0)
      {{0, 0, 301, 100}, 100, 100, {100, 0, 200, 100}},  // rest 201: moved by 100
  };
  for (const auto& c : cases) {
    const RECT p = CVideoPreviewStatic::PictureRect(c.item, c.bw, c.bh);
    EXPECT_EQ(p.left, c.picture.left) << c.bw << "x" << c.bh;
    EXPECT_EQ(p.top, c.picture.top) << c.bw << "x" << c.bh;
    EXPECT_EQ(p.right, c.picture.right) << c.bw << "x" << c.bh;
    EXPECT_EQ(p.bottom, c.picture.bottom) << c.bw << "x" << c.bh;
  }
}

TEST(VideoPreviewTest, CropFrameTruncatesEachProduct) {
  CVideoPreviewStatic preview;
  const RECT picture{10, 20, 330, 260};  // 320 x 240
  RECT f = preview.CropFrame(picture);
  EXPECT_EQ(f.left, 10);
  EXPECT_EQ(f.bottom, 260);
  preview.SetCrop(100.0 / 480, 64.0 / 640, 0.5, 0.25);
  f = preview.CropFrame(picture);
  EXPECT_EQ(f.left, 10 + 32);
  EXPECT_EQ(f.top, 20 + 50);
  EXPECT_EQ(f.right, 10 + 240);
  EXPECT_EQ(f.bottom, 20 + 120);
}

}  // namespace
