// The engine manager's host for tests and benchmarks: fixed answers with
// the render rate, the software vertex processing, the second monitor's
// output and the clip light as fields a test sets.
#pragma once

#include <cstdint>
#include <string>

#include "studio/control/AvsHost.h"

namespace plvtest {

class FakeAvsHost : public IQBAvsHost {
 public:
  int32_t RenderFramerate() override { return renderRate; }
  bool EnableHiResPrev() override { return false; }
  bool EnableVSync() override { return false; }
  int32_t EnableSWVertexProcessing() override { return swVertex; }
  void SetEnableSWVertexProcessing(int32_t value) override { swVertex = value; }
  QBSecondMonOutput SecondMonOutput() override { return secondMonitor; }
  bool ShowAudioClipLight() override { return clipLight; }
  int32_t AudioOutputId() override { return 0; }
  HWND OutputWindow() override { return nullptr; }
  HWND ViewWindow() override { return nullptr; }
  std::u16string ContentFolder() override { return {}; }
  void CheckSecondMonitorAdapter() override {}
  bool IsOutputFree() override { return true; }

  int32_t renderRate = 30;
  int32_t swVertex = 1;
  QBSecondMonOutput secondMonitor{0, {0, 0, 0}, 320, 240, 1};
  bool clipLight = false;
};

}  // namespace plvtest
