// The video renderer's frames shown in its owner window from the streaming
// thread, at the window position, while the video window is visible.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/platform/dshow/MediaClips.h"
#include "tests/platform/present/PresentWindow.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// The video renderer

class VideoWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once for the suite, so the clip is encoded a single time and every test reads the same
    // file.
    dir = new fs::path(plvtest::MakeTempFolder("plv-videowindow"));
    // Five frames of one colour; MPEG-4 (limited-range YUV) keeps it within a few steps.
    ASSERT_EQ(clips::Run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=0x3366CC:size=32x24:rate=25",
                          "-t", "0.2", "-c:v", "mpeg4", "-q:v", "2", (*dir / "blue.avi").string()}),
              0);
  }
  static void TearDownTestSuite() {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(*dir, ec);
    delete dir;
  }
  // Renders the clip to the video renderer; the graph's video window is the
  // renderer's, as callers ask the graph for it.
  void Build() {
    ASSERT_EQ(CreateFilterGraph(graph.Out()), S_OK);
    ASSERT_EQ(graph->RenderFile(clips::Wide(*dir / "blue.avi").c_str(), nullptr), S_OK);
    ASSERT_EQ(QueryAs(graph.Get(), video.Out()), S_OK);
  }
  void Play() {
    LONG code = 0;
    // A failed run ends Play here, so the event code is compared only after a run that returned
    // S_OK.
    ASSERT_EQ(RunGraphToCompletion(graph.Get(), true, 10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
  }
  // Compares the three colour bytes one by one and lets each differ by up to 6, to absorb the loss
  // from encoding. 0x396CC6 is near 0x3366CC, since each byte is off by exactly 6; 0x3366D3 is
  // not, as its low byte is off by 7. The top byte is ignored.
  static bool Near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 6) return false;
    return true;
  }
  static fs::path* dir;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IVideoWindow> video;
  uitest::PresentWindow window;
};

fs::path* VideoWindowTest::dir = nullptr;

TEST_F(VideoWindowTest, FramesAppearInTheOwnerAtTheWindowPosition) {
  Build();
  // A failed ASSERT in Build returns only from Build, so the test checks the pointer itself before
  // it goes on.
  ASSERT_TRUE(video);
  ASSERT_EQ(video->put_Owner(reinterpret_cast<OAHWND>(window.hwnd())), S_OK);
  // Left 16, top 12, width 32 and height 24 cover x 16 to 47 and y 12 to 35. The clip is 32 x 24
  // too, so the frame needs no scaling.
  ASSERT_EQ(video->SetWindowPosition(16, 12, 32, 24), S_OK);
  ASSERT_EQ(video->put_Visible(-1), S_OK);
  Play();
  // The first probe lies just inside the top left corner, the second is the last pixel covered,
  // and the third lies outside.
  EXPECT_TRUE(Near(window.Pixel(20, 16), 0x3366CC)) << std::hex << window.Pixel(20, 16);
  EXPECT_TRUE(Near(window.Pixel(47, 35), 0x3366CC)) << std::hex << window.Pixel(47, 35);
  EXPECT_FALSE(Near(window.Pixel(4, 4), 0x3366CC)) << "outside the window position";
}

TEST_F(VideoWindowTest, TheGraphAnswersForItsRendererOrSaysThereIsNone) {
  ASSERT_EQ(CreateFilterGraph(graph.Out()), S_OK);
  ASSERT_EQ(QueryAs(graph.Get(), video.Out()), S_OK);
  LONG visible = 0;
  // The graph gives out the interface before it has a renderer; calls through it fail until one is
  // there.
  EXPECT_EQ(video->get_Visible(&visible), E_NOINTERFACE);  // nothing rendered yet
  ASSERT_EQ(graph->RenderFile(clips::Wide(*dir / "blue.avi").c_str(), nullptr), S_OK);
  EXPECT_EQ(video->put_AutoShow(0), S_OK);
  ComPtr<IBaseFilter> renderer;
  ComPtr<IVideoWindow> own;
  ASSERT_EQ(graph->FindFilterByName(u"Video Renderer", renderer.Out()), S_OK);
  ASSERT_EQ(QueryAs(renderer.Get(), own.Out()), S_OK);
  // Set through the graph and read from the renderer's own interface, the value shows that the
  // graph passes the call on. Starting at -1 makes sure the 0 was written by the call.
  LONG autoShow = -1;
  EXPECT_EQ(own->get_AutoShow(&autoShow), S_OK);
  EXPECT_EQ(autoShow, 0);
}

TEST_F(VideoWindowTest, NothingIsShownWhileHiddenOrWithoutAnOwner) {
  struct Case {
    const char* name;
    bool owner;
    LONG autoShow, visible;
  };
  // Each case takes away one condition. The hidden case must also turn auto show off, or starting
  // the graph would make the window visible.
  const Case cases[] = {{"hidden", true, 0, 0}, {"no owner", false, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    ASSERT_TRUE(video);
    if (c.owner) {
      ASSERT_EQ(video->put_Owner(reinterpret_cast<OAHWND>(window.hwnd())), S_OK);
    }
    ASSERT_EQ(video->put_AutoShow(c.autoShow), S_OK);
    ASSERT_EQ(video->put_Visible(c.visible), S_OK);
    Play();
    EXPECT_FALSE(Near(window.Pixel(32, 24), 0x3366CC));
  }
}

TEST_F(VideoWindowTest, AutoShowShowsTheWindowWhenTheGraphStarts) {
  Build();
  ASSERT_TRUE(video);
  ASSERT_EQ(video->put_Owner(reinterpret_cast<OAHWND>(window.hwnd())), S_OK);
  // The test never calls put_Visible, so the window can become visible only through auto show,
  // which is on unless it is turned off.
  Play();
  LONG visible = 0;
  EXPECT_EQ(video->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, -1);
  EXPECT_TRUE(Near(window.Pixel(32, 24), 0x3366CC)) << "no position: the whole client area " << std::hex << window.Pixel(32, 24);
}

}  // namespace
