/*
 * Passes the shell's calls on to the attached controller and, while a sink is set, writes a trace
 * line for each method that reaches it. The controller call stands as an argument of Report, so it
 * has finished before Report formats the result, and lines traced during the call come out ahead
 * of its own. The sink is one variable for the whole process, shared with the view's "ui" lines,
 * so both kinds land in one sequence. Without a controller a method returns its fallback at once
 * and leaves no line.
 */
#include "studio/shell/ControllerCalls.h"

#include <cstdio>

#include "platform/win32/WideChar.h"

namespace shell {
namespace {

// Empty until SetShellTrace is called, which means tracing is off. It is read and replaced without
// a lock, so it relies on the main-thread rule.
TraceSink gTrace;

// The quotes keep a path with spaces together as one argument, and an empty path still shows as ""
// where Report would otherwise drop the empty argument.
std::string Quote(const std::u16string& text) {
  std::string out(1, '"');
  out += Utf16ToUtf8(text);
  out += '"';
  return out;
}

}  // namespace

void SetShellTrace(TraceSink sink) { gTrace = std::move(sink); }
bool ShellTraceOn() { return static_cast<bool>(gTrace); }
void TraceLine(const std::string& line) {
  if (gTrace) gTrace(line);
}

// Slot 5, name OnSize and args "1 2" give "ui 5 OnSize 1 2"; with empty args the line ends after
// the name, without a trailing space.
void TraceUi(int32_t slot, const char* name, const std::string& args) {
  if (!gTrace) return;
  gTrace("ui " + std::to_string(slot) + " " + name + (args.empty() ? "" : " " + args));
}

// Hands the result back unchanged, so a method can return straight through it and behaves the same
// with tracing on or off.
HRESULT ControllerCalls::Report(int32_t slot, const char* name, const std::string& args, HRESULT result) {
  if (gTrace) {
    char code[16];
    // %X needs an unsigned value, hence the cast. E_FAIL prints as 0x80004005: ten characters and
    // the terminator, within the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(result));
    gTrace("ctrl " + std::to_string(slot) + " " + name + (args.empty() ? "" : " " + args) + " -> " + code);
  }
  return result;
}

HRESULT ControllerCalls::SetSysConfigSet(IQBPropertySet* set) {
  if (!ctrl_) return E_FAIL;
  // The trace tells only whether a set was passed; a null set still goes on to the controller.
  return Report(kCtrlSetSysConfigSet, "SetSysConfigSet", set ? "set" : "null", ctrl_->SetSysConfigSet(set));
}

HRESULT ControllerCalls::StopRendering() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStopRendering, "StopRendering", "", ctrl_->StopRendering());
}

HRESULT ControllerCalls::StartRendering() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartRendering, "StartRendering", "", ctrl_->StartRendering());
}

HRESULT ControllerCalls::ResetEngine() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlResetEngine, "ResetEngine", "", ctrl_->ResetEngine());
}

HRESULT ControllerCalls::StopInputs(int32_t flag) {
  if (!ctrl_) return E_FAIL;
  // The trace keeps the number as given while the controller gets a bool: flag 2 is traced as "2"
  // and passed as true.
  return Report(kCtrlStopInputs, "StopInputs", std::to_string(flag), ctrl_->StopInputs(flag != 0));
}

HRESULT ControllerCalls::StartInputs() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartInputs, "StartInputs", "", ctrl_->StartInputs());
}

HRESULT ControllerCalls::SetAudioDeviceOption(int32_t active) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlSetAudioDeviceOption, "SetAudioDeviceOption", std::to_string(active),
                ctrl_->SetAudioDeviceOption(static_cast<uint32_t>(active)));
}

int32_t ControllerCalls::IsNotPaused() {
  // The fallback is 1 and not E_FAIL, because the answer is read as a number and not as a status;
  // without a controller the caller is told "not paused".
  if (!ctrl_) return 1;
  return Report(kCtrlIsNotPaused, "IsNotPaused", "", ctrl_->IsNotPaused());
}

HRESULT ControllerCalls::OpenShow(const std::u16string& path) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlOpenShow, "OpenShow", Quote(path), ctrl_->OpenShow(path));
}

HRESULT ControllerCalls::NewShow(int32_t withWizard) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlNewShow, "NewShow", std::to_string(withWizard), ctrl_->NewShow(withWizard));
}

HRESULT ControllerCalls::OpenQuickSetupShow() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlOpenQuickSetupShow, "OpenQuickSetupShow", "", ctrl_->OpenQuickSetupShow());
}

HRESULT ControllerCalls::CloseShow(int32_t ask, int32_t mustSave) {
  if (!ctrl_) return E_FAIL;
  // The trace shows ask first and mustSave second, so CloseShow(1, 0) is logged with "1 0".
  return Report(kCtrlCloseShow, "CloseShow", std::to_string(ask) + " " + std::to_string(mustSave),
                ctrl_->CloseShow(ask, mustSave));
}

