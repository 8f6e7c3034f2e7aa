// Windows as the place where presented pictures go: Direct3D frames and the
// video renderer's frames are shown in the windows they name. Glue over the
// window layer, Direct3D and the media graph; the window layer knows neither.
#pragma once

#include "platform/d3d9/PresentSink.h"

// Shows each presented frame in its window, scaled to the destination
// rectangle of the present (the whole client area without one), from any
// thread: a present on another thread than the GUI thread is handed over
// (WindowHandOver.h) and shown by the GUI thread, neither waiting on the
// other. Answers the client size of a window.
class D3dWindowSink : public ID3dPresentSink {
 public:
  HRESULT DeliverFrame(const D3dFrame& frame) override;
  bool GetClientSize(HWND window, uint32_t* width, uint32_t* height) override;
};

// Registers a window sink for Direct3D, the window presenter of the video
// renderer and the filter graphs' notify-window poster. Called once at start-up by the program and by tests;
// later calls change nothing. SetD3dPresentSink may still replace the sink
// (a PNG or dropping sink for tools).
void InstallWindowPresentSink();
