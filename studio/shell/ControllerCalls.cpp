#include "studio/shell/ControllerCalls.h"

#include <cstdio>
#include <memory>

#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/show/Show.h"

namespace shell {
namespace {

TraceSink gTrace;

std::u16string NewShowPath() {
  AppEnvironment* env = AppEnvironment::Get();
  const std::u16string folder = env && env->folders ? std::u16string(env->folders->Get(3).GetString()) : std::u16string();
  return (folder.empty() ? std::u16string(u".") : folder) + u"/New Show.tsh";
}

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

void TraceUi(int32_t slot, const char* name, const std::string& args) {
  if (!gTrace) return;
  gTrace("ui " + std::to_string(slot) + " " + name + (args.empty() ? "" : " " + args));
}

HRESULT ControllerCalls::Report(int32_t slot, const char* name, const std::string& args, HRESULT result) {
  if (gTrace) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(result));
    gTrace("ctrl " + std::to_string(slot) + " " + name + (args.empty() ? "" : " " + args) + " -> " + code);
  }
  return result;
}

HRESULT ControllerCalls::SetSysConfigSet(IQBPropertySet* set) {
  if (!ctrl_) return E_FAIL;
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
  return Report(kCtrlResetEngine, "ResetEngine", "", E_NOTIMPL);
}

HRESULT ControllerCalls::StopInputs(int32_t flag) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStopInputs, "StopInputs", std::to_string(flag), E_NOTIMPL);
}

HRESULT ControllerCalls::StartInputs() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartInputs, "StartInputs", "", E_NOTIMPL);
}

HRESULT ControllerCalls::SetAudioDeviceOption(int32_t active) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlSetAudioDeviceOption, "SetAudioDeviceOption", std::to_string(active), E_NOTIMPL);
}

int32_t ControllerCalls::IsNotPaused() {
  if (!ctrl_) return 1;
  return Report(kCtrlIsNotPaused, "IsNotPaused", "", ctrl_->IsNotPaused());
}

HRESULT ControllerCalls::OpenShow(const std::u16string& path) {
  if (!ctrl_) return E_FAIL;
  auto show = std::make_unique<CQBShow>(ctrl_);
  HRESULT hr = show->Open(path);
  if (SUCCEEDED(hr)) ctrl_->ReplaceShow(std::move(show));
  return Report(kCtrlOpenShow, "OpenShow", Quote(path), hr);
}

HRESULT ControllerCalls::NewShow(int32_t withWizard) {
  if (!ctrl_) return E_FAIL;
  auto show = std::make_unique<CQBShow>(ctrl_);
  HRESULT hr = show->Load(NewShowPath());
  if (SUCCEEDED(hr)) ctrl_->ReplaceShow(std::move(show));
  return Report(kCtrlNewShow, "NewShow", std::to_string(withWizard), hr);
}

HRESULT ControllerCalls::OpenQuickSetupShow() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlOpenQuickSetupShow, "OpenQuickSetupShow", "", E_NOTIMPL);
}

HRESULT ControllerCalls::CloseShow(int32_t ask, int32_t mustSave) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlCloseShow, "CloseShow", std::to_string(ask) + " " + std::to_string(mustSave), E_NOTIMPL);
}

HRESULT ControllerCalls::StopPerformance() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStopPerformance, "StopPerformance", "", E_NOTIMPL);
}

HRESULT ControllerCalls::OnFrameTick() {
  if (!ctrl_) return E_FAIL;
  // The engine's requests to the window layer are carried out on the tick.
  ctrl_->ProcessEngineRequests();
  return Report(kCtrlOnFrameTick, "OnFrameTick", "", S_OK);
}

HRESULT ControllerCalls::TogglePause() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlTogglePause, "TogglePause", "", E_NOTIMPL);
}

HRESULT ControllerCalls::StartRehearsal() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartRehearsal, "StartRehearsal", "", E_NOTIMPL);
}

HRESULT ControllerCalls::StartRecording() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartRecording, "StartRecording", "", E_NOTIMPL);
}

HRESULT ControllerCalls::StartReview() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartReview, "StartReview", "", E_NOTIMPL);
}

HRESULT ControllerCalls::StartPublishing() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlStartPublishing, "StartPublishing", "", E_NOTIMPL);
}

HRESULT ControllerCalls::FindInputNeedingCalibration(int32_t* index) {
  if (index) *index = -1;
  if (!ctrl_) return E_FAIL;
  // No show input needs calibrating until the controller can tell.
  return Report(kCtrlFindInputNeedingCalibration, "FindInputNeedingCalibration", "", S_FALSE);
}

HRESULT ControllerCalls::CalibrateInput(int32_t index) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlCalibrateInput, "CalibrateInput", std::to_string(index), E_NOTIMPL);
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
  return Report(kCtrlEnterInputSetup, "EnterInputSetup", std::to_string(input), E_NOTIMPL);
}

HRESULT ControllerCalls::LeaveInputSetup() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlLeaveInputSetup, "LeaveInputSetup", "", E_NOTIMPL);
}

HRESULT ControllerCalls::RequestShowIcon(int32_t all) {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlRequestShowIcon, "RequestShowIcon", std::to_string(all), E_NOTIMPL);
}

HRESULT ControllerCalls::ApplyShowIcon() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlApplyShowIcon, "ApplyShowIcon", "", E_NOTIMPL);
}

HRESULT ControllerCalls::BeginBulkEdit() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlBeginBulkEdit, "BeginBulkEdit", "", E_NOTIMPL);
}

HRESULT ControllerCalls::EndBulkEdit() {
  if (!ctrl_) return E_FAIL;
  return Report(kCtrlEndBulkEdit, "EndBulkEdit", "", E_NOTIMPL);
}

ControllerCalls& GetControllerCalls() {
  static ControllerCalls calls;
  return calls;
}

}  // namespace shell
