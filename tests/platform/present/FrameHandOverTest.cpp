// Frames handed from a drawing thread to the GUI thread: the mailbox keeps
// the newest complete frame of each area, neither side waits on a frame the
// other is working on, and a frame handed over shows the pixels a present on
// the GUI thread shows.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/present/FrameMailbox.h"
#include "platform/present/WindowHandOver.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiQt.h"
#include "platform/ui/User.h"
#include "tests/platform/present/PresentWindow.h"

namespace {

using namespace std::chrono_literals;

// Far beyond any wait for a lock; only a wait for the held frame reaches it.
constexpr auto kBound = 5s;

// A gate the producer is held at until the test opens it, or until twice
// the bound has passed, so that a consumer that waits fails instead of
// hanging.
class Gate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 2 * kBound, [&] { return open_; });
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false, open_ = false;
};

void FillFrame(MailboxFrame* f, uint32_t value, int width = 8, int height = 4) {
  f->width = width;
  f->height = height;
  f->pixels.assign(static_cast<size_t>(width) * height, value);
}

bool Uniform(const MailboxFrame& f, uint32_t* value) {
  if (f.pixels.empty()) return false;
  *value = f.pixels.front();
  for (uint32_t p : f.pixels)
    if (p != *value) return false;
  return true;
}

TEST(FrameMailbox, TakingNeverWaitsForAFrameBeingDrawn) {
  FrameMailbox box;
  {
    auto first = box.Acquire();
    FillFrame(first.get(), 1);
    EXPECT_TRUE(box.Publish(std::move(first))) << "the first frame wakes the consumer";
  }
  Gate gate;
  std::thread draw([&] {
    auto f = box.Acquire();
    f->width = 8;
    f->height = 4;
    f->pixels.assign(32, 0);
    // Half drawn, then held inside the frame.
    for (size_t i = 0; i < 16; ++i) f->pixels[i] = 2;
    gate.Enter();
    for (size_t i = 16; i < 32; ++i) f->pixels[i] = 2;
    box.Publish(std::move(f));
  });
  gate.WaitEntered();
  auto take = std::async(std::launch::async, [&] { return box.TakeAll(); });
  const bool returned = take.wait_for(kBound) == std::future_status::ready;
  gate.Open();
  draw.join();
  ASSERT_TRUE(returned) << "the consumer waited for the held frame";
  std::vector<std::unique_ptr<MailboxFrame>> taken = take.get();
  ASSERT_EQ(taken.size(), 1u);
  uint32_t value = 0;
  EXPECT_TRUE(Uniform(*taken[0], &value));
  EXPECT_EQ(value, 1u) << "only the complete frame is taken";
  box.Recycle(std::move(taken));
  taken = box.TakeAll();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(Uniform(*taken[0], &value));
  EXPECT_EQ(value, 2u) << "the held frame once it is published, whole";
}

TEST(FrameMailbox, TheConsumerSeesOnlyWholeFramesNewestLast) {
  FrameMailbox box;
  constexpr uint32_t kFrames = 3000;
  std::atomic<bool> done{false};
  std::thread draw([&] {
    for (uint32_t n = 1; n <= kFrames; ++n) {
      auto f = box.Acquire();
      f->width = 64;
      f->height = 16;
      f->pixels.resize(64 * 16);
      // Row by row, giving the consumer every chance to catch a part.
      for (size_t i = 0; i < f->pixels.size(); ++i) {
        f->pixels[i] = n;
        if (i % 64 == 0) std::this_thread::yield();
      }
      box.Publish(std::move(f));
    }
    done = true;
  });
  uint64_t lastSequence = 0;
  uint32_t lastValue = 0, takes = 0;
  bool torn = false, backwards = false;
  for (bool finished = false; !finished;) {
    finished = done.load();
    std::vector<std::unique_ptr<MailboxFrame>> frames = box.TakeAll();
    // Whole-area frames replace one another: at most one waits.
    EXPECT_LE(frames.size(), 1u);
    for (const auto& f : frames) {
      uint32_t value = 0;
      if (!Uniform(*f, &value)) torn = true;
      if (f->sequence <= lastSequence || value <= lastValue) backwards = true;
      lastSequence = f->sequence;
      lastValue = value;
      ++takes;
    }
    box.Recycle(std::move(frames));
  }
  draw.join();
  EXPECT_FALSE(torn) << "a frame was taken before it was complete";
  EXPECT_FALSE(backwards) << "an older frame came after a newer one";
  EXPECT_EQ(lastValue, kFrames) << "the last frame taken is the newest";
  EXPECT_EQ(lastSequence, box.Published());
  EXPECT_GE(takes, 1u);
}

