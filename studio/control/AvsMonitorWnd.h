// CQBAvsMonitorWnd, the monitor window of one input: an engine manager with
// an engine instance of its own (scene with a single effect layer, graphic
// device presenting into the monitor's window, clocks, draw thread
// "engine monitor") that shows one content, the input's camera. It has no
// layer grid, no content tables, no effects, no sample writer and no
// publishing; frames are 64 x 48 at "RenderFramerate" by default and never
// post frame ticks to the view.
//
// Lifecycle: constructed with the controller -> Initialize(window) starts
// the draw thread -> AssignObject / ClearObject and Start/StopRendering on
// the main thread -> destruction stops the draw thread (which shuts the
// engine down on that thread). The content shown is not owned.
#pragma once

#include "studio/control/AvsMgr.h"

class CQBAvsMonitorWnd final : public CQBAvsMgr {
 public:
  static constexpr int32_t kWidth = 64;
  static constexpr int32_t kHeight = 48;

  explicit CQBAvsMonitorWnd(IQBAvsHost* host) : CQBAvsMgr(host) {}
  ~CQBAvsMonitorWnd() override;

  // Keeps the window, makes the engine settings (no limits) and starts the
  // draw thread; the result of the settings' creation.
  HRESULT Initialize(HWND window, HMODULE module, void* style);

  HRESULT Shutdown() override;
  // Layer and slot are ignored: the one content shown.
  HRESULT AssignObject(int32_t layer, int32_t slot, CQBContent* content) override;
  IReferenceClock* GetReferenceClock() override { return realTimeClock_; }
  IQBAVS1_VideoFX* GetEffect(int32_t) override { return monitorEffect_; }
  CQBContent* GetObject(int32_t, int32_t) override { return monitorContent_; }
  HRESULT SetVideoFormat(int32_t width, int32_t height) override;
  HRESULT ClearLayer(int32_t, int32_t, int32_t) override { return ClearContent(); }
  HRESULT ClearObject(int32_t, int32_t, int32_t) override { return ClearContent(); }
  HRESULT RefreshAllObjects() override;

  CQBContent* MonitorContent() const { return monitorContent_; }

 protected:
  HRESULT InitializeEngine() override;
  void ProduceFrame(const QBAvsTick& tick) override;
  HWND PresentWindow() override { return outputWindow_; }
  bool PostsFrameTicks() override { return false; }

 private:
  HRESULT ClearContent();
  // Takes the content a camera placed in the contents' grid as the one shown.
  void FollowContentGrid();
  void StartPerfMonitor();

  IQBAVS1_VideoFX* monitorEffect_ = nullptr;
  CQBContent* monitorContent_ = nullptr;
  IQBAVS1_VideoObject* monitorObject_ = nullptr;  // in the effect layer (referenced)
};
