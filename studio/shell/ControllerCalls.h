// The controller operations the shell calls, named by their slot. Each
// call can be traced ("ctrl SLOT Name ARGS -> 0xRESULT"), and the view's own
// callbacks too ("ui SLOT Name ARGS"). Without a controller every call
// answers E_FAIL (IsNotPaused 1).
//
// Lifecycle: one process-wide object; Attach when the controller is made,
// Detach before it is released. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "studio/control/Controller.h"

namespace shell {

using TraceSink = std::function<void(const std::string& line)>;
// Null: no tracing.
void SetShellTrace(TraceSink sink);
bool ShellTraceOn();
void TraceLine(const std::string& line);
// "ui SLOT Name ARGS" for a callback of the view.
void TraceUi(int32_t slot, const char* name, const std::string& args = std::string());

class ControllerCalls {
 public:
  void Attach(CQBTavCtrl* controller) { ctrl_ = controller; }
  void Detach() { ctrl_ = nullptr; }
  CQBTavCtrl* Controller() const { return ctrl_; }

  HRESULT SetSysConfigSet(IQBPropertySet* set);
  HRESULT StopRendering();
  HRESULT StartRendering();
  HRESULT ResetEngine();
  HRESULT StopInputs(int32_t flag);
  HRESULT StartInputs();
  HRESULT SetAudioDeviceOption(int32_t active);
  int32_t IsNotPaused();
  HRESULT OpenShow(const std::u16string& path);
  HRESULT NewShow(int32_t withWizard);
  HRESULT OpenQuickSetupShow();
  HRESULT CloseShow(int32_t ask, int32_t mustSave);
  HRESULT StopPerformance();
  HRESULT OnFrameTick();
  HRESULT TogglePause();
  HRESULT FinishOverlayEffect();
  HRESULT FinishLastEffect();
  HRESULT RebuildTimeline();
  HRESULT UpdateTransportButtons();
  HRESULT StartRehearsal();
  HRESULT StartRecording();
  HRESULT StartReview();
  HRESULT StartPublishing();
  // Whether a camera input of the show needs its key calibrated, and which.
  HRESULT FindInputNeedingCalibration(int32_t* index);
  HRESULT CalibrateInput(int32_t index);
  HRESULT EngineKeyDown(uint32_t key);
  HRESULT EngineKeyDown2(uint32_t key);
  HRESULT EnterInputSetup(int32_t input);
  HRESULT LeaveInputSetup();
  HRESULT RequestShowIcon(int32_t all);
  HRESULT ApplyShowIcon();
  HRESULT BeginBulkEdit();
  HRESULT EndBulkEdit();

 private:
  HRESULT Report(int32_t slot, const char* name, const std::string& args, HRESULT result);

  CQBTavCtrl* ctrl_ = nullptr;
};

ControllerCalls& GetControllerCalls();

}  // namespace shell