TEST(FrameMailbox, ANewerFrameReplacesOnlyTheAreasItCovers) {
  struct Case {
    const char* name;
    bool olderHasDest;
    RECT older;
    bool newerHasDest;
    RECT newer;
    size_t waiting;  // frames waiting after both were published
  };
  const Case cases[] = {
      {"whole over whole", false, {}, false, {}, 1},
      {"whole over a part", true, {4, 4, 20, 20}, false, {}, 1},
      {"a part over the same part", true, {4, 4, 20, 20}, true, {4, 4, 20, 20}, 1},
      {"a part over a smaller part", true, {6, 6, 10, 10}, true, {4, 4, 20, 20}, 1},
      {"a part over an overlapping part", true, {0, 0, 10, 10}, true, {4, 4, 20, 20}, 2},
      {"a part over the whole", false, {}, true, {0, 0, 64, 48}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameMailbox box;
    auto older = box.Acquire();
    FillFrame(older.get(), 1);
    older->hasDest = c.olderHasDest;
    older->dest = c.older;
    box.Publish(std::move(older));
    auto newer = box.Acquire();
    FillFrame(newer.get(), 2);
    newer->hasDest = c.newerHasDest;
    newer->dest = c.newer;
    EXPECT_FALSE(box.Publish(std::move(newer))) << "the consumer was woken by the first";
    std::vector<std::unique_ptr<MailboxFrame>> frames = box.TakeAll();
    ASSERT_EQ(frames.size(), c.waiting);
    EXPECT_EQ(frames.back()->pixels.front(), 2u) << "the newer frame comes last";
    if (c.waiting == 2) {
      EXPECT_EQ(frames.front()->pixels.front(), 1u);
    }
  }
}

class WindowHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(window.hwnd()); }
  QImage Shown() { return window.Shown().convertToFormat(QImage::Format_RGB32); }
  uitest::PresentWindow window;
};

// A 16 x 12 picture with a different colour at every pixel.
std::vector<uint32_t> Gradient() {
  std::vector<uint32_t> p(16 * 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) p[static_cast<size_t>(y) * 16 + x] =
          0xFF000040u | static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 20) << 8;
  return p;
}

TEST_F(WindowHandOverTest, AFrameScaledOnTheDrawingThreadShowsAsOneScaledByTheWindow) {
  const std::vector<uint32_t> picture = Gradient();
  const RECT part{8, 6, 40, 30};
  const RECT* dests[] = {nullptr, &part};
  for (const RECT* dest : dests) {
    SCOPED_TRACE(dest ? "into a part" : "over the whole client area");
    ASSERT_TRUE(PresentBitsToWindow(window.hwnd(), nullptr, std::vector<uint32_t>(64 * 48, 0xFF000000u).data(), 64,
                                    48, 64 * 4));
    ASSERT_TRUE(PresentBitsToWindow(window.hwnd(), dest, picture.data(), 16, 12, 16 * 4));
    const QImage direct = Shown();
    ASSERT_TRUE(PresentBitsToWindow(window.hwnd(), nullptr, std::vector<uint32_t>(64 * 48, 0xFF000000u).data(), 64,
                                    48, 64 * 4));
    BOOL handed = FALSE;
    std::thread draw([&] { handed = HandBitsToWindow(window.hwnd(), dest, picture.data(), 16, 12, 16 * 4); });
    draw.join();
    EXPECT_TRUE(handed);
    EXPECT_EQ(Shown(), direct);
  }
}

