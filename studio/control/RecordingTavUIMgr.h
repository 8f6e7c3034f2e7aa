// A main view for a program without one (the headless studio and tests):
// every call of IQBTavUIMgr is recorded with its operation number; the
// geometry answers are fixed (top margin 20, tiles 100 x 100, scroll range
// 1000) and the frame and preview windows are the ones it is given.
//
// Lifecycle: owned by its creator, who keeps it alive while the controller
// holds it; reference counting does not delete it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "studio/control/TavUIMgr.h"

class RecordingTavUIMgr final : public IQBTavUIMgr {
 public:
  struct Call {
    int32_t operation;
    uint32_t threadId;
  };

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT EnterShowMode() override { return Record(kUiEnterShowMode); }
  HRESULT LeaveShowMode() override { return Record(kUiLeaveShowMode); }
  HRESULT SetTeleprompterPosition(float y) override;
  HRESULT ScrollTeleprompterBy(float dy) override;
  HRESULT SetRunState(int32_t) override { return Record(kUiSetRunState); }
  HRESULT Reserved8(int32_t) override { return Record(kUiReserved8); }
  HRESULT SetClockTime(double) override { return Record(kUiSetClockTime); }
  HRESULT ShowEffectPage(void*, int32_t) override { return Record(kUiShowEffectPage); }
  HRESULT ShowAudioPage(void*) override { return Record(kUiShowAudioPage); }
  HRESULT ShowContentPage(void* object, int32_t kind, int32_t trimMode) override;
  HRESULT SetShow(IQBPropertySet* set) override;
  // Answers with the template and kind set by SetWizardAnswers (when set).
  HRESULT RunShowWizard(IQBPropertySet* wizard) override;
  HRESULT GetFrameWindow(HWND* window) override;
  HRESULT GetPreviewWindow(HWND* window) override;
  HRESULT ConfirmShowTitleEdit() override { return Record(kUiConfirmShowTitleEdit); }
  HRESULT SetTeleprompterText(const WCHAR* text, int32_t, const WCHAR*, int32_t) override;
  HRESULT SetTeleprompterHtmlText(const WCHAR* html, int32_t, const WCHAR*, int32_t) override;
  HRESULT GetTeleprompterText(const WCHAR** text, int32_t* length) override;
  HRESULT ExportTeleprompterLines(IQBPropertySet*) override { return Record(kUiExportTeleprompterLines, E_NOTIMPL); }
  HRESULT EnableTransport(bool rehearse, bool record, bool review, bool publish, bool stop) override;
  HRESULT GetTeleprompterScrollRange(float* range) override;
  HRESULT UpdateWindows() override { return Record(kUiUpdateWindows); }
  HRESULT NotifyCurrentPage9() override { return Record(kUiNotifyCurrentPage9); }
  HRESULT NotifyCurrentPage10() override { return Record(kUiNotifyCurrentPage10); }
  HRESULT RegisterDeviceNotification() override { return Record(kUiRegisterDeviceNotification); }
  HRESULT UnregisterDeviceNotification() override { return Record(kUiUnregisterDeviceNotification); }
  HRESULT ShowBusyWindow(const WCHAR*) override { return Record(kUiShowBusyWindow); }
  HRESULT HideBusyWindow() override { return Record(kUiHideBusyWindow); }
  HRESULT ShowProjectTypeDialog() override { return Record(kUiShowProjectTypeDialog); }
  HRESULT RefreshDeviceTabs() override { return Record(kUiRefreshDeviceTabs); }
  int32_t ShowHtmlMessageBox(const WCHAR*, int32_t button0, int32_t, int32_t) override {
    return Record(kUiShowHtmlMessageBox, button0);
  }
  HRESULT AddRecentProject(const WCHAR*) override { return Record(kUiAddRecentProject); }
  HRESULT CreateShortcuts(void*) override { return Record(kUiCreateShortcuts); }
  HRESULT PassStringList(IQBTavUIMgr*, const WCHAR*) override { return Record(kUiPassStringList); }
  HRESULT ToggleTeleprompterSuspend() override { return Record(kUiToggleTeleprompterSuspend, E_FAIL); }
  bool IsDVCameraSelected() override { return Record(kUiIsDVCameraSelected) != 0; }
  bool WasCtrlDownAtStart() override { return Record(kUiWasCtrlDownAtStart) != 0; }
  bool WasShiftDownAtStart() override { return Record(kUiWasShiftDownAtStart) != 0; }
  HRESULT AddTeleprompterAction(CQBAction*, int32_t) override { return Record(kUiAddTeleprompterAction); }
  HRESULT UpdateTeleprompterAction(CQBAction*) override { return Record(kUiUpdateTeleprompterAction); }
  HRESULT ShiftTeleprompterActions(CQBAction*, float) override { return Record(kUiShiftTeleprompterActions, E_NOTIMPL); }
  HRESULT InsertTeleprompterSpace(int32_t, float) override { return Record(kUiInsertTeleprompterSpace); }
  HRESULT RemoveAllTeleprompterActions(int32_t) override { return Record(kUiRemoveAllTeleprompterActions); }
  HRESULT RemoveTeleprompterAction(CQBAction*) override { return Record(kUiRemoveTeleprompterAction); }
  float GetTeleprompterPosition() override;
  int32_t GetTeleprompterTopMargin() override { return Record(kUiGetTeleprompterTopMargin, 20); }
  HRESULT GetTileSize(SIZE* size) override;
  int32_t SelectTeleprompterAction(CQBAction*) override { return Record(kUiSelectTeleprompterAction, 1); }
  int32_t ActivateActionEffect(CQBAction*) override { return Record(kUiActivateActionEffect); }
  int32_t ActivateActionContent(CQBAction*) override { return Record(kUiActivateActionContent); }
  int32_t DeactivateActions(int32_t) override { return Record(kUiDeactivateActions); }
  HRESULT EnableFrameWindow(bool) override { return Record(kUiEnableFrameWindow); }
  float GetTeleprompterLineHeight() override { return static_cast<float>(Record(kUiGetTeleprompterLineHeight, 22)); }
  // Answers from SetEffectName's texts as the view does (the whole text when
  // it fits, else size - 1 characters); E_FAIL for other keys.
  HRESULT LookupEffectName(const WCHAR* key, WCHAR* buffer, int32_t* size) override;
  HRESULT Reserved57(void*) override { return Record(kUiReserved57); }
  HRESULT BeginTeleprompterUpdate() override { return Record(kUiBeginTeleprompterUpdate); }
  HRESULT EndTeleprompterUpdate() override { return Record(kUiEndTeleprompterUpdate); }
  HRESULT Reserved60(void*) override { return Record(kUiReserved60); }
  HRESULT RefreshVfxTab() override { return Record(kUiRefreshVfxTab); }

