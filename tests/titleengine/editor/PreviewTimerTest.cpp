// The editor's automatic preview: renders between two ticks of the preview
// timer give one command 36, which draws the 120 x 90 page preview centred
// into the preview bitmap; a tick that finds the engine's lock held by
// another thread leaves the preview for a later tick. Ticks come through the
// window messages of the thread that made the editor (offscreen Qt).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/UiQt.h"
#include "platform/ui/User.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

class PreviewTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_TRUE(InitUiApplication());
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    Ini_SetText("AUTO_PREVIEW_ENABLE", "1");
    Ini_SetText("AUTO_PREVIEW_DELAY", "20");
    editor_ = std::make_unique<CGEditor>(0, 640, 480, 640.0 / 480, 1.0, 1.0);
    editor_->traceContext = &previews_;
    editor_->traceStart = [](void* context, int32_t code) {
      if (code == 36) ++*static_cast<std::atomic<int>*>(context);
    };
    editor_->CreateTimers(&lock_);
    editor_->CreatePreviewBitmap(130, 100);
  }
  void TearDown() override {
    editor_.reset();
    Ini_SetText("AUTO_PREVIEW_ENABLE", "0");
    PageRenderCache()->Flush();
    FontCache()->Clear();
    Tables_Free();
  }
  void Type(int32_t c) { editor_->PostCommand(0, &c, 0, 4, 0); }
  // The thread's messages for `ms` milliseconds.
  static void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      MSG msg{};
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::recursive_mutex lock_;
  std::atomic<int> previews_{0};
  std::unique_ptr<CGEditor> editor_;
};

TEST_F(PreviewTimer, RendersBetweenTicksGiveOnePreviewOfThePage) {
  for (int32_t c : {'A', 'b', 'c'}) Type(c);
  EXPECT_EQ(previews_.load(), 0);  // nothing before the tick
  EXPECT_EQ(editor_->previewPending, 1);
  Pump(300);
  EXPECT_EQ(previews_.load(), 1);
  EXPECT_EQ(editor_->previewPending, 0);

  // The preview bitmap holds the page's 120 x 90 preview at (5, 5).
  CGBitmap* expected = editor_->RenderPagePreview(120, 90);
  const CGBitmap* shown = editor_->PreviewBitmap();
  ASSERT_NE(shown, nullptr);
  int differing = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) differing += shown->GetPixel(x + 5, y + 5) != expected->GetPixel(x, y);
  expected->Delete();
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(shown->GetPixel(2, 2), 0u);  // outside the preview: untouched
}

TEST_F(PreviewTimer, ATickWhileAnotherThreadHoldsTheEngineWaitsForTheNext) {
  std::atomic<bool> held{false}, release{false};
  std::thread other([&] {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Type('x');
  Pump(200);  // several ticks, each finding the lock taken
  EXPECT_EQ(previews_.load(), 0);
  EXPECT_EQ(editor_->previewPending, 1);
  release = true;
  other.join();
  Pump(200);
  EXPECT_EQ(previews_.load(), 1);
}

}  // namespace