TEST_F(WindowHandOverTest, TheGuiThreadPaintsWhileTheDrawingThreadIsHeldInsideAFrame) {
  const HWND hwnd = window.hwnd();
  std::thread first([&] {
    HandFrameToWindow(hwnd, nullptr, 64, 48, [](uint32_t* p) { std::fill(p, p + 64 * 48, 0xFF102030u); });
  });
  first.join();
  Gate gate;
  std::thread draw([&] {
    HandFrameToWindow(hwnd, nullptr, 64, 48, [&](uint32_t* p) {
      std::fill(p, p + 64 * 24, 0xFF00FF00u);
      gate.Enter();
      std::fill(p + 64 * 24, p + 64 * 48, 0xFF00FF00u);
    });
  });
  gate.WaitEntered();
  // The GUI thread shows what it has and repaints, with the frame held.
  const auto start = std::chrono::steady_clock::now();
  InvalidateRect(hwnd, nullptr, TRUE);
  UpdateWindow(hwnd);
  const QImage during = Shown();
  const auto spent = std::chrono::steady_clock::now() - start;
  gate.Open();
  draw.join();
  EXPECT_LT(spent, kBound) << "the GUI thread waited for the held frame";
  EXPECT_EQ(during.pixel(0, 0) & 0xFFFFFF, 0x102030u) << "the last complete frame";
  EXPECT_EQ(during.pixel(63, 47) & 0xFFFFFF, 0x102030u) << "no part of the held one";
  const QImage after = Shown();
  EXPECT_EQ(after.pixel(0, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(after.pixel(63, 47) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(WindowHandOverTest, FramesHandedWhileTheGuiThreadIsBusyShowTheNewest) {
  const HWND hwnd = window.hwnd();
  std::thread draw([&] {
    for (uint32_t n = 1; n <= 50; ++n)
      HandFrameToWindow(hwnd, nullptr, 64, 48, [n](uint32_t* p) { std::fill(p, p + 64 * 48, 0xFF000000u | n); });
    // A part that the whole frames after it do not cover stays.
    const RECT part{0, 0, 8, 8};
    HandFrameToWindow(hwnd, &part, 8, 8, [](uint32_t* p) { std::fill(p, p + 64, 0xFFFF0000u); });
  });
  draw.join();
  const QImage shown = Shown();
  EXPECT_EQ(shown.pixel(40, 40) & 0xFFFFFF, 50u);
  EXPECT_EQ(shown.pixel(2, 2) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(WindowHandOverTest, RefusesWhatThePresentRefuses) {
  auto fill = [](uint32_t*) {};
  EXPECT_FALSE(HandFrameToWindow(reinterpret_cast<HWND>(0x7FFF1234), nullptr, 4, 4, fill)) << "no such window";
  EXPECT_FALSE(HandFrameToWindow(window.hwnd(), nullptr, 0, 4, fill));
  EXPECT_FALSE(HandFrameToWindow(window.hwnd(), nullptr, 16385, 4, fill));
  std::vector<uint32_t> bits(16);
  EXPECT_FALSE(HandBitsToWindow(window.hwnd(), nullptr, bits.data(), 4, 4, 8)) << "rows shorter than the width";
  EXPECT_FALSE(HandBitsToWindow(window.hwnd(), nullptr, nullptr, 4, 4, 16));
  const RECT empty{5, 5, 5, 9};
  EXPECT_TRUE(HandBitsToWindow(window.hwnd(), &empty, bits.data(), 4, 4, 16)) << "an empty destination shows nothing";
}

}  // namespace