  // The show wizard's answers: "ShowTemplate" and "ShowKey" of the wizard group.
  void SetWizardAnswers(std::u16string showTemplate, int32_t showKey, int32_t result = 1) {
    wizardTemplate_ = std::move(showTemplate);
    wizardKey_ = showKey;
    wizardResult_ = result;
  }
  void SetWindows(HWND frame, HWND preview) {
    frame_ = frame;
    preview_ = preview;
  }
  // The arguments of the last ShowContentPage: whether it had an object, the kind and the trim mode.
  struct ContentPage {
    bool object = false;
    int32_t kind = -1;
    int32_t trimMode = -1;
  };
  ContentPage LastContentPage() const;
  // The last EnableTransport's buttons: rehearse, record, review, publish, stop.
  struct Transport {
    bool rehearse = false, record = false, review = false, publish = false, stop = false;
  };
  Transport LastTransport() const;
  void SetEffectName(const std::u16string& key, const std::u16string& text);
  std::vector<Call> Calls() const;
  // How many calls of one operation were recorded.
  size_t CountOf(int32_t operation) const;

 private:
  int32_t Record(int32_t operation, int32_t result = 0);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::u16string, std::u16string> effectNames_;
  std::u16string script_;
  float position_ = 0;
  HWND frame_ = nullptr;
  HWND preview_ = nullptr;
  std::u16string wizardTemplate_;
  int32_t wizardKey_ = -1;
  int32_t wizardResult_ = 1;
  ContentPage contentPage_;
  Transport transport_;
};