HRESULT ControllerCalls::StopPerformance() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStopPerformance, "StopPerformance", "", ctrl_->StopPerformance());
}

HRESULT ControllerCalls::OnFrameTick() {
  if (!ctrl_) return E_FAIL;
  // The engine's requests to the window layer are carried out on the tick,
  // then the director moves the teleprompter and the clock.
  ctrl_->ProcessEngineRequests();
  // Only this call supplies the traced line and the returned result; the request processing before
  // it contributes to neither.
  return Report(kCtrlOnFrameTick, "OnFrameTick", "", ctrl_->OnFrameTick());
}

HRESULT ControllerCalls::TogglePause() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlTogglePause, "TogglePause", "", ctrl_->TogglePause());
}

HRESULT ControllerCalls::FinishOverlayEffect() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlFinishOverlayEffect, "FinishOverlayEffect", "", ctrl_->FinishOverlayEffect());
}

HRESULT ControllerCalls::FinishLastEffect() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlFinishLastEffect, "FinishLastEffect", "", ctrl_->FinishLastEffect());
}

HRESULT ControllerCalls::RebuildTimeline() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlRebuildTimeline, "RebuildTimeline", "", ctrl_->RebuildTimeline());
}

HRESULT ControllerCalls::UpdateTransportButtons() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlUpdateTransportButtons, "UpdateTransportButtons", "", ctrl_->UpdateTransportButtons());
}

HRESULT ControllerCalls::StartRehearsal() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartRehearsal, "StartRehearsal", "", ctrl_->StartRehearsal());
}

HRESULT ControllerCalls::StartRecording() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartRecording, "StartRecording", "", ctrl_->StartRecording());
}

HRESULT ControllerCalls::StartReview() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartReview, "StartReview", "", ctrl_->StartReview());
}

HRESULT ControllerCalls::StartPublishing() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartPublishing, "StartPublishing", "", ctrl_->StartPublishing());
}

// Turns the controller's two outputs into one status: S_OK with the input's index, S_FALSE when no
// input needs calibration, or the controller's own failure code. S_FALSE also passes SUCCEEDED, so
// a caller has to compare with S_OK or look at the index.
HRESULT ControllerCalls::FindInputNeedingCalibration(int32_t* index) {
  // Set before the controller is checked, so *index is -1 on each path that finds nothing,
  // including failure. The pointer may be null when only the status matters.
  if (index) *index = -1;
  if (!ctrl_) return E_FAIL;
  bool found = false;
  int32_t which = 0;
  HRESULT hr = ctrl_->FindInputNeedingCalibration(&found, &which);
  if (SUCCEEDED(hr)) {
    // With found true and which 2, the result is S_OK and *index becomes 2; with found false,
    // which is ignored and *index stays -1.
    hr = found ? S_OK : S_FALSE;
    if (found && index) *index = which;
  }
  // The traced code is the converted one, so "nothing found" appears as 0x00000001.
  return Report(kCtrlFindInputNeedingCalibration, "FindInputNeedingCalibration", "", hr);
}

HRESULT ControllerCalls::CalibrateInput(int32_t index) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlCalibrateInput, "CalibrateInput", std::to_string(index), ctrl_->CalibrateInput(index));
}

HRESULT ControllerCalls::EngineKeyDown(uint32_t key) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlEngineKeyDown, "EngineKeyDown", std::to_string(key), ctrl_->EngineKeyDown(key));
}

HRESULT ControllerCalls::EngineKeyDown2(uint32_t key) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlEngineKeyDown2, "EngineKeyDown2", std::to_string(key), ctrl_->EngineKeyDown2(key));
}

HRESULT ControllerCalls::EnterInputSetup(int32_t input) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlEnterInputSetup, "EnterInputSetup", std::to_string(input), ctrl_->EnterInputSetup(input));
}

HRESULT ControllerCalls::LeaveInputSetup() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlLeaveInputSetup, "LeaveInputSetup", "", ctrl_->LeaveInputSetup());
}

HRESULT ControllerCalls::RequestShowIcon(int32_t all) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlRequestShowIcon, "RequestShowIcon", std::to_string(all), ctrl_->RequestShowIcon(all));
}

HRESULT ControllerCalls::ApplyShowIcon() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlApplyShowIcon, "ApplyShowIcon", "", ctrl_->ApplyShowIcon());
}

HRESULT ControllerCalls::BeginBulkEdit() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlBeginBulkEdit, "BeginBulkEdit", "", ctrl_->BeginBulkEdit());
}

HRESULT ControllerCalls::EndBulkEdit() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlEndBulkEdit, "EndBulkEdit", "", ctrl_->EndBulkEdit());
}

// The object is made on first use and starts without a controller, so its methods give their
// fallbacks until Attach. It only borrows the pointer and never releases it, which is why Detach
// has to come before the controller goes away.
ControllerCalls& GetControllerCalls() {
  static ControllerCalls calls;
  return calls;
}

}  // namespace shell
