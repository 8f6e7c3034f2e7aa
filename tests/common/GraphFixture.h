// A media graph for tests: a folder of clips made once per suite, and per
// test a graph whose video and audio end in recording sinks, run without a
// clock, with its control, event and seeking interfaces at hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/common/TempFolder.h"
#include "tests/platform/dshow/MediaClips.h"
#include "tests/platform/dshow/RecordingSink.h"

namespace plvtest {

template <class Base = ::testing::Test>
class GraphFixture : public Base {
 protected:
  // The suite's folder ("<prefix>-XXXXXX"), with the standard clips `keep`
  // accepts (none without it). Called from SetUpTestSuite.
  static void MakeClipFolder(const std::string& prefix,
                             const std::function<bool(const clips::Clip&)>& keep = nullptr) {
    folder_ = new std::filesystem::path(MakeTempFolder(prefix));
    ASSERT_FALSE(folder_->empty()) << "no temporary folder";
    if (!keep) return;
    for (const clips::Clip& c : clips::StandardClips()) {
      if (keep(c)) {
        ASSERT_TRUE(clips::Make(*folder_, c)) << c.name;
      }
    }
  }
  static void TearDownTestSuite() {
    if (!folder_) return;
    std::error_code ec;
    std::filesystem::remove_all(*folder_, ec);
    delete folder_;
    folder_ = nullptr;
  }
  static const std::filesystem::path& Folder() { return *folder_; }
  static bool AllClips(const clips::Clip&) { return true; }

  // A new graph holding the two sinks (the video one taking only `wantVideo`
  // when given), without a clock.
  void NewGraph(GUID wantVideo = GUID_NULL) {
    ASSERT_EQ(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid()), S_OK);
    video = new RecordingSink(true, wantVideo);
    audio = new RecordingSink(false);
    graph->AddFilter(video.Get(), u"video");
    graph->AddFilter(audio.Get(), u"audio");
    QueryAs(graph.Get(), control.Out());
    QueryAs(graph.Get(), events.Out());
    QueryAs(graph.Get(), seeking.Out());
    dshow::ComPtr<IMediaFilter> clockless;
    QueryAs(graph.Get(), clockless.Out());
    clockless->SetSyncSource(nullptr);
  }
  // Adds the file's source filter and renders its output.
  HRESULT RenderClip(const std::filesystem::path& file) {
    dshow::ComPtr<IBaseFilter> source;
    HRESULT hr = graph->AddSourceFilter(clips::Wide(file).c_str(), u"source", source.Out());
    if (FAILED(hr)) return hr;
    return graph->Render(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get());
  }

  static inline std::filesystem::path* folder_ = nullptr;
  dshow::ComPtr<IGraphBuilder> graph;
  dshow::ComPtr<IMediaControl> control;
  dshow::ComPtr<IMediaEventEx> events;
  dshow::ComPtr<IMediaSeeking> seeking;
  dshow::ComPtr<RecordingSink> video, audio;
};

}  // namespace plvtest
